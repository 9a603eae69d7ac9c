#include "platform/cli.h"

#include <signal.h>
#include <sys/signalfd.h>

namespace kit {

StandardOption standardOption(int argc, const char* const argv[]) {
    if (argc != 2 || argv[1] == nullptr) return StandardOption::none;
    const std::string_view arg = argv[1];
    if (arg == "--help") return StandardOption::help;
    if (arg == "--version") return StandardOption::version;
    return StandardOption::none;
}

std::string_view kitVersion() { return KIT_VERSION; }

std::string versionLine(std::string_view program) {
    std::string line(program);
    line += " (kit) ";
    line += kitVersion();
    line += '\n';
    return line;
}

}  // namespace kit

namespace kit {

std::optional<int> answerStandardOption(int argc, const char* const argv[],
                                        std::string_view program,
                                        const std::function<void(std::FILE*)>& usage,
                                        std::FILE* out) {
    switch (standardOption(argc, argv)) {
        case StandardOption::help:
            usage(out);
            break;
        case StandardOption::version:
            std::fputs(versionLine(program).c_str(), out);
            break;
        case StandardOption::none:
            return std::nullopt;
    }
    // A closed or full standard output is an error, as for any other output.
    return std::fflush(out) == 0 && !std::ferror(out) ? 0 : 1;
}

int endingSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    return signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace kit
