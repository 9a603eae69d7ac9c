#include <cstdio>

#include "fwsecurity/fwsecurity.h"
#include "platform/cli.h"

int main(int argc, char* argv[]) {
    // The command line has no usage text of its own; this one is --help's.
    const auto usage = [](std::FILE* out) {
        std::fputs(
            "usage: fwsecurity -mode 0|1|2\n"
            "       fwsecurity -pass password\n",
            out);
    };
    if (const auto status = kit::answerStandardOption(argc, argv, "fwsecurity", usage))
        return *status;
    return fwsecurity::fwsecurity_main(argc, argv, kit::FirmwareOptions(), stdout, stdin);
}
