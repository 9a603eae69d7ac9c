/*
 * Tests zone transfers. TransferReader checks the messages of an AXFR or IXFR answer one at a time
 * and classifies the result. applyTransfer turns a held ZoneCopy and a finished reader into a new
 * copy plus the set of changed names, and ZoneCopy answers questions from its records.
 * transferZone runs against OneTransferServer, a thread that accepts one TCP connection on a
 * loopback port, reads one length-prefixed query and writes back the messages its Reply makes,
 * each with a two-byte length. serialNewer is checked against wrap-around on 32-bit serials.
 */
#include "bonjour/unicast_transfer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kit::unicast {
namespace {

// Every test zone is lab.example.org. soa(serial) completes kSoa with refresh 60, retry 30, expire
// 600 and minimum 30, and that minimum later shows up as the negative TTL.
const DnsName kZone{"lab", "example", "org"};
const std::string kSoa = "lab.example.org. 60 IN SOA ns.lab.example.org. admin.lab.example.org. ";

std::string soa(uint32_t serial) { return kSoa + std::to_string(serial) + " 60 30 600 30"; }

// Parses one record in master-file text; a parse error is reported as a test failure naming the
// text.
ldns_rr* rrOf(const std::string& text) {
    ldns_rr* rr = nullptr;
    EXPECT_EQ(LDNS_STATUS_OK, ldns_rr_new_frm_str(&rr, text.c_str(), 0, nullptr, nullptr)) << text;
    return rr;
}

// One message of a transfer's answer holding `records`.
Packet message(const std::vector<std::string>& records) {
    // Only the answer section is filled, since a transfer carries its records there.
    Packet pkt(ldns_pkt_new());
    for (const std::string& text : records)
        ldns_pkt_push_rr(pkt.get(), LDNS_SECTION_ANSWER, rrOf(text));
    return pkt;
}

// The SOA is added first, then the records, and every add is checked. Each parsed record is freed
// right after add, so the copy cannot rely on it.
ZoneCopy zoneOf(uint32_t serial, const std::vector<std::string>& records) {
    ZoneCopy copy(kZone);
    std::string why;
    std::unique_ptr<ldns_rr, LdnsFree> s(rrOf(soa(serial)));
    EXPECT_TRUE(copy.add(*s, &why)) << why;
    for (const std::string& text : records) {
        std::unique_ptr<ldns_rr, LdnsFree> rr(rrOf(text));
        EXPECT_TRUE(copy.add(*rr, &why)) << why;
    }
    return copy;
}

// The TXT record of instance "a" as the browser would read it.
std::string txtOfA(const ZoneCopy& copy) {
    const DnsAnswer answer =
        copy.answer({"a", "_kitb", "_tcp", "lab", "example", "org"}, kDnsTypeTXT);
    std::string text;
    for (const DnsRecord& r : answer.records) text += r.data.substr(1) + ";";
    return text;
}

const std::string kPtr = "_kitb._tcp.lab.example.org. 120 IN PTR a._kitb._tcp.lab.example.org.";
const std::string kSrv = "a._kitb._tcp.lab.example.org. 120 IN SRV 0 0 548 p1.lab.example.org.";
std::string txt(const std::string& value) {
    return "a._kitb._tcp.lab.example.org. 120 IN TXT \"" + value + "\"";
}

// Every case starts from a copy held at serial 2; have set means an IXFR from that serial, and
// have unset means an AXFR. An error either comes from feed, which ends the case, or only from
// applyTransfer, after kind has been checked.
TEST(TransferReader, AnswersReadAndAppliedOrRefused) {
    using Kind = TransferReader::Kind;
    const struct Case {
        const char* what;
        std::optional<uint32_t> have;  // the copy's serial: IXFR
        std::vector<std::vector<std::string>> messages;
        Kind kind;          // after the last message (when no error)
        const char* error;  // what the reader or the copy refuses, or null
        const char* txt;    // instance a's TXT in the copy afterwards
        // The number of records a transfer may hold. The last case lowers it to 3, so its
        // five-record AXFR is refused.
        size_t maxRecords = 1000;
    } cases[] = {
        {"AXFR in one message",
         std::nullopt,
         {{soa(7), kPtr, kSrv, txt("x=1"), soa(7)}},
         Kind::full,
         nullptr,
         "x=1;"},
        {"AXFR over two messages",
         std::nullopt,
         {{soa(7), kPtr, kSrv}, {txt("x=1"), soa(7)}},
         Kind::full,
         nullptr,
         "x=1;"},
        {"AXFR not finished yet", std::nullopt, {{soa(7), kPtr}}, Kind::more, nullptr, nullptr},
        {"a zone of its SOA alone", std::nullopt, {{soa(7), soa(7)}}, Kind::full, nullptr, ""},
        {"IXFR: up to date, one SOA", 2u, {{soa(2)}}, Kind::upToDate, nullptr, "x=1;"},
        {"IXFR: one difference",
         2u,
         {{soa(3), soa(2), txt("x=1"), soa(3), txt("x=2"), soa(3)}},
         Kind::incremental,
         nullptr,
         "x=2;"},
        {"IXFR: two differences over two messages",
         2u,
         {{soa(4), soa(2), txt("x=1"), soa(3), txt("x=2")},
          {soa(3), txt("x=2"), soa(4), txt("x=3"), soa(4)}},
         Kind::incremental,
         nullptr,
         "x=3;"},
        {"IXFR answered AXFR-style",
         2u,
         {{soa(5), kPtr, kSrv, txt("x=9"), soa(5)}},
         Kind::full,
         nullptr,
         "x=9;"},
        {"not beginning with the SOA",
         std::nullopt,
         {{kPtr, soa(7)}},
         Kind::more,
         "does not begin with the zone's SOA",
         nullptr},
        {"another zone's SOA",
         std::nullopt,
         {{"other.org. 60 IN SOA ns.other.org. a.other.org. 7 60 30 600 30", kPtr}},
         Kind::more,
         "another zone",
         nullptr},
        {"a record of another zone",
         std::nullopt,
         {{soa(7), "www.other.org. 60 IN A 192.0.2.1", soa(7)}},
         Kind::more,
         "another zone",
         nullptr},
        {"a record of another class",
         std::nullopt,
         {{soa(7), "a._kitb._tcp.lab.example.org. 60 CH TXT \"x\"", soa(7)}},
         Kind::more,
         "another class",
         nullptr},
        {"records after the closing SOA",
         std::nullopt,
         {{soa(7), kPtr, soa(7), txt("x=1")}},
         Kind::more,
         "after the closing SOA",
         nullptr},
        {"a second SOA of another serial",
         std::nullopt,
         {{soa(7), kPtr, soa(8)}},
         Kind::more,
         "another serial",
         nullptr},
        {"IXFR: an older serial",
         5u,
         {{soa(4), soa(4)}},
         Kind::more,
         "older than the copy's",
         nullptr},
        {"IXFR: differences that skip a serial",
         2u,
         {{soa(5), soa(2), txt("x=1"), soa(3), txt("x=2"), soa(4), soa(5), soa(5)}},
         Kind::more,
         "do not follow one another",
         nullptr},
        {"IXFR: a difference beyond the announced serial",
         2u,
         {{soa(3), soa(2), txt("x=1"), soa(4), txt("x=2"), soa(3)}},
         Kind::more,
         "beyond the announced serial",
         nullptr},
        {"IXFR: the removal of a record not held",
         2u,
         {{soa(3), soa(2), txt("x=5"), soa(3), txt("x=2"), soa(3)}},
         Kind::incremental,
         "a record not there",
         nullptr},
        {"IXFR: the addition of a record already held",
         2u,
         {{soa(3), soa(2), soa(3), kSrv, soa(3)}},
         Kind::incremental,
         "already there",
         nullptr},
        {"more records than the bound",
         std::nullopt,
         {{soa(7), kPtr, kSrv, txt("x=1"), soa(7)}},
         Kind::more,
         "more than 3 records",
         nullptr,
         3},
    };
    // An IXFR difference is a removal run headed by the old SOA and an addition run headed by the
    // new one. In soa(3) soa(2) txt(x=1) soa(3) txt(x=2) soa(3), serial 2 loses x=1, serial 3
    // gains x=2, and the final soa(3) closes the answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The held copy is rebuilt for each case, so no case sees another's changes.
        const ZoneCopy held = zoneOf(2, {kPtr, kSrv, txt("x=1")});
        TransferReader reader(kZone, c.have, c.maxRecords);
        std::string why;
        bool ok = true;
        for (const auto& m : c.messages) {
            // Feeding stops at the first refused message.
            ok = reader.feed(*message(m), &why);
            if (!ok) break;
        }
        if (!ok) {
            ASSERT_TRUE(c.error) << why;
            EXPECT_NE(std::string::npos, why.find(c.error)) << why;
            continue;
        }
        EXPECT_EQ(c.kind, reader.kind());
        // Neither more nor upToDate leaves anything to apply: the first is an unfinished answer,
        // the second a lone SOA saying the copy is current.
        if (c.kind == Kind::more || c.kind == Kind::upToDate) continue;
        std::set<std::string> changed;
        bool everything = false;
        // changed collects the names whose records differ. everything must be set exactly for a
        // full transfer, which replaces the whole copy.
        const auto copy = applyTransfer(held, reader, changed, everything, &why);
        if (c.error) {
            EXPECT_FALSE(copy);
            EXPECT_NE(std::string::npos, why.find(c.error)) << why;
            continue;
        }
        ASSERT_TRUE(copy) << why;
        EXPECT_EQ(reader.serial(), copy->serial());
        EXPECT_EQ(c.txt, txtOfA(*copy));
        EXPECT_EQ(c.kind == Kind::full, everything);
        if (c.kind == Kind::incremental) {
            // Only the instance's name changed: the browser asks only its questions again.
            EXPECT_EQ(
                std::set<std::string>{dnsNameKey({"a", "_kitb", "_tcp", "lab", "example", "org"})},
                changed);
        }
    }
}

// Names match in any case, and covers is true only at or below the zone. A name with no records
// gives NXDOMAIN; a name with records but none of the asked type gives an empty ok answer whose
// negative TTL is the SOA minimum.
TEST(ZoneCopy, AnswersAsTheServerWould) {
    const ZoneCopy copy =
        zoneOf(2, {kPtr, kSrv, txt("x=1"), "p1.lab.example.org. 120 IN A 10.78.1.2"});
    const DnsName instance{"A", "_KITB", "_tcp", "lab", "example", "org"};
    EXPECT_TRUE(copy.covers(instance));
    EXPECT_FALSE(copy.covers({"example", "org"}));
    EXPECT_FALSE(copy.covers({"lab", "example", "com"}));

    const DnsAnswer srv = copy.answer(instance, kDnsTypeSRV);  // names in any case
    ASSERT_EQ(DnsStatus::ok, srv.status);
    ASSERT_EQ(1u, srv.records.size());
    EXPECT_EQ(548, srv.records[0].port);
    EXPECT_EQ("p1.lab.example.org.", dnsNameText(srv.records[0].target));
    EXPECT_EQ(120u, srv.records[0].ttl);

    const DnsAnswer a = copy.answer({"p1", "lab", "example", "org"}, kDnsTypeA);
    ASSERT_EQ(1u, a.records.size());
    EXPECT_EQ(std::string("\x0a\x4e\x01\x02", 4), a.records[0].data);

    const DnsAnswer none = copy.answer(instance, kDnsTypeAAAA);
    EXPECT_EQ(DnsStatus::ok, none.status);
    EXPECT_TRUE(none.records.empty());
    EXPECT_EQ(30u, none.negativeTtl);  // the SOA's minimum

    EXPECT_EQ(DnsStatus::nxdomain, copy.answer({"b", "lab", "example", "org"}, kDnsTypeA).status);
    EXPECT_EQ(DnsStatus::ok, copy.answer(kZone, kDnsTypeSOA).status);
}

// A server on loopback for one transfer: it reads the question and sends
// the messages `reply` makes of it, then closes.
class OneTransferServer {
  public:
    using Reply = std::function<std::vector<Packet>(const ldns_pkt& query)>;
    // Binds to loopback port 0, reads the chosen port back into server and listens with a backlog
    // of 1, since only one connection is served. The thread handles that one connection and then
    // closes it.
    explicit OneTransferServer(const Reply& reply) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in& in = reinterpret_cast<sockaddr_in&>(server.address);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.length = sizeof in;
        EXPECT_EQ(0, ::bind(listener_, reinterpret_cast<sockaddr*>(&in), sizeof in));
        EXPECT_EQ(0, ::getsockname(listener_, reinterpret_cast<sockaddr*>(&in), &server.length));
        EXPECT_EQ(0, ::listen(listener_, 1));
        thread_ = std::thread([this, reply] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            uint8_t prefix[2];
            std::vector<uint8_t> data;
            // The query arrives with TCP's two-byte big-endian length; for example, a prefix of 00
            // 1d means 29 bytes follow.
            if (::recv(fd, prefix, 2, MSG_WAITALL) == 2) {
                data.resize(size_t(prefix[0]) << 8 | prefix[1]);
                ::recv(fd, data.data(), data.size(), MSG_WAITALL);
            }
            ldns_pkt* query = nullptr;
            if (ldns_wire2pkt(&query, data.data(), data.size()) == LDNS_STATUS_OK) {
                for (const Packet& m : reply(*query)) {
                    uint8_t* wire = nullptr;
                    size_t size = 0;
                    ldns_pkt2wire(&wire, m.get(), &size);
                    // Each message goes out with its own big-endian length prefix. MSG_NOSIGNAL
                    // keeps a client that has already closed from raising SIGPIPE in the test.
                    const uint8_t length[2] = {uint8_t(size >> 8), uint8_t(size)};
                    ::send(fd, length, 2, MSG_NOSIGNAL);
                    ::send(fd, wire, size, MSG_NOSIGNAL);
                    std::free(wire);
                }
                ldns_pkt_free(query);
            }
            ::close(fd);
        });
    }
    // On Linux, shutdown wakes an accept that is still blocked when no client came, so join cannot
    // hang. The listener is closed only after the thread is done with it.
    ~OneTransferServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    ServerAddress server;

  private:
    int listener_ = -1;
    std::thread thread_;
};

// The answer to `query`: its ID and question, `rcode`, `records`.
Packet answerTo(const ldns_pkt& query, const std::vector<std::string>& records,
                ldns_pkt_rcode rcode = LDNS_RCODE_NOERROR) {
    // The clone keeps the query's ID and question. Its authority records and TSIG are dropped and
    // their counts zeroed, so the reply carries only the given answer records and is marked
    // authoritative.
    Packet reply(ldns_pkt_clone(&query));
    ldns_pkt_set_qr(reply.get(), true);
    ldns_pkt_set_aa(reply.get(), true);
    ldns_pkt_set_rcode(reply.get(), rcode);
    ldns_rr_list_deep_free(ldns_pkt_authority(reply.get()));
    ldns_pkt_set_authority(reply.get(), ldns_rr_list_new());
    ldns_pkt_set_nscount(reply.get(), 0);
    ldns_pkt_set_tsig(reply.get(), nullptr);
    ldns_pkt_set_arcount(reply.get(), 0);
    for (const std::string& text : records)
        ldns_pkt_push_rr(reply.get(), LDNS_SECTION_ANSWER, rrOf(text));
    return reply;
}

// Each case expects either an error or, when error is null, a whole answer, and states whether a
// failure is flagged as refused. Header and question faults and an early close are not refused; a
// REFUSED rcode, another zone's records and an unsigned answer to a keyed request are.
TEST(TransferZone, EveryMessageIsChecked) {
    const std::vector<std::string> zone = {soa(7), kPtr, kSrv, txt("x=1"), soa(7)};
    const auto one = [](Packet p) {
        std::vector<Packet> list;
        list.push_back(std::move(p));
        return list;
    };
    const struct Case {
        const char* what;
        OneTransferServer::Reply reply;
        bool keyed;
        const char* error;  // null: a whole answer
        bool refused;
    } cases[] = {
        {"the zone in two messages",
         [&](const ldns_pkt& q) {
             std::vector<Packet> list;
             list.push_back(answerTo(q, {soa(7), kPtr}));
             list.push_back(answerTo(q, {kSrv, txt("x=1"), soa(7)}));
             return list;
         },
         false, nullptr, false},
        {"another ID",
         [&](const ldns_pkt& q) {
             Packet p = answerTo(q, zone);
             ldns_pkt_set_id(p.get(), ldns_pkt_id(&q) + 1);
             return one(std::move(p));
         },
         false, "another ID", false},
        {"no response",
         [&](const ldns_pkt& q) {
             Packet p = answerTo(q, zone);
             ldns_pkt_set_qr(p.get(), false);
             return one(std::move(p));
         },
         false, "no response", false},
        {"another question",
         [&](const ldns_pkt& q) {
             Packet p = answerTo(q, zone);
             ldns_rr_set_type(ldns_rr_list_rr(ldns_pkt_question(p.get()), 0), LDNS_RR_TYPE_A);
             return one(std::move(p));
         },
         false, "another question", false},
        {"REFUSED", [&](const ldns_pkt& q) { return one(answerTo(q, {}, LDNS_RCODE_REFUSED)); },
         false, "REFUSED", true},
        {"another zone's records",
         [&](const ldns_pkt& q) {
             return one(
                 answerTo(q, {"other.org. 60 IN SOA ns.other.org. a.other.org. 7 60 30 600 30"}));
         },
         false, "another zone", true},
        {"an unsigned answer to a signed question",
         [&](const ldns_pkt& q) { return one(answerTo(q, zone)); }, true,
         "without a valid signature", true},
        {"closed before the end",
         [&](const ldns_pkt& q) {
             return one(answerTo(q, {soa(7), kPtr}));
         },
         false, "closed the connection", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneTransferServer server(c.reply);
        std::optional<TsigKey> key;
        // Only the keyed case signs the request, and the server's unsigned answer then cannot
        // satisfy it.
        if (c.keyed) key = TsigKey{"read.", "hmac-sha256.", "c2VjcmV0c2VjcmV0c2VjcmV0"};
        TransferLimits limits;
        limits.readSeconds = 2;
        const Transferred out = transferZone(server.server, kZone, key, std::nullopt, limits);
        if (!c.error) {
            ASSERT_TRUE(out.reader) << out.error;
            EXPECT_EQ(TransferReader::Kind::full, out.reader->kind());
            EXPECT_EQ(4u, out.reader->records.size());  // the closing SOA is not kept
            continue;
        }
        EXPECT_FALSE(out.reader);
        EXPECT_NE(std::string::npos, out.error.find(c.error)) << out.error;
        EXPECT_EQ(c.refused, out.refused) << out.error;
    }
}

// serialNewer(a, b) is true when a is ahead of b by between 1 and 2^31-1, modulo 2^32. Thus 0 is
// one past 0xFFFFFFFF and counts as newer, while 0x80000000 against 0 is exactly half the space
// apart and does not. Equal serials are not newer.
TEST(SerialNewer, FollowsSerialArithmetic) {
    const struct {
        uint32_t a, b;
        bool newer;
    } cases[] = {
        {2, 1, true},           {1, 2, false},           {5, 5, false},
        {0, 0xFFFFFFFFu, true}, {0xFFFFFFFFu, 0, false}, {0x80000000u, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.newer, serialNewer(c.a, c.b)) << c.a << " " << c.b;
}

}  // namespace
}  // namespace kit::unicast
