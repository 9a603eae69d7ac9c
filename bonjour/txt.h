// DNS-SD TXT records (RFC 6763 section 6).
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

}  // namespace kit
