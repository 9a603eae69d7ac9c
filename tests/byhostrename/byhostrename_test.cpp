/*
 * Table tests for two helpers: renamedFileName puts a host identity in place of the last
 * dot-separated segment before a lower-case ".plist" ending, and macFromListing pulls a
 * colon-separated address out of interface listing text. Both return nullopt when they decline,
 * and each row streams its input so a failing row can be told apart.
 */
#include "byhostrename/byhostrename.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kit::byhostrename {
namespace {

// One row: the file name, the identity, and the expected name, or nullopt where nothing would
// change or the name does not qualify.
struct NameCase {
    const char* name;
    const char* identity;
    std::optional<std::string> renamed;
};

TEST(RenamedFileName, ReplacesThePartBeforeTheExtension) {
    // In "a.old.plist" the segment "old" is replaced; a stem with no dot, as in "x.plist", is
    // replaced whole, and the empty segment of "a..plist" still takes the identity.
    const NameCase cases[] = {
        {"com.example.screensaver.000d93abcdef.plist", "001b639fabcd",
         "com.example.screensaver.001b639fabcd.plist"},
        {"com.example.b.001b639fabcd.plist", "001b639fabcd", std::nullopt},
        // Letter case counts: an upper-case copy of the identity is another host.
        {"com.example.b.001B639FABCD.plist", "001b639fabcd", "com.example.b.001b639fabcd.plist"},
        {"x.plist", "001b639fabcd", "001b639fabcd.plist"},
        {"001b639fabcd.plist", "001b639fabcd", std::nullopt},
        {".plist", "ID", "ID.plist"},
        {"a..plist", "ID", "a.ID.plist"},
        {"a.old.plist", "1b4e28ba-2fa1-11d2-883f-0016d3cca427",
         "a.1b4e28ba-2fa1-11d2-883f-0016d3cca427.plist"},
        {"notes.txt", "ID", std::nullopt},
        {"y.000d93abcdef.PLIST", "ID", std::nullopt},
        {"a.old.plist.bak", "ID", std::nullopt},
        {"a.old.plist.", "ID", std::nullopt},
        {"plist", "ID", std::nullopt},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(renamedFileName(c.name, c.identity), c.renamed) << c.name;
}

struct ListingCase {
    const char* listing;
    std::optional<std::string> address;
};

TEST(MacFromListing, TakesTheWordBeforeTheLastBlank) {
    // The word must hold exactly five colons, since four or six give nullopt. Colons are dropped
    // and letter case kept, so "00:0D:93:AB:CD:EF" gives "000D93ABCDEF".
    const ListingCase cases[] = {
        {"\tether 00:0d:93:ab:cd:ef \n", "000d93abcdef"},
        {"\tether 00:0D:93:AB:CD:EF \n", "000D93ABCDEF"},
        {"en0: flags=8863<UP> mtu 1500\n\tether 00:1b:63:9f:ab:cd \n", "001b639fabcd"},
        // Without the blank before the line feed the word is "ether" and more.
        {"\tether 00:0d:93:ab:cd:ef\n", std::nullopt},
        {"\tether 00:0d:93:ab:cd \n", std::nullopt},
        {"\tether 00:0d:93:ab:cd:ef:01 \n", std::nullopt},
        // Any word with five colons passes, whatever its groups hold.
        {"\tether a:b:c:d:e:f \n", "abcdef"},
        {"no blanks", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
    };
    for (const ListingCase& c : cases) EXPECT_EQ(macFromListing(c.listing), c.address) << c.listing;
}

}  // namespace
}  // namespace kit::byhostrename
