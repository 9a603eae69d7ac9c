// The configuration store (computer and local host names) on files of a
// scratch folder.
#include "platform/scprefs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/scratch.h"

namespace {

class ConfigStore : public ::testing::Test {
  protected:
    ConfigStore() {
        paths.machineInfo = scratch / "etc/machine-info";
        paths.hostname = scratch / "etc/hostname";
        paths.hosts = scratch / "etc/hosts";
        paths.lockFolder = scratch / "run/lock";
        paths.applyKernel = false;
        paths.applyAvahi = false;
    }
    std::string read(const std::string& path) {
        return kit::readWholeFile(path).value_or("<none>");
    }

    kit_test::ScratchFolder scratch;
    kit::ConfigStorePaths paths;
};

TEST_F(ConfigStore, CommitsBothNamesKeepingOtherLines) {
    kit::writeFileAtomically(
        paths.machineInfo,
        "# set by the installer\nCHASSIS=desktop\nPRETTY_HOSTNAME=Old\nDEPLOYMENT=lab\n"
        "PRETTY_HOSTNAME='Older'\n");
    kit::writeFileAtomically(paths.hostname, "old\n");
    auto store = kit::openConfigStore("PellmarkTool", paths);
    ASSERT_TRUE(store->lock(true));
    EXPECT_TRUE(store->setComputerName("Mac \"Lab\" $1"));
    EXPECT_TRUE(store->setLocalHostName("lab-1"));
    // Nothing reaches the files before the commit.
    EXPECT_EQ(read(paths.hostname), "old\n");
    EXPECT_TRUE(store->commitChanges());
    EXPECT_TRUE(store->applyChanges());
    EXPECT_TRUE(store->unlock());
    EXPECT_EQ(read(paths.machineInfo),
              "# set by the installer\nCHASSIS=desktop\nPRETTY_HOSTNAME=\"Mac \\\"Lab\\\" \\$1\"\n"
              "DEPLOYMENT=lab\n");
    EXPECT_EQ(kit::prettyHostname(read(paths.machineInfo)), "Mac \"Lab\" $1");
    EXPECT_EQ(read(paths.hostname), "lab-1\n");
    EXPECT_TRUE(std::filesystem::exists(scratch / "run/lock/PellmarkTool.scprefs.lock"));
}

TEST(PellmarkHosts, RenamesWholeNamesOnTheLoopbackLineOnly) {
    struct Row {
        const char* hosts;
        std::optional<std::string> renamed;
    };
    const Row rows[] = {
        {"127.0.0.1\tlocalhost\n127.0.1.1\told.lab.example old\n::1 localhost old\n",
         "127.0.0.1\tlocalhost\n127.0.1.1\told.lab.example lab-1\n::1 localhost old\n"},
        // Spacing, case and a comment that names it.
        {"  127.0.1.1   OLD\t# old was here\r\n", "  127.0.1.1   lab-1\t# old was here\r\n"},
        {"127.0.1.1 old", "127.0.1.1 lab-1"},
        // Only whole names; no other address; the address itself is no name.
        {"127.0.1.1 old-2 older xold old.lab\n", std::nullopt},
        {"127.0.0.1 old\n# 127.0.1.1 old\n127.0.1.10 old\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(kit::withHostName(row.hosts, "old", "lab-1"), row.renamed) << row.hosts;
}

TEST_F(ConfigStore, LoopbackLineOfTheHostsFileFollowsTheHostName) {
    kit::writeFileAtomically(paths.hostname, "old\n");
    kit::writeFileAtomically(paths.hosts, "127.0.0.1 localhost\n127.0.1.1 old\n");
    ASSERT_EQ(::chmod(paths.hosts.c_str(), 0640), 0);
    auto store = kit::openConfigStore("PellmarkTool", paths);
    ASSERT_TRUE(store->lock(true));
    EXPECT_TRUE(store->setLocalHostName("lab-1"));
    EXPECT_TRUE(store->commitChanges());
    EXPECT_TRUE(store->unlock());
    EXPECT_EQ(read(paths.hosts), "127.0.0.1 localhost\n127.0.1.1 lab-1\n");
    struct stat st {};
    ASSERT_EQ(::stat(paths.hosts.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read(paths.hostname), "lab-1\n");

    // A link stays a link, to a file renamed in its place.
    const std::string real = scratch / "hosts.real";
    kit::writeFileAtomically(real, "127.0.1.1 lab-1\n");
    std::filesystem::remove(paths.hosts);
    std::filesystem::create_symlink(real, paths.hosts);
    auto linked = kit::openConfigStore("PellmarkTool", paths);
    EXPECT_TRUE(linked->setLocalHostName("lab-2"));
    EXPECT_TRUE(linked->commitChanges());
    EXPECT_TRUE(std::filesystem::is_symlink(paths.hosts));
    EXPECT_EQ(read(real), "127.0.1.1 lab-2\n");

    // A hosts file that cannot be read fails the commit, yet the host name
    // is set all the same.
    std::filesystem::remove(paths.hosts);
    std::filesystem::create_directory(paths.hosts);
    auto again = kit::openConfigStore("PellmarkTool", paths);
    EXPECT_TRUE(again->setLocalHostName("lab-3"));
    EXPECT_FALSE(again->commitChanges());
    EXPECT_EQ(read(paths.hostname), "lab-3\n");
}

TEST_F(ConfigStore, LockRemovesTemporaryFilesOfKilledWriters) {
    const std::string etc = scratch / "etc";
    for (const char* name : {".hostname.a1B2c3", ".machine-info.ZZZZZZ", ".hosts.000000",
                             ".hosts.00000", ".passwd.a1B2c3"})
        kit::writeFileAtomically(etc + "/" + name, "left");
    auto store = kit::openConfigStore("PellmarkTool", paths);
    ASSERT_TRUE(store->lock(true));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(etc))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hosts.00000", ".passwd.a1B2c3"}));
}

TEST_F(ConfigStore, CreatesMissingFilesAndCommitsOnlyWhatWasSet) {
    auto store = kit::openConfigStore("PellmarkTool", paths);
    EXPECT_TRUE(store->setComputerName("Lab 1"));
    EXPECT_TRUE(store->commitChanges());
    EXPECT_EQ(read(paths.machineInfo), "PRETTY_HOSTNAME=\"Lab 1\"\n");
    EXPECT_EQ(read(paths.hostname), "<none>");
    EXPECT_TRUE(store->setLocalHostName("lab-1"));
    EXPECT_TRUE(store->commitChanges());
    EXPECT_EQ(read(paths.hosts), "<none>");  // no hosts file is made
    // A commit with nothing set succeeds and writes nothing.
    EXPECT_TRUE(store->commitChanges());
}

TEST_F(ConfigStore, RefusesNamesThatAreNotValid) {
    auto store = kit::openConfigStore("PellmarkTool", paths);
    for (const char* bad : {"lab mac 12", "", "-lab", "lab-", "lab.local", "caf\xc3\xa9",
                            "a123456789012345678901234567890123456789012345678901234567890123"})
        EXPECT_FALSE(store->setLocalHostName(bad)) << bad;
    EXPECT_TRUE(
        store->setLocalHostName("a12345678901234567890123456789012345678901234567890123456789012"));
    EXPECT_FALSE(store->setComputerName("two\nlines"));
    EXPECT_TRUE(store->setComputerName("Caf\xc3\xa9 Lab"));
}

TEST_F(ConfigStore, LockWaitsForTheOtherHolderAndUnlockNeedsTheLock) {
    auto first = kit::openConfigStore("PellmarkTool", paths);
    auto second = kit::openConfigStore("PellmarkTool", paths);
    EXPECT_FALSE(second->unlock());
    ASSERT_TRUE(first->lock(true));
    EXPECT_FALSE(second->lock(false));  // held by the first handle
    EXPECT_TRUE(first->unlock());
    EXPECT_TRUE(second->lock(false));
    EXPECT_TRUE(second->unlock());
}

TEST_F(ConfigStore, LockFileIsNeverReachedThroughASymbolicLink) {
    // The lock folder is writable by everyone: a link planted there must
    // not make the tool create or open the file it points to.
    std::filesystem::create_directories(paths.lockFolder);
    std::filesystem::create_symlink(scratch / "planted",
                                    paths.lockFolder + "/PellmarkTool.scprefs.lock");
    auto store = kit::openConfigStore("PellmarkTool", paths);
    EXPECT_FALSE(store->lock(true));
    EXPECT_FALSE(std::filesystem::exists(scratch / "planted"));
}

TEST_F(ConfigStore, LockFileOfAnotherUserIsNotWaitedFor) {
    // Anyone may make the lock file first and hold its lock for ever: a file
    // that is not our own is refused, so that the run goes on.
    std::filesystem::create_directories(paths.lockFolder);
    const std::string lockFile = paths.lockFolder + "/PellmarkTool.scprefs.lock";
    kit::writeFileAtomically(lockFile, "");
    if (::chown(lockFile.c_str(), ::geteuid() == 65534 ? 65533 : 65534, 65534) != 0)
        GTEST_SKIP() << "cannot give the lock file away";
    auto store = kit::openConfigStore("PellmarkTool", paths);
    EXPECT_FALSE(store->lock(true));
}

TEST_F(ConfigStore, FailsWhereTheFilesCannotBeWritten) {
    // The folders are plain files: no lock, no commit.
    kit::writeFileAtomically(scratch / "run", "in the way");
    kit::writeFileAtomically(scratch / "etc", "in the way");
    auto store = kit::openConfigStore("PellmarkTool", paths);
    EXPECT_FALSE(store->lock(true));
    EXPECT_TRUE(store->setLocalHostName("lab1"));
    EXPECT_FALSE(store->commitChanges());
    EXPECT_FALSE(store->unlock());
}

}  // namespace
