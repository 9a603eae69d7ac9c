/*
 * Tests the unicast DNS helpers: which domains leave multicast, how a domain names its key file,
 * when a key file's owner and mode pass, how key text is parsed, which resolvers a resolv.conf
 * lists, and which datagram counts as the answer to a query. The Exchange tests run real UDP
 * exchanges against LoopbackServer, a socket bound to a free loopback port and driven by the Avahi
 * simple poll that Loop owns. Each exchange reports its Outcome through a callback, which sets the
 * flag that Loop::runUntil waits on. For each query, LoopbackServer counts it, sends its junk
 * datagrams, then sends either the packets from replies or two decoys followed by the real
 * NXDOMAIN answer.
 */
#include "bonjour/unicast_dns.h"

#include <arpa/inet.h>
#include <avahi-common/simple-watch.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

namespace kit::unicast {
namespace {

// Only the bare local domain stays on multicast, with or without its trailing dot and in any case;
// the empty domain stays too. A subdomain of local (x.local.) and a name that merely begins with
// local (local.org.) both go unicast.
TEST(UnicastDomain, OnlyLocalStaysOnMulticast) {
    const struct {
        const char* domain;
        bool unicast;
    } cases[] = {
        {"", false},          {"local", false},           {"local.", false},
        {"LOCAL.", false},    {"lab.example.org.", true}, {"lab.example.org", true},
        {"local.org.", true}, {"x.local.", true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.unicast, isUnicastDomain(c.domain)) << c.domain;
}

// The path is the folder, then the domain with exactly one trailing dot, then .key, so both
// spellings map to one file. An empty name, a lone dot, any slash or a leading dot is refused with
// the same reason, so no name leads outside the folder or to a hidden file.
TEST(KeyPath, DomainNamesOneFileInTheFolder) {
    std::string why;
    EXPECT_EQ("/k/lab.example.org.key", keyPath("/k", "lab.example.org.", &why));
    EXPECT_EQ("/k/lab.example.org.key", keyPath("/k", "lab.example.org", &why));
    for (const char* bad : {"", ".", "../../tmp/x", "a/b.org", ".hidden"}) {
        // why is cleared each round so that the find below sees only this case's message.
        why.clear();
        EXPECT_FALSE(keyPath("/k", bad, &why)) << bad;
        EXPECT_NE(std::string::npos, why.find("cannot name a key file")) << bad;
    }
}

// keyFileSafe gets a hand-made stat, so no real file is needed; the caller is user 1000. A file
// passes only if it is regular, owned by uid 0 or by the caller, and has no group or other
// permission bit set. For example, 0640 fails on the group read bit and 0602 on the other write
// bit.
TEST(KeyFile, OnlyItsOwnerMayReadIt) {
    const struct {
        mode_t mode;
        uid_t owner;
        const char* problem;  // nullptr: safe
    } cases[] = {
        {S_IFREG | 0600, 0, nullptr},
        {S_IFREG | 0400, 1000, nullptr},
        {S_IFREG | 0600, 1001, "owned by user 1001"},
        {S_IFREG | 0640, 0, "mode 0640"},
        {S_IFREG | 0604, 0, "mode 0604"},
        {S_IFREG | 0602, 1000, "mode 0602"},
        {S_IFDIR | 0700, 0, "not a regular file"},
    };
    for (const auto& c : cases) {
        struct stat status {};
        status.st_mode = c.mode;
        status.st_uid = c.owner;
        std::string why;
        // The mode is printed in octal so that a failure shows it as the table writes it.
        EXPECT_EQ(c.problem == nullptr, keyFileSafe(status, 1000, &why)) << std::oct << c.mode;
        if (c.problem) {
            EXPECT_NE(std::string::npos, why.find(c.problem)) << why;
        }
    }
}

// What tsig-keygen writes.
const char* kKeygen =
    "key \"lab.example.org\" {\n"
    "\talgorithm hmac-sha256;\n"
    "\tsecret \"QmJlzZNwVQG7YXTjX8BkmAJxReM0pLIruNNr\";\n"
    "};\n";

// The parsed name and algorithm gain a trailing dot, while the secret is kept as its base64 text,
// exactly as quoted.
TEST(TsigKey, ReadsWhatTsigKeygenWrites) {
    std::string why;
    const auto key = parseTsigKey(kKeygen, &why);
    ASSERT_TRUE(key) << why;
    EXPECT_EQ("lab.example.org.", key->name);
    EXPECT_EQ("hmac-sha256.", key->algorithm);
    EXPECT_EQ("QmJlzZNwVQG7YXTjX8BkmAJxReM0pLIruNNr", key->secret);

    // Hash, block and double-slash comments are skipped, clauses may come in either order, a bare
    // name is accepted, and the algorithm is matched without regard to case, so HMAC-MD5 becomes
    // its long wire name.
    const auto commented = parseTsigKey(
        "# made for the lab\n/* block */ key k. { // the key\n secret \"AAAA\"; algorithm "
        "HMAC-MD5; };",
        &why);
    ASSERT_TRUE(commented) << why;
    EXPECT_EQ("k.", commented->name);
    EXPECT_EQ("hmac-md5.sig-alg.reg.int.", commented->algorithm);
}

// Each bad text must fail with its own reason. A secret that is not base64 counts as no secret, an
// unknown algorithm as no algorithm, and a second key statement is refused rather than one of the
// two being picked.
TEST(TsigKey, RefusesWhatIsNotOneUsableKey) {
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"", "no key statement"},
        {"options { };", "no key statement"},
        {"key \"k\" { algorithm hmac-sha256; };", "no secret"},
        {"key \"k\" { algorithm hmac-sha256; secret \"not base64!\"; };", "no secret"},
        {"key \"k\" { algorithm rot13; secret \"AAAA\"; };", "no algorithm"},
        {"key \"k\" { algorithm hmac-sha256 secret \"AAAA\"; };", "without its"},
        {"key \"k\" { algorithm hmac-sha256; secret \"AAAA; };", "unterminated"},
        {"key \"k\" { algorithm hmac-sha256; secret \"AAAA\"; }", "not closed"},
        {"key \"k\" { algorithm hmac-sha256; secret \"AAAA\"; }; key \"j\" { };", "one key"},
        {"key \"k\" { algorithm hmac-sha256; secret \"AAAA\"; owner x; };", "unknown key clause"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(parseTsigKey(c.text, &why)) << c.text;
        EXPECT_NE(std::string::npos, why.find(c.problem)) << c.text << ": " << why;
        // Whichever clause failed, the reason must never echo the secret text, AAAA here.
        EXPECT_EQ(std::string::npos, why.find("AAAA")) << "the secret stays out of messages";
    }
}

// Gives each test a fresh directory from mkdtemp and removes it afterwards; write puts a file
// there with an exact mode and returns its path.
class KeyFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/kit-keys.XXXXXX";
        ASSERT_TRUE(mkdtemp(templ));
        dir_ = templ;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string write(const std::string& name, const std::string& text, mode_t mode) {
        std::string path = dir_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, before chmod
        // runs. chmod then sets the mode exactly, whatever umask the file was created under.
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        return path;
    }
    std::string dir_;
};

TEST_F(KeyFileTest, ReadsAPrivateFileAndRefusesOthers) {
    std::string why;
    EXPECT_TRUE(readTsigKey(write("good.key", kKeygen, 0600), &why)) << why;

    // The text is a valid key, yet a file that others may read is still refused.
    EXPECT_FALSE(readTsigKey(write("open.key", kKeygen, 0644), &why));
    EXPECT_NE(std::string::npos, why.find("read or changed by others")) << why;

    // A link is not followed: what was checked is what is read.
    ASSERT_EQ(0, symlink((dir_ + "/good.key").c_str(), (dir_ + "/link.key").c_str()));
    // The link points at the valid 0600 key, yet reading fails already at opening, not at the mode
    // check.
    EXPECT_FALSE(readTsigKey(dir_ + "/link.key", &why));
    EXPECT_NE(std::string::npos, why.find("cannot be opened")) << why;

    // One byte over kKeyFileMax is enough to be refused; the content is only blanks, so the size
    // check alone decides.
    EXPECT_FALSE(readTsigKey(write("big.key", std::string(kKeyFileMax + 1, ' '), 0600), &why));
    EXPECT_NE(std::string::npos, why.find("larger than")) << why;

    EXPECT_FALSE(readTsigKey(dir_ + "/missing.key", &why));
    // The expected phrase is the C library's wording for ENOENT.
    EXPECT_NE(std::string::npos, why.find("No such file")) << why;
}

// Only nameserver lines count, in file order, IPv4 and IPv6 alike, each with port 53; comment,
// search and options lines are skipped. A missing file, or one without a nameserver, yields an
// empty list and a reason.
TEST_F(KeyFileTest, ResolversComeFromResolvConf) {
    const auto path = write("resolv.conf",
                            "# comment\nsearch example.org\nnameserver 192.0.2.1\n"
                            "nameserver 2001:db8::53\noptions timeout:1\n",
                            0644);
    const auto servers = systemResolvers(path.c_str());
    ASSERT_EQ(2u, servers.size());
    EXPECT_EQ("192.0.2.1 port 53", servers[0].text());
    EXPECT_EQ("2001:db8::53 port 53", servers[1].text());
    std::string why;
    EXPECT_TRUE(systemResolvers((dir_ + "/none").c_str(), &why).empty());
    EXPECT_FALSE(why.empty());
    why.clear();
    EXPECT_TRUE(
        systemResolvers(write("empty.conf", "search example.org\n", 0644).c_str(), &why).empty());
    EXPECT_EQ("no name server", why);
}

ServerAddress at(const char* host, uint16_t port) {
    ServerAddress a;
    if (std::strchr(host, ':')) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(a.address);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        inet_pton(AF_INET6, host, &in6.sin6_addr);
        a.length = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(a.address);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        inet_pton(AF_INET, host, &in.sin_addr);
        a.length = sizeof in;
    }
    return a;
}

// A response to a question for `name`, `type` and `klass` with `id`.
Packet response(uint16_t id, const char* name, ldns_rr_type type,
                ldns_rr_class klass = LDNS_RR_CLASS_IN) {
    // The packet starts as a query with recursion desired and the one question; setting the ID and
    // the QR bit turns it into a bare response with no records.
    Packet p(ldns_pkt_query_new(ldns_dname_new_frm_str(name), type, klass, LDNS_RD));
    ldns_pkt_set_id(p.get(), id);
    ldns_pkt_set_qr(p.get(), true);
    return p;
}

// The one rule by which every exchange believes a datagram: what an
// off-path forger or a confused server can get wrong, each alone.
TEST(AnswerRule, OnlyTheServersAnswerToTheQuestionAsked) {
    // Every case reuses the request's own ID and the expected server and changes exactly one
    // thing, so a refusal can only come from that difference.
    const Packet request = makeQuery("x.example.org.", LDNS_RR_TYPE_SRV);
    const uint16_t id = ldns_pkt_id(request.get());
    const ServerAddress server = at("192.0.2.1", 53);
    const struct {
        const char* what;
        std::function<Packet()> reply;
        ServerAddress from;
        const char* problem;  // nullptr: believed
    } cases[] = {
        {"the answer", [&] { return response(id, "x.example.org.", LDNS_RR_TYPE_SRV); }, server,
         nullptr},
        {"its name in other case", [&] { return response(id, "X.Example.ORG.", LDNS_RR_TYPE_SRV); },
         server, nullptr},
        {"another ID",
         [&] {
             // The cast keeps the ID in 16 bits, so an ID of 65535 wraps to 0 and still differs.
             return response(static_cast<uint16_t>(id + 1), "x.example.org.", LDNS_RR_TYPE_SRV);
         },
         server, "another ID"},
        {"a query",
         [&] {
             Packet p = response(id, "x.example.org.", LDNS_RR_TYPE_SRV);
             // Clearing QR makes the reply a query again, and a query must not be taken as the
             // answer.
             ldns_pkt_set_qr(p.get(), false);
             return p;
         },
         server, "no response"},
        {"another opcode",
         [&] {
             Packet p = response(id, "x.example.org.", LDNS_RR_TYPE_SRV);
             // Same ID and question, but the UPDATE opcode rather than the request's.
             ldns_pkt_set_opcode(p.get(), LDNS_PACKET_UPDATE);
             return p;
         },
         server, "another opcode"},
        {"another name", [&] { return response(id, "y.example.org.", LDNS_RR_TYPE_SRV); }, server,
         "another question"},
        {"another type", [&] { return response(id, "x.example.org.", LDNS_RR_TYPE_TXT); }, server,
         "another question"},
        {"another class",
         [&] { return response(id, "x.example.org.", LDNS_RR_TYPE_SRV, LDNS_RR_CLASS_CH); }, server,
         "another question"},
        {"no question",
         [&] {
             // An empty packet with the right ID and QR set but no question section is reported as
             // another question.
             Packet p(ldns_pkt_new());
             ldns_pkt_set_id(p.get(), id);
             ldns_pkt_set_qr(p.get(), true);
             return p;
         },
         server, "another question"},
        {"a second question",
         [&] {
             // A second question entry makes the reply no longer match the single question asked,
             // even though it uses the same name.
             Packet p = response(id, "x.example.org.", LDNS_RR_TYPE_SRV);
             ldns_rr* extra = ldns_rr_new();
             ldns_rr_set_type(extra, LDNS_RR_TYPE_PTR);
             ldns_rr_set_owner(extra, ldns_dname_new_frm_str("x.example.org."));
             ldns_rr_set_question(extra, true);
             ldns_pkt_push_rr(p.get(), LDNS_SECTION_QUESTION, extra);
             return p;
         },
         server, "another question"},
        {"another port", [&] { return response(id, "x.example.org.", LDNS_RR_TYPE_SRV); },
         at("192.0.2.1", 5353), "another address or port"},
        {"another address", [&] { return response(id, "x.example.org.", LDNS_RR_TYPE_SRV); },
         at("192.0.2.2", 53), "another address or port"},
        {"the address mapped to IPv6",
         [&] { return response(id, "x.example.org.", LDNS_RR_TYPE_SRV); },
         at("::ffff:192.0.2.1", 53), "another address or port"},
    };
    for (const auto& c : cases) {
        const Packet reply = c.reply();
        ASSERT_TRUE(reply) << c.what;
        std::string why;
        // The source is compared with server as given, so an IPv4-mapped IPv6 source with the same
        // address and port is still refused.
        EXPECT_EQ(c.problem == nullptr, isAnswerTo(*reply, c.from.address, *request, server, &why))
            << c.what;
        if (c.problem) {
            EXPECT_NE(std::string::npos, why.find(c.problem)) << c.what << ": " << why;
        }
    }
}

// A server on loopback that answers each query with `replies`, in order,
// then the real answer when `answers` is set.
class LoopbackServer {
  public:
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads it back so that
    // server holds the real address. The watch calls readable whenever a datagram is waiting.
    explicit LoopbackServer(const AvahiPoll* poll) : poll_(poll) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address));
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        std::memcpy(&server.address, &address, sizeof address);
        server.length = sizeof address;
        watch_ = poll_->watch_new(poll_, fd_, AVAHI_WATCH_IN, readable, this);
    }
    ~LoopbackServer() {
        poll_->watch_free(watch_);
        close(fd_);
    }
    ServerAddress server;
    std::vector<std::string> junk;  // sent before any answer
    bool answers = true;
    // Counts each non-empty datagram received, whether or not it parses or gets an answer, so
    // tests can see how many tries an exchange made.
    int queries = 0;
    // When set, the answers to send instead of the real one.
    std::function<std::vector<Packet>(const ldns_pkt& query)> replies;

  private:
    // Handles one datagram per call; an empty or failed read is ignored and not counted. Junk goes
    // out first for every counted query. Then, if answers is set and the datagram parses, either
    // replies decides what to send, or three packets follow: one with ID+1, one with the right ID
    // about forged.example.org., and finally the real answer as NXDOMAIN.
    static void readable(AvahiWatch*, int fd, AvahiWatchEvent, void* self) {
        auto* s = static_cast<LoopbackServer*>(self);
        // 512 bytes is room enough for the test queries; a longer datagram would be cut to this
        // size by recvfrom.
        uint8_t buffer[512];
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) return;
        ++s->queries;
        const auto reply = [&](const void* data, size_t size) {
            sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&from), length);
        };
        for (const auto& j : s->junk) reply(j.data(), j.size());
        ldns_pkt* query = nullptr;
        // A datagram that does not parse still counted and still got its junk, but it gets no
        // answer.
        if (!s->answers || ldns_wire2pkt(&query, buffer, n) != LDNS_STATUS_OK) return;
        if (s->replies) {
            for (const Packet& p : s->replies(*query)) {
                uint8_t* wire = nullptr;
                size_t size = 0;
                ldns_pkt2wire(&wire, p.get(), &size);
                reply(wire, size);
                // After ldns_pkt2wire the caller owns the wire buffer and must free it after
                // sending.
                free(wire);
            }
            ldns_pkt_free(query);
            return;
        }
        // answer is a copy of the query, so it has the query's ID and question. other is cloned
        // before answer's QR bit is set, which is why it sets its own QR and gets ID+1.
        Packet answer(ldns_pkt_clone(query));
        ldns_pkt_free(query);
        Packet other(ldns_pkt_clone(answer.get()));
        ldns_pkt_set_qr(other.get(), true);
        // The ID is narrowed to 16 bits by the call, so 65535 + 1 becomes 0.
        ldns_pkt_set_id(other.get(), ldns_pkt_id(answer.get()) + 1);
        // The right ID for another question.
        Packet elsewhere =
            response(ldns_pkt_id(answer.get()), "forged.example.org.",
                     ldns_rr_get_type(ldns_rr_list_rr(ldns_pkt_question(answer.get()), 0)));
        ldns_pkt_set_qr(answer.get(), true);
        ldns_pkt_set_rcode(answer.get(), LDNS_RCODE_NXDOMAIN);
        // Both decoys are sent before the real answer, so the exchange must skip them to pass.
        for (ldns_pkt* p : {other.get(), elsewhere.get(), answer.get()}) {
            uint8_t* wire = nullptr;
            size_t size = 0;
            ldns_pkt2wire(&wire, p, &size);
            reply(wire, size);
            free(wire);
        }
    }
    const AvahiPoll* poll_;
    int fd_;
    AvahiWatch* watch_;
};

// Owns an Avahi simple poll whose API the servers and exchanges register with. The destructor
// frees the poll, so a Loop must outlive every watch and exchange made from it; that is why each
// test declares it first.
struct Loop {
    Loop() : poll(avahi_simple_poll_new()) {}
    ~Loop() { avahi_simple_poll_free(poll); }
    const AvahiPoll* api() const { return avahi_simple_poll_get(poll); }
    // Runs until `done` or 200 iterations.
    void runUntil(const bool& done) {
        // Each iteration waits at most 10000 ms for an event. done is read through a reference, so
        // a write from the callback is seen at the next check.
        for (int i = 0; i < 200 && !done; ++i) avahi_simple_poll_iterate(poll, 10000);
    }
    AvahiSimplePoll* poll;
};

// The three junk datagrams (empty, text and twelve 0xff bytes) and both decoys reach the exchange
// before the real answer. The exchange must skip them all and take the NXDOMAIN answer on its
// single try.
TEST(Exchange, TakesOnlyTheAnswerToItsQuestion) {
    Loop loop;
    LoopbackServer server(loop.api());
    server.junk = {"", "garbage that is no DNS message", std::string(12, '\xff')};
    Packet query = makeQuery("x.example.org.", LDNS_RR_TYPE_SRV);
    bool done = false;
    Exchange::Outcome got;
    Exchange exchange(loop.api(), {server.server}, *query, [&](Exchange::Outcome o) {
        got = std::move(o);
        done = true;
    });
    EXPECT_FALSE(done) << "never inside the constructor";
    loop.runUntil(done);
    ASSERT_TRUE(got.answer) << got.error;
    EXPECT_EQ(ldns_pkt_id(query.get()), ldns_pkt_id(got.answer.get()));
    // NXDOMAIN is what the server said, so an answer counts as the outcome whatever its rcode.
    EXPECT_EQ("NXDOMAIN", rcodeText(*got.answer));
    // One query shows that the junk did not make the exchange send again.
    EXPECT_EQ(1, server.queries);
}

// With answers off, each query brings back kStrayAnswersMax junk datagrams and no answer. The
// exchange sends once for each entry of kTryTimeouts and then fails.
TEST(Exchange, GivesUpOnAServerThatSendsOnlyJunk) {
    Loop loop;
    LoopbackServer server(loop.api());
    server.answers = false;
    server.junk.assign(kStrayAnswersMax, "junk");
    Packet query = makeQuery("x.example.org.", LDNS_RR_TYPE_SOA);
    bool done = false;
    Exchange::Outcome got;
    Exchange exchange(loop.api(), {server.server}, *query, [&](Exchange::Outcome o) {
        got = std::move(o);
        done = true;
    });
    loop.runUntil(done);
    ASSERT_TRUE(done);
    EXPECT_FALSE(got.answer);
    EXPECT_EQ(static_cast<int>(std::size(kTryTimeouts)), server.queries);
    EXPECT_NE(std::string::npos, got.error.find("only unusable answers")) << got.error;
}

// The answer to `query` with `rcode`, signed with `key` over `mac` when a
// key is given.
Packet answerTo(const ldns_pkt& query, ldns_pkt_rcode rcode, const TsigKey* key = nullptr,
                const ldns_rdf* mac = nullptr) {
    // The clone carries the request's TSIG record, which is freed and cleared so the answer starts
    // unsigned. With a key it is then signed with a fudge of 300 seconds, over mac as the prior
    // MAC, and 0 for timers-only.
    Packet answer(ldns_pkt_clone(&query));
    ldns_rr_free(ldns_pkt_tsig(answer.get()));
    ldns_pkt_set_tsig(answer.get(), nullptr);
    ldns_pkt_set_qr(answer.get(), true);
    ldns_pkt_set_rcode(answer.get(), rcode);
    if (key) {
        EXPECT_EQ(LDNS_STATUS_OK,
                  ldns_pkt_tsig_sign_next(answer.get(), key->name.c_str(), key->secret.c_str(), 300,
                                          key->algorithm.c_str(), mac, 0));
    }
    return answer;
}

// An answer to a signed request counts only when it is signed with the same
// key over the request's MAC, whatever its rcode; any other is ignored as
// if lost, and only the error of an exchange that gets nothing else quotes
// it.
TEST(Exchange, BelievesOnlyAnswersSignedWithTheKey) {
    // key and other share their name and algorithm and differ only in secret, so only the MAC can
    // tell them apart.
    const TsigKey key{"lab.example.org.", "hmac-sha256.", "QmJlzZNwVQG7YXTjX8BkmAJxReM0pLIruNNr"};
    TsigKey other = key;
    other.secret = "T3BnMGFtz5PdrdM8AC7cSVFyj1DsFEClePDy";
    Packet request = makeQuery("lab.example.org.", LDNS_RR_TYPE_SOA);
    ASSERT_EQ(LDNS_STATUS_OK,
              ldns_pkt_tsig_sign(request.get(), key.name.c_str(), key.secret.c_str(), 300,
                                 key.algorithm.c_str(), nullptr));
    Loop loop;
    LoopbackServer server(loop.api());
    server.replies = [&](const ldns_pkt& query) {
        // The request's MAC is rdata field 3 of its TSIG record, and a believable answer must be
        // signed over it.
        const ldns_rdf* mac = ldns_rr_rdf(ldns_pkt_tsig(&query), 3);
        std::vector<Packet> out;
        // Each query gets four replies in this order: unsigned REFUSED, signed with the other
        // secret, signed with the right key but not over the request's MAC, and the right one with
        // NXRRSET. Only the last may be believed.
        out.push_back(answerTo(query, LDNS_RCODE_REFUSED));
        out.push_back(answerTo(query, LDNS_RCODE_NOERROR, &other, mac));
        out.push_back(answerTo(query, LDNS_RCODE_NOERROR, &key, nullptr));  // not over the MAC
        out.push_back(answerTo(query, LDNS_RCODE_NXRRSET, &key, mac));
        return out;
    };
    // One signed exchange with the server, to its outcome.
    auto exchange = [&] {
        bool done = false;
        Exchange::Outcome got;
        Exchange running(
            loop.api(), {server.server}, *request,
            [&](Exchange::Outcome o) {
                got = std::move(o);
                done = true;
            },
            signedWith(key, *request));
        loop.runUntil(done);
        EXPECT_TRUE(done);
        return got;
    };
    Exchange::Outcome got = exchange();
    ASSERT_TRUE(got.answer) << got.error;
    EXPECT_EQ("NXRRSET", rcodeText(*got.answer));
    // The first three replies are ignored as if lost, so the fourth ends the exchange on its first
    // try.
    EXPECT_EQ(1, server.queries);

    // Only unsigned answers: three tries, then none, with what they said.
    server.replies = [&](const ldns_pkt& query) {
        std::vector<Packet> out;
        out.push_back(answerTo(query, LDNS_RCODE_NOTAUTH));
        return out;
    };
    got = exchange();
    EXPECT_FALSE(got.answer);
    // The count already holds the first exchange's single query, hence 1 plus one query per try.
    EXPECT_EQ(1 + static_cast<int>(std::size(kTryTimeouts)), server.queries);
    EXPECT_NE(std::string::npos, got.error.find("only unverified replies from 127.0.0.1 port "))
        << got.error;
    // The error names the server and quotes the rcode of the last unverified reply.
    EXPECT_NE(std::string::npos, got.error.find("the last: NOTAUTH)")) << got.error;
}

}  // namespace
}  // namespace kit::unicast
