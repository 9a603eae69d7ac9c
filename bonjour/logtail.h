// The status line of a log file: its last complete line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kit {

// A status line is short: three TXT values fit many times over in this.
inline constexpr size_t kLogTailMax = 64 << 10;

// What the end of a log file gave.
struct LogLine {
    std::optional<std::string> line;  // the last complete line, if there is one
    bool tooLong = false;             // none within the file's last kLogTailMax bytes
    int error = 0;                    // the file could not be read: the errno value
};

// The piece second from the end when the file's text is split at line
// feeds, found by reading at most the file's last kLogTailMax bytes. No line
// when the file has no line feed or cannot be read, or when the piece does
// not lie within those bytes (a stream is read from its start, within the
// same bound).
LogLine lastCompleteLine(const std::string& path);

}  // namespace kit
