/*
 * Tests the tool against a FakeSystem from fakes.h, which supplies the interface listing and
 * collects system log lines. test::Captured collects the tool's output and error streams. A tool
 * is built fresh for each row from the two streams and the fake. Each tool is then exercised
 * through MAC address parsing and matching, verbose and debug logging, and the setters for serial,
 * MAC address and URL.
 */
#include <gtest/gtest.h>

#include "fakes.h"

namespace kit::pellmarktool {
namespace {

using test::FakeSystem;

struct Listing {
    const char* listing;
    const char* address;
};

TEST(PellmarkMACAddress, ParsesTheInterfaceListing) {
    // The expected addresses have colons, blanks and line feeds dropped, with letter case kept. An
    // empty listing, or one with no blank at all, yields an empty address.
    const Listing rows[] = {Listing{"\tether 00:11:22:aa:bb:cc \n", "001122aabbcc"},
                            Listing{"\tether 00:11:22:aa:bb:cc\n", "001122aabbcc"},
                            Listing{"\tether 00:11:22:AA:BB:CC \n", "001122AABBCC"},
                            Listing{"", ""},
                            // Only the first label goes: the second line keeps its tab and label.
                            Listing{"\tether 00:11:22:33:44:55 \n\tether 66:77:88:99:aa:bb \n",
                                    "001122334455\tether66778899aabb"},
                            Listing{"no-blank-at-all\n", ""}};
    for (const Listing& row : rows) {
        FakeSystem system;
        system.listing = row.listing;
        test::Captured out, err;
        PellmarkTool tool(out.stream(), err.stream(), system);
        EXPECT_EQ(tool.getMACAddress(), row.address) << row.listing;
    }
}

struct Match {
    const char* a;
    const char* b;
    bool matches;
};

TEST(PellmarkMACAddress, MatchingFollowsTheRule) {
    // Colons and spaces are ignored and case does not matter. One trailing line feed on either
    // side is allowed but two are not. Hyphens are not ignored, so the hyphenated address fails to
    // match.
    const Match rows[] = {Match{"00:11:22:AA:BB:CC", "001122aabbcc", true},
                          Match{"00 11 22 aa bb cc", "001122aabbcc", true},
                          Match{"001122aabbcc\n", "001122aabbcc", true},
                          Match{"001122aabbcc", "001122aabbcc\n", true},
                          Match{"001122aabbcc\n\n", "001122aabbcc", false},
                          Match{"00-11-22-aa-bb-cc", "001122aabbcc", false},
                          Match{"001122aabbcd", "001122aabbcc", false},
                          Match{"", "", true}};
    for (const Match& row : rows)
        EXPECT_EQ(PellmarkTool::MACAddressMatches(row.a, row.b), row.matches)
            << row.a << " vs " << row.b;
}

TEST(PellmarkLogging, WritesByModeAndNeverAsAFormat) {
    struct Row {
        bool verbose, debug;
        const char* out;
        std::vector<std::string> logs;
    };
    // Debug lines go to output with a "debug: " prefix, and to the system log, only in debug mode.
    // A verbose line goes to output bare in verbose mode; with debug also on, it is prefixed
    // "verbose: " and also logged. With both off nothing is written.
    const Row rows[] = {
        {false, false, "", {}},
        {true, false, "match found\n", {}},
        {false, true, "debug: 100%d done\n", {"debug: 100%d done"}},
        {true,
         true,
         "debug: 100%d done\nverbose: match found\n",
         {"debug: 100%d done", "verbose: match found"}},
    };
    for (const Row& row : rows) {
        FakeSystem system;
        test::Captured out, err;
        PellmarkTool tool(out.stream(), err.stream(), system);
        tool.setVerbose(row.verbose);
        tool.setDebug(row.debug);
        // If this text were used as a format, "%d" would read a missing argument. The expected
        // output shows it verbatim.
        tool.debug("100%d done");
        tool.verbose("match found");
        EXPECT_EQ(out.text(), row.out) << row.verbose << row.debug;
        EXPECT_EQ(system.logs, row.logs) << row.verbose << row.debug;
    }
}

TEST(PellmarkAccessors, SettersWriteTheirDebugLines) {
    FakeSystem system;
    test::Captured out, err;
    PellmarkTool tool(out.stream(), err.stream(), system);
    tool.setDebug(true);
    tool.setSerial(std::string("C02ABC"));
    tool.setMACAddress(std::string("001122aabbcc"));
    tool.setMACAddress(std::nullopt);
    // Each setter writes a debug line in debug mode. The MAC setter puts two spaces before its
    // value and writes "(null)" for an absent one.
    EXPECT_EQ(out.text(),
              "debug: -[PellmarkTool setSerial:] C02ABC\n"
              "debug: -[PellmarkTool setMACAddress:]  001122aabbcc\n"
              "debug: -[PellmarkTool setMACAddress:]  (null)\n");
    EXPECT_EQ(tool.serial(), "C02ABC");
    // Setting nullopt clears the stored address.
    EXPECT_EQ(tool.MACAddress(), std::nullopt);
}

TEST(PellmarkAccessors, SetURLKeepsOnlyWellFormedAbsoluteURLs) {
    FakeSystem system;
    test::Captured out, err;
    PellmarkTool tool(out.stream(), err.stream(), system);
    tool.setURL(std::string("http://127.0.0.1:8000/lab.pmk"));
    // Setting the same URL twice keeps it.
    tool.setURL(std::string("http://127.0.0.1:8000/lab.pmk"));
    EXPECT_EQ(tool.serverURL(), "http://127.0.0.1:8000/lab.pmk");
    tool.setURL(std::nullopt);
    EXPECT_EQ(tool.serverURL(), std::nullopt);
    tool.setURL(std::string("file:///srv/lab.pmk"));
    EXPECT_EQ(tool.serverURL(), "file:///srv/lab.pmk");
    // Rejected text drops the URL held before.
    for (const char* bad : {"lab.pmk", "", "http://exa mple.com/x", "/srv/lab.pmk"}) {
        tool.setURL(std::string("http://127.0.0.1/"));
        tool.setURL(std::string(bad));
        EXPECT_EQ(tool.serverURL(), std::nullopt) << bad;
    }
    EXPECT_EQ(out.text(), "");  // nothing is logged
}

}  // namespace
}  // namespace kit::pellmarktool
