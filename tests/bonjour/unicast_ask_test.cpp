/*
 * Tests askServers, which sends one DNS question to a list of servers and returns the single
 * message it accepts as the answer, or an error saying why there is none. HostileServer is a
 * loopback DNS server on its own thread. For each UDP query its Reply callback sends any mix of
 * forged, stray, truncated or genuine packets. It records the ID, source port and EDNS size of
 * every query, and answers TCP queries with tcpReply or a fixed "over tcp" text. Small ldns
 * helpers build answers, turn packets into wire bytes and read the TXT text back. The tests check
 * which message is believed, that each try changes ID and port, the fallback to TCP, and moving on
 * to the next server.
 */
#include "bonjour/unicast_ask.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace kit::unicast {
namespace {

// An IPv4 address from dotted text; the port is given in host order and stored in network order.
sockaddr_in loopback(const char* host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// Binds a socket of `type` to `address`. Port 0 lets the kernel choose, and SO_REUSEADDR lets the
// UDP and TCP sockets share the chosen port.
int boundSocket(int type, const sockaddr_in& address) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address))
        << std::strerror(errno);
    return fd;
}

// Reads back the port the kernel gave a socket bound to port 0.
uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// The answer to `query` with one TXT record `text` of the asked name.
Packet answer(const ldns_pkt& query, const std::string& text) {
    Packet p(ldns_pkt_clone(&query));
    ldns_pkt_set_qr(p.get(), true);
    ldns_rr* rr = ldns_rr_new();
    ldns_rr_set_type(rr, LDNS_RR_TYPE_TXT);
    ldns_rr_set_owner(
        rr, ldns_rdf_clone(ldns_rr_owner(ldns_rr_list_rr(ldns_pkt_question(p.get()), 0))));
    ldns_rr_set_ttl(rr, 60);
    // One character-string is a length byte then the text, so `text` must fit in 255 bytes;
    // "genuine" becomes 0x07 followed by its 7 bytes.
    std::string bytes(1, static_cast<char>(text.size()));  // one character-string
    bytes += text;
    ldns_rdf* data = ldns_rdf_new_frm_data(LDNS_RDF_TYPE_STR, bytes.size(), bytes.data());
    ldns_rr_push_rdf(rr, data);
    // The answer section gets one TXT record, owned by the question's name, with a 60-second TTL.
    ldns_pkt_push_rr(p.get(), LDNS_SECTION_ANSWER, rr);
    return p;
}

// ldns allocates the wire bytes with malloc, so they are copied out and freed.
std::vector<uint8_t> wire(const ldns_pkt& p) {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    EXPECT_EQ(LDNS_STATUS_OK, ldns_pkt2wire(&bytes, &p, &size));
    std::vector<uint8_t> out(bytes, bytes + size);
    free(bytes);
    return out;
}

// The TXT text of an answer's first record.
std::string textOf(const ldns_pkt& p) {
    const ldns_rr_list* rrs = ldns_pkt_answer(&p);
    if (!rrs || ldns_rr_list_rr_count(rrs) < 1) return "";
    const ldns_rdf* rdf = ldns_rr_rdf(ldns_rr_list_rr(rrs, 0), 0);
    return std::string(reinterpret_cast<const char*>(ldns_rdf_data(rdf)) + 1,
                       ldns_rdf_size(rdf) - 1);
}

// A DNS server on 127.0.0.1 (UDP and TCP on one port) run on a thread of
// its own, as askServers blocks. For each UDP query, `reply` decides what
// is sent and from where; a TCP query is answered "over tcp", or with
// `tcpReply` when set.
class HostileServer {
  public:
    // One parsed UDP query and the address it came from, which replies are sent back to.
    struct Query {
        Packet packet;
        sockaddr_in from;
    };
    using Reply = std::function<void(HostileServer&, const Query&, int number)>;

    // The UDP socket comes first so its kernel-chosen port can be reused for TCP and on 127.0.0.2.
    // The socket on another port gets a port of its own.
    explicit HostileServer(Reply reply) : reply_(std::move(reply)) {
        udp_ = boundSocket(SOCK_DGRAM, loopback("127.0.0.1", 0));
        port_ = portOf(udp_);
        otherPort_ = boundSocket(SOCK_DGRAM, loopback("127.0.0.1", 0));
        // The server's port on another address of the same host.
        otherAddress_ = boundSocket(SOCK_DGRAM, loopback("127.0.0.2", port_));
        tcp_ = boundSocket(SOCK_STREAM, loopback("127.0.0.1", port_));
        listen(tcp_, 4);
        // Started only after all four sockets are bound, since run polls them.
        thread_ = std::thread([this] { run(); });
    }
    // The loop sees stop_ within one 50 ms poll. The sockets are closed only after the join, so
    // the thread never polls a closed descriptor.
    ~HostileServer() {
        stop_ = true;
        thread_.join();
        for (int fd : {udp_, otherPort_, otherAddress_, tcp_}) close(fd);
    }

    // The address askServers is given: the UDP/TCP port on 127.0.0.1.
    ServerAddress address() const {
        ServerAddress a;
        const sockaddr_in in = loopback("127.0.0.1", port_);
        std::memcpy(&a.address, &in, sizeof in);
        a.length = sizeof in;
        return a;
    }
    // From the server's own socket, from another port, from another address.
    void send(const Query& to, const ldns_pkt& p) { sendFrom(udp_, to, p); }
    void sendFromOtherPort(const Query& to, const ldns_pkt& p) { sendFrom(otherPort_, to, p); }
    void sendFromOtherAddress(const Query& to, const ldns_pkt& p) {
        sendFrom(otherAddress_, to, p);
    }
    // Sends bytes that need not be a DNS message.
    void sendRaw(const Query& to, const std::string& bytes) {
        sendto(udp_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to.from),
               sizeof to.from);
    }
    // What each UDP query showed: its ID, its source port and its EDNS UDP size.
    struct Seen {
        uint16_t id, port, ednsSize;
    };
    // Returns a copy under the lock, because the server thread keeps appending.
    std::vector<Seen> seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }
    // Builds the reply to a TCP query; when empty, "over tcp" is answered.
    std::function<Packet(const ldns_pkt& query)> tcpReply;

  private:
    void sendFrom(int fd, const Query& to, const ldns_pkt& p) {
        const auto bytes = wire(p);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to.from),
               sizeof to.from);
    }
    void run() {
        int number = 0;
        while (!stop_) {
            // The 50 ms timeout lets the loop check stop_ even when no query comes.
            pollfd fds[] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents) {
                uint8_t buffer[4096];
                Query q{};
                socklen_t length = sizeof q.from;
                const ssize_t n = recvfrom(udp_, buffer, sizeof buffer, 0,
                                           reinterpret_cast<sockaddr*>(&q.from), &length);
                ldns_pkt* parsed = nullptr;
                // Unreadable datagrams are dropped without a Seen entry or a query number.
                if (n <= 0 || ldns_wire2pkt(&parsed, buffer, n) != LDNS_STATUS_OK) continue;
                q.packet.reset(parsed);
                {
                    const std::lock_guard lock(mutex_);
                    seen_.push_back({ldns_pkt_id(parsed), ntohs(q.from.sin_port),
                                     ldns_pkt_edns_udp_size(parsed)});
                }
                // `number` counts only parsed queries, from 0, so a Reply can act differently on
                // each try.
                reply_(*this, q, number++);
            }
            if (fds[1].revents) answerTcp();
        }
    }
    // Serves one TCP query per accepted connection. The message is framed by a two-byte big-endian
    // length, so 0x01 0x2C means 300 bytes, and the reply is framed the same way.
    void answerTcp() {
        const int fd = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
        uint8_t length[2];
        if (fd < 0 || recv(fd, length, 2, MSG_WAITALL) != 2) return;
        std::vector<uint8_t> bytes(length[0] << 8 | length[1]);
        ldns_pkt* parsed = nullptr;
        if (recv(fd, bytes.data(), bytes.size(), MSG_WAITALL) == ssize_t(bytes.size()) &&
            ldns_wire2pkt(&parsed, bytes.data(), bytes.size()) == LDNS_STATUS_OK) {
            Packet query(parsed);
            // The reply is built from the query read over TCP, so its ID and question match that
            // query.
            const auto out = wire(*(tcpReply ? tcpReply(*query) : answer(*query, "over tcp")));
            const uint8_t framed[2] = {static_cast<uint8_t>(out.size() >> 8),
                                       static_cast<uint8_t>(out.size())};
            ::send(fd, framed, 2, MSG_NOSIGNAL);
            ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
        close(fd);
    }

    Reply reply_;
    int udp_, otherPort_, otherAddress_, tcp_;
    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

// Asks for the TXT record of x.example.org. with `tries` tries per server and a 4096-byte EDNS
// size.
Asked ask(const std::vector<ServerAddress>& servers, int tries = 2) {
    Rdf name(ldns_dname_new_frm_str("x.example.org."));
    return askServers(servers, *name, LDNS_RR_TYPE_TXT, {tries, 5, 4096});
}

// Everything an off-path forger can try comes first; only the server's
// answer to the question asked is believed.
TEST(AskServers, BelievesOnlyTheAnswerToTheQuestion) {
    // All six forgeries, including one from the right port on another address, arrive before the
    // genuine answer, and none of them may be taken.
    HostileServer server([](HostileServer& s, const HostileServer::Query& q, int) {
        Packet wrongId = answer(*q.packet, "forged: ID + 1");
        ldns_pkt_set_id(wrongId.get(), ldns_pkt_id(q.packet.get()) + 1);
        s.send(q, *wrongId);
        Packet query = answer(*q.packet, "forged: no response");
        ldns_pkt_set_qr(query.get(), false);
        s.send(q, *query);
        Packet other = answer(*q.packet, "forged: another question");
        ldns_rr_set_owner(ldns_rr_list_rr(ldns_pkt_question(other.get()), 0),
                          ldns_dname_new_frm_str("y.example.org."));
        s.send(q, *other);
        s.sendFromOtherPort(q, *answer(*q.packet, "forged: another port"));
        s.sendFromOtherAddress(q, *answer(*q.packet, "forged: another address"));
        s.sendRaw(q, "no DNS message");
        s.send(q, *answer(*q.packet, "genuine"));
    });
    const Asked asked = ask({server.address()});
    ASSERT_TRUE(asked.answer) << asked.error;
    EXPECT_EQ("genuine", textOf(*asked.answer));
    // The forgeries do not lead to the question being asked again.
    ASSERT_EQ(1u, server.seen().size());
    EXPECT_EQ(4096, server.seen()[0].ednsSize) << "large answers offered over UDP";
}

// A try that meets only strays ends without waiting out its time; the next
// try asks with a fresh ID from a fresh port.
TEST(AskServers, EachTryAFreshIdAndPortAndStraysBounded) {
    // The first three queries each get kStrayAnswersMax wrong-ID answers, which end those tries
    // early; only the fourth query is answered.
    HostileServer server([](HostileServer& s, const HostileServer::Query& q, int number) {
        Packet wrongId = answer(*q.packet, "forged");
        ldns_pkt_set_id(wrongId.get(), ldns_pkt_id(q.packet.get()) + 1);
        if (number < 3)
            for (int i = 0; i < kStrayAnswersMax; ++i) s.send(q, *wrongId);
        else
            s.send(q, *answer(*q.packet, "genuine"));
    });
    // Four tries are just enough to reach the genuine answer on the last.
    const Asked asked = ask({server.address()}, 4);
    ASSERT_TRUE(asked.answer) << asked.error;
    EXPECT_EQ("genuine", textOf(*asked.answer));
    const auto seen = server.seen();
    ASSERT_EQ(4u, seen.size());
    std::set<uint16_t> ids, ports;
    for (const auto& s : seen) {
        ids.insert(s.id);
        ports.insert(s.port);
    }
    // Four random draws that all agree would be a broken generator.
    EXPECT_LT(1u, ids.size());
    // Fresh source ports show in the server's record of each query.
    EXPECT_LT(1u, ports.size());

    // With too few tries, the reason names what was dropped.
    HostileServer flood([](HostileServer& s, const HostileServer::Query& q, int) {
        Packet wrongId = answer(*q.packet, "forged");
        ldns_pkt_set_id(wrongId.get(), ldns_pkt_id(q.packet.get()) + 1);
        for (int i = 0; i < kStrayAnswersMax; ++i) s.send(q, *wrongId);
    });
    // With the default two tries, both tries meet only strays and no answer is returned.
    const Asked none = ask({flood.address()});
    EXPECT_FALSE(none.answer);
    EXPECT_NE(std::string::npos, none.error.find("only messages that are not the answer"))
        << none.error;
    // The error names the kind of stray it dropped.
    EXPECT_NE(std::string::npos, none.error.find("another ID")) << none.error;
}

// A truncated answer is asked again over TCP of the same server, and that
// answer too must be the answer to the question.
TEST(AskServers, TruncatedAnswerAskedAgainOverTcp) {
    // A wrong-ID forgery, then the genuine answer with the TC bit set; the forgery must not be
    // accepted in its place.
    const auto truncated = [](HostileServer& s, const HostileServer::Query& q, int) {
        Packet forged = answer(*q.packet, "forged");
        ldns_pkt_set_id(forged.get(), ldns_pkt_id(q.packet.get()) + 1);
        s.send(q, *forged);
        Packet cut = answer(*q.packet, "cut");
        ldns_pkt_set_tc(cut.get(), true);
        s.send(q, *cut);
    };
    HostileServer server(truncated);
    const Asked asked = ask({server.address()});
    ASSERT_TRUE(asked.answer) << asked.error;
    // The UDP text "cut" is discarded for the full answer over TCP.
    EXPECT_EQ("over tcp", textOf(*asked.answer));

    HostileServer liar(truncated);
    // Set before ask runs; every TCP query gets an answer whose ID is one off.
    liar.tcpReply = [](const ldns_pkt& query) {
        Packet p = answer(query, "forged over tcp");
        ldns_pkt_set_id(p.get(), ldns_pkt_id(&query) + 1);
        return p;
    };
    // A single try, so the refused TCP answer is the final outcome.
    const Asked refused = ask({liar.address()}, 1);
    EXPECT_FALSE(refused.answer);
    EXPECT_NE(std::string::npos,
              refused.error.find("over TCP with a message that is not the answer"))
        << refused.error;
}

// A server that is not there is left for the next one.
TEST(AskServers, NextServerWhenOneFails) {
    HostileServer server([](HostileServer& s, const HostileServer::Query& q, int) {
        s.send(q, *answer(*q.packet, "genuine"));
    });
    // A port nobody listens on: the kernel's ICMP error ends each try at once.
    const int closed = boundSocket(SOCK_DGRAM, loopback("127.0.0.1", 0));
    ServerAddress nobody;
    const sockaddr_in in = loopback("127.0.0.1", portOf(closed));
    // Closing frees the port, so datagrams sent to it draw a refusal.
    close(closed);
    std::memcpy(&nobody.address, &in, sizeof in);
    nobody.length = sizeof in;

    // The refused server is skipped and the second one answers.
    const Asked asked = ask({nobody, server.address()});
    ASSERT_TRUE(asked.answer) << asked.error;
    EXPECT_EQ("genuine", textOf(*asked.answer));

    const Asked none = ask({nobody});
    EXPECT_FALSE(none.answer);
    // With no other server, the system's refusal text ends up in the error.
    EXPECT_NE(std::string::npos, none.error.find("Connection refused")) << none.error;
}

}  // namespace
}  // namespace kit::unicast
