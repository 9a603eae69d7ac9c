#include <unistd.h>

#include <cstdio>

#include "partweave/partweave.h"
#include "partweave/report.h"
#include "platform/cli.h"

int main(int argc, char** argv) {
    if (const auto status = kit::answerStandardOption(argc, argv, "partweave", partweave::usage))
        return *status;
    const partweave::console io{stdin, stdout, stderr};
    const int status = partweave::run(argc, argv, io, ::geteuid());
    std::fflush(stdout);
    return status;
}
