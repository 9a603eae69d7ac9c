/*
 * Tests the string helpers the tool relies on and its rendezvous-name cleanup. The helpers cover
 * removal of one-character texts, Unicode-aware lowercasing and case-insensitive comparison. The
 * cleanup strips a fixed set of 31 punctuation characters and lowercases what is left. Each case
 * calls the function directly, and no state is shared between tests.
 */
#include <gtest/gtest.h>

#include "pellmarktool/PellmarkTool.h"
#include "pellmarktool/XSStringAdditions.h"

namespace kit::pellmarktool {
namespace {

TEST(PellmarkStringAdditions, RemovesOneCharacterTextsOnly) {
    // Every occurrence is removed, so the doubled colon leaves nothing behind: "a:b::c" becomes
    // "abc".
    EXPECT_EQ(stringByRemovingString("a:b::c", ":"), "abc");
    // A two-character text removes nothing.
    EXPECT_EQ(stringByRemovingString("a:b", "a:"), "a:b");
    EXPECT_EQ(stringByRemovingStringsInArray(std::string("Mac's Lab"), {"'", " "}), "MacsLab");
    // An empty list removes nothing.
    EXPECT_EQ(stringByRemovingStringsInArray(std::string("Mac's Lab"), {}), "Mac's Lab");
    // An absent string stays absent rather than becoming an empty one.
    EXPECT_EQ(stringByRemovingStringsInArray(std::optional<std::string>(), {":"}), std::nullopt);
    // Characters outside ASCII pass whole, and can be removed whole.
    EXPECT_EQ(stringByRemovingString("Caf\xc3\xa9:1", ":"),
              "Caf\xc3\xa9"
              "1");
    EXPECT_EQ(stringByRemovingString("Caf\xc3\xa9", "\xc3\xa9"), "Caf");
}

TEST(PellmarkStringAdditions, LowercasesUnicodeLetters) {
    EXPECT_EQ(lowercaseString("Lab MAC 12"), "lab mac 12");
    EXPECT_EQ(lowercaseString("\xc3\x89"
                              "COLE"),
              "\xc3\xa9"
              "cole");  // É -> é
    // Bytes that are not UTF-8 stay as they were: an overlong NUL is no NUL.
    EXPECT_EQ(lowercaseString(std::string("A\xC0\x80Z", 4)), std::string("a\xC0\x80z", 4));
    EXPECT_TRUE(caseInsensitiveEqual("00:11:AA", "00:11:aa"));
    EXPECT_FALSE(caseInsensitiveEqual("0011aa", "0011ab"));
}

struct Cleanup {
    const char* in;
    const char* out;
};

TEST(PellmarkCleanupRendezvousName, RemovesPunctuationAndLowercases) {
    // Underscores and dots are among the removed characters but the hyphen and the space are not,
    // so "Room_3.Front-Desk" keeps its hyphen.
    const Cleanup rows[] = {{"Lab Mac #12", "lab mac 12"},
                            {"Room_3.Front-Desk", "room3front-desk"},
                            {"(Science) Lab: 4!", "science lab 4"},
                            {"Lab_5", "lab5"},
                            {"", ""}};
    for (const Cleanup& row : rows)
        EXPECT_EQ(PellmarkTool::cleanupRendezvousName(std::string(row.in)), row.out) << row.in;
}

TEST(PellmarkCleanupRendezvousName, RemovesExactlyTheThirtyOneCharacters) {
    const std::string removed = ":;'\"][}{/?.>,<\\|=+_)(*&^%$#@!`~";
    ASSERT_EQ(removed.size(), 31u);
    EXPECT_EQ(PellmarkTool::cleanupRendezvousName("a" + removed + "b"), "ab");
    // Every other printable ASCII character stays.
    std::string kept;
    // 0x20 through 0x7e are the 95 printable ASCII characters, so 64 are left once the 31 are
    // skipped. Cleanup of those must equal plain lowercasing.
    for (char c = 0x20; c < 0x7f; ++c)
        if (removed.find(c) == std::string::npos) kept += c;
    EXPECT_EQ(kept.size(), 95u - 31u);
    EXPECT_EQ(PellmarkTool::cleanupRendezvousName(kept), lowercaseString(kept));
    // An absent name passes through as absent.
    EXPECT_EQ(PellmarkTool::cleanupRendezvousName(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kit::pellmarktool
