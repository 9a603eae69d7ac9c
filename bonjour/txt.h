// DNS-SD TXT records (RFC 6763 section 6) and the status line of a log file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kit {

// TXT key to value. Values are bytes: the log file's bytes, unchanged.
using TXTDictionary = std::map<std::string, std::string>;

// A DNS-SD string holds at most 255 bytes: key, "=" and value.
inline constexpr size_t kTXTStringMax = 255;

// The record bytes for `dictionary`: one length-prefixed "key=value" per
// entry; an empty dictionary gives the one empty string RFC 6763 asks for.
// A value too long for its string is cut at a character boundary and its
// key added to `cutKeys`. Nothing when a key is not a valid TXT key.
std::optional<std::string> dataFromTXTRecordDictionary(const TXTDictionary& dictionary,
                                                       std::vector<std::string>* cutKeys = nullptr);

// True for a key a TXT record can carry: 1 to 254 bytes, no "=".
bool isValidTXTKey(const std::string& key);

// `value` cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cutAtCharacter(const std::string& value, size_t limit);

// The record's keys and values, values decoded as UTF-8 (invalid bytes
// become U+FFFD). A key without "=" gets an empty value; of repeated keys the
// first counts. Nothing when the bytes are not a sequence of strings.
std::optional<std::map<std::string, std::string>> dictionaryFromTXTRecordData(
    const std::string& record);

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
