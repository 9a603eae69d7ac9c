/*
 * Builds and parses the wire form of DNS-SD TXT records, where each string is one length byte
 * followed by at most 255 bytes of "key=value". Building checks every key and cuts overlong values
 * at a UTF-8 boundary through cutAtCharacter; parsing splits the strings back into a map and
 * replaces each byte utf8SequenceLength refuses with U+FFFD.
 */
#include "bonjour/txt.h"

#include "platform/text.h"

namespace kit {

bool isValidTXTKey(const std::string& key) {
    // Below 255 so that the key plus its "=" still fits one string, which also keeps the room
    // computed for a value from going below zero.
    return !key.empty() && key.size() < kTXTStringMax && key.find('=') == std::string::npos;
}

std::string cutAtCharacter(const std::string& value, size_t limit) {
    if (value.size() <= limit) return value;
    size_t end = limit;
    // Back over continuation bytes to the lead byte of the sequence the cut
    // would split; bytes that are not UTF-8 are cut where they stand.
    size_t lead = end;
    // Steps back over at most three continuation bytes; with limit 5 and value "abcd" then 0xC3
    // 0xA9, value[5] is 0xA9, so lead stops at 4.
    while (lead > 0 && end - lead < 3 && (static_cast<unsigned char>(value[lead]) & 0xC0) == 0x80)
        --lead;
    if (lead < end) {
        const unsigned char c = static_cast<unsigned char>(value[lead]);
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // In that example 0xC3 gives length 2 and 4 + 2 > 5, so the cut moves to 4 and the result
        // is "abcd"; an ASCII byte before the continuation bytes leaves the cut at the limit.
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
        // A key of 254 bytes leaves room 0, so its value is cut to nothing and the key is still
        // reported as cut.
        const size_t room = kTXTStringMax - key.size() - 1;
        std::string item = key + "=";
        if (value.size() > room) {
            item += cutAtCharacter(value, room);
            if (cutKeys) cutKeys->push_back(key);
        } else {
            item += value;
        }
        // The item is at most 255 bytes here, so its length always fits the single prefix byte.
        record += static_cast<char>(item.size());
        record += item;
    }
    return record;
}

namespace {

// Appends `bytes`, each byte that utf8SequenceLength refuses as U+FFFD.
void appendReplacingInvalid(std::string& out, const std::string& bytes) {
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
        // A length that runs past the end rejects the whole record rather than keeping the strings
        // read so far.
        if (length > record.size() - at) return std::nullopt;
        const std::string item = record.substr(at, length);
        at += length;
        const size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        if (key.empty()) continue;  // an empty string, or a string without a key
        std::string value;
        if (equals != std::string::npos) appendReplacingInvalid(value, item.substr(equals + 1));
        dictionary.emplace(key, std::move(value));
    }
    return dictionary;
}

}  // namespace kit
