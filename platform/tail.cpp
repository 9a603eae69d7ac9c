/*
 * Reads the end of a growing text file backwards in unit-aligned blocks until two line-feed units
 * are seen. Streams, kernel files and files found shorter than reported fall back to a read from
 * the start. readAt wraps pread and tells an early end from a failure. failed and tooLong fill the
 * optional TailError and yield nothing. unitAt assembles one code unit in the file's byte order,
 * which is how line feeds are found.
 */
#include "platform/tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/file.h"

namespace kit {

// Bytes are assembled most significant first: a little-endian 2-byte unit stored as 0A 00 reads
// index 1 (00), then index 0 (0A), giving 0x000A.
uint32_t unitAt(std::string_view bytes, size_t at, const TextUnits& units) {
    uint32_t value = 0;
    for (size_t k = 0; k < units.unit; ++k) {
        const auto byte =
            static_cast<unsigned char>(bytes[at + (units.bigEndian ? k : units.unit - 1 - k)]);
        value = value << 8 | byte;
    }
    return value;
}

namespace {

// Done means all bytes were read, Short that the file ended first, and Failed that errno holds the
// reason.
enum class Read { Done, Short, Failed };

Read readAt(int fd, char* to, size_t want, off_t at) {
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, to + got, want - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Read::Failed;
        // A pread answer of 0 is end of file before `want` bytes, so the file holds less than
        // assumed.
        if (n == 0) return Read::Short;
        got += static_cast<size_t>(n);
    }
    return Read::Done;
}

std::nullopt_t failed(TailError* why, int error) {
    if (why) *why = {false, error};
    return std::nullopt;
}

std::nullopt_t tooLong(TailError* why) {
    if (why) *why = {true, 0};
    return std::nullopt;
}

std::optional<FileTail> readStream(int fd, size_t limit, TailError* why) {
    auto bytes = readAll(fd, std::min(limit, kStreamTailMax));
    // EFBIG from readAll is reported as too long; any other errno is reported as a failure.
    if (!bytes) return errno == EFBIG ? tooLong(why) : failed(why, errno);
    FileTail tail;
    tail.bytes = std::move(*bytes);
    // The head is capped at 4 bytes as on the seek path, and offset stays 0 because these bytes
    // start at the file's start.
    tail.head = tail.bytes.substr(0, 4);
    tail.size = tail.bytes.size();
    return tail;
}

}  // namespace

std::optional<FileTail> readFileTail(const std::string& path, size_t limit,
                                     TextUnits (*unitsOf)(std::string_view head), TailError* why) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return failed(why, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(why, errno);
    // Kernel files (procfs, sysfs) report no size or a page's worth, not
    // their length: they are read from the start, as streams.
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return readStream(fd.get(), limit, why);

    FileTail tail;
    tail.size = static_cast<uint64_t>(st.st_size);
    tail.head.resize(std::min<uint64_t>(4, tail.size));
    // Shorter than it said (a kernel file, or cut short meanwhile): what it
    // holds now, read from the start.
    Read r = readAt(fd.get(), tail.head.data(), tail.head.size(), 0);
    if (r == Read::Short) return readStream(fd.get(), limit, why);
    if (r == Read::Failed) return failed(why, errno);
    const TextUnits units = unitsOf(tail.head);
    // The bytes after the mark must be whole units: 7 bytes of 2-byte units with a 2-byte mark
    // give (7 - 2) % 2 = 1, so the file is refused with EILSEQ.
    if ((tail.size - units.markSize) % units.unit != 0) return failed(why, EILSEQ);

    // A status line is short: the first block is small, later ones grow
    // for long lines, and none reaches past the limit.
    std::vector<std::string> blocks;
    size_t blockSize = 512, total = 0;
    uint64_t position = tail.size;
    int feeds = 0;
    while (position > 0 && feeds < 2) {
        // Room is what the limit still allows, rounded down to whole units: limit 1001, total 512
        // and unit 2 give 488. Once it reaches zero, two feeds were not found within the limit.
        const size_t room = (limit - total) / units.unit * units.unit;  // whole units
        if (room == 0) return tooLong(why);
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(position, std::min(blockSize, room)));
        // Block sizes run 512, 1024, 2048 and so on, capped at 64 KiB.
        blockSize = std::min<size_t>(blockSize * 2, 65536);
        position -= want;
        std::string block(want, '\0');
        r = readAt(fd.get(), block.data(), want, static_cast<off_t>(position));
        if (r == Read::Short) return readStream(fd.get(), limit, why);
        if (r == Read::Failed) return failed(why, errno);
        for (size_t at = 0; at + units.unit <= want; at += units.unit)
            feeds += position + at >= units.markSize && unitAt(block, at, units) == '\n';
        total += want;
        blocks.push_back(std::move(block));
    }
    tail.bytes.reserve(total);
    // Blocks were read newest first, so joining them in reverse restores file order; position is
    // now where the earliest block starts.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) tail.bytes += *it;
    tail.offset = position;
    return tail;
}

}  // namespace kit
