#include "platform/fetch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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

// An HTTP server on 127.0.0.1 for one request: it announces a body and
// sends one byte of it every 200 ms, so that the transfer never stalls, for
// a minute at most or until the client goes.
class TrickleServer {
  public:
    TrickleServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        auto* any = reinterpret_cast<sockaddr*>(&address);
        if (::bind(listener_, any, size) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, any, &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TrickleServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);  // ends a wait in accept
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    TrickleServer(const TrickleServer&) = delete;
    TrickleServer& operator=(const TrickleServer&) = delete;

    int port() const { return port_; }

  private:
    void serve() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        char request[4096];
        if (::recv(client, request, sizeof request, 0) > 0) {
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n";
            bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            for (int i = 0; open && i < 300 && !stop_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                open = ::send(client, " ", 1, MSG_NOSIGNAL) == 1;
            }
        }
        ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Not only a stall: a body that keeps coming, too slowly to end, is given
// up at the limit of the whole fetch.
TEST(Fetch, ATrickleEndsAtTheWholeFetchsLimit) {
    TrickleServer server;
    ASSERT_GT(server.port(), 0);
    kit::FetchLimits limits;
    limits.totalSeconds = 2;
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string error;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/lab.pmk";
    EXPECT_FALSE(kit::fetchURLToFile(url, fd, limits, &error));
    ::close(fd);
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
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
