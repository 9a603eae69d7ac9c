/*
 * Exercises PellmarkTool::loadSettings, which takes a settings document from a server URL, a local
 * preference file or a cache file, and keeps the cache in step with what it used. Each tool runs
 * over a FakeSystem and scratch Paths, so files can be written and aged before a call. The
 * FakeSystem serves `documents` by URL and records requests in `fetched`. The tests cover the
 * order in which sources win, expiry in whole days from "cacheExpires", and removal of expired or
 * unreadable caches. They also check that a server document is cached byte for byte, through the
 * captured out and err streams.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "platform/fetch.h"

namespace kit::pellmarktool {
namespace {

using test::FakeSystem;
using test::Scratch;

// Key under which the fake system serves the server's document; tests replace the entry to change
// what a fetch returns.
const std::string serverURL = "http://127.0.0.1:8000/lab.pmk";

// A settings document naming its source; `expires` is the XML of
// "cacheExpires" (empty: no such key).
std::string document(const std::string& source, const std::string& expires) {
    // The "source" string lets sourceOf tell which path supplied the settings. `expires` is
    // spliced in as raw XML, so tests can give an integer, a real or a string.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict><key>source</key><string>" +
           source + "</string>" + (expires.empty() ? "" : "<key>cacheExpires</key>" + expires) +
           "</dict></plist>\n";
}

// Gives "none" when nothing loaded and "?" when "source" is absent or not a string. dict() is
// dereferenced unchecked, so the loaded document must be a dictionary.
std::string sourceOf(const std::optional<kit::plist::Value>& settings) {
    if (!settings) return "none";
    const kit::plist::Value* source = settings->dict()->find("source");
    return source && source->string() ? *source->string() : "?";
}

std::string sourceOf(const Loaded& loaded) { return sourceOf(loaded.document); }

class PellmarkSources : public ::testing::Test {
  protected:
    // scratch, paths, system, out and err are declared before tool, so they are built before it
    // receives them; reordering the members would hand it unbuilt objects. Debug is on so the
    // debug lines checked by saw appear in out.
    PellmarkSources() : paths(scratch.paths()), tool(out.stream(), err.stream(), system, paths) {
        tool.setDebug(true);
        tool.setVerbose(true);
        system.documents[serverURL] = document("server", "<integer>3</integer>");
    }
    void writeLocal(const std::string& expires) {
        test::writeText(paths.localFile, document("local", expires));
    }
    // Ages the cache by `ageDays`, so its age can be set against the document's "cacheExpires".
    void writeCache(const std::string& expires, double ageDays) {
        test::writeText(paths.cacheFile, document("cache", expires));
        test::ageFile(paths.cacheFile, ageDays);
    }
    // Reads the cache file directly rather than through the tool, showing what the next run would
    // find.
    std::string cached() {
        auto settings = kit::plist::readFile(paths.cacheFile);
        return settings ? sourceOf(settings) : "none";
    }
    // Matches whole lines of out, so a line that merely contains `line` does not count.
    bool saw(const std::string& line) {
        for (const auto& l : test::lines(out.text()))
            if (l == line) return true;
        return false;
    }

    Scratch scratch;
    Paths paths;
    FakeSystem system;
    test::Captured out, err;
    PellmarkTool tool;
};

// Each row runs on a fresh scratch folder, system and tool, so files and fetch counts cannot leak
// between rows. The rows cover the cases: with no URL, -i alone gives nothing, and with a URL it
// fetches even when local and cache exist. Otherwise local beats a valid cache, and the cache
// beats the server.
TEST(PellmarkSourceChoice, PrecedenceTable) {
    struct Row {
        bool url, ignore, local, cache;
        const char* source;
        size_t fetches;
    };
    const Row rows[] = {
        {false, true, true, true, "none", 0},    {true, true, true, true, "server", 1},
        {true, false, true, true, "local", 0},   {false, false, true, false, "local", 0},
        {true, false, false, true, "cache", 0},  {true, false, false, false, "server", 1},
        {false, false, false, false, "none", 0},
    };
    for (const Row& row : rows) {
        Scratch each;
        FakeSystem system;
        system.documents[serverURL] = document("server", "");
        test::Captured out, err;
        const Paths paths = each.paths();
        PellmarkTool tool(out.stream(), err.stream(), system, paths);
        tool.setDebug(true);
        if (row.url) tool.setURL(serverURL);
        tool.setIgnoreCache(row.ignore);
        if (row.local) test::writeText(paths.localFile, document("local", ""));
        if (row.cache) {
            test::writeText(paths.cacheFile, document("cache", "<integer>3</integer>"));
            test::ageFile(paths.cacheFile, 1);
        }
        // Label such as "1011" for URL set, -i off, local present, cache present.
        const std::string label = std::to_string(row.url) + std::to_string(row.ignore) +
                                  std::to_string(row.local) + std::to_string(row.cache);
        EXPECT_EQ(sourceOf(tool.loadSettings()), row.source) << label;
        EXPECT_EQ(system.fetched.size(), row.fetches) << label;
        if (!row.url && row.ignore) {
            EXPECT_NE(out.text().find("debug: Error: ignore cache (-i) specified with no valid URL "
                                      "(-u).\n"),
                      std::string::npos);
        }
        // With no source at all, the tool still logs a server load with a "(null)" URL and fetches
        // nothing.
        if (!row.url && !row.ignore && !row.local && !row.cache) {
            EXPECT_NE(out.text().find("debug: Loading settings from server file: (null)\n"),
                      std::string::npos);
        }
    }
}

// The local document wins over a valid cache and is written over it, so cached() then reads
// "local".
TEST_F(PellmarkSources, LocalDocumentReplacesTheCache) {
    writeLocal("<integer>5</integer>");
    writeCache("<integer>3</integer>", 1);
    EXPECT_EQ(sourceOf(tool.loadSettings()), "local");
    EXPECT_EQ(cached(), "local");
    EXPECT_TRUE(
        saw("debug: -[PellmarkTool loadSettingsFromLocalPref] Loading settings from local "
            "preference file: " +
            paths.localFile));
}

// Using a valid cache renews it: a two-day-old file is under a minute old afterwards, restarting
// its three-day expiry.
TEST_F(PellmarkSources, ValidCacheIsUsedAndRenewed) {
    writeCache("<integer>3</integer>", 2);
    EXPECT_EQ(sourceOf(tool.loadSettings()), "cache");
    EXPECT_LT(test::ageInSeconds(paths.cacheFile), 60);
    EXPECT_TRUE(saw("debug: Loading settings from cached preference file: " + paths.cacheFile));
}

// Four days old against an expiry of 3 days: the file is removed, and this run returns nothing
// without fetching, even with a URL. Only the second run finds no cache, fetches, and caches the
// server's document.
TEST_F(PellmarkSources, ExpiredCacheIsRemovedAndTheNextRunAsksTheServer) {
    tool.setURL(serverURL);
    writeCache("<integer>3</integer>", 4);
    EXPECT_EQ(sourceOf(tool.loadSettings()), "none");
    EXPECT_TRUE(saw("debug: Removing expired cache file."));
    EXPECT_FALSE(std::filesystem::exists(paths.cacheFile));
    EXPECT_TRUE(system.fetched.empty());

    EXPECT_EQ(sourceOf(tool.loadSettings()), "server");
    EXPECT_EQ(system.fetched.size(), 1u);
    EXPECT_EQ(cached(), "server");
}

// An expiry of 0 days makes even a file just written count as expired.
TEST_F(PellmarkSources, CacheExpiresZeroRemovesTheCache) {
    writeCache("<integer>0</integer>", 0);
    EXPECT_EQ(sourceOf(tool.loadSettings()), "none");
    EXPECT_FALSE(std::filesystem::exists(paths.cacheFile));
}

// With no "cacheExpires" key, or a string where a number is expected, the cache is neither used
// nor removed; both passes reuse the same file.
TEST_F(PellmarkSources, CacheWithoutUsableExpiryIsNeitherUsedNorRemoved) {
    for (const std::string& expires : {std::string(""), std::string("<string>3</string>")}) {
        writeCache(expires, 0);
        EXPECT_EQ(sourceOf(tool.loadSettings()), "none") << expires;
        EXPECT_TRUE(std::filesystem::exists(paths.cacheFile));
    }
}

// A cache that cannot be read back would keep the server from being asked in
// every run: it goes, and the server is asked in the same run.
TEST_F(PellmarkSources, UnreadableCacheIsRemovedAndTheServerAsked) {
    // Marker content only: resize_file later makes the file one byte past kMaxDocumentBytes, so it
    // is rejected by size before parsing.
    const std::string tooLarge = "<beyond the cap>";
    const struct {
        const char* label;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"not a property list", "not a property list", "not a property list: "},
        {"cut short", document("cache", "<integer>3</integer>").substr(0, 120),
         "not a property list: "},
        {"no dictionary", "<?xml version=\"1.0\"?><plist><array/></plist>",
         "the top level is not a dictionary"},
        {"binary cut short", std::string("bplist00\xd1\x01\x02", 11), "not a property list: "},
        {"beyond the cap", tooLarge, "larger than 64 MB"},
    };
    tool.setURL(serverURL);
    for (const auto& c : cases) {
        // Each case counts its own fetch, and `said` below marks where its err output starts.
        system.fetched.clear();
        test::writeText(paths.cacheFile, c.bytes);
        if (c.bytes == tooLarge)
            std::filesystem::resize_file(paths.cacheFile, kit::kMaxDocumentBytes + 1);
        const size_t said = err.text().size();
        const Loaded loaded = tool.loadSettings();
        EXPECT_EQ(sourceOf(loaded), "server") << c.label;
        EXPECT_EQ(loaded.origin, Loaded::Origin::server) << c.label;
        EXPECT_EQ(system.fetched.size(), 1u) << c.label;
        // The server's document is the cache now (a 64 MB cache is not printed).
        EXPECT_TRUE(kit::readWholeFile(paths.cacheFile) == system.documents[serverURL]) << c.label;
        const std::string reported = err.text().substr(said);
        // rfind at position 0 checks that the report starts with the prefix, since the parser's
        // wording after the reason varies.
        EXPECT_EQ(reported.rfind(
                      "PellmarkTool: no settings from " + paths.cacheFile + ": " + c.reason, 0),
                  0u)
            << reported;
        EXPECT_NE(reported.find("; removed\n"), std::string::npos) << reported;
    }
    // A folder in the cache's place cannot be removed: said, and the server
    // is asked all the same.
    std::filesystem::remove(paths.cacheFile);
    // A directory at the cache path can be neither read nor removed; the report ends with the
    // system's error text, and the server is still fetched.
    std::filesystem::create_directory(paths.cacheFile);
    const size_t said = err.text().size();
    EXPECT_EQ(sourceOf(tool.loadSettings()), "server");
    EXPECT_EQ(err.text().substr(said), "PellmarkTool: no settings from " + paths.cacheFile +
                                           ": a folder, not a regular file; cannot be removed: "
                                           "Is a directory\n");
    std::filesystem::remove(paths.cacheFile);
    // With no server to ask, the cache goes all the same.
    PellmarkTool alone(out.stream(), err.stream(), system, paths);
    // `alone` has no URL set, yet the unreadable cache is still removed.
    test::writeText(paths.cacheFile, "not a property list");
    EXPECT_EQ(sourceOf(alone.loadSettings()), "none");
    EXPECT_FALSE(std::filesystem::exists(paths.cacheFile));
}

TEST_F(PellmarkSources, FractionalExpiryIsCutTowardZero) {
    tool.setURL(serverURL);
    tool.setIgnoreCache(true);
    // 0.5 days is 0: not cached.
    system.documents[serverURL] = document("server", "<real>0.5</real>");
    EXPECT_EQ(sourceOf(tool.loadSettings()), "server");
    EXPECT_FALSE(std::filesystem::exists(paths.cacheFile));
    // 1.9 days is 1: cached, and a day and a half later expired.
    system.documents[serverURL] = document("server", "<real>1.9</real>");
    EXPECT_EQ(sourceOf(tool.loadSettings()), "server");
    ASSERT_EQ(cached(), "server");
    test::ageFile(paths.cacheFile, 0.9);
    tool.setIgnoreCache(false);
    EXPECT_EQ(sourceOf(tool.loadSettings()), "server");  // from the cache, still valid
    test::ageFile(paths.cacheFile, 1.5);
    EXPECT_EQ(sourceOf(tool.loadSettings()), "none");
    EXPECT_FALSE(std::filesystem::exists(paths.cacheFile));
}

// A server document with no "cacheExpires" is used but not cached, so the older cache file
// survives untouched.
TEST_F(PellmarkSources, ServerDocumentWithoutExpiryLeavesTheCacheAlone) {
    writeCache("<integer>3</integer>", 1);
    tool.setURL(serverURL);
    tool.setIgnoreCache(true);
    system.documents[serverURL] = document("server", "");
    EXPECT_EQ(sourceOf(tool.loadSettings()), "server");
    EXPECT_EQ(cached(), "cache");
}

// A plain file occupies the cache folder's path, so writing the cache fails; the failure is logged
// and the fetched document is still returned.
TEST_F(PellmarkSources, FailedCacheWriteIsReportedAndTheDocumentUsed) {
    // The cache folder is a plain file, so the cache cannot be written.
    test::writeText(scratch / "Library/Caches", "in the way");
    tool.setURL(serverURL);
    EXPECT_EQ(sourceOf(tool.loadSettings()), "server");
    EXPECT_TRUE(saw("debug: Error saving cache file."));
}

// Names in the cache folder other than the cache file itself.
std::vector<std::string> strays(const Paths& paths) {
    std::vector<std::string> names;
    const auto folder = std::filesystem::path(paths.cacheFile).parent_path();
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path() != paths.cacheFile) names.push_back(entry.path().filename());
    return names;
}

// {"cacheExpires": 3, "source": "server"} in binary, by plistlib
const std::string binaryDocument(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5c\x63\x61\x63\x68\x65\x45\x78\x70"
    "\x69\x72\x65\x73\x56\x73\x6f\x75\x72\x63\x65\x10\x03\x56\x73\x65\x72\x76\x65\x72\x08\x0d"
    "\x1a\x21\x23\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x2a",
    79);

// {"cacheExpires": 3, "source": "server<control 1>"} in binary: XML cannot carry it
const std::string uncarriedDocument(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5c\x63\x61\x63\x68\x65\x45\x78\x70"
    "\x69\x72\x65\x73\x56\x73\x6f\x75\x72\x63\x65\x10\x03\x57\x73\x65\x72\x76\x65\x72\x01\x08"
    "\x0d\x1a\x21\x23\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x2b",
    80);

// The cache holds the bytes the server sent, in their form: a binary
// document stays binary, also one that holds what XML cannot carry, and
// each reads back as it came.
TEST_F(PellmarkSources, ServerDocumentBecomesTheCacheAsItCame) {
    // An XML document, a binary one, and a binary one whose string XML cannot hold; each must
    // survive as the exact bytes served.
    const std::string documents[] = {document("server", "<integer>3</integer>"), binaryDocument,
                                     uncarriedDocument};
    tool.setURL(serverURL);
    for (const std::string& served : documents) {
        system.documents[serverURL] = served;
        tool.setIgnoreCache(true);
        const std::string source = sourceOf(tool.loadSettings());
        // Only the first six characters are compared because the third document's source has an
        // extra character after "server".
        EXPECT_EQ(source.substr(0, 6), "server");
        EXPECT_EQ(kit::readWholeFile(paths.cacheFile), served);
        EXPECT_TRUE(strays(paths).empty());
        // The next run takes the cache back, and writes back the same bytes.
        tool.setIgnoreCache(false);
        const Loaded again = tool.loadSettings();
        EXPECT_EQ(again.origin, Loaded::Origin::cache);
        EXPECT_EQ(sourceOf(again), source);
        EXPECT_EQ(kit::readWholeFile(paths.cacheFile), served);
    }
    // One fetch per document: each second load came from the cache.
    EXPECT_EQ(system.fetched.size(), std::size(documents));
}

// Bodies that do not parse, or whose top level is not a dictionary, give no document and write no
// cache. After that, an empty `documents` map makes the fetch itself fail.
TEST_F(PellmarkSources, ServerFailuresGiveNoDocument) {
    tool.setURL(serverURL);
    tool.setIgnoreCache(true);
    for (const std::string& body :
         {std::string("not a property list"), document("server", "").substr(0, 120),
          std::string("<?xml version=\"1.0\"?><plist><array/></plist>")}) {
        system.documents[serverURL] = body;
        EXPECT_EQ(sourceOf(tool.loadSettings()), "none") << body;
    }
    system.documents.clear();
    EXPECT_EQ(sourceOf(tool.loadSettings()), "none");
    EXPECT_FALSE(std::filesystem::exists(paths.cacheFile));
    EXPECT_TRUE(strays(paths).empty());  // no download is left behind
}

}  // namespace
}  // namespace kit::pellmarktool
