#include "bonjour/unicast_transfer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "bonjour/avahi_connection.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/text.h"

#ifndef KIT_DNS_TRANSFER_DIR
#define KIT_DNS_TRANSFER_DIR "/etc/kit/dns-transfer"
#endif

namespace kit {

using unicast::LdnsFree;

namespace {

// The fudge of a signed request, as the publisher's updates carry.
constexpr uint16_t kTsigFudge = 300;
// A record's share of the copy beyond its bytes: the maps' nodes.
constexpr size_t kRecordOverhead = 96;

void lowerLetters(std::string& bytes) {
    for (char& c : bytes)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string ownerKey(const ldns_rdf* owner) {
    std::string key(reinterpret_cast<const char*>(ldns_rdf_data(owner)), ldns_rdf_size(owner));
    lowerLetters(key);
    return key;
}

bool sameLabel(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool within(const DnsName& name, const DnsName& zone) {
    if (name.size() < zone.size()) return false;
    const size_t skip = name.size() - zone.size();
    for (size_t i = 0; i < zone.size(); ++i)
        if (!sameLabel(name[skip + i], zone[i])) return false;
    return true;
}

bool isApexSOA(const ldns_rr& rr, const DnsName& zone) {
    return ldns_rr_get_type(&rr) == LDNS_RR_TYPE_SOA && ldns_rr_rd_count(&rr) >= 7 &&
           dnsNameKey(dnsNameLabels(ldns_rr_owner(&rr))) == dnsNameKey(zone);
}

uint32_t soaSerial(const ldns_rr& soa) { return ldns_rdf2native_int32(ldns_rr_rdf(&soa, 2)); }

// The record's data in canonical form (names in lower case, uncompressed).
std::string canonicalData(const ldns_rr& rr) {
    std::unique_ptr<ldns_rr, LdnsFree> copy(ldns_rr_clone(&rr));
    std::unique_ptr<ldns_buffer, LdnsFree> buffer(ldns_buffer_new(256));
    if (!copy || !buffer) return {};
    ldns_rr2canonical(copy.get());
    if (ldns_rr_rdata2buffer_wire(buffer.get(), copy.get()) != LDNS_STATUS_OK) return {};
    return std::string(reinterpret_cast<const char*>(ldns_buffer_begin(buffer.get())),
                       ldns_buffer_position(buffer.get()));
}

double wallSeconds() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

}  // namespace

std::string dnsNameKey(const DnsName& name) {
    std::string key;
    for (const std::string& label : name) {
        key += static_cast<char>(label.size());
        key += label;
    }
    key += '\0';
    lowerLetters(key);
    return key;
}

// ---- the copy ----------------------------------------------------------------------

ZoneCopy::ZoneCopy(DnsName apex) : apex_(std::move(apex)), apexKey_(dnsNameKey(apex_)) {}

bool ZoneCopy::covers(const DnsName& name) const { return !apex_.empty() && within(name, apex_); }

DnsAnswer ZoneCopy::answer(const DnsName& name, uint16_t type) const {
    DnsAnswer answer;
    answer.negativeTtl = negativeTtl_;
    const std::string key = dnsNameKey(name);
    const auto n = names_.find(key);
    if (n == names_.end() && key != apexKey_) {
        answer.status = DnsStatus::nxdomain;
        answer.reason = dnsNameText(name) + " does not exist (NXDOMAIN from " + server_ +
                        ", in the copy of its zone)";
        return answer;
    }
    answer.status = DnsStatus::ok;
    if (n == names_.end()) return answer;
    const auto t = n->second.find(type);
    if (t == n->second.end()) return answer;
    for (const Held& held : t->second) {
        answer.records.push_back(held.record);
        answer.records.back().ttl = held.ttl;
    }
    return answer;
}

bool ZoneCopy::add(const ldns_rr& rr, std::string* why) {
    const auto fail = [&](const std::string& problem) {
        if (why) *why = problem;
        return false;
    };
    const DnsName owner = dnsNameLabels(ldns_rr_owner(&rr));
    if (ldns_rr_get_class(&rr) != LDNS_RR_CLASS_IN) return fail("a record of another class");
    if (!covers(owner)) return fail("a record of another zone (" + dnsNameText(owner) + ")");
    const auto type = static_cast<uint16_t>(ldns_rr_get_type(&rr));
    if (type == kDnsTypeSOA) {
        if (dnsNameKey(owner) != apexKey_ || ldns_rr_rd_count(&rr) < 7)
            return fail("an SOA record that is not the zone's");
        serial_ = soaSerial(rr);
        negativeTtl_ = std::min(ldns_rr_ttl(&rr), ldns_rdf2native_int32(ldns_rr_rdf(&rr, 6)));
        hasSOA_ = true;
        return true;
    }
    Held held;
    held.ttl = ldns_rr_ttl(&rr);
    held.rdata = canonicalData(rr);
    readDnsRecord(&rr, type, held.record);
    const std::string key = dnsNameKey(owner);
    auto& list = names_[key][type];
    for (const Held& h : list)
        if (h.rdata == held.rdata)
            return fail("a record already there (" + dnsNameText(owner) + ")");
    bytes_ += key.size() + held.rdata.size() + held.record.data.size() + kRecordOverhead;
    ++records_;
    list.push_back(std::move(held));
    labels_.emplace(key, owner);
    return true;
}

bool ZoneCopy::remove(const ldns_rr& rr, std::string* why) {
    const DnsName owner = dnsNameLabels(ldns_rr_owner(&rr));
    const auto type = static_cast<uint16_t>(ldns_rr_get_type(&rr));
    const std::string key = dnsNameKey(owner);
    const auto n = names_.find(key);
    const auto t = n == names_.end() ? decltype(n->second.end()){} : n->second.find(type);
    if (n != names_.end() && t != n->second.end()) {
        const std::string rdata = canonicalData(rr);
        auto& list = t->second;
        for (auto h = list.begin(); h != list.end(); ++h) {
            if (h->rdata != rdata) continue;
            bytes_ -= key.size() + h->rdata.size() + h->record.data.size() + kRecordOverhead;
            --records_;
            list.erase(h);
            if (list.empty()) n->second.erase(t);
            if (n->second.empty()) {
                names_.erase(n);
                labels_.erase(key);
            }
            return true;
        }
    }
    if (why) *why = "the removal of a record not there (" + dnsNameText(owner) + ")";
    return false;
}

namespace unicast {

bool serialNewer(uint32_t a, uint32_t b) {
    return a != b && static_cast<uint32_t>(a - b) < 0x80000000u;
}

// ---- reading a transfer's answer -----------------------------------------------------

TransferReader::TransferReader(const DnsName& zone, std::optional<uint32_t> have, size_t maxRecords)
    : zone_(zone), have_(have), maxRecords_(maxRecords) {}

bool TransferReader::feed(const ldns_pkt& message, std::string* why) {
    const ldns_rr_list* answer = ldns_pkt_answer(&message);
    const size_t count = answer ? ldns_rr_list_rr_count(answer) : 0;
    for (size_t i = 0; i < count; ++i) {
        Rr rr(ldns_rr_clone(ldns_rr_list_rr(answer, i)));
        if (!rr) {
            if (why) *why = "out of memory";
            return false;
        }
        if (!take(std::move(rr), why)) return false;
    }
    // A lone SOA no newer than the copy's: nothing changed.
    if (phase_ == Phase::second && have_ && !serialNewer(serial_, *have_)) {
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
    if (done()) return fail("records after the closing SOA record");
    if (++seen_ > maxRecords_) return fail("more than " + std::to_string(maxRecords_) + " records");
    const DnsName owner = dnsNameLabels(ldns_rr_owner(rr.get()));
    if (ldns_rr_get_class(rr.get()) != LDNS_RR_CLASS_IN) return fail("a record of another class");
    if (!within(owner, zone_)) return fail("a record of another zone (" + dnsNameText(owner) + ")");
    const bool soa = ldns_rr_get_type(rr.get()) == LDNS_RR_TYPE_SOA;
    if (soa && !isApexSOA(*rr, zone_)) return fail("an SOA record that is not the zone's");
    const uint32_t serial = soa ? soaSerial(*rr) : 0;
    switch (phase_) {
        case Phase::first:
            if (!soa) return fail("an answer that does not begin with the zone's SOA record");
            if (have_ && serialNewer(*have_, serial))
                return fail("serial " + std::to_string(serial) + ", older than the copy's " +
                            std::to_string(*have_));
            serial_ = serial;
            phase_ = Phase::second;
            records.push_back(std::move(rr));
            return true;
        case Phase::second:
            if (soa && have_ && serial == *have_ && serialNewer(serial_, serial)) {
                records.clear();
                steps.emplace_back();
                steps.back().from = serial;
                phase_ = Phase::removing;
                return true;
            }
            if (soa && serial == serial_) {
                kind_ = Kind::full;  // a zone of its SOA alone
                return true;
            }
            if (soa) return fail("an SOA record of serial " + std::to_string(serial) + " second");
            phase_ = Phase::axfr;
            records.push_back(std::move(rr));
            return true;
        case Phase::axfr:
            if (soa && serial == serial_) {
                kind_ = Kind::full;
                return true;
            }
            if (soa) return fail("a second SOA record of another serial");
            records.push_back(std::move(rr));
            return true;
        case Phase::removing:
            if (!soa) {
                steps.back().removed.push_back(std::move(rr));
                return true;
            }
            if (!serialNewer(serial, steps.back().from))
                return fail("a difference that goes back from serial " +
                            std::to_string(steps.back().from) + " to " + std::to_string(serial));
            if (serialNewer(serial, serial_))
                return fail("a difference beyond the announced serial");
            steps.back().to = serial;
            steps.back().added.push_back(std::move(rr));  // the SOA first: the copy takes it
            phase_ = Phase::adding;
            return true;
        case Phase::adding:
            if (!soa) {
                steps.back().added.push_back(std::move(rr));
                return true;
            }
            if (serial == serial_ && steps.back().to == serial_) {
                kind_ = Kind::incremental;
                return true;
            }
            if (serial != steps.back().to)
                return fail("differences that do not follow one another (serial " +
                            std::to_string(serial) + " after " + std::to_string(steps.back().to) +
                            ")");
            steps.emplace_back();
            steps.back().from = serial;
            phase_ = Phase::removing;
            return true;
    }
    return fail("an unknown phase");
}

std::optional<ZoneCopy> applyTransfer(const ZoneCopy& held, TransferReader& reader,
                                      std::set<std::string>& changed, bool& everything,
                                      std::string* why) {
    everything = false;
    if (reader.kind() == TransferReader::Kind::full) {
        ZoneCopy copy(held.apex());
        for (const auto& rr : reader.records)
            if (!copy.add(*rr, why)) return std::nullopt;
        if (!copy.hasSOA()) {
            if (why) *why = "no SOA record";
            return std::nullopt;
        }
        everything = true;
        return copy;
    }
    if (reader.kind() != TransferReader::Kind::incremental) {
        if (why) *why = "no whole answer";
        return std::nullopt;
    }
    if (!held.hasSOA() || reader.steps.empty() || reader.steps.front().from != held.serial()) {
        if (why)
            *why = "differences from serial " +
                   std::to_string(reader.steps.empty() ? 0 : reader.steps.front().from) +
                   ", not the copy's " + std::to_string(held.serial());
        return std::nullopt;
    }
    ZoneCopy copy = held;
    for (const auto& step : reader.steps) {
        for (const auto& rr : step.removed) {
            if (ldns_rr_get_type(rr.get()) == LDNS_RR_TYPE_SOA) continue;
            if (!copy.remove(*rr, why)) return std::nullopt;
            changed.insert(ownerKey(ldns_rr_owner(rr.get())));
        }
        for (const auto& rr : step.added) {
            if (!copy.add(*rr, why)) return std::nullopt;
            if (ldns_rr_get_type(rr.get()) != LDNS_RR_TYPE_SOA)
                changed.insert(ownerKey(ldns_rr_owner(rr.get())));
        }
    }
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
    return std::chrono::steady_clock::now() +
           std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

// Waits for `events` on `fd` until `deadline`; false with `why` otherwise.
bool waitFor(int fd, short events, Deadline deadline, std::string* why) {
    while (true) {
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
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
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
    Rdf owner(ldns_dname_new_frm_str(dnsNameText(zone).c_str()));
    if (!owner) return nullptr;
    Packet query(ldns_pkt_query_new(ldns_rdf_clone(owner.get()),
                                    have ? LDNS_RR_TYPE_IXFR : LDNS_RR_TYPE_AXFR, LDNS_RR_CLASS_IN,
                                    0));
    if (!query) return nullptr;
    ldns_pkt_set_id(query.get(), randomId());
    if (have) {
        ldns_rr* soa = nullptr;
        const std::string text =
            dnsNameText(zone) + " 0 IN SOA . . " + std::to_string(*have) + " 0 0 0 0";
        if (ldns_rr_new_frm_str(&soa, text.c_str(), 0, nullptr, nullptr) != LDNS_STATUS_OK)
            return nullptr;
        ldns_pkt_push_rr(query.get(), LDNS_SECTION_AUTHORITY, soa);
    }
    return query;
}

// The rules every message of the answer keeps: a response to our ID and
// opcode, and a question, where it carries one, that is ours.
bool answersQuery(const ldns_pkt& reply, const ldns_pkt& query, bool first, std::string* why) {
    const char* broken = nullptr;
    const ldns_rr_list* q = ldns_pkt_question(&reply);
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

}  // namespace

Transferred transferZone(const ServerAddress& server, const DnsName& zone,
                         const std::optional<TsigKey>& key, std::optional<uint32_t> have,
                         const TransferLimits& limits) {
    Transferred out;
    const std::string kind = have ? "IXFR" : "AXFR";
    const auto fail = [&](const std::string& problem, bool refused = false) {
        out.error = kind + " of " + dnsNameText(zone) + " from " + server.text() + ": " + problem;
        out.refused = refused;
        out.reader.reset();
        return std::move(out);
    };
    Packet query = transferQuery(zone, have);
    if (!query) return fail("no query");
    if (key && ldns_pkt_tsig_sign(query.get(), key->name.c_str(), key->secret.c_str(), kTsigFudge,
                                  key->algorithm.c_str(), nullptr) != LDNS_STATUS_OK)
        return fail("the query could not be signed");
    // The MAC each signed message of the answer covers: the request's, then the last one's.
    Rdf mac;
    if (key) {
        const ldns_rr* tsig = ldns_pkt_tsig(query.get());
        if (!tsig || ldns_rr_rd_count(tsig) < 4) return fail("the query could not be signed");
        mac.reset(ldns_rdf_clone(ldns_rr_rdf(tsig, 3)));
    }
    uint8_t* wire = nullptr;
    size_t size = 0;
    if (ldns_pkt2wire(&wire, query.get(), &size) != LDNS_STATUS_OK || size > 0xFFFF)
        return fail("no query");
    std::vector<uint8_t> request(2 + size);
    request[0] = static_cast<uint8_t>(size >> 8);
    request[1] = static_cast<uint8_t>(size & 0xFF);
    std::memcpy(request.data() + 2, wire, size);
    std::free(wire);

    const Deadline whole = deadlineIn(limits.totalSeconds);
    UniqueFd fd(::socket(server.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return fail(std::string("no socket: ") + std::strerror(errno), true);
    std::string why;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server.address), server.length) !=
            0 &&
        errno != EINPROGRESS)
        return fail(std::string("no TCP connection: ") + std::strerror(errno), true);
    if (!waitFor(fd.get(), POLLOUT, std::min(whole, deadlineIn(limits.readSeconds)), &why))
        return fail("no TCP connection: " + why, true);
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error) return fail(std::string("no TCP connection: ") + std::strerror(error), true);
    if (!sendAll(fd.get(), request.data(), request.size(), whole, &why)) return fail(why);

    out.reader = std::make_unique<TransferReader>(zone, have, limits.maxRecords);
    size_t total = 0;
    for (bool first = true; out.reader->kind() == TransferReader::Kind::more; first = false) {
        const Deadline message = std::min(whole, deadlineIn(limits.readSeconds));
        uint8_t prefix[2];
        if (!readAll(fd.get(), prefix, 2, message, &why)) return fail(why);
        const size_t bytes = size_t(prefix[0]) << 8 | prefix[1];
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
        if (key) {
            // Every message signed, each over the last one's MAC (RFC 8945, 5.3.1).
            const bool signedOk =
                ldns_pkt_tsig(reply.get()) &&
                (first ? ldns_pkt_tsig_verify(reply.get(), data.data(), data.size(),
                                              key->name.c_str(), key->secret.c_str(), mac.get())
                       : ldns_pkt_tsig_verify_next(reply.get(), data.data(), data.size(),
                                                   key->name.c_str(), key->secret.c_str(),
                                                   mac.get(), 1));
            if (!signedOk)
                return fail("an answer without a valid signature of key " + printable(key->name) +
                                " (" + rcodeText(*reply) + ")",
                            true);
            mac.reset(ldns_rdf_clone(ldns_rr_rdf(ldns_pkt_tsig(reply.get()), 3)));
        }
        const ldns_pkt_rcode rcode = ldns_pkt_get_rcode(reply.get());
        if (rcode != LDNS_RCODE_NOERROR)
            return fail(rcodeText(*reply), rcode == LDNS_RCODE_REFUSED ||
                                               rcode == LDNS_RCODE_NOTAUTH ||
                                               rcode == LDNS_RCODE_NOTIMPL);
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
    return out;
}

}  // namespace unicast

// ---- following -----------------------------------------------------------------------

struct ZoneFollower::Shared {
    std::mutex mutex;
    bool closing = false;
    std::optional<unicast::Transferred> result;
    size_t server = 0;
    int pipe[2] = {-1, -1};

    ~Shared() {
        for (int fd : pipe)
            if (fd >= 0) ::close(fd);
    }
};

ZoneFollower::ZoneFollower(const AvahiPoll* poll, DnsName zone, Changed changed,
                           std::string resolvConf, std::string keyFolder)
    : poll_(poll),
      zone_(std::move(zone)),
      changed_(std::move(changed)),
      resolvConf_(std::move(resolvConf)),
      keyFolder_(std::move(keyFolder)),
      shared_(std::make_shared<Shared>()) {
    if (::pipe2(shared_->pipe, O_CLOEXEC | O_NONBLOCK) == 0)
        watch_ = poll_->watch_new(poll_, shared_->pipe[0], AVAHI_WATCH_IN, readable, this);
    after(0, &ZoneFollower::start);
}

ZoneFollower::~ZoneFollower() {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->closing = true;
    }
    exchange_.reset();
    if (watch_) poll_->watch_free(watch_);
    if (timer_) poll_->timeout_free(timer_);
}

const ZoneCopy* ZoneFollower::copy() const {
    if (!held_ || !copy_) return nullptr;
    return busy_ || wallSeconds() - confirmedAt_ <= kUnconfirmedMax ? &*copy_ : nullptr;
}

std::string ZoneFollower::name() const { return printable(dnsNameText(zone_)); }

void ZoneFollower::after(double seconds, void (ZoneFollower::*step)()) {
    next_ = step;
    const struct timeval tv = avahi::after(seconds);
    if (timer_)
        poll_->timeout_update(timer_, &tv);
    else
        timer_ = poll_->timeout_new(poll_, &tv, timerCallback, this);
}

void ZoneFollower::timerCallback(AvahiTimeout*, void* self) {
    auto* follower = static_cast<ZoneFollower*>(self);
    follower->poll_->timeout_update(follower->timer_, nullptr);
    if (const auto step = std::exchange(follower->next_, nullptr)) (follower->*step)();
}

// The key and the servers, read afresh at every try: an administrator's
// fix is taken without a restart.
void ZoneFollower::start() {
    key_.reset();
    std::string domain = dnsNameText(zone_);
    std::string why;
    const auto path = unicast::keyPath(keyFolder_, domain, &why);
    if (!path) return fallBack(why);
    struct stat status {};
    if (::lstat(path->c_str(), &status) == 0) {
        key_ = unicast::readTsigKey(*path, &why);
        if (!key_) return fallBack(why);
    } else if (errno != ENOENT) {
        return fallBack("the read key " + printable(*path) + " cannot be read (" +
                        std::strerror(errno) + ")");
    }
    servers_ = unicast::systemResolvers(resolvConf_.c_str(), &why);
    if (servers_.empty()) return fallBack("no name server (" + why + ")");
    copy_.reset();
    transfer();
}

void ZoneFollower::transfer() {
    if (!watch_) return fallBack("no pipe for the transfer's answer");
    busy_ = true;
    ++transfers_;
    const std::optional<uint32_t> have =
        held_ && copy_ ? std::optional<uint32_t>(copy_->serial()) : std::nullopt;
    // A copy is followed from the server it came from; a new one is taken
    // from the first of the resolver's servers that gives it.
    std::vector<unicast::ServerAddress> servers =
        have ? std::vector<unicast::ServerAddress>{servers_[server_]} : servers_;
    const size_t firstIndex = have ? server_ : 0;
    std::thread([s = shared_, servers = std::move(servers), zone = zone_, key = key_, have,
                 firstIndex] {
        // Signals are the loop's, as in the question workers.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        unicast::Transferred outcome;
        size_t index = firstIndex;
        for (size_t i = 0; i < servers.size(); ++i) {
            outcome = unicast::transferZone(servers[i], zone, key, have, {});
            index = firstIndex + i;
            if (outcome.reader) break;
        }
        const std::lock_guard lock(s->mutex);
        if (s->closing) return;
        s->result = std::move(outcome);
        s->server = index;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(s->pipe[1], &byte, 1);
    }).detach();
}

void ZoneFollower::readable(AvahiWatch*, int fd, AvahiWatchEvent, void* self) {
    char bytes[16];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    auto* follower = static_cast<ZoneFollower*>(self);
    std::optional<unicast::Transferred> result;
    {
        const std::lock_guard lock(follower->shared_->mutex);
        result.swap(follower->shared_->result);
        if (result) follower->server_ = follower->shared_->server;
    }
    if (result) follower->transferred(std::move(*result));
}

void ZoneFollower::transferred(unicast::Transferred outcome) {
    busy_ = false;
    if (!outcome.reader) {
        // A copy held survives a transfer that failed on the way: asked again.
        if (held_ && !outcome.refused) {
            systemLog("Zone transfer failed: " + printable(outcome.error) + "; trying again.",
                      LogPriority::warning);
            return after(kSerialPoll, &ZoneFollower::askSerial);
        }
        return fallBack(outcome.error);
    }
    confirmedAt_ = wallSeconds();
    if (outcome.reader->kind() == unicast::TransferReader::Kind::upToDate)
        return after(kSerialPoll, &ZoneFollower::askSerial);
    std::set<std::string> changed;
    bool everything = false;
    std::string why;
    const ZoneCopy empty(zone_);
    auto next = unicast::applyTransfer(held_ && copy_ ? *copy_ : empty, *outcome.reader, changed,
                                       everything, &why);
    if (!next) {
        systemLog("The zone transfer of " + name() + " does not fit the copy held (" +
                      printable(why) + "); it is read whole again.",
                  LogPriority::warning);
        const bool wasHeld = held_;
        held_ = false;
        copy_.reset();
        if (wasHeld) changed_(nullptr);
        return after(kSerialPoll, &ZoneFollower::transfer);
    }
    const bool wasHeld = held_;
    copy_ = std::move(next);
    copy_->setServer(servers_[server_].text());
    held_ = true;
    first_ = false;
    if (!wasHeld)
        systemLog("Following " + name() + " by zone transfer from " + servers_[server_].text() +
                  ": serial " + std::to_string(copy_->serial()) + ", " +
                  std::to_string(copy_->records()) + " records" +
                  (key_ ? " (signed with " + printable(key_->name) + ")" : "") + ".");
    fellBack_ = false;
    changed_(everything || !wasHeld ? nullptr : &changed);
    after(kSerialPoll, &ZoneFollower::askSerial);
}

void ZoneFollower::askSerial() {
    unicast::Packet query = unicast::makeQuery(dnsNameText(zone_), LDNS_RR_TYPE_SOA);
    if (!query) return fallBack("no SOA query");
    ldns_pkt_set_rd(query.get(), false);
    unicast::Exchange::Check check;
    if (key_) {
        if (ldns_pkt_tsig_sign(query.get(), key_->name.c_str(), key_->secret.c_str(), kTsigFudge,
                               key_->algorithm.c_str(), nullptr) != LDNS_STATUS_OK)
            return fallBack("the SOA query could not be signed");
        check = unicast::signedWith(*key_, *query);
    }
    ++questions_;
    exchange_ = std::make_unique<unicast::Exchange>(
        poll_, std::vector<unicast::ServerAddress>{servers_[server_]}, *query,
        [this](unicast::Exchange::Outcome outcome) { serialAnswered(std::move(outcome)); }, check);
}

void ZoneFollower::serialAnswered(unicast::Exchange::Outcome outcome) {
    const auto retry = [&](const std::string& why) {
        if (wallSeconds() - confirmedAt_ > kUnconfirmedMax)
            return drop("its serial could not be asked for " +
                        std::to_string(static_cast<int>(kUnconfirmedMax)) + " s (" + why + ")");
        after(kSerialPoll, &ZoneFollower::askSerial);
    };
    if (!outcome.answer) return retry(outcome.error);
    const ldns_pkt& answer = *outcome.answer;
    const ldns_pkt_rcode rcode = ldns_pkt_get_rcode(&answer);
    if (rcode == LDNS_RCODE_REFUSED || rcode == LDNS_RCODE_NOTAUTH)
        return fallBack("the SOA question was answered " + unicast::rcodeText(answer));
    const auto soas = unicast::recordsOf(answer, LDNS_RR_TYPE_SOA);
    const ldns_rr* soa = nullptr;
    for (const ldns_rr* rr : soas)
        if (isApexSOA(*rr, zone_)) soa = rr;
    // Only the zone's own server knows its serial: a cache's answer is old.
    if (rcode != LDNS_RCODE_NOERROR || !ldns_pkt_aa(&answer) || !soa)
        return retry("an SOA answer that is not the zone's own (" + unicast::rcodeText(answer) +
                     ")");
    const uint32_t serial = soaSerial(*soa);
    confirmedAt_ = wallSeconds();
    if (copy_ && unicast::serialNewer(serial, copy_->serial())) return transfer();
    after(kSerialPoll, &ZoneFollower::askSerial);
}

void ZoneFollower::drop(const std::string& why) {
    systemLog("The copy of " + name() + " is dropped: " + printable(why) +
                  "; its services are asked record by record.",
              LogPriority::warning);
    fellBack_ = true;
    const bool wasHeld = held_;
    held_ = false;
    copy_.reset();
    if (wasHeld) changed_(nullptr);
    after(kRetryTransfer, &ZoneFollower::start);
}

void ZoneFollower::fallBack(const std::string& why) {
    if (!fellBack_)
        systemLog("Cannot follow " + name() + " by zone transfer: " + printable(why) +
                      ". Its services are asked record by record; a transfer is tried again "
                      "every " +
                      std::to_string(static_cast<int>(kRetryTransfer)) + " s.",
                  LogPriority::warning);
    fellBack_ = true;
    const bool wasHeld = held_;
    held_ = false;
    copy_.reset();
    // The first word, too: the browser waits for it before asking.
    if (wasHeld || std::exchange(first_, false)) changed_(nullptr);
    after(kRetryTransfer, &ZoneFollower::start);
}

}  // namespace kit
