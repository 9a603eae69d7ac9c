#include "platform/log.h"

#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/file.h"
#include "platform/text.h"

namespace kit {

std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view program,
                          pid_t pid, std::string_view message) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms % 1000));
    std::string line = stamp;
    line.append(program);
    line += '[';
    line += std::to_string(pid);
    line += "] ";
    line.append(message);
    line += '\n';
    return line;
}

static_assert(static_cast<int>(LogPriority::error) == LOG_ERR);
static_assert(static_cast<int>(LogPriority::warning) == LOG_WARNING);
static_assert(static_cast<int>(LogPriority::notice) == LOG_NOTICE);
static_assert(static_cast<int>(LogPriority::info) == LOG_INFO);
static_assert(static_cast<int>(LogPriority::debug) == LOG_DEBUG);

bool isJournalStream(const char* journalStream, dev_t device, ino_t inode) {
    if (journalStream == nullptr) return false;
    uintmax_t d = 0, i = 0;
    int end = 0;
    if (std::sscanf(journalStream, "%" SCNuMAX ":%" SCNuMAX "%n", &d, &i, &end) != 2 ||
        journalStream[end] != '\0')
        return false;
    return d == static_cast<uintmax_t>(device) && i == static_cast<uintmax_t>(inode);
}

namespace {

bool standardErrorIsJournal() {
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0) return false;
    return isJournalStream(std::getenv("JOURNAL_STREAM"), st.st_dev, st.st_ino);
}

void writeLog(const std::string& text, LogPriority priority) {
    const int saved = errno;
    // The journal stamps each line with time, program and process itself,
    // reads a "<N>" prefix as its priority and feeds syslog's readers: it
    // gets the bare lines, each with the priority, and no copy through syslog.
    const bool journal = standardErrorIsJournal();
    std::string line;
    if (journal) {
        const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
        for (const std::string& part : splitAt(text, '\n')) line += prefix + part + "\n";
    } else {
        line = formatLogLine(std::chrono::system_clock::now(), program_invocation_short_name,
                             getpid(), text);
    }
    // One write, so that lines of several processes never interleave.
    writeAll(STDERR_FILENO, line);
    if (!journal) syslog(static_cast<int>(priority), "%s", text.c_str());
    errno = saved;
}

}  // namespace

// A value quoted in a message must not forge a line of its own.
void systemLog(std::string_view message, LogPriority priority) {
    writeLog(printable(message), priority);
}

void systemLogLines(std::string_view message, LogPriority priority) {
    std::string text;
    for (const std::string& line : splitAt(std::string(message), '\n')) {
        text += printable(line);
        text += '\n';
    }
    text.pop_back();
    writeLog(text, priority);
}

}  // namespace kit
