#include "bonjour/logtail.h"

#include "platform/tail.h"

namespace kit {

namespace {

// The second-from-last piece of `text` split at line feeds.
std::optional<std::string> pieceBeforeLast(const std::string& text) {
    const size_t last = text.rfind('\n');
    if (last == std::string::npos) return std::nullopt;
    const size_t before = last == 0 ? std::string::npos : text.rfind('\n', last - 1);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    return text.substr(start, last - start);
}

// The log is read as bytes: a byte-order mark is not looked for.
TextUnits bytesOnly(std::string_view) { return {}; }

}  // namespace

LogLine lastCompleteLine(const std::string& path) {
    TailError why;
    const auto tail = readFileTail(path, kLogTailMax, bytesOnly, &why);
    if (!tail) return {std::nullopt, why.tooLong, why.error};
    return {pieceBeforeLast(tail->bytes)};
}

}  // namespace kit
