#include <cstdio>

#include "byhostrename/byhostrename.h"

int main(int argc, char* argv[]) {
    return kit::byhost::run(argc, argv, kit::byhost::HostSources{}, stdout, stderr);
}
