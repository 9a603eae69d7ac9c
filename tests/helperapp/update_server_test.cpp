// The machine's update server, read from a file that only root may have
// written, and the feed that follows from it and the user's setting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <fstream>
#include <string>

#include "helperapp/UpdateSettings.h"
#include "tests/support/scratch.h"

using namespace kit::helperapp;

namespace {

enum class Make { Nothing, File, Folder, Fifo, LinkToFile };

struct FileCase {
    const char* what;
    Make make;
    std::string content;
    mode_t mode;
    uid_t owner;
    const char* server;   // expected; empty: none
    const char* problem;  // a part of the expected problem; empty: none
};

// Puts what the case describes at `path`; false when that fails.
bool make(const kit_test::ScratchFolder& scratch, const std::string& path, const FileCase& c) {
    if (c.make == Make::Nothing) return true;
    if (c.make == Make::Folder) return ::mkdir(path.c_str(), 0755) == 0;
    if (c.make == Make::Fifo) return ::mkfifo(path.c_str(), 0644) == 0;
    const std::string target = c.make == Make::LinkToFile ? scratch / "target.conf" : path;
    std::ofstream(target, std::ios::binary) << c.content;
    return ::chmod(target.c_str(), c.mode) == 0 && ::chown(target.c_str(), c.owner, 0) == 0 &&
           (c.make != Make::LinkToFile || ::symlink(target.c_str(), path.c_str()) == 0);
}

TEST(HelperUpdateServer, ReadsTheMachinesFileWithCare) {
    if (::geteuid() != 0) GTEST_SKIP() << "files owned by root and by others need root";
    const std::string good = "server=https://updates.lab.example:8443\n";
    const FileCase cases[] = {
        {"no file: no server, nothing wrong", Make::Nothing, "", 0, 0, "", ""},
        {"an empty file", Make::File, "", 0644, 0, "", ""},
        {"a server with a port", Make::File, good, 0644, 0, "https://updates.lab.example:8443", ""},
        {"comments, spaces, [General], a trailing slash, other keys", Make::File,
         "# the lab's mirror\n; twice commented\n[General]\nother=1\n  server = "
         "https://Updates.Lab.Example/  \r\n",
         0644, 0, "https://updates.lab.example", ""},
        {"http, as feeds may be", Make::File, "server=http://127.0.0.1:8080\n", 0444, 0,
         "http://127.0.0.1:8080", ""},
        {"a link to a good file", Make::LinkToFile, good, 0644, 0,
         "https://updates.lab.example:8443", ""},
        {"oversized", Make::File, good + std::string(kMaxSystemSettingsBytes, '#'), 0644, 0, "",
         "larger than 65536 bytes"},
        {"a folder", Make::Folder, "", 0, 0, "", "it is a folder, not a regular file"},
        {"a FIFO, never waited on", Make::Fifo, "", 0, 0, "", "it is not a regular file"},
        {"owned by a user", Make::File, good, 0644, 1234, "", "owned by user 1234, not root"},
        {"a link to a user's file", Make::LinkToFile, good, 0644, 1234, "",
         "owned by user 1234, not root"},
        {"group-writable", Make::File, good, 0664, 0, "", "(mode 0664;"},
        {"writable by all", Make::File, good, 0646, 0, "", "(mode 0646;"},
        {"not a web server", Make::File, "server=ftp://updates.lab.example\n", 0644, 0, "",
         "server=ftp://updates.lab.example is not of the form https://host[:port]"},
        {"no scheme", Make::File, "server=updates.lab.example\n", 0644, 0, "", "not of the form"},
        {"a path", Make::File, "server=https://updates.lab.example/software\n", 0644, 0, "",
         "not of the form"},
        {"credentials", Make::File, "server=https://kit:secret@updates.lab.example\n", 0644, 0, "",
         "not of the form"},
        {"a port out of range", Make::File, "server=https://updates.lab.example:99999\n", 0644, 0,
         "", "not of the form"},
        {"port 0", Make::File, "server=https://updates.lab.example:0\n", 0644, 0, "",
         "not of the form"},
        {"set twice", Make::File, good + "server=https://other.example\n", 0644, 0, "",
         "sets server more than once"},
        {"in a section", Make::File, "[updates]\n" + good, 0644, 0, "",
         "stands in the section [updates]"},
        {"not UTF-8", Make::File, "# caf\xe9\n" + good, 0644, 0, "", "not UTF-8"},
    };
    for (const FileCase& c : cases) {
        kit_test::ScratchFolder scratch;
        const std::string path = scratch / "corbel-helper.conf";
        ASSERT_TRUE(make(scratch, path, c)) << c.what;
        const UpdateServer read = readUpdateServer(QString::fromStdString(path));
        EXPECT_EQ(read.server.toStdString(), c.server) << c.what;
        if (*c.problem) {
            EXPECT_TRUE(read.problem.contains(QString::fromUtf8(c.problem)))
                << c.what << ": " << read.problem.toStdString();
            EXPECT_TRUE(read.problem.startsWith("the update server in " +
                                                QString::fromStdString(path) + " is not used: "))
                << c.what;
        } else {
            EXPECT_EQ(read.problem.toStdString(), "") << c.what;
        }
        if (*c.server) {
            EXPECT_EQ(read.stableFeedURL().toStdString(),
                      std::string(c.server) + "/software/updates/corbel.xml");
            EXPECT_EQ(read.betaFeedURL().toStdString(),
                      std::string(c.server) + "/software/updates/corbel-beta.xml");
        }
    }
}

TEST(HelperUpdateServer, TheFeedFollowsTheServerAndTheSwitch) {
    const UpdateServer server{QStringLiteral("https://updates.lab.example:8443"), {}};
    const UpdateServer none{};
    const UpdateServer refused{{}, QStringLiteral("the update server in F is not used: why")};
    const QString stable = server.stableFeedURL(), beta = server.betaFeedURL();
    const QString mirror = QStringLiteral("http://127.0.0.1:8080/software/updates/corbel.xml");
    const QString oldBeta =
        QStringLiteral("https://updates.invalid/software/updates/corbel-beta.xml");
    const QString oldStable = QStringLiteral("https://updates.invalid/software/updates/corbel.xml");
    struct Case {
        const char* what;
        const UpdateServer& machine;
        QString stored;
        FeedChoice::Kind kind;
        QString url;
        const char* problem;
    };
    const Case cases[] = {
        {"nothing stored: the stable feed", server, {}, FeedChoice::Stable, stable, ""},
        {"the stable location", server, stable, FeedChoice::Stable, stable, ""},
        {"the beta location", server, beta, FeedChoice::Beta, beta, ""},
        {"the placeholder's beta location", server, oldBeta, FeedChoice::Beta, beta, ""},
        {"the placeholder's stable location", server, oldStable, FeedChoice::Stable, stable, ""},
        {"a feed set by hand", server, mirror, FeedChoice::ByHand, mirror, ""},
        {"another server's beta location, by hand", server,
         QStringLiteral("https://old.example/software/updates/corbel-beta.xml"), FeedChoice::ByHand,
         QStringLiteral("https://old.example/software/updates/corbel-beta.xml"), ""},
        {"letter case counts", server, beta.toUpper(), FeedChoice::ByHand, beta.toUpper(), ""},
        {"no server: nothing to fetch",
         none,
         {},
         FeedChoice::Stable,
         {},
         "no update server is configured"},
        {"no server, the placeholder's beta",
         none,
         oldBeta,
         FeedChoice::Beta,
         {},
         "no update server is configured"},
        {"no server, a feed set by hand", none, mirror, FeedChoice::ByHand, mirror, ""},
        {"a refused file says why",
         refused,
         {},
         FeedChoice::Stable,
         {},
         "the update server in F is not used: why"},
    };
    for (const Case& c : cases) {
        const FeedChoice choice = chooseFeed(c.machine, c.stored);
        EXPECT_EQ(choice.kind, c.kind) << c.what;
        EXPECT_EQ(choice.url, c.url) << c.what;
        EXPECT_TRUE(*c.problem ? choice.problem.startsWith(QString::fromUtf8(c.problem))
                               : choice.problem.isEmpty())
            << c.what << ": " << choice.problem.toStdString();
    }
}

}  // namespace
