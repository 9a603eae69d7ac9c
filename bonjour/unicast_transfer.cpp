/*
 * Fetches a zone over TCP with AXFR or IXFR and turns the answer into a new ZoneCopy. transferZone
 * builds the query and signs it when a key is given, connects, then reads length-prefixed messages
 * until TransferReader reports the answer whole. Before feeding each message's answer section to
 * the reader, it checks the message's ID, question, signature chain and rcode. TransferReader
 * steps through the record sequence as a state machine, sorts the answer into a full zone, a chain
 * of incremental steps or up to date, and keeps the records or steps. applyTransfer then builds a
 * fresh copy from a full answer, or replays the steps on a copy of the held zone.
 */
#include "bonjour/unicast_transfer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "platform/log.h"
#include "platform/text.h"

#ifndef KIT_DNS_TRANSFER_DIR
// Build-time default for transferKeyFolder, used when the environment variable of the same name is
// unset, empty or hidden by secure_getenv.
#define KIT_DNS_TRANSFER_DIR "/etc/kit/dns-transfer"
#endif

namespace kit::unicast {

namespace {

// Case-folded key of a record's owner, the form that the changed set and ZoneCopy's maps use.
std::string ownerKey(const ldns_rdf* owner) { return dnsNameKey(dnsNameLabels(owner)); }

}  // namespace

bool isZoneSOA(const ldns_rr& rr, const DnsName& zone) {
    // Seven rdata fields are required because the serial (index 2) and the minimum (index 6) are
    // read by index. The owner is compared through dnsNameKey, so ASCII case is ignored.
    return ldns_rr_get_type(&rr) == LDNS_RR_TYPE_SOA && ldns_rr_rd_count(&rr) >= 7 &&
           dnsNameKey(dnsNameLabels(ldns_rr_owner(&rr))) == dnsNameKey(zone);
}

uint32_t soaSerial(const ldns_rr& soa) { return ldns_rdf2native_int32(ldns_rr_rdf(&soa, 2)); }

bool serialNewer(uint32_t a, uint32_t b) {
    // Serial arithmetic modulo 2^32: a is newer when a - b wraps to less than 2^31. Example: a=1,
    // b=0xFFFFFFFF gives 2, so a is newer; a=3, b=5 gives 0xFFFFFFFE, so it is not. Equal serials
    // are never newer.
    return a != b && static_cast<uint32_t>(a - b) < 0x80000000u;
}

// ---- reading a transfer's answer -----------------------------------------------------

TransferReader::TransferReader(const DnsName& zone, std::optional<uint32_t> have, size_t maxRecords)
    : zone_(zone), have_(have), maxRecords_(maxRecords) {}

bool TransferReader::feed(const ldns_pkt& message, std::string* why) {
    const ldns_rr_list* answer = ldns_pkt_answer(&message);
    const size_t count = answer ? ldns_rr_list_rr_count(answer) : 0;
    for (size_t i = 0; i < count; ++i) {
        // The answer's records stay owned by the message, so each one is cloned before the reader
        // keeps it.
        Rr rr(ldns_rr_clone(ldns_rr_list_rr(answer, i)));
        if (!rr) {
            if (why) *why = "out of memory";
            return false;
        }
        if (!take(std::move(rr), why)) return false;
    }
    // A lone SOA no newer than the copy's: nothing changed.
    if (phase_ == Phase::second && have_ && !serialNewer(serial_, *have_)) {
        // Phase second after a whole message means only the opening SOA has arrived, and takeFirst
        // has already rejected serials older than have_. Clearing records leaves applyTransfer
        // nothing to use.
        kind_ = Kind::upToDate;
        records.clear();
    }
    return true;
}

bool TransferReader::take(Rr rr, std::string* why) {
    const auto fail = [&](const std::string& problem) {
        if (why) *why = problem;
        return false;
    };
    // Once kind_ leaves more, the closing SOA has been seen or feed has declared the copy up to
    // date, so any further record breaks the answer.
    if (done()) return fail("records after the closing SOA record");
    // seen_ counts every record fed, SOAs included, across all messages. With a limit of 250000,
    // the 250001st record fails.
    if (++seen_ > maxRecords_) return fail("more than " + std::to_string(maxRecords_) + " records");
    const DnsName owner = dnsNameLabels(ldns_rr_owner(rr.get()));
    // Class, zone and SOA ownership are checked here, once for every phase, so the take handlers
    // deal only with order.
    if (ldns_rr_get_class(rr.get()) != LDNS_RR_CLASS_IN) return fail("a record of another class");
    if (!dnsNameWithin(owner, zone_))
        return fail("a record of another zone (" + dnsNameText(owner) + ")");
    const bool soa = ldns_rr_get_type(rr.get()) == LDNS_RR_TYPE_SOA;
    if (soa && !isZoneSOA(*rr, zone_)) return fail("an SOA record that is not the zone's");
    // Non-SOA records get serial 0, which no handler reads because each one tests soa first.
    const uint32_t serial = soa ? soaSerial(*rr) : 0;
    // Used only when phase_ matches no case, since every handler sets problem before it returns
    // false.
    std::string problem = "an unknown phase";
    bool taken = false;
    switch (phase_) {
        case Phase::first:
            taken = takeFirst(rr, soa, serial, problem);
            break;
        case Phase::second:
            taken = takeSecond(rr, soa, serial, problem);
            break;
        case Phase::axfr:
            taken = takeZoneRecord(rr, soa, serial, problem);
            break;
        case Phase::removing:
            taken = takeRemoved(rr, soa, serial, problem);
            break;
        case Phase::adding:
            taken = takeAdded(rr, soa, serial, problem);
            break;
    }
    return taken || fail(problem);
}

bool TransferReader::takeFirst(Rr& rr, bool soa, uint32_t serial, std::string& problem) {
    if (!soa) {
        problem = "an answer that does not begin with the zone's SOA record";
        return false;
    }
    // An equal serial is allowed and is later treated as up to date or as a full answer; only a
    // serial older than the copy's is rejected.
    if (have_ && serialNewer(*have_, serial)) {
        problem = "serial " + std::to_string(serial) + ", older than the copy's " +
                  std::to_string(*have_);
        return false;
    }
    // serial_ is the announced serial that every later SOA is compared with. The opening SOA goes
    // into records in case the answer turns out to be a full zone.
    serial_ = serial;
    phase_ = Phase::second;
    records.push_back(std::move(rr));
    return true;
}

// The second record tells an incremental answer (the copy's SOA), a zone of
// its SOA alone (the SOA again) and a whole zone (anything else) apart.
bool TransferReader::takeSecond(Rr& rr, bool soa, uint32_t serial, std::string& problem) {
    // IXFR form: the second SOA carries the copy's serial while the announced one is newer. With
    // have 10 and announced 12, the sequence SOA 12, SOA 10 opens a step from 10. records is
    // cleared because an incremental answer keeps only steps, and this old SOA is not stored.
    if (soa && have_ && serial == *have_ && serialNewer(serial_, serial)) {
        records.clear();
        steps.emplace_back();
        steps.back().from = serial;
        phase_ = Phase::removing;
        return true;
    }
    // An SOA followed by an SOA of the same serial means the zone holds only its SOA, already in
    // records. This branch also catches have equal to the announced serial when both SOAs arrive
    // in one message.
    if (soa && serial == serial_) {
        kind_ = Kind::full;
        return true;
    }
    if (soa) {
        problem = "an SOA record of serial " + std::to_string(serial) + " second";
        return false;
    }
    // Any other record means a whole-zone answer, which a server may send even to an IXFR
    // question.
    phase_ = Phase::axfr;
    records.push_back(std::move(rr));
    return true;
}

bool TransferReader::takeZoneRecord(Rr& rr, bool soa, uint32_t serial, std::string& problem) {
    // The closing SOA of a full answer must repeat the announced serial. It is not stored, because
    // the opening SOA is already in records.
    if (soa && serial == serial_) {
        kind_ = Kind::full;
        return true;
    }
    if (soa) {
        problem = "a second SOA record of another serial";
        return false;
    }
    records.push_back(std::move(rr));
    return true;
}

bool TransferReader::takeRemoved(Rr& rr, bool soa, uint32_t serial, std::string& problem) {
    if (!soa) {
        // Records between a step's opening SOA and its next SOA are deletions.
        steps.back().removed.push_back(std::move(rr));
        return true;
    }
    // The SOA that ends the deletions gives the step's target serial, which must be newer than its
    // start and not past serial_. From 10 with 12 announced, 11 and 12 pass, while 10 and 13 fail.
    if (!serialNewer(serial, steps.back().from)) {
        problem = "a difference that goes back from serial " + std::to_string(steps.back().from) +
                  " to " + std::to_string(serial);
        return false;
    }
    if (serialNewer(serial, serial_)) {
        problem = "a difference beyond the announced serial";
        return false;
    }
    steps.back().to = serial;
    steps.back().added.push_back(std::move(rr));  // the SOA first: the copy takes it
    phase_ = Phase::adding;
    return true;
}

bool TransferReader::takeAdded(Rr& rr, bool soa, uint32_t serial, std::string& problem) {
    if (!soa) {
        steps.back().added.push_back(std::move(rr));
        return true;
    }
    // This is the closing SOA only when the last step has already reached the announced serial.
    // After steps 10→11 and 11→12, the SOA 12 that follows the additions ends the answer as
    // incremental.
    if (serial == serial_ && steps.back().to == serial_) {
        kind_ = Kind::incremental;
        return true;
    }
    // Otherwise an SOA among the additions opens the next step's deletions and must repeat the
    // serial just reached, so steps chain as 10→11, then 11→12.
    if (serial != steps.back().to) {
        problem = "differences that do not follow one another (serial " + std::to_string(serial) +
                  " after " + std::to_string(steps.back().to) + ")";
        return false;
    }
    steps.emplace_back();
    steps.back().from = serial;
    phase_ = Phase::removing;
    return true;
}

namespace {

// ZoneCopy::add rejects duplicates and foreign records, and the opening SOA kept in records sets
// the new copy's serial.
std::optional<ZoneCopy> wholeCopy(const DnsName& apex, const TransferReader& reader,
                                  std::string* why) {
    ZoneCopy copy(apex);
    for (const auto& rr : reader.records)
        if (!copy.add(*rr, why)) return std::nullopt;
    if (!copy.hasSOA()) {
        if (why) *why = "no SOA record";
        return std::nullopt;
    }
    return copy;
}

bool applyStep(ZoneCopy& copy, const TransferReader::Step& step, std::set<std::string>& changed,
               std::string* why) {
    for (const auto& rr : step.removed) {
        // ZoneCopy keeps no SOA among its records, so removing the old one would fail; the added
        // SOA replaces the serial instead.
        if (ldns_rr_get_type(rr.get()) == LDNS_RR_TYPE_SOA) continue;
        if (!copy.remove(*rr, why)) return false;
        // An owner enters changed only after its change succeeds. On a later failure, the names
        // inserted before it remain in changed.
        changed.insert(ownerKey(ldns_rr_owner(rr.get())));
    }
    for (const auto& rr : step.added) {
        if (!copy.add(*rr, why)) return false;
        if (ldns_rr_get_type(rr.get()) != LDNS_RR_TYPE_SOA)
            changed.insert(ownerKey(ldns_rr_owner(rr.get())));
    }
    return true;
}

}  // namespace

std::optional<ZoneCopy> applyTransfer(const ZoneCopy& held, TransferReader& reader,
                                      std::set<std::string>& changed, bool& everything,
                                      std::string* why) {
    // everything is set before any return, so the caller sees it even when the full answer fails
    // to build.
    everything = reader.kind() == TransferReader::Kind::full;
    if (everything) return wholeCopy(held.apex(), reader, why);
    // Readers still at more and readers at upToDate both end here, with nothing to apply.
    if (reader.kind() != TransferReader::Kind::incremental) {
        if (why) *why = "no whole answer";
        return std::nullopt;
    }
    // The first step must start at the held serial, or the differences belong to another copy.
    // steps.empty() is tested before front(), and the message shows 0 in that case.
    if (!held.hasSOA() || reader.steps.empty() || reader.steps.front().from != held.serial()) {
        if (why)
            *why = "differences from serial " +
                   std::to_string(reader.steps.empty() ? 0 : reader.steps.front().from) +
                   ", not the copy's " + std::to_string(held.serial());
        return std::nullopt;
    }
    // Steps are replayed on a copy, so held stays unchanged if any step fails.
    ZoneCopy copy = held;
    for (const auto& step : reader.steps)
        if (!applyStep(copy, step, changed, why)) return std::nullopt;
    return copy;
}

std::string transferKeyFolder() {
    // As the update keys: a process that gained privileges at exec never
    // reads keys from where its caller points.
    if (const char* folder = ::secure_getenv("KIT_DNS_TRANSFER_DIR"); folder && *folder)
        return folder;
    return KIT_DNS_TRANSFER_DIR;
}

// ---- one transfer over TCP ---------------------------------------------------------

namespace {

using Deadline = std::chrono::steady_clock::time_point;

Deadline deadlineIn(double seconds) {
    // Fractional seconds are kept to the microsecond: 0.5 becomes 500000 microseconds.
    return std::chrono::steady_clock::now() +
           std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

// Waits for `events` on `fd` until `deadline`; false with `why` otherwise.
bool waitFor(int fd, short events, Deadline deadline, std::string* why) {
    while (true) {
        // The remaining time is recomputed on each pass, so EINTR retries and empty polls never
        // extend the wait. Under one millisecond, it truncates to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            *why = "no answer in time";
            return false;
        }
        struct pollfd p {
            fd, events, 0
        };
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // Any returned event counts as ready, errors and hangups included; the send, recv or
        // SO_ERROR check that follows reports the real failure.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) {
            *why = std::string("poll: ") + std::strerror(errno);
            return false;
        }
    }
}

bool sendAll(int fd, const uint8_t* data, size_t size, Deadline deadline, std::string* why) {
    while (size > 0) {
        if (!waitFor(fd, POLLOUT, deadline, why)) return false;
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        // Partial writes advance data and loop.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        // On a nonblocking socket, EAGAIN can follow a readiness report, so the loop polls again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            *why = std::string("cannot send: ") + std::strerror(errno);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, uint8_t* data, size_t size, Deadline deadline, std::string* why) {
    while (size > 0) {
        if (!waitFor(fd, POLLIN, deadline, why)) return false;
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            *why = n == 0 ? "the server closed the connection"
                          : std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The question of a transfer: the zone, AXFR or IXFR with the copy's SOA
// serial in the authority section (RFC 1995, 3).
Packet transferQuery(const DnsName& zone, std::optional<uint32_t> have) {
    // The zone name is parsed from its text. The query gets a clone because the packet owns its
    // question name, while owner is freed on return.
    Rdf owner(ldns_dname_new_frm_str(dnsNameText(zone).c_str()));
    if (!owner) return nullptr;
    Packet query(ldns_pkt_query_new(ldns_rdf_clone(owner.get()),
                                    have ? LDNS_RR_TYPE_IXFR : LDNS_RR_TYPE_AXFR, LDNS_RR_CLASS_IN,
                                    0));
    if (!query) return nullptr;
    // This ID is the one each reply must echo, as answersQuery checks.
    ldns_pkt_set_id(query.get(), randomId());
    if (have) {
        ldns_rr* soa = nullptr;
        const std::string text =
            dnsNameText(zone) + " 0 IN SOA . . " + std::to_string(*have) + " 0 0 0 0";
        if (ldns_rr_new_frm_str(&soa, text.c_str(), 0, nullptr, nullptr) != LDNS_STATUS_OK)
            return nullptr;
        // The packet takes ownership of soa.
        ldns_pkt_push_rr(query.get(), LDNS_SECTION_AUTHORITY, soa);
    }
    return query;
}

// The rules every message of the answer keeps: a response to our ID and
// opcode, and a question, where it carries one, that is ours.
bool answersQuery(const ldns_pkt& reply, const ldns_pkt& query, bool first, std::string* why) {
    const char* broken = nullptr;
    const ldns_rr_list* q = ldns_pkt_question(&reply);
    // The first message must carry exactly one question. Later messages may carry none, but no
    // more than one, and any question present must match the query's type, class and name.
    const size_t questions = q ? ldns_rr_list_rr_count(q) : 0;
    const ldns_rr* asked = ldns_rr_list_rr(ldns_pkt_question(&query), 0);
    if (!ldns_pkt_qr(&reply))
        broken = "it is no response";
    else if (ldns_pkt_id(&reply) != ldns_pkt_id(&query))
        broken = "it carries another ID";
    else if (ldns_pkt_get_opcode(&reply) != LDNS_PACKET_QUERY)
        broken = "it carries another opcode";
    else if ((first && questions != 1) || questions > 1)
        broken = "its question section is not one question";
    else if (questions == 1) {
        const ldns_rr* r = ldns_rr_list_rr(q, 0);
        if (ldns_rr_get_type(r) != ldns_rr_get_type(asked) ||
            ldns_rr_get_class(r) != ldns_rr_get_class(asked) ||
            ldns_dname_compare(ldns_rr_owner(r), ldns_rr_owner(asked)) != 0)
            broken = "it answers another question";
    }
    if (broken) *why = std::string("a message that is not the answer: ") + broken;
    return !broken;
}

// The request on the wire of a TCP connection: its length, then the message.
std::optional<std::vector<uint8_t>> tcpRequest(const ldns_pkt& query) {
    uint8_t* wire = nullptr;
    size_t size = 0;
    // ldns_pkt2wire allocates with malloc, so the unique_ptr with free releases the buffer on
    // every return path.
    if (ldns_pkt2wire(&wire, &query, &size) != LDNS_STATUS_OK) return std::nullopt;
    std::unique_ptr<uint8_t, decltype(&std::free)> owned(wire, &std::free);
    // The two-byte length prefix cannot express more than 65535.
    if (size > 0xFFFF) return std::nullopt;
    std::vector<uint8_t> request(2 + size);
    // The length is big-endian: a 300-byte message gives 0x01 0x2C.
    request[0] = static_cast<uint8_t>(size >> 8);
    request[1] = static_cast<uint8_t>(size & 0xFF);
    std::memcpy(request.data() + 2, wire, size);
    return request;
}

// A TCP connection to `server` made before `deadline`; none, with `why`.
UniqueFd connectTcp(const ServerAddress& server, Deadline deadline, std::string* why) {
    // The socket is nonblocking so the connect can be bounded by the deadline. SOCK_CLOEXEC keeps
    // the descriptor out of exec'd children.
    UniqueFd fd(::socket(server.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        *why = std::string("no socket: ") + std::strerror(errno);
        return UniqueFd();
    }
    // A nonblocking connect normally returns EINPROGRESS. Writability then signals that it has
    // finished, and SO_ERROR holds the outcome.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server.address), server.length) !=
            0 &&
        errno != EINPROGRESS) {
        *why = std::string("no TCP connection: ") + std::strerror(errno);
        return UniqueFd();
    }
    if (!waitFor(fd.get(), POLLOUT, deadline, why)) {
        *why = "no TCP connection: " + *why;
        return UniqueFd();
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error) {
        *why = std::string("no TCP connection: ") + std::strerror(error);
        return UniqueFd();
    }
    return fd;
}

// Every message signed, each over the last one's MAC (RFC 8945, 5.3.1);
// `mac` moves on to this one's.
bool signedWithKey(ldns_pkt& reply, std::vector<uint8_t>& data, const TsigKey& key, Rdf& mac,
                   bool first) {
    // Verification runs over the raw bytes in data, which is why transferZone keeps them. The
    // first reply is checked against the request's MAC; later replies use the continuation form
    // with the previous reply's MAC.
    const bool valid =
        ldns_pkt_tsig(&reply) &&
        (first ? ldns_pkt_tsig_verify(&reply, data.data(), data.size(), key.name.c_str(),
                                      key.secret.c_str(), mac.get())
               : ldns_pkt_tsig_verify_next(&reply, data.data(), data.size(), key.name.c_str(),
                                           key.secret.c_str(), mac.get(), 1));
    // Rdata field 3 of the TSIG record is the MAC. On failure, mac is left unchanged.
    if (valid) mac.reset(ldns_rdf_clone(ldns_rr_rdf(ldns_pkt_tsig(&reply), 3)));
    return valid;
}

bool signQuery(ldns_pkt& query, const TsigKey& key, Rdf& mac) {
    if (ldns_pkt_tsig_sign(&query, key.name.c_str(), key.secret.c_str(), kTransferTsigFudge,
                           key.algorithm.c_str(), nullptr) != LDNS_STATUS_OK)
        return false;
    const ldns_rr* tsig = ldns_pkt_tsig(&query);
    if (!tsig || ldns_rr_rd_count(tsig) < 4) return false;
    // The first signed reply covers this request MAC.
    mac.reset(ldns_rdf_clone(ldns_rr_rdf(tsig, 3)));
    return true;
}

bool refusal(ldns_pkt_rcode rcode) {
    // These codes mean the server declines to serve the transfer, unlike transport or format
    // failures; transferZone reports them with refused set.
    return rcode == LDNS_RCODE_REFUSED || rcode == LDNS_RCODE_NOTAUTH ||
           rcode == LDNS_RCODE_NOTIMPL;
}

}  // namespace

Transferred transferZone(const ServerAddress& server, const DnsName& zone,
                         const std::optional<TsigKey>& key, std::optional<uint32_t> have,
                         const TransferLimits& limits) {
    Transferred out;
    const std::string kind = have ? "IXFR" : "AXFR";
    // Every failure resets reader, so a Transferred that holds a reader always holds a whole
    // answer.
    const auto fail = [&](const std::string& problem, bool refused = false) {
        out.error = kind + " of " + dnsNameText(zone) + " from " + server.text() + ": " + problem;
        out.refused = refused;
        out.reader.reset();
        return std::move(out);
    };
    Packet query = transferQuery(zone, have);
    if (!query) return fail("no query");
    // The MAC each signed message of the answer covers: the request's, then the last one's.
    Rdf mac;
    // The query is signed before it is serialized, so tcpRequest writes the TSIG record into the
    // wire form.
    if (key && !signQuery(*query, *key, mac)) return fail("the query could not be signed");
    const auto request = tcpRequest(*query);
    if (!request) return fail("no query");

    const Deadline whole = deadlineIn(limits.totalSeconds);
    std::string why;
    // The connect gets the per-message timeout, capped by the whole transfer's deadline. A failed
    // connect counts as refused.
    const UniqueFd fd = connectTcp(server, std::min(whole, deadlineIn(limits.readSeconds)), &why);
    if (fd.get() < 0) return fail(why, true);
    if (!sendAll(fd.get(), request->data(), request->size(), whole, &why)) return fail(why);

    out.reader = std::make_unique<TransferReader>(zone, have, limits.maxRecords);
    size_t total = 0;
    // first is true only for the first message, which changes the question and TSIG checks.
    for (bool first = true; out.reader->kind() == TransferReader::Kind::more; first = false) {
        // Each message gets readSeconds from its start, but never past the whole deadline. With
        // limits of 30 and 5, a message started at 28 s gets 2 s.
        const Deadline message = std::min(whole, deadlineIn(limits.readSeconds));
        uint8_t prefix[2];
        if (!readAll(fd.get(), prefix, 2, message, &why)) return fail(why);
        const size_t bytes = size_t(prefix[0]) << 8 | prefix[1];
        // The total includes each length prefix, and it is checked before the body is allocated or
        // read.
        total += bytes + 2;
        if (total > limits.maxBytes) {
            systemLog("The " + kind + " of " + printable(dnsNameText(zone)) + " from " +
                          server.text() + " is larger than " + std::to_string(limits.maxBytes) +
                          " bytes; it is refused.",
                      LogPriority::warning);
            return fail("larger than " + std::to_string(limits.maxBytes) + " bytes", true);
        }
        std::vector<uint8_t> data(bytes);
        if (!readAll(fd.get(), data.data(), bytes, message, &why)) return fail(why);
        ldns_pkt* parsed = nullptr;
        if (ldns_wire2pkt(&parsed, data.data(), data.size()) != LDNS_STATUS_OK)
            return fail("a message that is not DNS");
        Packet reply(parsed);
        if (!answersQuery(*reply, *query, first, &why)) return fail(why);
        // The signature is checked before the rcode, so an unsigned error reply is reported as a
        // signature failure with its rcode in the text.
        if (key && !signedWithKey(*reply, data, *key, mac, first))
            return fail("an answer without a valid signature of key " + printable(key->name) +
                            " (" + rcodeText(*reply) + ")",
                        true);
        const ldns_pkt_rcode rcode = ldns_pkt_get_rcode(reply.get());
        if (rcode != LDNS_RCODE_NOERROR) return fail(rcodeText(*reply), refusal(rcode));
        // A broken answer is logged and reported as refused.
        if (!out.reader->feed(*reply, &why)) {
            systemLog("The " + kind + " of " + printable(dnsNameText(zone)) + " from " +
                          server.text() + " is refused: " + printable(why) + ".",
                      LogPriority::warning);
            return fail(why, true);
        }
        // A message with nothing: the server has no more to say.
        if (!ldns_pkt_ancount(reply.get()) && out.reader->kind() == TransferReader::Kind::more)
            return fail("an empty message before the answer's end");
    }
    // Reached only when the reader reports full, incremental or up to date.
    return out;
}

}  // namespace kit::unicast
