// Unicast DNS for DNS-SD beyond "local.": which domains it serves, the TSIG
// key of a domain, the system's resolvers, and one DNS exchange over UDP on
// an AvahiPoll. Messages, TSIG and transport are ldns's.
#pragma once

// First: without it ldns defines true and false as macros, for C.
#include <stdbool.h>  // NOLINT(modernize-deprecated-headers)
// Then ldns.
#include <ldns/ldns.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AvahiPoll;
struct AvahiWatch;
struct AvahiTimeout;

namespace kit::unicast {

// The TTL of every record a publisher registers: short, so that caches
// forget a host that died without saying goodbye within two minutes.
inline constexpr uint32_t kRecordTTL = 120;
// Records are registered again at half their TTL: one lost refresh is
// survived.
inline constexpr double kRefreshInterval = kRecordTTL / 2.0;
// The shortest TTL a test may ask for by KIT_DNS_RECORD_TTL.
inline constexpr uint32_t kRecordTTLMin = 4;
// The TTL of the registered records: kRecordTTL, or a shorter one from
// KIT_DNS_RECORD_TTL (kRecordTTLMin or more), for tests that wait for a
// dead publisher to drop out. Read as the key folder is (secure_getenv).
uint32_t recordTTL();
// The records are registered again at half recordTTL().
double refreshInterval();
// Each try of an exchange waits this long for its answer, longer each time;
// after the last, the server counts as unreachable.
inline constexpr double kTryTimeouts[] = {1.0, 2.0, 3.0};
// A key file is a few lines; anything longer is not one.
inline constexpr size_t kKeyFileMax = 4096;
// Datagrams from elsewhere, or answers to other questions, ignored per try.
inline constexpr int kStrayAnswersMax = 16;

// A domain other than "local." (or empty, the default) is served by
// unicast DNS.
bool isUnicastDomain(const std::string& domain);

// `domain` with its final dot, for ldns.
std::string absoluteName(const std::string& domain);

// Owners of ldns's objects.
struct LdnsFree {
    void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
    void operator()(ldns_rr* p) const { ldns_rr_free(p); }
    void operator()(ldns_rdf* p) const { ldns_rdf_deep_free(p); }
    void operator()(ldns_rr_list* p) const { ldns_rr_list_deep_free(p); }
    void operator()(ldns_buffer* p) const { ldns_buffer_free(p); }
};
using Packet = std::unique_ptr<ldns_pkt, LdnsFree>;
using Rdf = std::unique_ptr<ldns_rdf, LdnsFree>;

// ---- keys --------------------------------------------------------------------

struct TsigKey {
    std::string name;       // with its final dot
    std::string algorithm;  // ldns's name, such as "hmac-sha256."
    std::string secret;     // base64, as the file holds it
};

// The folder of the key files: the build's default, or KIT_DNS_UPDATE_DIR
// when the process is not running with privileges it was given by
// set-user-id, set-group-id or file capabilities.
std::string keyFolder();

// The key file of `domain` in `folder`: "FOLDER/DOMAIN.key", DOMAIN
// without its final dot. Nothing (with `why`) for a domain that cannot name
// a file there.
std::optional<std::string> keyPath(const std::string& folder, const std::string& domain,
                                   std::string* why);

// Whether a key file with this status may be used by a process of user
// `self`: a regular file owned by root or by `self`, readable by nobody else.
bool keyFileSafe(const struct stat& status, uid_t self, std::string* why);

// The one key of a BIND key file ("tsig-keygen" output). The message never
// quotes the file, which holds a secret.
std::optional<TsigKey> parseTsigKey(std::string_view text, std::string* why);

// Opens, checks and parses the key file at `path`.
std::optional<TsigKey> readTsigKey(const std::string& path, std::string* why);

// ---- servers -----------------------------------------------------------------

struct ServerAddress {
    struct sockaddr_storage address {};
    socklen_t length = 0;

    std::string text() const;  // "192.0.2.1 port 53"
};

// The name servers of `resolvConf` (the system resolver's configuration),
// at most three as the C library takes; none, with `why`, when it names
// none or cannot be read.
std::vector<ServerAddress> systemResolvers(const char* resolvConf = "/etc/resolv.conf",
                                           std::string* why = nullptr);

// The address `rdf` (an A or AAAA field) with `port`.
std::optional<ServerAddress> serverFromRdf(const ldns_rdf* rdf, uint16_t port);

// ---- one exchange ------------------------------------------------------------

// A message ID from the kernel's random generator: an off-path forger must
// guess it along with the source port.
uint16_t randomId();

// Whether `reply`, read from `from`, is the answer to `request` sent to
// `server`: a response (QR) from the server's address and port with the
// request's ID, opcode and question section (names in any case). Anything
// else is a stray or a forgery, and `why` says which rule it broke. Every
// exchange of the kit believes a datagram only after this.
bool isAnswerTo(const ldns_pkt& reply, const sockaddr_storage& from, const ldns_pkt& request,
                const ServerAddress& server, std::string* why = nullptr);

// A message and its answer over UDP. The request goes to each server in
// turn, one try per timeout of kTryTimeouts, each from a fresh socket (a
// fresh source port); the same message (a signed one cannot change its ID)
// each time. Only the answer (isAnswerTo) that passes the exchange's check,
// where it has one, ends a try: strays are dropped, kStrayAnswersMax of them
// at most, and answers that fail the check are waited past.
class Exchange {
  public:
    struct Outcome {
        Packet answer;              // absent when no answer came
        std::vector<uint8_t> wire;  // the answer's bytes (TSIG checks them)
        std::string error;          // why there is no answer
        bool silent = false;        // nothing came back at all
    };
    using Done = std::function<void(Outcome)>;
    // Whether an answer is believed (its bytes beside it); one that is not
    // is ignored as if lost, and only the error of a failed exchange
    // quotes it.
    using Check = std::function<bool(ldns_pkt& answer, const std::vector<uint8_t>& wire)>;

    // Sends at once; `done` runs once, later, on the loop (never inside
    // this call). The exchange may be destroyed in `done`, or any time.
    Exchange(const AvahiPoll* poll, std::vector<ServerAddress> servers, const ldns_pkt& request,
             Done done, Check check = nullptr);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

  private:
    static void readable(AvahiWatch* watch, int fd, int event, void* self);
    static void expired(AvahiTimeout* timeout, void* self);
    void sendTry();
    void closeSocket();
    void finish(Outcome outcome);

    const AvahiPoll* poll_;
    std::vector<ServerAddress> servers_;
    Packet request_;
    std::vector<uint8_t> wire_;
    Done done_;
    Check check_;
    std::string unverified_;  // what the last answer that failed the check said
    size_t try_ = 0;
    int socket_ = -1;
    int strays_ = 0;
    std::string lastError_;
    AvahiWatch* watch_ = nullptr;
    AvahiTimeout* timeout_ = nullptr;
};

// The check of an answer to `request`, signed with `key`: it counts only
// with a valid TSIG of the same key over the request's MAC (RFC 8945),
// whatever its rcode. An unsigned BADSIG or BADKEY answer cannot pass.
Exchange::Check signedWith(const TsigKey& key, const ldns_pkt& request);

// A query for `name` and `type` to the system's resolvers; recursion
// desired.
Packet makeQuery(const std::string& name, ldns_rr_type type);

// The answer's records of `type` in `section`.
std::vector<const ldns_rr*> recordsOf(const ldns_pkt& answer, ldns_rr_type type,
                                      ldns_pkt_section section = LDNS_SECTION_ANSWER);

// The answer's rcode in words ("REFUSED"), and for a TSIG failure the TSIG
// error too ("NOTAUTH (TSIG BADSIG)").
std::string rcodeText(const ldns_pkt& answer);

// The TSIG error of an answer (0 when none): BADSIG 16, BADKEY 17, BADTIME 18.
uint16_t tsigError(const ldns_pkt& answer);

}  // namespace kit::unicast
