/*
 * Answers the standard options first, then runs the tool on the process's real streams and
 * effective user id, flushing stdout before exiting.
 */
#include <unistd.h>

#include <cstdio>

#include "partweave/partweave.h"
#include "partweave/report.h"
#include "platform/cli.h"

int main(int argc, char** argv) {
    if (const auto status =
            kit::answerStandardOption(argc, argv, "partweave", kit::partweave::usage))
        return *status;
    const int status = kit::partweave::run(argc, argv, stdin, ::geteuid(), stdout, stderr);
    std::fflush(stdout);
    return status;
}
