// The end of a text file that another process keeps appending to: enough of
// it to hold its last two line feeds, read from the back, so that a log
// that grows without end costs only its last lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

// How a file's text is stored: code units of 1, 2 or 4 bytes, in which
// byte order, after a byte-order mark of `markSize` bytes.
struct TextUnits {
    size_t unit = 1;
    bool bigEndian = false;
    size_t markSize = 0;
};

// The code unit at byte `at` of `bytes`.
uint32_t unitAt(std::string_view bytes, size_t at, const TextUnits& units);

struct FileTail {
    std::string head;   // the file's first bytes, up to 4
    std::string bytes;  // from `offset` to the end
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Beyond this a stream is taken as one that never ends (a device such as
// /dev/zero): it is not read further.
inline constexpr size_t kStreamTailMax = 16 << 20;

// Why readFileTail gave nothing.
struct TailError {
    bool tooLong = false;  // more than its limit would have to be read
    int error = 0;         // else the system's reason, an errno value
};

// Reads `path` from its end in blocks aligned to whole units, newest first,
// until two line-feed units are in hand or the file's start is reached;
// the units are those `unitsOf` finds in the file's first bytes. At most
// `limit` bytes are read. Streams and kernel files, which have no end to
// read back from, are read from the start, up to `limit` and kStreamTailMax.
// Nothing, with the reason in `why`, when the file cannot be read, when its
// length is not a whole number of units (EILSEQ), or when more than `limit`
// bytes would be needed.
std::optional<FileTail> readFileTail(const std::string& path, size_t limit,
                                     TextUnits (*unitsOf)(std::string_view head),
                                     TailError* why = nullptr);

}  // namespace kit
