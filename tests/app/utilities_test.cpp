// The helper operations against real folders and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/CocoaUtilities.h"
#include "tests/support/in_time.h"

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Each test gets a fresh folder from mkdtemp under the system temp path; TearDown deletes it with
// everything in it.
class CorbelFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "corbel-test.XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the buffer in place, so templ then holds the real path.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root = templ;
    }
    void TearDown() override { fs::remove_all(root); }

    std::string path(const std::string& name) const { return root + "/" + name; }

    // Makes missing parent folders, writes the bytes exactly, then sets the mode. The default 0644
    // leaves the file not executable.
    void file(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << bytes;
        ::chmod(path(name).c_str(), mode);
    }
    void folder(const std::string& name) const { fs::create_directories(path(name)); }

    std::string root;
};

// Sorts a copy, so tests can compare listings whose order depends on how the folder is read.
Strings sorted(Strings list) {
    std::sort(list.begin(), list.end());
    return list;
}

// Packages, a folder, executables (one hidden, one named .DS_Store), a
// plain file, a link to a folder; executables inside a package and inside
// the folder that no listing may reach.
class CorbelFolder : public CorbelFiles {
  protected:
    void SetUp() override {
        CorbelFiles::SetUp();
        folder("Tools/A.pkg/Contents");
        file("Tools/A.pkg/Contents/postinstall", "#!/bin/sh\n", 0755);
        file("Tools/A.pkg/Contents/Inner.pkg", "", 0755);
        folder("Tools/B.mpkg");
        folder("Tools/C.PKG");
        file("Tools/D/inner", "#!/bin/sh\n", 0755);
        folder("Tools/D/Nested.pkg");
        file("Tools/e", "#!/bin/sh\n", 0755);
        file("Tools/.hidden", "#!/bin/sh\n", 0755);
        file("Tools/.DS_Store", "", 0755);
        file("Tools/notes.txt", "not executable\n", 0644);
        // "linked" points at D, whose executable and nested package must not appear through it
        // either.
        fs::create_directory_symlink(path("Tools/D"), path("Tools/linked"));
        // Ends in .pkgx: close to a package suffix, but not one.
        file("Tools/tool.pkgx", "", 0644);
    }
};

// Packages win when both flags are set. Only lower-case .pkg and .mpkg count, so C.PKG and
// tool.pkgx do not. Executables are regular files with an execute bit, hidden ones included and
// .DS_Store excluded. Folders, links and plain files are never executables. A missing folder or a
// file path gives an empty list.
TEST_F(CorbelFolder, ListsPackagesOrExecutablesOfTheTopLevelOnly) {
    struct Case {
        std::string folder;
        bool exec, pkg;
        Strings expected;
    } cases[] = {
        {"Tools", false, true, {"A.pkg", "B.mpkg"}},
        {"Tools", true, true, {"A.pkg", "B.mpkg"}},
        {"Tools", true, false, {".hidden", "e"}},
        {"Tools", false, false, {}},
        // A trailing slash makes "//" in the paths tested, the same place.
        {"Tools/", true, false, {".hidden", "e"}},
        {"Tools/", false, true, {"A.pkg", "B.mpkg"}},
        {"Missing", true, false, {}},
        {"Missing", false, true, {}},
        {"Tools/e", true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " exec=" + std::to_string(c.exec) +
                     " pkg=" + std::to_string(c.pkg));
        EXPECT_EQ(sorted(kit::app::contentsOfDirWithProperties(path(c.folder), c.exec, c.pkg)),
                  c.expected);
    }
}

TEST_F(CorbelFolder, ListsInTheOrderTheFolderIsRead) {
    for (int i = 0; i < 40; ++i) file("Many/t" + std::to_string(i), "", 0755);
    Strings enumerated;
    for (const auto& entry : fs::directory_iterator(path("Many")))
        enumerated.push_back(entry.path().filename().string());
    // Compared unsorted: the listing must keep directory_iterator's order.
    EXPECT_EQ(kit::app::contentsOfDirWithProperties(path("Many"), true, false), enumerated);
}

// Only lower-case .dmg and .ntfs count, folders included. A name that is just "dmg", or only
// contains ".dmg", does not count.
TEST_F(CorbelFiles, ListsDiskImagesJoiningFolderAndNameWithoutSeparator) {
    for (const char* name : {"x.dmg", "y.ntfs", "z.DMG", "w.iso", "dmg", ".dmg.txt"})
        file(std::string("Images/") + name, "");
    file("Images/Bundle.dmg/inner.dmg", "");  // a folder qualifies; its contents do not
    const std::string images = path("Images");
    EXPECT_EQ(sorted(kit::app::dimagesInDir(images + "/")),
              (Strings{images + "/Bundle.dmg", images + "/x.dmg", images + "/y.ntfs"}));
    // Without a trailing slash, folder and name run together: "…/Images" and "x.dmg" give
    // "…/Imagesx.dmg".
    EXPECT_EQ(sorted(kit::app::dimagesInDir(images)),
              (Strings{images + "Bundle.dmg", images + "x.dmg", images + "y.ntfs"}));
    EXPECT_EQ(kit::app::dimagesInDir(path("Missing/")), Strings{});
}

// A workflow record is UTF-8 text: a name that is not UTF-8 cannot be named
// in it, so it is listed apart, as read, never changed into another name.
TEST_F(CorbelFiles, FolderListingKeepsNamesThatAreNotUTF8Apart) {
    file("Src/good.dmg", "");
    file("Src/bad\xFF.dmg", "");
    folder("Src/caf\xE9.pkg");
    folder("Src/Tools.pkg");
    file("Src/run\xFE.sh", "#!/bin/sh\n", 0755);
    file("Src/setup.sh", "#!/bin/sh\n", 0755);
    file("Src/notes\xFF.txt", "", 0644);  // listed nowhere, usable or not
    // Each kind has a usable and an unusable list. A name with bytes that are not valid UTF-8 goes
    // to the unusable list exactly as read.
    const auto listing = kit::app::listFolder(path("Src"));
    EXPECT_EQ(listing.images, Strings{"good.dmg"});
    EXPECT_EQ(listing.unusableImages, Strings{"bad\xFF.dmg"});
    EXPECT_EQ(listing.packages, Strings{"Tools.pkg"});
    EXPECT_EQ(listing.unusablePackages, Strings{"caf\xE9.pkg"});
    EXPECT_EQ(listing.scripts, Strings{"setup.sh"});
    EXPECT_EQ(listing.unusableScripts, Strings{"run\xFE.sh"});
    EXPECT_FALSE(listing.truncated);
    EXPECT_EQ(listing.error, "");
}

TEST_F(CorbelFiles, FolderListingSaysWhenItStopsAtItsBound) {
    for (int i = 0; i < 5; ++i) file("Five/t" + std::to_string(i) + ".dmg", "");
    const struct Case {
        size_t bound;
        bool truncated;
        size_t listed;
    } cases[] = {{3, true, 3}, {4, true, 4}, {5, false, 5}, {6, false, 5}};
    for (const auto& c : cases) {
        const auto listing = kit::app::listFolder(path("Five"), c.bound);
        EXPECT_EQ(listing.truncated, c.truncated) << c.bound;
        EXPECT_EQ(listing.images.size(), c.listed) << c.bound;
    }
    // The bound used when none is passed.
    EXPECT_EQ(kit::app::kMaxFolderEntries, 1'000'000u);
}

TEST_F(CorbelFiles, FolderListingSaysWhyAFolderCannotBeRead) {
    file("plain", "");
    // The error is the system's message text for why the path could not be listed.
    EXPECT_EQ(kit::app::listFolder(path("missing")).error, "No such file or directory");
    EXPECT_EQ(kit::app::listFolder(path("plain")).error, "Not a directory");
}

TEST_F(CorbelFiles, PathIsDirectoryFollowsLinks) {
    folder("dir");
    file("plain", "");
    fs::create_directory_symlink(path("dir"), path("to-dir"));
    fs::create_symlink(path("plain"), path("to-plain"));
    fs::create_symlink(path("gone"), path("dangling"));
    const std::pair<const char*, bool> cases[] = {
        {"dir", true},       {"dir/", true},      {"to-dir", true},   {"plain", false},
        {"to-plain", false}, {"dangling", false}, {"missing", false},
    };
    // Links are followed: a link to a folder counts, a dangling link does not, and a trailing
    // slash is accepted.
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(kit::app::pathIsDirectory(path(name)), expected) << name;
}

// Text in UTF-16 or UTF-32 with its byte-order mark.
std::string encoded(const std::u32string& text, size_t unit, bool bigEndian) {
    std::u32string units;
    for (char32_t c : text) {
        // Code points above U+FFFF become UTF-16 surrogate pairs. U+1D11E minus 0x10000 is 0xD11E,
        // giving 0xD800 + 0x34 = 0xD834 and 0xDC00 + 0x11E = 0xDD1E.
        if (unit == 2 && c > 0xFFFF) {
            units += static_cast<char32_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char32_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += c;
        }
    }
    std::string bytes;
    // The byte-order mark goes first, then each unit one byte at a time. Big-endian starts at the
    // highest shift, so 0xFEFF in UTF-16BE gives 0xFE, 0xFF.
    for (char32_t u : std::u32string(1, U'\uFEFF') + units)
        for (size_t k = 0; k < unit; ++k) {
            const size_t shift = 8 * (bigEndian ? unit - 1 - k : k);
            bytes += static_cast<char>(u >> shift & 0xFF);
        }
    return bytes;
}

// The status is the last line that ends in a line feed, split on commas into exactly three fields
// kept as written, carriage return and blanks included. The unfinished line after it is ignored
// but must still be valid text. A UTF-8 mark is dropped, and UTF-16 or UTF-32 with a mark comes
// back as UTF-8. Any ill-formed sequence gives no status.
TEST_F(CorbelFiles, StatusIsTheThreeFieldsOfTheLineBeforeTheLast) {
    const struct Case {
        const char* what;
        std::string bytes;
        Strings expected;
    } cases[] = {
        {"one line", "10,Copying,disk\n", {"10", "Copying", "disk"}},
        {"unfinished line after it", "10,Copying,disk\n20,Verify", {"10", "Copying", "disk"}},
        {"the last of several", "1,a,b\n2,c,d\n", {"2", "c", "d"}},
        {"two fields", "10,Copying\n", {}},
        {"four fields", "10,Copying,disk,extra\n", {}},
        {"carriage return stays", "10,Copying,disk\r\n", {"10", "Copying", "disk\r"}},
        {"blanks stay", " 10 , Copying ,disk \n", {" 10 ", " Copying ", "disk "}},
        {"empty fields", ",,\n", {"", "", ""}},
        {"empty last line", "10,Copying,disk\n\n", {}},
        {"empty file", "", {}},
        {"no line feed", "10,Copying,disk", {}},
        {"long line", std::string(5000, 'x') + ",b,c\n", {std::string(5000, 'x'), "b", "c"}},
        {"UTF-8",
         "\xC3\xA9t\xC3\xA9,\xE2\x82\xAC,\xF0\x9D\x84\x9E\n",
         {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"}},
        {"UTF-8 mark", "\xEF\xBB\xBFx,y,z\n", {"x", "y", "z"}},
        {"UTF-8 mark, later line",
         "\xEF\xBB\xBF"
         "a,b,c\nx,y,z\n",
         {"x", "y", "z"}},
        {"overlong", "a,\xC0\x80,c\n", {}},
        {"surrogate", "a,\xED\xA0\x80,c\n", {}},
        {"stray continuation byte", "a,\x80,c\n", {}},
        {"Latin-1", "caf\xE9,b,c\n", {}},
        {"bad byte in the unfinished line", "a,b,c\n\xFF", {}},
        {"sequence cut at the end", "a,b,c\nd\xE2\x82", {}},
        {"UTF-16LE",
         encoded(U"\u00e9,\U0001D11E,\u0A41z\n", 2, false),
         {"\xC3\xA9", "\xF0\x9D\x84\x9E", "\xE0\xA9\x81z"}},
        {"UTF-16BE", encoded(U"old,1,2\n\u0A0A,b,c\nnext", 2, true), {"\xE0\xA8\x8A", "b", "c"}},
        {"UTF-16 without line feed", encoded(U"a,b,c", 2, false), {}},
        {"UTF-16 cut inside a unit", encoded(U"a,b,c\n", 2, false) + "x", {}},
        {"UTF-16 lone surrogate", encoded(U"a,b,c\n", 2, false).insert(2, "\x00\xD8", 2), {}},
        {"UTF-32LE", encoded(U"a,\U0001F600,c\n", 4, false), {"a", "\xF0\x9F\x98\x80", "c"}},
        {"UTF-32BE", encoded(U"a,b,c\n", 4, true), {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        file("status.log", c.bytes);
        EXPECT_EQ(kit::app::cbStatus(path("status.log")), c.expected) << c.what;
    }
    // A missing file and a folder both give no fields.
    EXPECT_EQ(kit::app::cbStatus(path("missing.log")), Strings{});
    folder("folder.log");
    EXPECT_EQ(kit::app::cbStatus(path("folder.log")), Strings{});
}

// Why a status file gives no status: missing, unreadable, or read but
// without a status line; the fields and state of a good one.
TEST_F(CorbelFiles, StatusReadSaysWhyThereIsNoStatus) {
    using State = kit::app::StatusRead::State;
    file("good.log", "10,Copying,disk\n");
    file("two.log", "10,Copying\n");
    file("one.log", "waiting\n");
    file("open.log", "10,Copying,disk");
    file("latin1.log", "caf\xE9,b,c\n");
    folder("folder.log");
    const struct Case {
        const char* name;
        State state;
        const char* reason;
    } cases[] = {
        {"good.log", State::Status, ""},
        {"missing.log", State::Missing, "No such file or directory"},
        {"good.log/inside", State::Missing, "Not a directory"},
        {"folder.log", State::Unreadable, "Is a directory"},
        {"two.log", State::NoStatus, "its last complete line has 2 fields, not 3"},
        {"one.log", State::NoStatus, "its last complete line has 1 field, not 3"},
        {"open.log", State::NoStatus, "no complete line yet"},
        {"latin1.log", State::NoStatus, "its last lines are not well-formed text"},
    };
    // In every case, readStatus gives the same fields as cbStatus on the same path. A path through
    // a file counts as missing, and one field is reported in the singular.
    for (const auto& c : cases) {
        const auto read = kit::app::readStatus(path(c.name));
        EXPECT_EQ(read.state, c.state) << c.name;
        EXPECT_EQ(read.reason, c.reason) << c.name;
        EXPECT_EQ(read.fields, kit::app::cbStatus(path(c.name))) << c.name;
    }
}

TEST_F(CorbelFiles, StatusOfAHugeFileIsReadFromItsEnd) {
    // 8 GiB, nearly all a hole: reading it whole would take minutes and
    // more memory than the machine has.
    const off_t size = off_t{8} << 30;
    const std::string end = "\n95,Verifying,disk\n96,Veri";
    const int fd = ::open(path("huge.log").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    // Only the tail is written at the very end, leaving a hole before it. Its last complete line
    // is the 95 status; "96,Veri" is still unfinished.
    ASSERT_EQ(::pwrite(fd, end.data(), end.size(), size - static_cast<off_t>(end.size())),
              static_cast<ssize_t>(end.size()));
    ::close(fd);
    EXPECT_EQ(kit::app::cbStatus(path("huge.log")), (Strings{"95", "Verifying", "disk"}));
}

// A dictionary that mixes arrays with a string and an integer, and has an array holding an integer
// among its strings.
const char kModelsXML[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>PowerMac</key><array><string>PowerMac7,2</string><string>PowerMac7,3</string></array>
  <key>note</key><string>not a list</string>
  <key>iMac</key><array><string>iMac4,1</string><integer>5</integer><string>PowerMac7,2</string></array>
  <key>count</key><integer>3</integer>
</dict>
</plist>
)";

// The same dictionary in the binary form.
const unsigned char kModelsBinary[] = {
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd4, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09,
    0x0c, 0x58, 0x50, 0x6f, 0x77, 0x65, 0x72, 0x4d, 0x61, 0x63, 0x54, 0x6e, 0x6f, 0x74, 0x65, 0x54,
    0x69, 0x4d, 0x61, 0x63, 0x55, 0x63, 0x6f, 0x75, 0x6e, 0x74, 0xa2, 0x06, 0x07, 0x5b, 0x50, 0x6f,
    0x77, 0x65, 0x72, 0x4d, 0x61, 0x63, 0x37, 0x2c, 0x32, 0x5b, 0x50, 0x6f, 0x77, 0x65, 0x72, 0x4d,
    0x61, 0x63, 0x37, 0x2c, 0x33, 0x5a, 0x6e, 0x6f, 0x74, 0x20, 0x61, 0x20, 0x6c, 0x69, 0x73, 0x74,
    0xa3, 0x0a, 0x0b, 0x06, 0x57, 0x69, 0x4d, 0x61, 0x63, 0x34, 0x2c, 0x31, 0x10, 0x05, 0x10, 0x03,
    0x08, 0x11, 0x1a, 0x1f, 0x24, 0x2a, 0x2d, 0x39, 0x45, 0x50, 0x54, 0x5c, 0x5e, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0d, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60};

// Each array in the top dictionary gives its strings in document order, with non-string items
// skipped and repeats kept. A top-level array, text that is not a property list, a cut-off
// document or an empty dictionary all give nothing.
TEST_F(CorbelFiles, ModelsAreTheTextsOfEveryArrayInDocumentOrder) {
    const Strings expected = {"PowerMac7,2", "PowerMac7,3", "iMac4,1", "PowerMac7,2"};
    const struct Case {
        const char* what;
        std::string bytes;
        Strings expected;
    } cases[] = {
        {"XML", kModelsXML, expected},
        {"binary", std::string(reinterpret_cast<const char*>(kModelsBinary), sizeof kModelsBinary),
         expected},
        {"array at the top",
         R"(<plist version="1.0"><array><string>a</string></array></plist>)",
         {}},
        {"not a property list", "PowerMac7,2\n", {}},
        {"cut short", std::string(kModelsXML).substr(0, 200), {}},
        {"empty dictionary", R"(<plist version="1.0"><dict/></plist>)", {}},
    };
    for (const auto& c : cases) {
        file("models.plist", c.bytes);
        EXPECT_EQ(kit::app::getCurrentModels(path("models.plist")), c.expected) << c.what;
    }
    EXPECT_EQ(kit::app::getCurrentModels(path("missing.plist")), Strings{});
}

TEST_F(CorbelFiles, ModelsFileIsReadUpTo64MiB) {
    // Blank lines after the document keep it valid at any size.
    const std::pair<size_t, Strings> cases[] = {
        {size_t{1} << 20, {"PowerMac7,2", "PowerMac7,3", "iMac4,1", "PowerMac7,2"}},
        {size_t{64} << 20, {}},
    };
    for (const auto& [padding, expected] : cases) {
        // 1 MiB of trailing blank lines is still read; 64 MiB plus the document goes past the
        // limit and gives nothing.
        file("models.plist", kModelsXML + std::string(padding, '\n'));
        EXPECT_EQ(kit::app::getCurrentModels(path("models.plist")), expected) << padding;
    }
}

// Only a regular file is read, a link to one included; anything else gives
// nothing at once, a FIFO without a writer too.
TEST_F(CorbelFiles, ModelsComeOnlyFromARegularFile) {
    const Strings models = {"PowerMac7,2", "PowerMac7,3", "iMac4,1", "PowerMac7,2"};
    file("models.plist", kModelsXML);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    folder("folder.plist");
    fs::create_symlink(path("models.plist"), path("link.plist"));
    fs::create_symlink(path("fifo"), path("fifo-link.plist"));
    const std::pair<std::string, Strings> cases[] = {
        {path("models.plist"), models}, {path("link.plist"), models}, {path("fifo"), {}},
        {path("fifo-link.plist"), {}},  {path("folder.plist"), {}},   {"/dev/null", {}},
    };
    for (const auto& c : cases) {
        Strings got;
        // Each call must return within returnsInTime's limit; opening a FIFO with no writer would
        // otherwise wait.
        EXPECT_TRUE(kit_test::returnsInTime([&] { got = kit::app::getCurrentModels(c.first); },
                                            {path("fifo")}))
            << c.first << " blocked the call";
        EXPECT_EQ(got, c.second) << c.first;
    }
}

// The models file and a FIFO swap names as fast as the kernel renames, so
// that many a call finds the file when it looks and the FIFO when it opens.
// Every call returns, with the models or with nothing.
TEST_F(CorbelFiles, AModelsFileSwappedForAFifoNeverBlocks) {
    const Strings models = {"PowerMac7,2", "PowerMac7,3", "iMac4,1", "PowerMac7,2"};
    file("models.plist", kModelsXML);
    ASSERT_EQ(::mkfifo(path("swap").c_str(), 0600), 0);
    // RENAME_EXCHANGE swaps both names atomically. This first swap checks the file system supports
    // it, and leaves models.plist naming the FIFO.
    ASSERT_EQ(::renameat2(AT_FDCWD, path("models.plist").c_str(), AT_FDCWD, path("swap").c_str(),
                          RENAME_EXCHANGE),
              0)
        << "no atomic exchange of names here";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop)
            ::renameat2(AT_FDCWD, path("models.plist").c_str(), AT_FDCWD, path("swap").c_str(),
                        RENAME_EXCHANGE);
    });
    // A non-empty result other than the full model list counts as odd: a partial read.
    constexpr int kCalls = 2000;
    int calls = 0, odd = 0;
    std::atomic<bool> late{false};
    const bool inTime = kit_test::returnsInTime(
        [&] {
            for (; calls < kCalls && !late; ++calls) {
                const Strings got = kit::app::getCurrentModels(path("models.plist"));
                if (!got.empty() && got != models) ++odd;
            }
        },
        {path("models.plist"), path("swap")}, late);
    stop = true;
    swapper.join();
    EXPECT_TRUE(inTime) << "a call blocked after " << calls << " calls";
    // Reaching kCalls shows the loop ran to its end rather than being stopped early.
    EXPECT_EQ(calls, kCalls);
    EXPECT_EQ(odd, 0) << "a call gave part of the models";
}

// Case is ignored beyond ASCII: "Ärger" and "äpfel" compare by their next letters, p before r, and
// both sort after "Zebra". The input stays unchanged.
TEST(CorbelSortedList, AscendingWithoutRegardToCase) {
    const std::pair<Strings, Strings> cases[] = {
        {{"beta", "Alpha", "gamma"}, {"Alpha", "beta", "gamma"}},
        {{"\xC3\x84rger", "Zebra", "\xC3\xA4pfel"}, {"Zebra", "\xC3\xA4pfel", "\xC3\x84rger"}},
        {{}, {}},
    };
    for (const auto& [input, expected] : cases) {
        const Strings copy = input;
        EXPECT_EQ(kit::app::returnSortedList(input), expected);
        EXPECT_EQ(input, copy);
    }
}

}  // namespace
