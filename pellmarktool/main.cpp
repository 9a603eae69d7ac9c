// PellmarkTool: applies this computer's record of a settings document.
#include <signal.h>

#include <iostream>

#include "pellmarktool/PellmarkTool.h"
#include "platform/cli.h"

int main(int argc, char* argv[]) {
    // std::cout is synchronised with stdio: the usage lands in order.
    if (const auto status = kit::answerStandardOption(argc, argv, "PellmarkTool",
                                                      [](FILE*) { pellmark::usage(std::cout); }))
        return *status;
    // A reader that goes away (PellmarkTool -V | head) must not end the run
    // before its files are written: failed output is ignored instead.
    signal(SIGPIPE, SIG_IGN);
    pellmark::System system;
    const int status = pellmark::pellmarkMain(argc, argv, std::cout, system);
    std::cout.flush();
    return status;
}
