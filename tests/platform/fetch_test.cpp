#include "platform/fetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "tests/support/scratch.h"

namespace {

// Whether `url` is fetched, into a file that keeps nothing.
bool fetches(const std::string& url, std::string* error) {
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool fetched = kit::fetchURLToFile(url, fd, {}, error);
    ::close(fd);
    return fetched;
}

TEST(Fetch, FileURLsNameLocalFiles) {
    EXPECT_EQ(kit::localPathOfURL("file:///srv/lab.pmk"), "/srv/lab.pmk");
    EXPECT_EQ(kit::localPathOfURL("file:///srv/lab%20one.pmk"), "/srv/lab one.pmk");
    EXPECT_EQ(kit::localPathOfURL("FILE://localhost/srv/lab.pmk"), "/srv/lab.pmk");
    EXPECT_EQ(kit::localPathOfURL("file://fileserver/srv/lab.pmk"), std::nullopt);
    EXPECT_EQ(kit::localPathOfURL("file:///srv/a%00b"), std::nullopt);
    EXPECT_EQ(kit::localPathOfURL("http://127.0.0.1/lab.pmk"), std::nullopt);
    EXPECT_EQ(kit::localPathOfURL("lab.pmk"), std::nullopt);
}

// Anything but a regular file within the cap is refused, and none of them
// blocks: a FIFO without a writer would hold a plain open or read for ever.
TEST(Fetch, LocalDocumentsAreRegularFilesWithinTheCap) {
    kit_test::ScratchFolder scratch;
    const std::string fifo = scratch / "fifo", big = scratch / "big.pmk",
                      edge = scratch / "edge.pmk", small = scratch / "small.pmk";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: the size is what counts, not the blocks.
    std::filesystem::resize_file((kit::writeFileAtomically(big, ""), big),
                                 kit::kMaxDocumentBytes + 1);
    std::filesystem::resize_file((kit::writeFileAtomically(edge, ""), edge),
                                 kit::kMaxDocumentBytes);
    kit::writeFileAtomically(small, "<plist/>");
    struct Row {
        std::string path, reason;
    };
    const Row rows[] = {
        {fifo, "not a regular file"},
        {scratch.path(), "a folder, not a regular file"},
        {"/dev/null", "not a regular file"},
        {big, "larger than 64 MB"},
        {scratch / "missing", "No such file or directory"},
        {edge, ""},
        {small, ""},
    };
    for (const Row& row : rows) {
        std::string error;
        const int fd = kit::openLocalDocument(row.path, kit::kMaxDocumentBytes, &error);
        EXPECT_EQ(fd >= 0, row.reason.empty()) << row.path;
        EXPECT_EQ(error, row.reason) << row.path;
        if (fd >= 0) ::close(fd);
        // The same through a URL, as any caller of the fetch meets it.
        EXPECT_EQ(fetches("file://" + row.path, &error), row.reason.empty()) << row.path;
        if (!row.reason.empty()) {
            EXPECT_EQ(error, row.reason) << row.path;
        }
    }
}

// A file whose size said it fits but whose content does not, as one that
// grew after it was opened: /proc reports its files' size as 0.
TEST(Fetch, ContentBeyondTheCapIsRefusedForItsSize) {
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    kit::FetchLimits limits;
    limits.maxBytes = 16;
    std::string error;
    EXPECT_FALSE(kit::fetchURLToFile("file:///proc/self/status", fd, limits, &error));
    ::close(fd);
    EXPECT_EQ(error, kit::tooLargeReason(16));
}

TEST(Fetch, ReasonsNameTheCause) {
    std::string error;
    EXPECT_FALSE(fetches("htp://127.0.0.1/lab.pmk", &error));
    EXPECT_EQ(error, "unsupported scheme \"htp\" (http, https and file are)");
    EXPECT_FALSE(fetches("file://fileserver/lab.pmk", &error));
    EXPECT_EQ(error, "a file URL must name a file on this computer");
    // Port 1 on loopback: nothing listens there.
    EXPECT_FALSE(fetches("http://127.0.0.1:1/lab.pmk", &error));
    EXPECT_EQ(error, "connection refused");
}

}  // namespace
