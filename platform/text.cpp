/*
 * Byte-level text helpers: splitting, strict UTF-8 checking and decoding built on
 * utf8SequenceLength, UTF-8 encoding and hex digits. printable walks the text one checked sequence
 * at a time and escapes controls, ill-formed bytes and the invisible characters that reorder or
 * break text.
 */
#include "platform/text.h"

namespace kit {

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        // Splitting "a,,b," at ',' gives "a", "", "b" and ""; an empty text gives one empty piece.
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

size_t utf8SequenceLength(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char c = s[0];
    size_t length = 0;
    // Only the second byte's range depends on the lead byte. Narrowing it for E0, ED, F0 and F4
    // rules out overlong forms, surrogates and code points past U+10FFFF; later bytes need only
    // match 10xxxxxx.
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // C0 and C1 could only start overlong two-byte forms, F5 and above lie past U+10FFFF, and
        // 80 to BF are continuation bytes, so none of them may lead a sequence.
        return 0;
    }
    if (length > bytes.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char d = s[k];
        if (k == 1 ? (d < lo || d > hi) : (d & 0xC0) != 0x80) return 0;
    }
    return length;
}

bool isUTF8(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t length = utf8SequenceLength(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

size_t decodeUTF8(std::string_view bytes, uint32_t& codePoint) {
    const size_t length = utf8SequenceLength(bytes);
    if (length == 0) return 0;
    // kLeadBits keeps a lead byte's payload bits by sequence length. E2 82 AC gives 0x02, then
    // 0x02 << 6 | 0x02 = 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t c = static_cast<unsigned char>(bytes[0]) & kLeadBits[length];
    for (size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(bytes[k]) & 0x3F);
    codePoint = c;
    return length;
}

void appendUTF8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For U+00E9 this gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendHex(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
}

namespace {

// A character beyond ASCII that is shown escaped: the C1 controls, and the
// invisible ones that reorder or break what is shown around them (the
// direction marks, embeddings, overrides and isolates, the line and
// paragraph separators).
bool escapedBeyondAscii(std::string_view sequence) {
    // The sequence passed in was already checked by utf8SequenceLength, so decodeUTF8 always fills
    // c here.
    uint32_t c = 0;
    decodeUTF8(sequence, c);
    return (c >= 0x80 && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string printable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto escapeByte = [&out](unsigned char c) {
        out += "\\x";
        appendHex(out, c);
    };
    while (!bytes.empty()) {
        const auto c = static_cast<unsigned char>(bytes.front());
        const size_t length = utf8SequenceLength(bytes);
        // An ill-formed byte is escaped alone and the scan resumes at the next byte, so one bad
        // lead byte does not swallow the bytes after it.
        if (length == 0) {
            escapeByte(c);
            bytes.remove_prefix(1);
            continue;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            escapeByte(c);
        } else if (length > 1 && escapedBeyondAscii(bytes.substr(0, length))) {
            for (size_t k = 0; k < length; ++k) escapeByte(static_cast<unsigned char>(bytes[k]));
        } else {
            out.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return out;
}

}  // namespace kit
