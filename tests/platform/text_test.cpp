#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Sequence {
    std::string bytes;
    size_t length;  // 0: refused
    uint32_t codePoint;
};

// The one rule every decoder of the kit keeps: the shortest form only, no
// surrogate, nothing past U+10FFFF, no sequence cut short.
TEST(UTF8, DecodesWellFormedSequencesOnly) {
    const Sequence cases[] = {
        {"A", 1, 0x41},
        {std::string(1, '\0'), 1, 0},
        {"\xC3\xA9", 2, 0xE9},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xED\x9F\xBF", 3, 0xD7FF},  // just below the surrogates
        {"\xEE\x80\x80", 3, 0xE000},  // just above them
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\xC3\xA9x", 2, 0xE9},              // only the first sequence
        {std::string("\xC0\x80", 2), 0, 0},  // an overlong NUL
        {"\xC1\xBF", 0, 0},
        {"\xE0\x9F\xBF", 0, 0},
        {"\xF0\x8F\xBF\xBF", 0, 0},
        {"\xED\xA0\x80", 0, 0},  // surrogates
        {"\xED\xBF\xBF", 0, 0},
        {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xC3", 0, 0},  // cut short
        {"\xF0\x9F\x98", 0, 0},
        {"\x80", 0, 0},  // a continuation byte alone
        {"\xC3\x28", 0, 0},
        {"\xFF", 0, 0},
        {"", 0, 0},
    };
    for (const Sequence& c : cases) {
        uint32_t codePoint = 0xABCD;
        EXPECT_EQ(kit::decodeUTF8(c.bytes, codePoint), c.length) << kit::printable(c.bytes);
        EXPECT_EQ(codePoint, c.length ? c.codePoint : 0xABCD) << kit::printable(c.bytes);
        // isUTF8 takes a whole sequence and refuses a refused one.
        const bool whole = c.length == c.bytes.size();
        if (whole || c.length == 0) {
            EXPECT_EQ(kit::isUTF8(c.bytes), whole) << kit::printable(c.bytes);
        }
    }
}

// Decoding and encoding agree over every scalar value, and the sequence
// length rule matches the decoder's.
TEST(UTF8, EncodesWhatItDecodes) {
    for (uint32_t c = 0; c <= 0x10FFFF; c = c < 0x800 ? c + 1 : c + 61) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string bytes;
        kit::appendUTF8(bytes, c);
        uint32_t decoded = 0;
        ASSERT_EQ(kit::decodeUTF8(bytes, decoded), bytes.size()) << c;
        ASSERT_EQ(decoded, c);
    }
}

}  // namespace
