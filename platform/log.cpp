#include "platform/log.h"

#include <errno.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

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

namespace {

void writeLog(const std::string& text) {
    const int saved = errno;
    const std::string line = formatLogLine(std::chrono::system_clock::now(),
                                           program_invocation_short_name, getpid(), text);
    // One write, so that lines of several processes never interleave.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    syslog(LOG_NOTICE, "%s", text.c_str());
    errno = saved;
}

}  // namespace

// A value quoted in a message must not forge a line of its own.
void systemLog(std::string_view message) { writeLog(printable(message)); }

void systemLogLines(std::string_view message) {
    std::string text;
    for (const std::string& line : splitAt(std::string(message), '\n')) {
        text += printable(line);
        text += '\n';
    }
    text.pop_back();
    writeLog(text);
}

}  // namespace kit
