// The system log line: one line on standard error with date, time, program
// name and process number, and the same message in syslog. When standard
// error is the journal (a systemd service), the message goes there only,
// with its priority: the journal would otherwise hold it twice.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace kit {

// syslog(3)'s levels, so that the journal ranks errors as errors.
enum class LogPriority { error = 3, warning = 4, notice = 5, info = 6, debug = 7 };

// Writes `message`, never used as a format, with its control characters
// escaped (kit::printable).
void systemLog(std::string_view message, LogPriority priority = LogPriority::notice);

// The same for a message of several lines, all of the program's own making
// (a dictionary of error codes): its line feeds are kept, every other
// control character is escaped.
void systemLogLines(std::string_view message, LogPriority priority = LogPriority::notice);

// "YYYY-MM-DD HH:MM:SS.mmm program[pid] message\n" in local time.
std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view program,
                          pid_t pid, std::string_view message);

// Whether `journalStream` (JOURNAL_STREAM, "device:inode" of the stream that
// systemd connected to the journal; null when unset) names the file whose
// device and inode are given.
bool isJournalStream(const char* journalStream, dev_t device, ino_t inode);

}  // namespace kit
