#include <cstdio>

#include "byhostrename/byhostrename.h"

int main(int argc, char* argv[]) {
    // Keeps the report lines in order with the complaints when both go to one log.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return kit::byhost::run(argc, argv, kit::byhost::HostSources{}, stdout, stderr);
}
