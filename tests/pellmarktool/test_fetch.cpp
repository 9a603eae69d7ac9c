/*
 * Checks that a Download writes into a file with no name in the target folder, so a folder listing
 * never shows partial data, and that commit puts the file in place of the target with the given
 * mode. A Download dropped before its commit leaves the folder as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fakes.h"
#include "pellmarktool/Download.h"

namespace {

// Folder entries, but for `except`.
std::vector<std::string> entries(const std::string& folder, const std::string& except = "") {
    // Only file names are kept, in directory order, which is unspecified; the tests compare lists
    // of one name.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != except) names.push_back(entry.path().filename());
    return names;
}

TEST(PellmarkDownload, HasNoNameUntilItTakesItsPlace) {
    kit::pellmarktool::test::Scratch scratch;
    const std::string target = scratch / "cache.pmk";
    kit::pellmarktool::test::writeText(target, "old");
    {
        kit::pellmarktool::Download download(scratch.path());
        ASSERT_GE(download.fd(), 0);
        // Without O_TMPFILE support on the scratch file system the checks below could not hold, so
        // the test stops here.
        ASSERT_TRUE(download.unnamed()) << "the scratch file system takes O_TMPFILE";
        ASSERT_TRUE(kit::writeAll(download.fd(), "new"));
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"cache.pmk"});
        // The new content is readable through path() while the folder still lists only the old
        // file.
        EXPECT_EQ(kit::readWholeFile(download.path()), "new");
        ASSERT_TRUE(download.commit(target, 0640));
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"cache.pmk"});
    }
    EXPECT_EQ(kit::readWholeFile(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask 07777 keeps all permission bits, including setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    {
        // Dropped before its commit: nothing was ever named.
        kit::pellmarktool::Download download(scratch.path());
        ASSERT_TRUE(kit::writeAll(download.fd(), "partial"));
    }
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"cache.pmk"});
    EXPECT_EQ(kit::readWholeFile(target), "new");
}

}  // namespace
