#include "platform/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>

#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

class File : public ::testing::Test {
  protected:
    kit_test::ScratchFolder scratch_;
    const std::string root_ = scratch_.path();
};

TEST_F(File, WriteCreatesParentsAndLeavesNoTemporaryFile) {
    const std::string path = root_ + "/a/b/c.plist";
    const std::string bytes("x\0y", 3);
    ASSERT_TRUE(kit::writeFileAtomically(path, bytes));
    EXPECT_EQ(kit::readWholeFile(path), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/a/b"), {}), 1);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(File, RewriteKeepsTheModeUnlessOneIsGiven) {
    const std::string path = root_ + "/prefs";
    ASSERT_TRUE(kit::writeFileAtomically(path, "one", 0600));
    ASSERT_TRUE(kit::writeFileAtomically(path, "two"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(kit::readWholeFile(path), "two");
}

TEST_F(File, FailedWriteKeepsTheOldFileAndSaysWhy) {
    // A parent that is a file cannot become a folder.
    ASSERT_TRUE(kit::writeFileAtomically(root_ + "/file", "old"));
    std::string error;
    EXPECT_FALSE(kit::writeFileAtomically(root_ + "/file/child", "new", -1, &error));
    EXPECT_EQ(error, root_ + "/file: Not a directory");
    EXPECT_EQ(kit::readWholeFile(root_ + "/file"), "old");
    // A target that is a folder cannot be replaced; the temporary file goes.
    fs::create_directory(root_ + "/dir");
    EXPECT_FALSE(kit::writeFileAtomically(root_ + "/dir", "new", -1, &error));
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), {}), 2);
}

TEST_F(File, LongestNameIsWritten) {
    // The temporary file's name must fit beside a target of the longest name.
    const std::string path = root_ + "/" + std::string(NAME_MAX, 'n');
    std::string error;
    ASSERT_TRUE(kit::writeFileAtomically(path, "long", -1, &error)) << error;
    EXPECT_EQ(kit::readWholeFile(path), "long");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), {}), 1);
}

TEST_F(File, ReadOfMissingFileGivesTheReason) {
    std::string error;
    EXPECT_FALSE(kit::readWholeFile(root_ + "/missing", &error));
    EXPECT_EQ(error, root_ + "/missing: No such file or directory");
}

}  // namespace
