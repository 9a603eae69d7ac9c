/*
 * Holds what talking to a unicast DNS server needs: deciding whether a domain is unicast, the
 * record TTL, finding, checking and parsing a BIND TSIG key file, the system's name servers, one
 * UDP question and its answer, and building and reading messages. An Exchange copies its request
 * to wire form and arms a zero timeout, so every try, the first included, starts from the poll.
 * Each try goes to the next server with its own wait. A datagram ends the exchange only once
 * isAnswerTo and the optional check (signedWith's, for TSIG) accept it. Keys go keyFolder,
 * keyPath, readTsigKey, which calls keyFileSafe and parseTsigKey.
 */
#include "bonjour/unicast_dns.h"

#include <arpa/inet.h>
#include <avahi-common/watch.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bonjour/avahi_connection.h"
#include "platform/file.h"
#include "platform/text.h"

#ifndef KIT_DNS_UPDATE_DIR
// The folder used when the build defines none; keyFolder lets the environment replace it.
#define KIT_DNS_UPDATE_DIR "/etc/kit/dns-update"
#endif

namespace kit::unicast {

using avahi::after;

namespace {

// Each byte goes through unsigned char, so bytes above 127 never reach tolower as negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// BIND's algorithm names and ldns's.
std::optional<std::string> ldnsAlgorithm(const std::string& bind) {
    // Both BIND spellings of MD5 map to ldns's one full name; every ldns name ends with a dot.
    static const std::pair<const char*, const char*> names[] = {
        {"hmac-md5", "hmac-md5.sig-alg.reg.int."},
        {"hmac-md5.sig-alg.reg.int", "hmac-md5.sig-alg.reg.int."},
        {"hmac-sha1", "hmac-sha1."},
        {"hmac-sha224", "hmac-sha224."},
        {"hmac-sha256", "hmac-sha256."},
        {"hmac-sha384", "hmac-sha384."},
        {"hmac-sha512", "hmac-sha512."},
    };
    // Matching ignores case and one trailing dot: "HMAC-SHA256." becomes "hmac-sha256" and finds
    // "hmac-sha256.".
    std::string name = lower(bind);
    if (!name.empty() && name.back() == '.') name.pop_back();
    for (const auto& [b, l] : names)
        if (name == b) return l;
    // Any other algorithm is unknown here, and parseTsigKey rejects the key for it.
    return std::nullopt;
}

// The tokens of BIND's configuration syntax: words, quoted strings, and the
// characters { } ; each alone. Comments (#, //, /* */) are dropped.
std::optional<std::vector<std::string>> tokens(std::string_view text) {
    // Example: key "k" { secret "x"; }; gives key, "k", {, secret, "x", ;, }, ; with the quotes
    // kept on "k" and "x".
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '#' || text.substr(i, 2) == "//") {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (text.substr(i, 2) == "/*") {
            // An unclosed block comment rejects the whole text rather than parsing only the part
            // before it.
            const size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) return std::nullopt;
            i = end + 2;
        } else if (c == '{' || c == '}' || c == ';') {
            out.emplace_back(1, c);
            ++i;
        } else if (c == '"') {
            // No escapes: the next quote always ends the string, whatever precedes it.
            const size_t end = text.find('"', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            out.emplace_back(text.substr(i, end - i + 1));  // keeps its quotes
            i = end + 1;
        } else {
            // A word stops at whitespace or one of {};"# but not at a slash, so a // inside a word
            // stays part of it; a comment starts only where a token would.
            const size_t start = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                   std::string_view("{};\"#").find(text[i]) == std::string_view::npos)
                ++i;
            out.emplace_back(text.substr(start, i - start));
        }
    }
    return out;
}

// Only a token that begins with a quote loses its first and last characters; tokens guarantees
// such a token also ends with one.
std::string unquoted(const std::string& token) {
    if (token.size() >= 2 && token.front() == '"') return token.substr(1, token.size() - 2);
    return token;
}

}  // namespace

// "local" in any case, with or without its dot, is the multicast domain, and an empty name is no
// domain; everything else counts as unicast.
bool isUnicastDomain(const std::string& domain) {
    const std::string name = lower(domain);
    return !name.empty() && name != "local" && name != "local.";
}

// "example.com" becomes "example.com." and an empty name becomes ".", the root.
std::string absoluteName(const std::string& domain) {
    if (!domain.empty() && domain.back() == '.') return domain;
    return domain + ".";
}

// secure_getenv gives nothing to a process that gained privileges at exec, so such a process
// always uses the default.
uint32_t recordTTL() {
    const char* text = ::secure_getenv("KIT_DNS_RECORD_TTL");
    if (!text || !*text) return kRecordTTL;
    char* end = nullptr;
    // The end check rejects trailing text: "30s" stops at 's' and gives the default, as does
    // anything outside kRecordTTLMin to kRecordTTL.
    const unsigned long ttl = std::strtoul(text, &end, 10);
    // Only shorter: a test knob, never a way to keep a dead host listed longer.
    if (*end || ttl < kRecordTTLMin || ttl > kRecordTTL) return kRecordTTL;
    return static_cast<uint32_t>(ttl);
}

// Refreshing at half the TTL rewrites a record while it is still valid: a TTL of 60 gives 30
// seconds.
double refreshInterval() { return recordTTL() / 2.0; }

// ---- keys ----------------------------------------------------------------------

std::string keyFolder() {
    // secure_getenv answers nothing to a process that gained privileges at
    // exec: such a process never reads keys from where its caller points.
    if (const char* folder = ::secure_getenv("KIT_DNS_UPDATE_DIR"); folder && *folder)
        return folder;
    return KIT_DNS_UPDATE_DIR;
}

// Only one trailing dot is dropped. Refusing an empty name, a leading dot and any slash or NUL
// means the result is always one file directly in `folder`, never ".." or a hidden file:
// "example.com." gives folder + "/example.com.key".
std::optional<std::string> keyPath(const std::string& folder, const std::string& domain,
                                   std::string* why) {
    std::string name = domain;
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        if (why) *why = "the domain \"" + printable(domain) + "\" cannot name a key file";
        return std::nullopt;
    }
    return folder + "/" + name + ".key";
}

// Three rules, checked in order with the first broken one reported: a regular file, owned by root
// or by `self`, and no permission bit at all for group or others.
bool keyFileSafe(const struct stat& status, uid_t self, std::string* why) {
    std::string problem;
    if (!S_ISREG(status.st_mode))
        problem = "is not a regular file";
    else if (status.st_uid != 0 && status.st_uid != self)
        problem = "is owned by user " + std::to_string(status.st_uid) + ", neither root nor user " +
                  std::to_string(self);
    else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Four octal digits plus the NUL fit the buffer: mode 0640 is printed as "0640".
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        problem = std::string("may be read or changed by others (mode ") + mode +
                  "; it must be 0600 or 0400)";
    }
    if (problem.empty()) return true;
    if (why) *why = problem;
    return false;
}

// Only the exact shape key NAME { CLAUSE VALUE ; ... } ; is accepted, one statement per text, with
// algorithm and secret as the only clauses.
std::optional<TsigKey> parseTsigKey(std::string_view text, std::string* why) {
    const auto fail = [&](const std::string& problem) -> std::optional<TsigKey> {
        if (why) *why = problem;
        return std::nullopt;
    };
    const auto list = tokens(text);
    if (!list) return fail("an unterminated quote or comment");
    const auto& t = *list;
    // With fewer than four tokens there cannot be a name and an opening brace, so the shape is
    // refused before any index is read.
    if (t.size() < 4 || t[0] != "key" || t[2] != "{")
        return fail("no key statement (key \"NAME\" { ... };)");
    TsigKey key;
    key.name = absoluteName(unquoted(t[1]));
    size_t i = 3;
    std::string algorithm;
    while (i < t.size() && t[i] != "}") {
        // Clauses are read in threes (word, value, semicolon); a clause given twice keeps its last
        // value.
        if (i + 2 >= t.size() || t[i + 2] != ";") return fail("a key clause without its \";\"");
        if (t[i] == "algorithm")
            algorithm = unquoted(t[i + 1]);
        else if (t[i] == "secret")
            key.secret = unquoted(t[i + 1]);
        else
            return fail("an unknown key clause \"" + printable(t[i]) + "\"");
        i += 3;
    }
    // If the closing brace never came, the loop ran to the end and i + 1 is past the list, so this
    // fails too.
    if (i + 1 >= t.size() || t[i + 1] != ";") return fail("the key statement is not closed");
    if (i + 2 != t.size()) return fail("more than one statement (one key per file)");
    const auto ldnsName = ldnsAlgorithm(algorithm);
    if (!ldnsName) return fail("no algorithm, or one ldns does not sign with");
    key.algorithm = *ldnsName;
    // The secret is decoded only to prove it is base64; Rdf frees the decoded copy, and the key
    // keeps the text.
    ldns_rdf* decoded = nullptr;
    const bool base64 =
        !key.secret.empty() && ldns_str2rdf_b64(&decoded, key.secret.c_str()) == LDNS_STATUS_OK;
    Rdf owned(decoded);
    if (!base64) return fail("no secret, or one that is not base64");
    // The name is parsed only to check it; Rdf frees the result when the function returns.
    Rdf name(ldns_dname_new_frm_str(key.name.c_str()));
    if (!name) return fail("a key name that is not a domain name");
    return key;
}

std::optional<TsigKey> readTsigKey(const std::string& path, std::string* why) {
    const auto fail = [&](const std::string& problem) -> std::optional<TsigKey> {
        if (why) *why = "the key file " + printable(path) + " " + problem;
        return std::nullopt;
    };
    // O_NOFOLLOW: the file checked is the file read, not a link's target.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return fail(std::string("cannot be opened (") + std::strerror(errno) + ")");
    // fstat on the opened descriptor checks exactly the file that is then read, with no gap in
    // which the path could change.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return fail(std::string("cannot be read (") + std::strerror(errno) + ")");
    std::string problem;
    if (!keyFileSafe(status, ::geteuid(), &problem)) return fail(problem);
    const auto text = readAll(fd.get(), kKeyFileMax);
    // readAll's EFBIG is reported as the size limit; any other errno is passed on as its own text.
    if (!text)
        return fail(errno == EFBIG ? "is larger than " + std::to_string(kKeyFileMax) + " bytes"
                                   : std::string("cannot be read (") + std::strerror(errno) + ")");
    auto key = parseTsigKey(*text, &problem);
    if (!key) return fail("is not a BIND key file: " + problem);
    return key;
}

// ---- servers -------------------------------------------------------------------

std::string ServerAddress::text() const {
    // A family other than IPv4 or IPv6 prints as "? port 0"; IPv6 addresses get no brackets, e.g.
    // "2001:db8::1 port 53".
    char host[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    return std::string(host) + " port " + std::to_string(port);
}

// The file is parsed by ldns; at most the first three usable name servers are kept, each with the
// resolver's port.
std::vector<ServerAddress> systemResolvers(const char* resolvConf, std::string* why) {
    std::vector<ServerAddress> servers;
    ldns_resolver* resolver = nullptr;
    const ldns_status status = ldns_resolver_new_frm_file(&resolver, resolvConf);
    if (status != LDNS_STATUS_OK) {
        if (why) *why = ldns_get_errorstr_by_id(status);
        return servers;
    }
    ldns_rdf** names = ldns_resolver_nameservers(resolver);
    for (size_t i = 0; i < ldns_resolver_nameserver_count(resolver) && servers.size() < 3; ++i)
        if (auto server = serverFromRdf(names[i], ldns_resolver_port(resolver)))
            servers.push_back(*server);
    // The servers were copied out of ldns's list above, so freeing the resolver and its names here
    // leaves them intact.
    ldns_resolver_deep_free(resolver);
    // `why` is set on failure only; a list with some servers left out still counts as success.
    if (servers.empty() && why) *why = "no name server";
    return servers;
}

// ldns allocates the sockaddr; it is copied, bounded by the storage's size, and freed, and the
// length ldns reported is kept.
std::optional<ServerAddress> serverFromRdf(const ldns_rdf* rdf, uint16_t port) {
    if (!rdf) return std::nullopt;
    ServerAddress server;
    size_t size = 0;
    struct sockaddr_storage* address = ldns_rdf2native_sockaddr_storage(rdf, port, &size);
    if (!address) return std::nullopt;
    std::memcpy(&server.address, address, std::min(size, sizeof server.address));
    server.length = static_cast<socklen_t>(size);
    LDNS_FREE(address);
    return server;
}

// ---- one exchange --------------------------------------------------------------

namespace {

// Family, port and address are compared; flow and scope fields are not, and any family but the two
// IP ones never matches.
bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port &&
               std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

// The question sections of two messages are the same: as many entries, each
// with the same name (in any case), type and class.
bool sameQuestions(const ldns_pkt& a, const ldns_pkt& b) {
    const ldns_rr_list* x = ldns_pkt_question(&a);
    const ldns_rr_list* y = ldns_pkt_question(&b);
    const size_t count = x ? ldns_rr_list_rr_count(x) : 0;
    if (count != (y ? ldns_rr_list_rr_count(y) : 0)) return false;
    // Entries are compared position by position, so the same questions in another order do not
    // match.
    for (size_t i = 0; i < count; ++i) {
        const ldns_rr* p = ldns_rr_list_rr(x, i);
        const ldns_rr* q = ldns_rr_list_rr(y, i);
        if (ldns_rr_get_type(p) != ldns_rr_get_type(q) ||
            ldns_rr_get_class(p) != ldns_rr_get_class(q) ||
            ldns_dname_compare(ldns_rr_owner(p), ldns_rr_owner(q)) != 0)
            return false;
    }
    return true;
}

}  // namespace

// getrandom is retried while a signal interrupts it; a short read also falls back below.
uint16_t randomId() {
    uint16_t id = 0;
    ssize_t got = -1;
    do got = ::getrandom(&id, sizeof id, 0);
    while (got < 0 && errno == EINTR);
    // Without the system call, ldns' own generator.
    return got == static_cast<ssize_t>(sizeof id) ? id : ldns_get_random();
}

// Checks run in order and the first that fails names the reason: sender, response flag, ID,
// opcode, then the question section.
bool isAnswerTo(const ldns_pkt& reply, const sockaddr_storage& from, const ldns_pkt& request,
                const ServerAddress& server, std::string* why) {
    const char* broken = nullptr;
    if (!sameAddress(from, server.address))
        broken = "it came from another address or port";
    else if (!ldns_pkt_qr(&reply))
        broken = "it is no response";
    else if (ldns_pkt_id(&reply) != ldns_pkt_id(&request))
        broken = "it carries another ID";
    else if (ldns_pkt_get_opcode(&reply) != ldns_pkt_get_opcode(&request))
        broken = "it carries another opcode";
    else if (!sameQuestions(reply, request))
        broken = "it answers another question";
    if (broken && why) *why = broken;
    return !broken;
}

Exchange::Exchange(const AvahiPoll* poll, std::vector<ServerAddress> servers,
                   const ldns_pkt& request, Done done, Check check)
    : poll_(poll),
      servers_(std::move(servers)),
      request_(ldns_pkt_clone(&request)),
      done_(std::move(done)),
      check_(std::move(check)) {
    // If cloning or conversion fails, wire_ stays empty, and the first try reports "the message
    // could not be built" through `done`.
    uint8_t* wire = nullptr;
    size_t size = 0;
    if (request_ && ldns_pkt2wire(&wire, &request, &size) == LDNS_STATUS_OK)
        wire_.assign(wire, wire + size);
    LDNS_FREE(wire);
    // Even a first try that fails at once reports later, never in here.
    const struct timeval now = after(0);
    timeout_ = poll_->timeout_new(poll_, &now, expired, this);
}

// Destruction stops any try in progress; a pending `done` is never called.
Exchange::~Exchange() {
    closeSocket();
    if (timeout_) poll_->timeout_free(timeout_);
}

// Both handles are reset after release, so calling this again, before each try, in finish and
// here, does nothing twice.
void Exchange::closeSocket() {
    if (watch_) poll_->watch_free(watch_);
    watch_ = nullptr;
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

void Exchange::sendTry() {
    // Each try has a new socket, so a late reply to an earlier try is never read.
    closeSocket();
    if (wire_.empty()) return finish({nullptr, {}, "the message could not be built"});
    if (servers_.empty()) return finish({nullptr, {}, "no server to ask"});
    if (try_ >= std::size(kTryTimeouts)) {
        std::string tried;
        // Servers rotate by try, so at most as many servers as tries were asked: with 2 servers
        // and 4 tries both are listed once.
        for (size_t i = 0; i < std::min(servers_.size(), std::size(kTryTimeouts)); ++i)
            tried += (i ? ", " : "") + servers_[i].text();
        const std::string tries = std::to_string(std::size(kTryTimeouts)) + " tries";
        // A reply that failed `check` is reported apart from silence; only the silent outcome
        // passes the fourth field.
        if (!unverified_.empty())
            return finish({nullptr,
                           {},
                           "only unverified replies from " + tried + " (" + tries +
                               ", the last: " + unverified_ + ")"});
        return finish({nullptr,
                       {},
                       "no answer from " + tried + " (" + tries +
                           (lastError_.empty() ? "" : ", last: " + lastError_) + ")",
                       true});
    }
    // Try n goes to server n mod the count and waits kTryTimeouts[n]; try_ is counted before the
    // send, so readable finds the server at try_ - 1.
    const ServerAddress& server = servers_[try_ % servers_.size()];
    const double wait = kTryTimeouts[try_];
    ++try_;
    // Unusable datagrams are counted per try, so each server gets the full kStrayAnswersMax
    // allowance.
    strays_ = 0;
    ldns_buffer* buffer = ldns_buffer_new(wire_.size());
    if (buffer) ldns_buffer_write(buffer, wire_.data(), wire_.size());
    // ldns sends from the buffer's start to its position.
    const int fd = buffer ? ldns_udp_bgsend2(buffer, &server.address, server.length, {0, 0}) : -1;
    if (buffer) ldns_buffer_free(buffer);
    const struct timeval deadline = after(wait);
    poll_->timeout_update(timeout_, &deadline);
    // The deadline is already armed, so a failed send just waits out its wait and expired moves on
    // to the next try.
    if (fd <= 0) {
        lastError_ =
            std::string("sending to ") + server.text() + " failed: " + std::strerror(errno);
        return;  // the timeout moves on to the next try
    }
    // Non-blocking, so a wakeup with nothing to read returns EAGAIN in readable instead of
    // stopping the poll.
    socket_ = fd;
    ::fcntl(socket_, F_SETFD, FD_CLOEXEC);
    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
    // The lambda only adapts Avahi's event type to readable's int parameter.
    watch_ = poll_->watch_new(
        poll_, socket_, AVAHI_WATCH_IN,
        [](AvahiWatch* w, int f, AvahiWatchEvent e, void* self) {
            readable(w, f, static_cast<int>(e), self);
        },
        this);
}

// Every try starts here: the constructor's zero timeout gives the first, and each try's deadline
// the next, until sendTry finishes.
void Exchange::expired(AvahiTimeout*, void* self) { static_cast<Exchange*>(self)->sendTry(); }

void Exchange::readable(AvahiWatch*, int fd, int, void* self) {
    auto* e = static_cast<Exchange*>(self);
    // try_ was counted when this try was sent, so try_ - 1 is the server asked.
    const ServerAddress& server = e->servers_[(e->try_ - 1) % e->servers_.size()];
    struct sockaddr_storage from {};
    socklen_t fromLength = sizeof from;
    size_t size = 0;
    errno = 0;
    uint8_t* wire = ldns_udp_read_wire(fd, &size, &from, &fromLength);
    // Nothing to read yet: the try keeps waiting.
    if (!wire && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A read error ends this try early instead of waiting out its deadline.
    if (!wire && errno != 0) {
        e->lastError_ = server.text() + ": " + std::strerror(errno);
        return e->sendTry();
    }
    // The raw bytes are kept because `check` verifies the TSIG over the wire form, not over the
    // parsed message.
    std::vector<uint8_t> bytes(wire, wire + size);
    LDNS_FREE(wire);
    ldns_pkt* parsed = nullptr;
    if (!bytes.empty() && ldns_wire2pkt(&parsed, bytes.data(), bytes.size()) == LDNS_STATUS_OK) {
        Packet answer(parsed);
        if (isAnswerTo(*answer, from, *e->request_, server)) {
            if (!e->check_ || e->check_(*answer, bytes))
                return e->finish({std::move(answer), std::move(bytes), {}});
            // Anyone may send it: the try waits on for the real answer,
            // however many come.
            e->unverified_ = rcodeText(*answer);
            return;
        }
    }
    // A server that sends only junk is given up at once, not waited for.
    if (++e->strays_ >= kStrayAnswersMax) {
        e->lastError_ = server.text() + ": only unusable answers";
        e->sendTry();
    }
}

// Clearing the timeout stops any further try, and with done_ emptied, a second finish calls
// nothing.
void Exchange::finish(Outcome outcome) {
    closeSocket();
    poll_->timeout_update(timeout_, nullptr);
    // The owner may destroy this exchange in `done`: nothing touches it after.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(outcome));
}

// ---- messages ------------------------------------------------------------------

Exchange::Check signedWith(const TsigKey& key, const ldns_pkt& request) {
    // The MAC is the fourth rdata field of the request's TSIG; without a signed request `mac`
    // stays null and every reply fails the check.
    const ldns_rr* tsig = ldns_pkt_tsig(&request);
    // The answer's MAC covers the request's: a reply to another request,
    // or one replayed, fails.
    std::shared_ptr<ldns_rdf> mac(
        tsig && ldns_rr_rd_count(tsig) > 3 ? ldns_rdf_clone(ldns_rr_rdf(tsig, 3)) : nullptr,
        LdnsFree());
    // The key is copied into the closure and the MAC shared, so each copy of the Check uses one
    // clone, freed with the last copy.
    return [key, mac](ldns_pkt& answer, const std::vector<uint8_t>& wire) {
        return mac && ldns_pkt_tsig(&answer) &&
               ldns_pkt_tsig_verify(&answer, wire.data(), wire.size(), key.name.c_str(),
                                    key.secret.c_str(), mac.get());
    };
}

// The name is made absolute so no search suffix is applied; recursion is asked for, and a name
// that does not parse gives a null Packet.
Packet makeQuery(const std::string& name, ldns_rr_type type) {
    ldns_rdf* owner = ldns_dname_new_frm_str(absoluteName(name).c_str());
    if (!owner) return nullptr;
    Packet query(ldns_pkt_query_new(owner, type, LDNS_RR_CLASS_IN, LDNS_RD));
    if (query) ldns_pkt_set_id(query.get(), randomId());
    return query;
}

// Records keep their order within the section; the pointers belong to `answer` and last only as
// long as it does. Any other section gives an empty list.
std::vector<const ldns_rr*> recordsOf(const ldns_pkt& answer, ldns_rr_type type,
                                      ldns_pkt_section section) {
    std::vector<const ldns_rr*> found;
    ldns_rr_list* list = nullptr;
    switch (section) {
        case LDNS_SECTION_ANSWER:
            list = ldns_pkt_answer(&answer);
            break;
        case LDNS_SECTION_AUTHORITY:
            list = ldns_pkt_authority(&answer);
            break;
        case LDNS_SECTION_ADDITIONAL:
            list = ldns_pkt_additional(&answer);
            break;
        default:
            return found;
    }
    for (size_t i = 0; list && i < ldns_rr_list_rr_count(list); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(list, i);
        if (ldns_rr_get_type(rr) == type) found.push_back(rr);
    }
    return found;
}

// The error is the sixth rdata field of the TSIG; without a TSIG, or with a malformed one, the
// answer is taken as having none.
uint16_t tsigError(const ldns_pkt& answer) {
    const ldns_rr* tsig = ldns_pkt_tsig(&answer);
    if (!tsig || ldns_rr_rd_count(tsig) < 6) return 0;
    const ldns_rdf* error = ldns_rr_rdf(tsig, 5);
    return error && ldns_rdf_size(error) == 2 ? ldns_rdf2native_int16(error) : 0;
}

// The rcode's name from ldns's table, or "rcode N" for a code missing from it, followed by the
// TSIG error if there is one: 16, 17 and 18 are spelled out, any other number is given as it is.
std::string rcodeText(const ldns_pkt& answer) {
    const ldns_pkt_rcode rcode = ldns_pkt_get_rcode(&answer);
    const ldns_lookup_table* entry = ldns_lookup_by_id(ldns_rcodes, rcode);
    std::string text = entry ? entry->name : "rcode " + std::to_string(rcode);
    switch (const uint16_t error = tsigError(answer)) {
        case 0:
            break;
        case 16:
            text += " (TSIG BADSIG: the server's key has another secret)";
            break;
        case 17:
            text += " (TSIG BADKEY: the server knows no such key)";
            break;
        case 18:
            text += " (TSIG BADTIME: the clocks differ by more than the fudge)";
            break;
        default:
            text += " (TSIG error " + std::to_string(error) + ")";
            break;
    }
    return text;
}

}  // namespace kit::unicast
