#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <sstream>

#include "fakes.h"
#include "platform/scprefs.h"

namespace pellmark {
namespace {

using test::FakeSystem;
using Calls = std::vector<std::string>;

struct Naming {
    std::optional<std::string> computer, rendezvous;
    Calls calls;
};

TEST(PellmarkSetComputerName, CallsTheStoreInOrder) {
    const Naming rows[] = {
        {"Lab 1",
         "lab1",
         {"lock(wait)", "setComputerName(Lab 1)", "setLocalHostName(lab1)", "commit", "apply",
          "unlock"}},
        {"Lab 1", "", {"lock(wait)", "setComputerName(Lab 1)", "commit", "apply", "unlock"}},
        {std::nullopt,
         "lab5",
         {"lock(wait)", "setLocalHostName(lab5)", "commit", "apply", "unlock"}},
        {std::nullopt, std::nullopt, {"lock(wait)", "commit", "apply", "unlock"}},
        {"", "", {"lock(wait)", "commit", "apply", "unlock"}},
    };
    for (const Naming& row : rows) {
        FakeSystem system;
        std::ostringstream out;
        PellmarkTool tool(out, system);
        tool.setDebug(true);
        tool.setVerbose(true);
        tool.setComputerName(row.computer, row.rendezvous);
        EXPECT_EQ(system.storeCalls, row.calls);
        EXPECT_EQ(system.clients, Calls{"PellmarkTool"});
        EXPECT_EQ(out.str(),
                  "debug: -[PellmarkTool setComputerName:rendezvousName:] creating scprefs\n");
    }
}

TEST(PellmarkSetComputerName, ReportsEveryFailureInVerboseModeAndGoesOn) {
    FakeSystem system;
    system.answers = {false, false, false, false, false, false};
    std::ostringstream out;
    PellmarkTool tool(out, system);
    tool.setVerbose(true);
    tool.setComputerName(std::string("Lab 1"), std::string("lab mac 12"));
    EXPECT_EQ(system.storeCalls,
              (Calls{"lock(wait)", "setComputerName(Lab 1)", "setLocalHostName(lab mac 12)",
                     "commit", "apply", "unlock"}));
    EXPECT_EQ(out.str(),
              "could not obtain lock on scpreferences\n"
              "-[PellmarkTool _setComputerName:scPref:] Could not set computer name to: Lab 1. "
              "Ensure you have admin privs.\n"
              "-[PellmarkTool _setRendezvousName:scPref:] Could not set rendezvous name to: lab "
              "mac 12. Ensure you have admin privs.\n"
              "Could not commit changes to scpreferences. Ensure you have admin privs.\n"
              "Could not apply changes to scpreferences. Ensure you have admin privs.\n"
              "Could not close lock on scpreferences. Ensure you have admin privs.\n");

    // Without verbose mode the same failures are silent.
    std::ostringstream quiet;
    PellmarkTool silent(quiet, system);
    silent.setComputerName(std::string("Lab 1"), std::string("x"));
    EXPECT_EQ(quiet.str(), "");
}

// ---- The store itself, on files of a scratch folder ----

class PellmarkStore : public ::testing::Test {
  protected:
    PellmarkStore() {
        paths.machineInfo = scratch / "etc/machine-info";
        paths.hostname = scratch / "etc/hostname";
        paths.lockFolder = scratch / "run/lock";
        paths.applyKernel = false;
        paths.applyAvahi = false;
    }
    std::string read(const std::string& path) {
        return kit::readWholeFile(path).value_or("<none>");
    }

    test::Scratch scratch;
    kit::ConfigStorePaths paths;
};

TEST_F(PellmarkStore, CommitsBothNamesKeepingOtherLines) {
    test::writeText(paths.machineInfo,
                    "# set by the installer\nCHASSIS=desktop\nPRETTY_HOSTNAME=Old\nDEPLOYMENT=lab\n"
                    "PRETTY_HOSTNAME='Older'\n");
    test::writeText(paths.hostname, "old\n");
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

TEST_F(PellmarkStore, CreatesMissingFilesAndCommitsOnlyWhatWasSet) {
    auto store = kit::openConfigStore("PellmarkTool", paths);
    EXPECT_TRUE(store->setComputerName("Lab 1"));
    EXPECT_TRUE(store->commitChanges());
    EXPECT_EQ(read(paths.machineInfo), "PRETTY_HOSTNAME=\"Lab 1\"\n");
    EXPECT_EQ(read(paths.hostname), "<none>");
    // A commit with nothing set succeeds and writes nothing.
    EXPECT_TRUE(store->commitChanges());
}

TEST_F(PellmarkStore, RefusesNamesThatAreNotValid) {
    auto store = kit::openConfigStore("PellmarkTool", paths);
    for (const char* bad : {"lab mac 12", "", "-lab", "lab-", "lab.local", "caf\xc3\xa9",
                            "a123456789012345678901234567890123456789012345678901234567890123"})
        EXPECT_FALSE(store->setLocalHostName(bad)) << bad;
    EXPECT_TRUE(
        store->setLocalHostName("a12345678901234567890123456789012345678901234567890123456789012"));
    EXPECT_FALSE(store->setComputerName("two\nlines"));
    EXPECT_TRUE(store->setComputerName("Caf\xc3\xa9 Lab"));
}

TEST_F(PellmarkStore, LockWaitsForTheOtherHolderAndUnlockNeedsTheLock) {
    auto first = kit::openConfigStore("PellmarkTool", paths);
    auto second = kit::openConfigStore("PellmarkTool", paths);
    EXPECT_FALSE(second->unlock());
    ASSERT_TRUE(first->lock(true));
    EXPECT_FALSE(second->lock(false));  // held by the first handle
    EXPECT_TRUE(first->unlock());
    EXPECT_TRUE(second->lock(false));
    EXPECT_TRUE(second->unlock());
}

TEST_F(PellmarkStore, LockFileIsNeverReachedThroughASymbolicLink) {
    // The lock folder is writable by everyone: a link planted there must
    // not make the tool create or open the file it points to.
    std::filesystem::create_directories(paths.lockFolder);
    std::filesystem::create_symlink(scratch / "planted",
                                    paths.lockFolder + "/PellmarkTool.scprefs.lock");
    auto store = kit::openConfigStore("PellmarkTool", paths);
    EXPECT_FALSE(store->lock(true));
    EXPECT_FALSE(std::filesystem::exists(scratch / "planted"));
}

TEST_F(PellmarkStore, LockFileOfAnotherUserIsNotWaitedFor) {
    // Anyone may make the lock file first and hold its lock for ever: a file
    // that is not our own is refused, so that the run goes on.
    std::filesystem::create_directories(paths.lockFolder);
    const std::string lockFile = paths.lockFolder + "/PellmarkTool.scprefs.lock";
    test::writeText(lockFile, "");
    if (::chown(lockFile.c_str(), ::geteuid() == 65534 ? 65533 : 65534, 65534) != 0)
        GTEST_SKIP() << "cannot give the lock file away";
    auto store = kit::openConfigStore("PellmarkTool", paths);
    EXPECT_FALSE(store->lock(true));
}

TEST_F(PellmarkStore, FailsWhereTheFilesCannotBeWritten) {
    // The folders are plain files: no lock, no commit.
    test::writeText(scratch / "run", "in the way");
    test::writeText(scratch / "etc", "in the way");
    auto store = kit::openConfigStore("PellmarkTool", paths);
    EXPECT_FALSE(store->lock(true));
    EXPECT_TRUE(store->setLocalHostName("lab1"));
    EXPECT_FALSE(store->commitChanges());
    EXPECT_FALSE(store->unlock());
}

}  // namespace
}  // namespace pellmark
