/*
 * Checks how XSSerialNumber::getSerialNum turns a registry listing into a serial. It takes the
 * text after the property's equals sign and picks a layout by that text's length. If no layout
 * fits, it returns the fallback "12345678910", and only some lengths log a line. The hex helpers
 * convertStringChars and convert are checked on their own. A last test feeds listings from
 * kit::registryListingFor back through the reader, so that writer and reader must agree on one
 * layout.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "pellmarktool/XSSerialNumber.h"
#include "platform/serial.h"

namespace kit::pellmarktool {
namespace {

// A filtered registry listing whose property text is `text`.
std::string listingWith(const std::string& text) { return "    \"serial-number\" =" + text; }

// One table row: the property text, the serial it must yield, and how many log lines getSerialNum
// must emit. Only the 73-character row expects a line.
struct Layout {
    std::string text;
    std::string serial;
    size_t logLines;
};

// Hex text of `pairs` zero bytes, at two '0' characters per pair, so zeros(10) is 20 characters.
std::string zeros(int pairs) { return std::string(static_cast<size_t>(pairs) * 2, '0'); }

TEST(PellmarkSerialNumber, ChoosesTheLayoutByLength) {
    // Lengths count `text` alone. The newStyle2 row is 2 + (3+10+8+3)*2 + 2 = 52 characters, with
    // pairs 13-20 giving the first eight serial characters and pairs 0-2 the last three. The
    // oldStyle row is 27 characters and yields the second quoted piece followed by the first three
    // characters of the first piece.
    const Layout rows[] = {
        // tesselCube: exactly 43
        Layout{"0123456789abcdefghijklmnopqrstuvwxyzABCDEFG", "ghijklmn345", 0},
        // newStyle1: 30 to 49
        Layout{"0123456789abcdefghijklmnopqrst", "ijklmnop567", 0},
        // newStyle2: 51 and more, hex pairs 13-20 then 0-2
        Layout{" <414243" + zeros(10) + "3132333435363738" + zeros(3) + ">\n", "12345678ABC", 0},
        // oldStyle: 27 to 29, quoted pieces
        Layout{" <\"XYZ45\",\"ABCDEFGHIJKLM\">\n", "ABCDEFGHIJKLMXYZ", 0},
        // oldStyle with too few quotes, or a first piece under three characters
        Layout{" <\"XYZ45,ABCDEFGHIJKLMNO\">\n", "12345678910", 0},
        Layout{" <\"XY\",\"ABCDEFGHIJKLMNOP\">\n", "12345678910", 0},
        // other lengths
        Layout{std::string(26, 'x'), "12345678910", 0},
        Layout{std::string(50, 'x'), "12345678910", 0},
        Layout{std::string(73, 'x'), "12345678910", 1}, Layout{"", "12345678910", 0}};
    // Each row gets a fresh log vector, so the line count of one row cannot carry into the next.
    for (const Layout& row : rows) {
        std::vector<std::string> logs;
        const std::string serial = XSSerialNumber::getSerialNum(
            listingWith(row.text), [&](std::string_view line) { logs.emplace_back(line); });
        // The message carries the length because the layout is chosen by length alone.
        EXPECT_EQ(serial, row.serial) << "length " << row.text.size() << ": " << row.text;
        ASSERT_EQ(logs.size(), row.logLines) << row.text;
        if (!logs.empty()) {
            EXPECT_EQ(logs[0], "setting string for unknown ioreg output");
        }
    }
}

// Neither listing has an equals sign, so no property text is found and the fallback comes back
// without the log line the 73-character row produces.
TEST(PellmarkSerialNumber, NoEqualsSignGivesTheFallback) {
    std::vector<std::string> logs;
    auto log = [&](std::string_view line) { logs.emplace_back(line); };
    EXPECT_EQ(XSSerialNumber::getSerialNum("", log), "12345678910");
    EXPECT_EQ(XSSerialNumber::getSerialNum("    \"serial-number\" <00>\n", log), "12345678910");
    EXPECT_TRUE(logs.empty());
}

// propertyText keeps everything from the first equals sign up to the next one. The leading space
// and the start of the following property line are kept with it.
TEST(PellmarkSerialNumber, PropertyTextRunsToTheSecondEqualsSign) {
    std::string text;
    ASSERT_TRUE(
        XSSerialNumber::propertyText("  \"serial-number\" = A\n  \"serial-number\" = B\n", text));
    EXPECT_EQ(text, " A\n  \"serial-number\" ");
}

TEST(PellmarkSerialNumber, ConvertsHexDigits) {
    EXPECT_EQ(XSSerialNumber::convertStringChars("4a4B"), "JK");
    // Zero bytes are padding and left out.
    EXPECT_EQ(XSSerialNumber::convertStringChars("0041004200"), "AB");
    // Bytes above 127 become their Latin-1 character.
    EXPECT_EQ(XSSerialNumber::convertStringChars("e9"), "\xc3\xa9");
    // convert maps hex digits of either case to their value and anything else to 0, including ':'
    // just past '9', and a byte above 127 held as a negative signed char.
    EXPECT_EQ(XSSerialNumber::convert('7'), 7);
    EXPECT_EQ(XSSerialNumber::convert('a'), 10);
    EXPECT_EQ(XSSerialNumber::convert('A'), 10);
    EXPECT_EQ(XSSerialNumber::convert('f'), 15);
    EXPECT_EQ(XSSerialNumber::convert('g'), 0);
    EXPECT_EQ(XSSerialNumber::convert(' '), 0);
    EXPECT_EQ(XSSerialNumber::convert(':'), 0);
    EXPECT_EQ(XSSerialNumber::convert(static_cast<signed char>(0xe9)), 0);
}

// registryListingFor writes a listing whose property text is 68 characters, which falls in the
// 51-and-more newStyle2 range. Reading it back therefore keeps at most eleven characters.
TEST(PellmarkRegistryListing, CarriesTheSerialThroughTheNewStyleLayout) {
    struct Row {
        const char* serial;
        const char* read;
    };
    const Row rows[] = {
        {"W80123456AB", "W80123456AB"},
        {"C02XK1ABJGH5", "C02XK1ABJGH"},  // eleven characters are kept
        {"ABC", "ABC"},
        {"VMware-56 4d", "VMware-56 4"},
    };
    for (const Row& row : rows) {
        const std::string listing = kit::registryListingFor(row.serial);
        EXPECT_EQ(listing.substr(0, 23), "    \"serial-number\" = <") << row.serial;
        std::string text;
        ASSERT_TRUE(XSSerialNumber::propertyText(listing, text));
        EXPECT_EQ(text.size(), 68u);
        EXPECT_EQ(XSSerialNumber::getSerialNum(listing, [](std::string_view) {}), row.read);
    }
    // An empty serial gives an empty listing, which getSerialNum answers with the fallback.
    EXPECT_EQ(kit::registryListingFor(""), "");
}

}  // namespace
}  // namespace kit::pellmarktool
