/*
 * Runs PellmarkTool end to end against a FakeSystem and a scratch folder. A settings document is
 * served under one URL, its records are matched by the machine's hardware address, and their texts
 * are written into the remote-desktop preference file. For each test the fixture builds fresh
 * paths, the interface and registry listings, and a preference file with three texts and one
 * unrelated key. run() makes a new tool each time but shares system, paths and the captured
 * streams, so output and store calls pile up across the runs of one test. The last tests call the
 * command-line entry point in process through commandLine.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "fakes.h"
#include "platform/fetch.h"
#include "platform/serial.h"

namespace kit::pellmarktool {
namespace {

using kit::plist::Array;
using kit::plist::Dict;
using kit::plist::Value;
using test::FakeSystem;
using Lines = std::vector<std::string>;

// This URL is only a key into FakeSystem::documents; no connection is made.
const std::string url = "http://127.0.0.1:8000/lab.pmk";

// Keys are set in the order listed, and a record with no pairs is an empty dictionary.
Value record(std::initializer_list<std::pair<const char*, Value>> entries) {
    Dict dict;
    for (const auto& [key, value] : entries) dict.set(key, value);
    return Value(std::move(dict));
}

// The tool reads records from the "map" array; top-level keys such as cacheExpires are added by
// hand where a test needs them.
Value settings(Array records) {
    Dict dict;
    dict.set("map", Value(std::move(records)));
    return Value(std::move(dict));
}

class PellmarkRun : public ::testing::Test {
  protected:
    // paths is built from scratch, which works because scratch is declared before paths and is
    // therefore constructed first.
    PellmarkRun() : paths(scratch.paths()) {
        system.listing = "\tether 00:11:22:aa:bb:cc \n";
        system.registry = kit::registryListingFor("W80123456AB");
        Dict ard;
        ard.set("Text1", Value("old 1"));
        ard.set("Text2", Value("old 2"));
        ard.set("Text3", Value("old 3"));
        // The tool never sets this key; tests check it later to show that the rest of the file
        // survives a write.
        ard.set("AdminConsoleAllowsRemoteControl", Value(true));
        kit::plist::writeFile(paths.ardPrefFile, Value(std::move(ard)));
    }

    void serve(const Value& document) { system.documents[url] = kit::plist::toXML(document); }

    // One run with the given modes.
    int run(bool verbose, bool debug = false) {
        // Because each run gets a new tool, modes and URL do not carry over; the file system,
        // system and the streams do.
        PellmarkTool tool(out.stream(), err.stream(), system, paths);
        tool.setVerbose(verbose);
        tool.setDebug(debug);
        tool.setURL(url);
        return tool.begin();
    }

    // The three placeholder strings keep a missing file, a missing key and a non-text value apart
    // from any real text.
    std::string field(const char* key) {
        const auto ard = kit::plist::readFile(paths.ardPrefFile);
        if (!ard || !ard->dict()) return "<no file>";
        const Value* value = ard->dict()->find(key);
        if (!value) return "<none>";
        return value->string() ? *value->string() : "<not text>";
    }

    Lines output() { return test::lines(out.text()); }
    Lines reports() { return test::lines(err.text()); }

    // What the runs wrote to standard error since the last call.
    std::string freshErrors() {
        const std::string all = err.text();
        std::string fresh = all.substr(taken_);
        taken_ = all.size();
        return fresh;
    }

    test::Scratch scratch;
    Paths paths;
    FakeSystem system;
    test::Captured out, err;

  private:
    size_t taken_ = 0;
};

TEST_F(PellmarkRun, EmptyTextsSetTextOneButLeaveTheOthers) {
    // An empty Serial# still replaces Text1 with empty text, while an empty Text2 is reported as
    // set yet leaves "old 2". The record's upper-case address matches the lower-case one from the
    // listing.
    serve(settings({record({{"MAC", "00:11:22:AA:BB:CC"}, {"Serial#", ""}, {"Text2", ""}})}));
    EXPECT_EQ(run(true), 0);
    EXPECT_EQ(output(), (Lines{"comparing 001122aabbcc to 001122AABBCC", "match found",
                               "setting text 1", "setting text 2"}));
    EXPECT_EQ(field("Text1"), "");
    EXPECT_EQ(field("Text2"), "old 2");
    const auto ard = kit::plist::readFile(paths.ardPrefFile);
    // The unrelated key keeps its value after the write.
    EXPECT_EQ(ard->dict()->find("AdminConsoleAllowsRemoteControl")->boolean(), true);
}

TEST_F(PellmarkRun, AppliesEveryMatchingRecordInTurn) {
    // The first and third records match despite their different separators and case. They are
    // applied in turn, so the later Text3 "B" wins and Text4 from the first record stays.
    serve(
        settings({record({{"MAC", "00 11 22 aa bb cc"}, {"Text3", "A"}, {"Text4", "first"}}),
                  record({{"MAC", "ff:ff:ff:ff:ff:ff"}, {"Text3", "other"}}),
                  record({{"MAC", "001122AABBCC"}, {"Text3", "B"}, {"Computer Name", "Lab 1"}})}));
    EXPECT_EQ(run(false), 0);
    // Nothing is printed outside verbose mode.
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(field("Text1"), "W80123456AB");  // no "Serial#": the serial number
    EXPECT_EQ(field("Text3"), "B");
    EXPECT_EQ(field("Text4"), "first");
    // Only the computer name is set, and it comes from the third record.
    EXPECT_EQ(system.storeCalls,
              (Lines{"lock(wait)", "setComputerName(Lab 1)", "commit", "apply", "unlock"}));
}

// Outside verbose mode the records that cannot apply are not kept: they
// stand as empty ones; in verbose mode, which tells of each, all are there.
TEST_F(PellmarkRun, RecordsThatCannotApplyAreLeftOutUnlessTold) {
    // Items 0 to 4 are a record with another address, a plain text, the match, a record whose MAC
    // is a number, and a record with no MAC.
    const Value match = record({{"MAC", "00 11 22 aa bb cc"}, {"Text3", "A"}});
    const Array map{record({{"MAC", "ff:ff:ff:ff:ff:ff"}, {"Text3", "other"}}), Value("text"),
                    match, record({{"MAC", 7}}), record({{"Text3", "no address"}})};
    serve(settings(map));
    EXPECT_EQ(run(false), 0);
    EXPECT_EQ(field("Text3"), "A");
    ASSERT_EQ(system.handedOver.size(), 1u);
    // Each item that did not apply, the non-matching record included, becomes an empty dictionary
    // in its place, so indexes stay the same.
    EXPECT_EQ(system.handedOver[0],
              settings({Value(Dict{}), Value(Dict{}), match, Value(Dict{}), Value(Dict{})}));

    EXPECT_EQ(run(true), 0);
    ASSERT_EQ(system.handedOver.size(), 2u);
    // Verbose mode hands over the map exactly as read.
    EXPECT_EQ(system.handedOver[1], settings(map));
    // Item 4, which has no MAC, gives no line, and the non-matching item 0 shows only its
    // comparison.
    EXPECT_EQ(
        output(),
        (Lines{"comparing 001122aabbcc to ffffffffffff", "skipping map item 1: not a dictionary",
               "comparing 001122aabbcc to 001122aabbcc", "match found", "setting text 1",
               "setting text 3", "skipping map item 3: \"MAC\" is not a text"}));
}

TEST_F(PellmarkRun, RendezvousNameAloneIsCleanedAndSet) {
    // "Lab_5" becomes "lab5": the underscore is dropped and the letter is lowered.
    serve(settings({record({{"MAC", "00:11:22:aa:bb:cc"}, {"Rendezvous Name", "Lab_5"}})}));
    EXPECT_EQ(run(true), 0);
    EXPECT_EQ(system.storeCalls,
              (Lines{"lock(wait)", "setLocalHostName(lab5)", "commit", "apply", "unlock"}));
    // The message names both names even though only the rendezvous name came.
    EXPECT_EQ(output(), (Lines{"comparing 001122aabbcc to 001122aabbcc", "match found",
                               "setting text 1", "setting computer and rendezvous name"}));
}

TEST_F(PellmarkRun, WithoutAMatchTextOneGetsTheSerialNumber) {
    // Only the first record gives a comparison line; the other two have no address to compare.
    serve(settings({record({{"MAC", "66:77:88:99:aa:bb"}, {"Text2", "x"}}),
                    record({}),                                    // empty: skipped silently
                    record({{"Computer Name", "no address"}})}));  // no "MAC": skipped silently
    EXPECT_EQ(run(true), 0);
    EXPECT_EQ(output(), (Lines{"comparing 001122aabbcc to 66778899aabb", "No match found.",
                               "setting text 1 to serial: W80123456AB"}));
    EXPECT_EQ(field("Text1"), "W80123456AB");
    EXPECT_EQ(field("Text2"), "old 2");
    EXPECT_EQ(field("Text3"), "old 3");
    // No record matched, so the store is never opened.
    EXPECT_TRUE(system.storeCalls.empty());
}

// A run whose server gave nothing leaves what a good run set: the
// serial number stands in for a record that a document lacks, never for a
// document that did not come.
TEST_F(PellmarkRun, FailedDownloadLeavesEverythingAsItWas) {
    serve(settings({record({{"MAC", "001122aabbcc"},
                            {"Serial#", "LAB-0012"},
                            {"Computer Name", "Lab Mac 12"},
                            {"Rendezvous Name", "lab-12"},
                            {"Text2", "Science wing"}})}));
    // The first run sets everything from the record, which gives a known good state to compare
    // with.
    ASSERT_EQ(run(true), 0);
    ASSERT_EQ(field("Text1"), "LAB-0012");
    const std::string good = kit::readWholeFile(paths.ardPrefFile).value();
    const size_t storeCalls = system.storeCalls.size();
    const size_t said = out.text().size();

    system.documents.clear();  // the server answers 404
    // After a 404 the run returns 1 and writes nothing: the file stays byte for byte, Text1 keeps
    // "LAB-0012" rather than the serial, and verbose mode prints nothing.
    EXPECT_EQ(run(true), 1);
    EXPECT_EQ(kit::readWholeFile(paths.ardPrefFile), good);
    EXPECT_EQ(system.storeCalls.size(), storeCalls);  // no name touched
    EXPECT_EQ(out.text().substr(said), "");
    // The one report on standard error names the URL and the fetch error.
    EXPECT_EQ(reports(), Lines{"PellmarkTool: no settings from " + url + ": HTTP status 404"});
}

// The status tells whether a server that was named gave a document, or a
// valid cache stood in (where neither did, Text1 stays); every source that
// failed says why.
TEST_F(PellmarkRun, StatusAndReasonWhenNoDocumentCame) {
    const std::string served = kit::plist::toXML(settings({}));
    const std::string serial = "W80123456AB", kept = "old 1", tooLarge = "<too large>";
    const std::string ard = kit::readWholeFile(paths.ardPrefFile).value();
    struct Row {
        const char* label;
        std::optional<std::string> url;  // for setURL
        std::string local;               // the local settings file, if any
        int status;
        std::string text1;
        std::string report;  // how the one line on standard error starts, if any
    };
    // Each report is compared as a prefix, since the parse failures end with the parser's own
    // detail. A server that was named and gave nothing yields 1 and keeps Text1. With no URL and
    // no local file there is no source to fail, so the status is 0 and Text1 gets the serial. A
    // local file that does not parse counts as a failure only when a server was also named.
    const Row rows[] = {
        {"served", url, "", 0, serial, ""},
        {"missing on the server", url + ".old", "", 1, kept,
         "PellmarkTool: no settings from " + url + ".old: HTTP status 404"},
        {"not a URL", "lab.pmk", "", 1, kept,
         "PellmarkTool: no settings: \"lab.pmk\" is not a URL"},
        {"no source at all", std::nullopt, "", 0, serial, ""},
        {"local file used", url, served, 0, serial, ""},
        {"local file that does not parse, server named", url, "<plist><dict>", 1, kept,
         "PellmarkTool: no settings from " + paths.localFile + ": not a property list: "},
        {"local file that does not parse, no server", std::nullopt, "<plist><dict>", 0, serial,
         "PellmarkTool: no settings from " + paths.localFile + ": not a property list: "},
        // Refused for its size: nothing changes, not even Text1.
        {"local file beyond the cap", std::nullopt, tooLarge, 1, kept,
         "PellmarkTool: no settings from " + paths.localFile + ": larger than 64 MB"},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh FakeSystem that serves the document at url, and the preference and
        // local files are reset, so rows do not affect one another.
        FakeSystem each;
        each.registry = system.registry;
        each.documents[url] = served;
        test::writeText(paths.ardPrefFile, ard);
        std::filesystem::remove(paths.localFile);
        if (!row.local.empty()) test::writeText(paths.localFile, row.local);
        // resize_file pads with zero bytes to one byte over kMaxDocumentBytes, which is just
        // enough to get the size report.
        if (row.local == tooLarge)
            std::filesystem::resize_file(paths.localFile, kit::kMaxDocumentBytes + 1);
        test::Captured errors;
        PellmarkTool tool(out.stream(), errors.stream(), each, paths);
        tool.setURL(row.url);
        EXPECT_EQ(tool.begin(), row.status) << row.label;
        const Lines reports = test::lines(errors.text());
        // Each row writes at most one line to standard error.
        ASSERT_EQ(reports.size(), row.report.empty() ? 0u : 1u) << row.label;
        if (!row.report.empty()) {
            EXPECT_EQ(reports[0].rfind(row.report, 0), 0u) << reports[0];
        }
        EXPECT_EQ(field("Text1"), row.text1) << row.label;
    }
}

TEST_F(PellmarkRun, CacheStandsInForTheServerUntilItExpires) {
    Dict document;
    // Going by the date checked below, cacheExpires counts days: a cache one day old with 3 is
    // still valid, and the server is not asked.
    document.set("cacheExpires", Value(int64_t{3}));
    document.set("map", Value(Array{record({{"MAC", "001122aabbcc"}, {"Text2", "cached"}})}));
    test::writeText(paths.cacheFile, kit::plist::toXML(Value(std::move(document))));
    test::ageFile(paths.cacheFile, 1);
    EXPECT_EQ(run(true), 0);
    EXPECT_TRUE(system.fetched.empty());
    EXPECT_EQ(field("Text2"), "cached");
    // Written back just now, so valid for three days from now.
    const time_t until = time(nullptr) + 3 * 86400;
    struct tm local {};
    localtime_r(&until, &local);
    char day[16];
    // Only the date is compared, in local time, because the message goes on after it.
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    const Lines lines = output();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind(
                  "Using the cached settings instead of " + url + ", valid until " + day + " ", 0),
              0u)
        << lines.front();
    EXPECT_TRUE(reports().empty());

    // Expired: removed, no document, and the server waits for the next run.
    test::ageFile(paths.cacheFile, 4);
    // Four days is past the three, so the run has no document and returns 1 without fetching.
    EXPECT_EQ(run(false), 1);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].rfind(
                  "PellmarkTool: no settings from " + paths.cacheFile + ": expired on ", 0),
              0u);
    // The report also says the URL is left for the next run.
    EXPECT_NE(reports()[0].find("; " + url + " is asked on the next run"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(paths.cacheFile));
    EXPECT_TRUE(system.fetched.empty());
}

// What killed runs left in the tool's folders goes at the start of a run;
// what only looks alike stays.
TEST_F(PellmarkRun, LeftoversOfKilledRunsAreRemovedAtStart) {
    const std::string caches = scratch / "Library/Caches", prefs = scratch / "Library/Preferences",
                      tmp = scratch / "tmp";
    // Each leftover is hidden, uses one of the tool's base names, and ends in a dot and six
    // letters or digits.
    const Lines gone = {
        caches + "/.PellmarkTool.download.a1B2c3", caches + "/.PellmarkTool.cache.ZZZZZZ",
        caches + "/.com.tarnwick.cachedsettings.pmk.q1w2e3",
        prefs + "/.com.apple.RemoteDesktop.plist.Abc123", tmp + "/.PellmarkTool.download.000000"};
    // Each name kept breaks just one of those rules.
    const Lines kept = {caches + "/.PellmarkTool.download.a1B2c",    // too short
                        caches + "/.PellmarkTool.download.a1B2c3d",  // too long
                        caches + "/.PellmarkTool.download.a1-2c3",   // not a random part
                        caches + "/PellmarkTool.download.a1B2c3",    // not hidden
                        prefs + "/.com.apple.RemoteDesktop.plistXAbc123",
                        prefs + "/.other.plist.Abc123"};
    for (const auto& path : gone) test::writeText(path, "left");
    for (const auto& path : kept) test::writeText(path, "mine");
    // Not a regular file, or through a link: left alone.
    std::filesystem::create_directories(caches + "/.PellmarkTool.cache.folder");
    // The link's target is one of the kept files, so a cleanup that followed the link would show
    // up in the kept check.
    std::filesystem::create_symlink(caches + "/PellmarkTool.download.a1B2c3",
                                    caches + "/.PellmarkTool.cache.link00");
    // An empty map is enough, since the cleanup runs at the start of the run.
    serve(settings({}));
    EXPECT_EQ(run(false), 0);
    for (const auto& path : gone) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::is_directory(caches + "/.PellmarkTool.cache.folder"));
    EXPECT_TRUE(std::filesystem::is_symlink(caches + "/.PellmarkTool.cache.link00"));
}

TEST_F(PellmarkRun, LeftoversStayWhileAnotherRunIsAlive) {
    const std::string left = scratch / "Library/Caches/.PellmarkTool.download.a1B2c3";
    test::writeText(left, "another run's download");
    // The lock's folder must exist before open can create the file.
    std::filesystem::create_directories(std::filesystem::path(paths.runLock).parent_path());
    const kit::UniqueFd other(::open(paths.runLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    // A shared lock held on another descriptor stands for a live run; it is released when other
    // closes at the end of the test.
    ASSERT_EQ(::flock(other.get(), LOCK_SH), 0);
    serve(settings({}));
    EXPECT_EQ(run(false), 0);
    // The run still succeeds; only the cleanup is held back.
    EXPECT_TRUE(std::filesystem::exists(left));
}

// Values from a document reach messages escaped, and files as they are.
TEST_F(PellmarkRun, ControlCharactersAreEscapedInMessagesOnly) {
    // {"map": [{"MAC": "00:11:22:aa:bb:cc\n", "Text2": "Room\t5"},
    //          {"MAC": "66:77<ESC>[2J\nmatch found"}]}
    system.documents[url] = std::string(
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x53\x6d\x61\x70\xa2\x03\x08\xd2\x04\x05\x06"
        "\x07\x53\x4d\x41\x43\x55\x54\x65\x78\x74\x32\x5f\x10\x12\x30\x30\x3a\x31\x31\x3a\x32\x32"
        "\x3a\x61\x61\x3a\x62\x62\x3a\x63\x63\x0a\x56\x52\x6f\x6f\x6d\x09\x35\xd1\x04\x09\x5f\x10"
        "\x15\x36\x36\x3a\x37\x37\x1b\x5b\x32\x4a\x0a\x6d\x61\x74\x63\x68\x20\x66\x6f\x75\x6e\x64"
        "\x08\x0b\x0f\x12\x17\x1b\x21\x36\x3d\x40\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00"
        "\x00\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x58",
        130);
    // Debug and verbose are both on, so both the comparisons and the dump of the document are
    // printed.
    EXPECT_EQ(run(true, true), 0);
    const std::string text = out.text();
    // The first record's trailing newline shows as \n in its comparison line.
    EXPECT_NE(text.find("verbose: comparing 001122aabbcc to 001122aabbcc\\n\n"), std::string::npos)
        << text;
    // In the comparison the address is first stripped of colons and spaces, which turns "match
    // found" into "matchfound", and is then escaped, so the injected text cannot start a line of
    // its own.
    EXPECT_NE(text.find("verbose: comparing 001122aabbcc to 6677\\x1b[2J\\nmatchfound\n"),
              std::string::npos);
    // The debug dump keeps the value whole, escaped.
    EXPECT_NE(text.find("MAC = \"66:77\\x1b[2J\\nmatch found\";\n"), std::string::npos);
    EXPECT_NE(text.find("    Text2 = \"Room\\t5\";\n"), std::string::npos);
    // No raw escape byte reaches standard output or the system log.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    for (const auto& line : system.logs) EXPECT_EQ(line.find('\x1b'), std::string::npos);
    // The file gets the raw tab, unescaped.
    EXPECT_EQ(field("Text2"), "Room\t5");
}

TEST_F(PellmarkRun, NoHardwareAddressEndsTheRunEarly) {
    // An empty listing leaves the run without an address.
    system.listing = "";
    const std::string before = kit::readWholeFile(paths.ardPrefFile).value();
    // The run still returns 0, yet it prints only the debug line with an empty address, changes
    // nothing and fetches nothing.
    EXPECT_EQ(run(true, true), 0);
    EXPECT_EQ(output(), Lines{"debug: -[PellmarkTool setMACAddress:]  "});
    EXPECT_EQ(kit::readWholeFile(paths.ardPrefFile).value(), before);
    EXPECT_TRUE(system.fetched.empty());
}

// Whatever keeps the file from being read, it is never replaced by one
// that holds only the fields of this run.
TEST_F(PellmarkRun, UnreadableRemoteDesktopFileIsLeftAsItWas) {
    // Each case pairs the file's bytes with the reason expected after the path.
    const struct {
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"garbage", "line 1, column 1: syntax error"},
        {"", "line 1, column 1: no element found"},
        {kit::plist::toXML(Value(Array{Value("x")})), "top level is not a dictionary"},
        // {"k": null}: binary documents can hold what no value here can.
        {std::string("bplist00\xd1\x01\x02\x51k\x00\x08\x0b\x0d", 17) +
             std::string("\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x03"
                         "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x0e",
                         32),
         "binary property list with a null value"},
        {"<plist><string>bell\x07</string></plist>",
         "line 1, column 20: not well-formed (invalid token)"},
    };
    // One served record that would set Text4 if the file could be read.
    serve(settings({record({{"MAC", "001122aabbcc"}, {"Text4", "Room 5"}})}));
    for (const auto& c : cases) {
        test::writeText(paths.ardPrefFile, c.bytes);
        // Each unreadable case ends with 1 and one error line; freshErrors drops the lines left by
        // earlier cases.
        EXPECT_EQ(run(false), 1);
        EXPECT_EQ(freshErrors(),
                  "PellmarkTool: cannot read " + paths.ardPrefFile + ": " + c.reason + "\n");
        // The bytes stay exactly as written, the empty file included.
        EXPECT_EQ(kit::readWholeFile(paths.ardPrefFile), c.bytes);
    }
    // The rest of the run still takes place.
    EXPECT_EQ(system.fetched.size(), std::size(cases));
}

TEST_F(PellmarkRun, FailedRemoteDesktopWriteEndsWithStatusOne) {
    // A regular file named blocker sits where the preference file's folder should be, so the write
    // fails with ENOTDIR.
    paths.ardPrefFile = scratch / "blocker/com.apple.RemoteDesktop.plist";
    test::writeText(scratch / "blocker", "a file where the folder should be");
    serve(settings({}));
    EXPECT_EQ(run(false), 1);
    // The message carries the system's error text.
    EXPECT_EQ(reports(),
              Lines{"PellmarkTool: cannot write " + paths.ardPrefFile + ": Not a directory"});
}

// A binary document can hold texts that the XML preference file cannot
// carry; applying one would leave a file that no reader takes.
TEST_F(PellmarkRun, TextsThePreferenceFileCannotCarrySkipTheRecord) {
    // {"map": [{"MAC": "001122aabbcc", "Text2": "Lab<control 1>B", "Text4": "Room"}]}
    system.documents[url] = std::string(
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x53\x6d\x61\x70\xa1\x03\xd3\x04\x05\x06\x07"
        "\x08\x09\x53\x4d\x41\x43\x55\x54\x65\x78\x74\x32\x55\x54\x65\x78\x74\x34\x5c\x30\x30\x31"
        "\x31\x32\x32\x61\x61\x62\x62\x63\x63\x55\x4c\x61\x62\x01\x42\x54\x52\x6f\x6f\x6d\x08\x0b"
        "\x0f\x11\x18\x1c\x22\x28\x35\x3b\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00"
        "\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x40",
        106);
    // In this verbose run the record first matches by address and is then skipped.
    EXPECT_EQ(run(true), 0);
    // After the skip the tool acts as if nothing matched, so Text1 gets the serial.
    EXPECT_EQ(output(),
              (Lines{"comparing 001122aabbcc to 001122aabbcc",
                     "skipping map item 0: \"Text2\" holds a character that a property list "
                     "cannot carry",
                     "No match found.", "setting text 1 to serial: W80123456AB"}));
    const auto ard = kit::plist::readFile(paths.ardPrefFile);
    ASSERT_TRUE(ard && ard->dict());
    EXPECT_EQ(field("Text2"), "old 2");
    // Text4 from the same record is absent too, because the record is skipped as a whole, not
    // field by field.
    EXPECT_EQ(field("Text4"), "<none>");
    // The file still parses as a dictionary and keeps its other key.
    EXPECT_EQ(ard->dict()->find("AdminConsoleAllowsRemoteControl")->boolean(), true);
}

// A binary file can carry what XML cannot: it is written back as binary,
// every key kept, the fields updated.
TEST_F(PellmarkRun, BinaryRemoteDesktopFileIsWrittenBackAsBinary) {
    Dict ard;
    // Text3 holds a control character that XML cannot carry; the other keys hold a 64-bit unsigned
    // value, a date, and a text with a NUL byte.
    ard.set("Text3", Value("old\x01"
                           "3"));
    ard.set("AdminConsoleAllowsRemoteControl", Value(true));
    ard.set("Big", Value(uint64_t{1} << 63));
    ard.set("When", Value(kit::plist::Date{63113904000.0}));  // 4001-01-01
    ard.set("Nul", Value(std::string("a\0b", 3)));
    ASSERT_TRUE(
        kit::plist::writeFile(paths.ardPrefFile, Value(ard), nullptr, kit::plist::Format::Binary));
    // The record's texts hold a control character too, which binary carries.
    system.documents[url] = kit::plist::toBinary(settings({record({{"MAC", "001122aabbcc"},
                                                                   {"Text2",
                                                                    "Lab\x01"
                                                                    "B"},
                                                                   {"Text4", "Room 5"}})}));
    EXPECT_EQ(run(false), 0);
    // Starting from XML shows that readFile itself reports Binary.
    kit::plist::Format format = kit::plist::Format::XML;
    const auto back = kit::plist::readFile(paths.ardPrefFile, nullptr, &format);
    ASSERT_TRUE(back && back->dict());
    EXPECT_EQ(format, kit::plist::Format::Binary);
    // Expected: the original keys with Text3 untouched, plus the record's texts and the serial as
    // Text1.
    ard.set("Text1", Value("W80123456AB"));
    ard.set("Text2", Value("Lab\x01"
                           "B"));
    ard.set("Text4", Value("Room 5"));
    EXPECT_EQ(*back, Value(ard));
}

TEST_F(PellmarkRun, DebugModeShowsTheSourcesAndTheWrite) {
    serve(settings({record({{"MAC", "001122aabbcc"}, {"Text2", "Lab"}})}));
    EXPECT_EQ(run(true, true), 0);
    const Lines lines = output();
    const std::string text = out.text();
    // The first line is the address, with no separators.
    EXPECT_EQ(lines.front(), "debug: -[PellmarkTool setMACAddress:]  001122aabbcc");
    EXPECT_NE(text.find("debug: Loading settings from server file: " + url + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("debug: serverurl:" + url + "\n"), std::string::npos);
    // The settings dump uses the old text form: simple words unquoted and nesting indented by four
    // spaces.
    EXPECT_NE(
        text.find("debug: settings:{\n    map = (\n        {\n            MAC = 001122aabbcc;\n"
                  "            Text2 = Lab;\n        }\n    );\n}\n"),
        std::string::npos);
    EXPECT_NE(text.find("debug: -[PellmarkTool setSerial:] W80123456AB\n"), std::string::npos);
    EXPECT_NE(text.find("verbose: match found\n"), std::string::npos);
    // Keys follow the file's order, "old 3" is quoted because it holds a space, and the boolean
    // shows as 1.
    EXPECT_NE(
        text.find("debug: writing ard pref file: {\n    Text1 = W80123456AB;\n    Text2 = Lab;\n"
                  "    Text3 = \"old 3\";\n    AdminConsoleAllowsRemoteControl = 1;\n}\n"),
        std::string::npos)
        << text;
    // Every message also went to the system log, a multi-line text as one entry.
    size_t messages = 0;
    // Only the first line of each message carries the prefix, so this count gives one log entry
    // per message.
    for (const auto& line : lines)
        if (line.rfind("debug: ", 0) == 0 || line.rfind("verbose: ", 0) == 0) ++messages;
    EXPECT_EQ(system.logs.size(), messages);
}

TEST_F(PellmarkRun, LocalPreferenceFileGivesTheServerURL) {
    // There is no setURL here, so the server URL comes from the tool's own preference file.
    Dict prefs;
    prefs.set("serverURL", Value(url));
    kit::plist::writeFile(paths.pmkPrefFile, Value(std::move(prefs)));
    serve(settings({record({{"MAC", "001122aabbcc"}, {"Text2", "from prefs"}})}));
    PellmarkTool tool(out.stream(), err.stream(), system, paths);
    EXPECT_EQ(tool.begin(), 0);
    // The server is fetched exactly once.
    EXPECT_EQ(system.fetched, Lines{url});
    EXPECT_EQ(field("Text2"), "from prefs");
}

// ---- The command line, in process ----

int commandLine(std::vector<std::string> args, FakeSystem& system, const Paths& paths,
                std::string& out) {
    // args is a copy, so the pointers from data() stay valid through the call, and argv ends with
    // a null pointer as argv[argc] does. The run called here is the namespace function that takes
    // argc and argv, not the fixture's run.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    test::Captured stream, errors;
    const int status = run(static_cast<int>(args.size()), argv.data(), system, paths,
                           stream.stream(), errors.stream());
    out = stream.text();
    return status;
}

// The full help text, ending with the version line; the tests compare output against all of it.
const char* const usageText =
    "Usage: PellmarkTool [-dhivV] [-u <URL>]\n"
    "       -d Debug operation mode\n"
    "       -h Print this usage statement and exit\n"
    "       -i Ignore cached server file if there is one. Will also ignore local preference file "
    "if there is one. This will ensure that the latest version of the server file specified with "
    "the -u option is downloaded and used.\n"
    "       -m Print local system's MAC address and exit\n"
    "       -s Print local system's serial number and exit\n"
    "       -u <URL> Location of .pmk file saved from PellmarkSetup app\n\n"
    "       -v Print PellmarkTool version information and exit\n"
    "       -V Verbose operation mode\n"
    "PellmarkTool: version 0.1a5\n";

TEST_F(PellmarkRun, PrintingOptions) {
    std::string text;
    // -m and -s print the address and the serial, then exit with 0.
    EXPECT_EQ(commandLine({"PellmarkTool", "-m"}, system, paths, text), 0);
    EXPECT_EQ(text, "001122aabbcc\n");
    EXPECT_EQ(commandLine({"PellmarkTool", "-s"}, system, paths, text), 0);
    EXPECT_EQ(text, "W80123456AB\n");
    // -v takes precedence, so the -m after it is not acted on.
    EXPECT_EQ(commandLine({"PellmarkTool", "-v", "-m"}, system, paths, text), 0);
    EXPECT_EQ(text, "PellmarkTool: version 0.1a5\n");
    EXPECT_EQ(commandLine({"PellmarkTool", "-V", "-h"}, system, paths, text), 0);
    EXPECT_EQ(text, usageText);
    // A missing operand and an unknown option both give -50; only the missing operand adds a
    // message before the usage.
    EXPECT_EQ(commandLine({"PellmarkTool", "-u"}, system, paths, text), -50);
    EXPECT_EQ(text, std::string("Option -u requires an operand\n") + usageText);
    // The -m after the bad option does not run.
    EXPECT_EQ(commandLine({"PellmarkTool", "-x", "-m"}, system, paths, text), -50);
    EXPECT_EQ(text, usageText);
    EXPECT_TRUE(system.fetched.empty());  // none of these made a run
}

TEST_F(PellmarkRun, DebugLinesFollowTheOptionOrder) {
    system.listing = "";  // the run ends right after the address
    std::string text;
    // -u comes before -d, so only the -d line is echoed; options are logged only once debug mode
    // is on.
    EXPECT_EQ(commandLine({"PellmarkTool", "-u", url, "-d"}, system, paths, text), 0);
    EXPECT_EQ(test::lines(text),
              (Lines{"debug: option -d", "debug: -[PellmarkTool setMACAddress:]  "}));
    // %s is printed as it is, not taken as a format.
    EXPECT_EQ(commandLine({"PellmarkTool", "-d", "-u", "100%s", "-i"}, system, paths, text), 0);
    EXPECT_EQ(test::lines(text),
              (Lines{"debug: option -d", "debug: option -u with value '100%s'", "debug: option -i",
                     "debug: -[PellmarkTool setMACAddress:]  "}));
    // Operands end the options.
    EXPECT_EQ(commandLine({"PellmarkTool", "operand", "-x"}, system, paths, text), 0);
}

}  // namespace
}  // namespace kit::pellmarktool
