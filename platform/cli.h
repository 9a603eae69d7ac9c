// The two options every command-line program of the kit answers, given as
// its only argument: "--help" (the usage on standard output, status 0) and
// "--version" (the program's name and the kit's version, status 0). Alone on
// the command line neither has a meaning of its own in any program, so
// taking them there changes nothing else a command line does.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

enum class StandardOption { none, help, version };

StandardOption standardOption(int argc, const char* const argv[]);

// The kit's version, one for every program: CMake's project() version.
std::string_view kitVersion();

// "program (kit) VERSION\n"
std::string versionLine(std::string_view program);

// The exit status after answering "--help" (`usage` writes the usage text to
// the stream it is given) or "--version" on `out`; nothing when the command
// line is another.
std::optional<int> answerStandardOption(int argc, const char* const argv[],
                                        std::string_view program,
                                        const std::function<void(std::FILE*)>& usage,
                                        std::FILE* out = stdout);

// Blocks SIGTERM and SIGINT for the process and answers a non-blocking
// descriptor from which they are read (signalfd), so that an event loop ends
// a program cleanly; -1 with errno when none can be made.
int endingSignals();

}  // namespace kit
