// The system log line: one line on standard error with date, time, program
// name and process number, and the same message in syslog.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kit {

// Writes `message`, never used as a format, with its control characters
// escaped (kit::printable).
void systemLog(std::string_view message);

// "YYYY-MM-DD HH:MM:SS.mmm program[pid] message\n" in local time.
std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view program,
                          pid_t pid, std::string_view message);

}  // namespace kit
