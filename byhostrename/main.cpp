#include <cstdio>

#include "byhostrename/byhostrename.h"
#include "platform/cli.h"

int main(int argc, char* argv[]) {
    if (const auto status = kit::answerStandardOption(
            argc, argv, "byhostrename", [&](FILE* out) { kit::byhostrename::usage(argv[0], out); }))
        return *status;
    // Keeps the report lines in order with the complaints when both go to one log.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return kit::byhostrename::run(argc, argv, kit::byhostrename::HostSources{}, stdout, stderr);
}
