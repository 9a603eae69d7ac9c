#include "bonjour/txt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/text.h"

namespace kit {

bool isValidTXTKey(const std::string& key) {
    return !key.empty() && key.size() < kTXTStringMax && key.find('=') == std::string::npos;
}

std::string cutAtCharacter(const std::string& value, size_t limit) {
    if (value.size() <= limit) return value;
    size_t end = limit;
    // Back over continuation bytes to the lead byte of the sequence the cut
    // would split; bytes that are not UTF-8 are cut where they stand.
    size_t lead = end;
    while (lead > 0 && end - lead < 3 && (static_cast<unsigned char>(value[lead]) & 0xC0) == 0x80)
        --lead;
    if (lead < end) {
        const unsigned char c = static_cast<unsigned char>(value[lead]);
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > 1 && lead + length > end) end = lead;
    }
    return value.substr(0, end);
}

std::optional<std::string> dataFromTXTRecordDictionary(const TXTDictionary& dictionary,
                                                       std::vector<std::string>* cutKeys) {
    if (dictionary.empty()) return std::string(1, '\0');
    std::string record;
    for (const auto& [key, value] : dictionary) {
        if (!isValidTXTKey(key)) return std::nullopt;
        const size_t room = kTXTStringMax - key.size() - 1;
        std::string item = key + "=";
        if (value.size() > room) {
            item += cutAtCharacter(value, room);
            if (cutKeys) cutKeys->push_back(key);
        } else {
            item += value;
        }
        record += static_cast<char>(item.size());
        record += item;
    }
    return record;
}

namespace {

// Appends `bytes` as UTF-8, each ill-formed sequence as U+FFFD.
void appendUTF8(std::string& out, const std::string& bytes) {
    std::string_view rest(bytes);
    while (!rest.empty()) {
        const size_t length = utf8SequenceLength(rest);
        if (length > 0) {
            out.append(rest.substr(0, length));
            rest.remove_prefix(length);
        } else {
            out += "\xEF\xBF\xBD";
            rest.remove_prefix(1);
        }
    }
}

}  // namespace

std::optional<std::map<std::string, std::string>> dictionaryFromTXTRecordData(
    const std::string& record) {
    std::map<std::string, std::string> dictionary;
    size_t at = 0;
    while (at < record.size()) {
        const size_t length = static_cast<unsigned char>(record[at++]);
        if (length > record.size() - at) return std::nullopt;
        const std::string item = record.substr(at, length);
        at += length;
        const size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        if (key.empty()) continue;  // an empty string, or a string without a key
        std::string value;
        if (equals != std::string::npos) appendUTF8(value, item.substr(equals + 1));
        dictionary.emplace(key, std::move(value));
    }
    return dictionary;
}

namespace {

using Fd = UniqueFd;

// The second-from-last piece of `text` split at line feeds.
std::optional<std::string> pieceBeforeLast(const std::string& text) {
    const size_t last = text.rfind('\n');
    if (last == std::string::npos) return std::nullopt;
    const size_t before = last == 0 ? std::string::npos : text.rfind('\n', last - 1);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    return text.substr(start, last - start);
}

// Beyond this a stream is taken as one that never ends (a device such as
// /dev/zero): it is not read further, and gives no line.
constexpr size_t kStreamMax = 16 << 20;

// Files that cannot be read from the back (pipes, devices) are read whole.
std::optional<std::string> readStream(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return std::nullopt;
        if (n <= 0) break;
        if (text.size() + static_cast<size_t>(n) > kStreamMax) return std::nullopt;
        text.append(buffer, static_cast<size_t>(n));
    }
    return pieceBeforeLast(text);
}

}  // namespace

std::optional<std::string> lastCompleteLine(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    // Kernel files (procfs, sysfs) report no size or a page's worth, not
    // their length: they are read from the start, as streams.
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return readStream(fd.get());

    // Blocks read from the end, newest first, until two line feeds are in
    // hand (or the start of the file is reached). A status line is short:
    // the first block is small, later ones grow for long lines.
    size_t blockSize = 512;
    std::vector<std::string> blocks;
    off_t position = st.st_size;
    int feeds = 0;
    while (position > 0 && feeds < 2) {
        const size_t want = static_cast<size_t>(std::min<off_t>(position, blockSize));
        blockSize = std::min<size_t>(blockSize * 2, 65536);
        position -= static_cast<off_t>(want);
        std::string block(want, '\0');
        size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd.get(), block.data() + got, want - got,
                                      position + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            // Shorter than it said (a kernel file, or cut short meanwhile):
            // what it holds now, read from the start.
            if (n == 0) return readStream(fd.get());
            got += static_cast<size_t>(n);
        }
        for (char c : block) feeds += c == '\n';
        blocks.push_back(std::move(block));
    }
    std::string tail;
    size_t total = 0;
    for (const auto& b : blocks) total += b.size();
    tail.reserve(total);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) tail += *it;
    return pieceBeforeLast(tail);
}

}  // namespace kit
