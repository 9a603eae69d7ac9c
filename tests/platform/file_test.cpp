/*
 * Tests the file helpers in platform/file.h against a scratch folder that the File fixture gives
 * each test fresh. Writes are atomic: they make parent folders, keep or set a mode, and leave no
 * temporary file behind. Failed reads and writes report "path: reason". openRegularFile opens only
 * regular files. The open test runs each call under returnsInTime, so an open that blocked on a
 * FIFO fails the test instead of hanging it.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>

#include "tests/support/in_time.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

class File : public ::testing::Test {
  protected:
    kit_test::ScratchFolder scratch_;
    // Members are initialized in declaration order, so scratch_ exists before its path is copied
    // into root_.
    const std::string root_ = scratch_.path();
};

TEST_F(File, WriteCreatesParentsAndLeavesNoTemporaryFile) {
    const std::string path = root_ + "/a/b/c.plist";
    const std::string bytes("x\0y", 3);
    ASSERT_TRUE(kit::writeFileAtomically(path, bytes));
    EXPECT_EQ(kit::readWholeFile(path), bytes);
    // Only c.plist is left in the folder, so the temporary file used for the atomic write did not
    // remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/a/b"), {}), 1);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A new file written without a mode gets 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(File, RewriteKeepsTheModeUnlessOneIsGiven) {
    const std::string path = root_ + "/prefs";
    ASSERT_TRUE(kit::writeFileAtomically(path, "one", 0600));
    // With no mode given, the existing file's 0600 is kept rather than reset to 0644.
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
    // The reason names the parent that could not become a folder, not the target.
    EXPECT_EQ(error, root_ + "/file: Not a directory");
    EXPECT_EQ(kit::readWholeFile(root_ + "/file"), "old");
    // A target that is a folder cannot be replaced; the temporary file goes.
    fs::create_directory(root_ + "/dir");
    EXPECT_FALSE(kit::writeFileAtomically(root_ + "/dir", "new", -1, &error));
    // Only "file" and "dir" remain in the root.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), {}), 2);
}

TEST_F(File, LongestNameIsWritten) {
    // The temporary file's name must fit beside a target of the longest name.
    const std::string path = root_ + "/" + std::string(NAME_MAX, 'n');
    std::string error;
    ASSERT_TRUE(kit::writeFileAtomically(path, "long", -1, &error)) << error;
    EXPECT_EQ(kit::readWholeFile(path), "long");
    // Only the target remains afterwards.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), {}), 1);
}

TEST_F(File, ReadOfMissingFileGivesTheReason) {
    std::string error;
    EXPECT_FALSE(kit::readWholeFile(root_ + "/missing", &error));
    EXPECT_EQ(error, root_ + "/missing: No such file or directory");
}

// A link is followed to what it names; only a regular file is opened, and
// what is found is told at once, a FIFO without a writer too. The file
// opened reads as one opened plainly.
TEST_F(File, OnlyARegularFileIsOpenedAndNothingWaits) {
    const std::string file = root_ + "/file", fifo = root_ + "/fifo";
    ASSERT_TRUE(kit::writeFileAtomically(file, "abc"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(file, root_ + "/to-file");
    fs::create_symlink(fifo, root_ + "/to-fifo");
    fs::create_symlink(root_, root_ + "/to-folder");
    fs::create_symlink(root_ + "/missing", root_ + "/dangling");
    struct Row {
        std::string path, reason;
    };
    const Row rows[] = {
        {file, ""},
        {root_ + "/to-file", ""},
        {fifo, "not a regular file"},
        {root_ + "/to-fifo", "not a regular file"},
        {root_ + "/to-folder", "a folder, not a regular file"},
        {"/dev/null", "not a regular file"},
        {root_ + "/dangling", "No such file or directory"},
    };
    for (const Row& row : rows) {
        const std::string& path = row.path;
        const std::string& reason = row.reason;
        kit::UniqueFd fd;
        std::string error;
        struct stat st {};
        // The FIFO's path is passed to returnsInTime along with the call. The assertion fails if
        // the open does not come back in time.
        ASSERT_TRUE(
            kit_test::returnsInTime([&] { fd = kit::openRegularFile(path, &error, &st); }, {fifo}))
            << path << " blocked the open";
        EXPECT_EQ(bool(fd), reason.empty()) << path;
        EXPECT_EQ(error, reason) << path;
        if (!fd) continue;
        // Links are followed, so the link to the file reports the same three bytes as the file
        // itself.
        EXPECT_EQ(st.st_size, 3) << path;
        // The descriptor comes back in blocking mode.
        EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << path;
        EXPECT_EQ(kit::readAll(fd.get(), 3), "abc") << path;
    }
}

}  // namespace
