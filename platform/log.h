// The system log line: one line on standard error with date, time, program
// name and process number, and the same message in syslog.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace kit {

// Writes `message`, never used as a format, with its control characters
// escaped (kit::printable).
void systemLog(std::string_view message);

// The same for a message of several lines, all of the program's own making
// (a dictionary of error codes): its line feeds are kept, every other
// control character is escaped.
void systemLogLines(std::string_view message);

// "YYYY-MM-DD HH:MM:SS.mmm program[pid] message\n" in local time.
std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view program,
                          pid_t pid, std::string_view message);

}  // namespace kit
