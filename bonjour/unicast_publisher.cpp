#include "bonjour/unicast_publisher.h"

#include <arpa/inet.h>
#include <avahi-common/watch.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>

#include "bonjour/avahi_connection.h"
#include "bonjour/avahi_publisher.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kit {

using avahi::after;
using namespace unicast;

namespace {

// At most this many addresses of each family are registered for the host.
constexpr size_t kHostAddressesMax = 8;
// SERVFAIL before the first registration is tried again this often, after
// 1, 2, 4 seconds.
constexpr int kServerFailuresMax = 3;
// Updates that keep failing are spaced out: after the second in a row the
// next waits 1 s, then twice as long each time, this long at most.
constexpr double kHoldMax = 60;
// A machine-id file is one line of 32 hex digits.
constexpr size_t kMachineIdFileMax = 64;
// The TSIG fudge: the clock difference the server accepts.
constexpr uint16_t kTsigFudge = 300;

// One label in ldns's text form: every byte but letters, digits, "-" and
// "_" as \DDD, so that an instance name may hold dots, blanks or UTF-8.
std::string escapedLabel(const std::string& label) {
    std::string text;
    for (unsigned char c : label) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            text += static_cast<char>(c);
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\%03u", c);
            text += code;
        }
    }
    return text;
}

// One character-string of a TXT record: its length byte, then its bytes.
ldns_rdf* txtString(const std::string& text) {
    std::string field(1, static_cast<char>(std::min<size_t>(text.size(), 255)));
    field += text.substr(0, 255);
    return ldns_rdf_new_frm_data(LDNS_RDF_TYPE_STR, field.size(), field.data());
}

std::string rdfText(const ldns_rdf* rdf) {
    char* text = ldns_rdf2str(rdf);
    std::string out = text ? text : "?";
    LDNS_FREE(text);
    return out;
}

// Builds the record lists of an update; the packet clones them.
class RecordList {
  public:
    RecordList() : list_(ldns_rr_list_new()) {}
    ~RecordList() { ldns_rr_list_deep_free(list_); }
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    // One record; `fields` pass to it.
    void add(const ldns_rdf* owner, ldns_rr_type type, ldns_rr_class cls, uint32_t ttl,
             std::initializer_list<ldns_rdf*> fields = {}) {
        ldns_rr* rr = ldns_rr_new();
        ldns_rr_set_owner(rr, ldns_rdf_clone(owner));
        ldns_rr_set_type(rr, type);
        ldns_rr_set_class(rr, cls);
        ldns_rr_set_ttl(rr, ttl);
        for (ldns_rdf* f : fields) ldns_rr_push_rdf(rr, f);
        ldns_rr_list_push_rr(list_, rr);
    }
    ldns_rr_list* get() const { return list_; }

  private:
    ldns_rr_list* list_;
};

// The addresses of the interface through which `server` is reached: IPv4,
// and IPv6 other than link-local. A host on several networks registers the
// addresses its peers behind the server can use.
std::vector<Rdf> hostAddresses(const ServerAddress& server) {
    std::vector<Rdf> found;
    UniqueFd probe(::socket(server.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    struct sockaddr_storage local {};
    socklen_t length = sizeof local;
    if (probe.get() < 0 ||
        ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&server.address), server.length) !=
            0 ||
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return found;
    const auto same = [&](const sockaddr* a) -> bool {
        if (!a || a->sa_family != local.ss_family) return false;
        if (a->sa_family == AF_INET)
            return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
                   reinterpret_cast<const sockaddr_in*>(&local)->sin_addr.s_addr;
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    };
    struct ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return found;
    std::string interface;
    for (const ifaddrs* a = all; a; a = a->ifa_next)
        if (same(a->ifa_addr)) interface = a->ifa_name;
    size_t v4 = 0, v6 = 0;
    for (const ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || interface != a->ifa_name) continue;
        if (a->ifa_addr->sa_family == AF_INET && v4 < kHostAddressesMax) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            found.emplace_back(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_A, 4, &in->sin_addr));
            ++v4;
        } else if (a->ifa_addr->sa_family == AF_INET6 && v6 < kHostAddressesMax) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
                continue;
            found.emplace_back(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_AAAA, 16, &in6->sin6_addr));
            ++v6;
        }
    }
    ::freeifaddrs(all);
    if (interface.empty() && local.ss_family == AF_INET)  // not on any interface: the one used
        found.emplace_back(ldns_rdf_new_frm_data(
            LDNS_RDF_TYPE_A, 4, &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr));
    return found;
}

std::string localHostLabel() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    std::string label = name;
    return label.substr(0, label.find('.'));
}

}  // namespace

std::optional<std::string> unicast::hostMark(const std::string& machineIdFile, std::string* why) {
    const auto fail = [&](const std::string& problem) -> std::optional<std::string> {
        if (why)
            *why = "no identity of this machine to mark its address records with: " +
                   printable(machineIdFile) + " " + problem;
        return std::nullopt;
    };
    UniqueFd fd(::open(machineIdFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return fail(std::string("cannot be opened (") + std::strerror(errno) + ")");
    auto id = readAll(fd.get(), kMachineIdFileMax);
    if (!id) return fail(std::string("cannot be read (") + std::strerror(errno) + ")");
    if (!id->empty() && id->back() == '\n') id->pop_back();
    if (id->size() != 32 ||
        !std::all_of(id->begin(), id->end(), [](unsigned char c) { return std::isxdigit(c); }))
        return fail("holds no machine identity (32 hex digits)");
    std::transform(id->begin(), id->end(), id->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A digest: machine-id(5) asks that the identity itself not be shown.
    const std::string input = "kit DNS-SD host mark\n" + *id;
    unsigned char digest[LDNS_SHA256_DIGEST_LENGTH];
    ldns_sha256(reinterpret_cast<const unsigned char*>(input.data()),
                static_cast<unsigned>(input.size()), digest);
    std::string mark = "kit-host=";
    for (size_t i = 0; i < 16; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        mark += hex;
    }
    return mark;
}

// ---- one service ---------------------------------------------------------------

class UnicastPublishedService : public PublishedService {
  public:
    UnicastPublishedService(UnicastPublisherBackend& backend, const std::string& domain,
                            std::string type, std::string name, int port)
        : backend_(backend),
          poll_(backend.poll()),
          domain_(absoluteName(domain)),
          type_(std::move(type)),
          name_(std::move(name)),
          port_(static_cast<uint16_t>(port)),
          record_(1, '\0') {
        if (!type_.empty() && type_.back() == '.') type_.pop_back();
    }

    // Where the heartbeat lives: the instance's name under this label.
    static constexpr const char* kLeaseLabel = "_kit-lease";

    ~UnicastPublishedService() override {
        exchange_.reset();
        backend_.updateDone(this);
        if (timer_) poll_->timeout_free(timer_);
        if (holdTimer_) poll_->timeout_free(holdTimer_);
    }

    void setDelegate(PublisherDelegate* delegate) override { delegate_ = delegate; }

    void publish() override {
        if (phase_ != Phase::idle) return;
        phase_ = Phase::discovering;
        // The outcome, even a bad key file, arrives later, never in here.
        schedule(0);
    }

    void stop() override {
        // Only what was sent for registration can be in the zone.
        if (claimSent_) {
            Packet goodbye = update(Job::goodbye);
            if (goodbye)
                backend_.sendGoodbye(server_, *goodbye, key_, name_ + " in " + printable(domain_));
        }
        exchange_.reset();
        backend_.updateDone(this);
        phase_ = Phase::stopped;
        stopTimers();
    }

    bool setTXTRecordData(const std::string& record) override {
        record_ = record;
        if (phase_ == Phase::published) next();
        return true;
    }

  private:
    enum class Phase { idle, discovering, registering, published, stopped };
    // What an update is for: the host's name first, then the service's.
    enum class Job { hostClaim, hostReclaim, claim, reclaim, txt, refresh, goodbye };

    // ---- discovery: the zone and its update server -----------------------------

    void start() {
        nameServers_.clear();
        updateHost_.reset();
        updatePort_ = 53;
        std::string why;
        const auto path = keyPath(backend_.keyFolder(), domain_, &why);
        const auto key = path ? readTsigKey(*path, &why) : std::nullopt;
        if (!key) return fail(kNetServicesBadArgumentError, why);
        key_ = *key;
        const auto mark = hostMark(backend_.machineIdFile(), &why);
        if (!mark) return fail(kNetServicesBadArgumentError, why);
        mark_ = *mark;
        instance_.reset(
            ldns_dname_new_frm_str((escapedLabel(name_) + "." + type_ + "." + domain_).c_str()));
        typeName_.reset(ldns_dname_new_frm_str((type_ + "." + domain_).c_str()));
        host_.reset(
            ldns_dname_new_frm_str((escapedLabel(localHostLabel()) + "." + domain_).c_str()));
        lease_.reset(ldns_dname_new_frm_str(
            (std::string(kLeaseLabel) + "." + escapedLabel(name_) + "." + type_ + "." + domain_)
                .c_str()));
        if (!instance_ || !typeName_ || !host_ || !lease_ || name_.empty() || name_.size() > 63)
            return fail(kNetServicesBadArgumentError,
                        "the name, type or domain cannot form DNS names (a name is 1 to 63 bytes)");
        resolvers_ = systemResolvers(backend_.resolvConf().c_str());
        if (resolvers_.empty())
            return fail(kNetServicesNotFoundError,
                        "no update server: no name server in " + backend_.resolvConf());
        ask("_dns-update._udp." + domain_, LDNS_RR_TYPE_SRV, &UnicastPublishedService::onSrv);
    }

    using Handler = void (UnicastPublishedService::*)(Exchange::Outcome&);

    void ask(const std::string& name, ldns_rr_type type, Handler handler) {
        Packet query = makeQuery(name, type);
        if (!query) return fail(kNetServicesBadArgumentError, "no query for " + printable(name));
        exchange_ = std::make_unique<Exchange>(
            poll_, resolvers_, *query,
            [this, handler](Exchange::Outcome outcome) { (this->*handler)(outcome); });
    }

    bool answered(Exchange::Outcome& outcome, const char* what) {
        if (outcome.answer) return true;
        if (!outcome.silent) {
            fail(kNetServicesTimeoutError,
                 std::string("no update server: the resolver did not answer the ") + what +
                     " query: " + outcome.error);
            return false;
        }
        discoverAgain(std::string("the resolver did not answer the ") + what +
                      " query: " + outcome.error);
        return false;
    }

    // Silence is no verdict: a resolver or server not up yet (at boot, or
    // swamped by a lab starting at once) is asked again, from the start,
    // after 1 s, then twice as long each time, a minute at most.
    void discoverAgain(const std::string& why) {
        exchange_.reset();
        phase_ = Phase::discovering;
        if (why != loggedProblem_)
            systemLog("Publishing " + name_ + " in " + printable(domain_) + ": " + why +
                          "; trying again in " + std::to_string(int(discoveryWait_)) + " s.",
                      LogPriority::warning);
        loggedProblem_ = why;
        schedule(discoveryWait_);
        discoveryWait_ = std::min(kHoldMax, discoveryWait_ * 2);
    }

    // RFC 6763 section 11: the update server named by _dns-update._udp.
    void onSrv(Exchange::Outcome& outcome) {
        if (!answered(outcome, "SRV")) return;
        srvRcode_ = rcodeText(*outcome.answer);
        for (const ldns_rr* srv : recordsOf(*outcome.answer, LDNS_RR_TYPE_SRV)) {
            if (ldns_rr_rd_count(srv) < 4) continue;
            updatePort_ = ldns_rdf2native_int16(ldns_rr_rdf(srv, 2));
            updateHost_.reset(ldns_rdf_clone(ldns_rr_rdf(srv, 3)));
            break;
        }
        ask(domain_, LDNS_RR_TYPE_SOA, &UnicastPublishedService::onSoa);
    }

    // The zone (the SOA's owner, in the answer or, below the apex, in the
    // authority section) and, failing an SRV record, its primary.
    void onSoa(Exchange::Outcome& outcome) {
        if (!answered(outcome, "SOA")) return;
        auto soa = recordsOf(*outcome.answer, LDNS_RR_TYPE_SOA);
        if (soa.empty()) soa = recordsOf(*outcome.answer, LDNS_RR_TYPE_SOA, LDNS_SECTION_AUTHORITY);
        if (soa.empty() || ldns_rr_rd_count(soa.front()) < 1)
            return fail(kNetServicesNotFoundError, "no update server for " + printable(domain_) +
                                                       ": no _dns-update._udp SRV record (" +
                                                       srvRcode_ + ") and no SOA (" +
                                                       rcodeText(*outcome.answer) + ")");
        zone_.reset(ldns_rdf_clone(ldns_rr_owner(soa.front())));
        primary_.reset(ldns_rdf_clone(ldns_rr_rdf(soa.front(), 0)));
        if (!updateHost_) {
            updateHost_.reset(ldns_rdf_clone(primary_.get()));
            updatePort_ = 53;
        }
        ask(rdfText(zone_.get()), LDNS_RR_TYPE_NS, &UnicastPublishedService::onNs);
    }

    // The zone's name servers: their names, as the zone's own, are never a
    // host's to take.
    void onNs(Exchange::Outcome& outcome) {
        if (!answered(outcome, "NS")) return;
        for (const ldns_rr* ns : recordsOf(*outcome.answer, LDNS_RR_TYPE_NS))
            if (ldns_rr_rd_count(ns) > 0 && ldns_dname_compare(ldns_rr_owner(ns), zone_.get()) == 0)
                nameServers_.emplace_back(ldns_rdf_clone(ldns_rr_rdf(ns, 0)));
        if (const auto role = zoneRole(host_.get()))
            return fail(kNetServicesBadArgumentError,
                        "the host name " + rdfText(host_.get()) + " is a name of the zone " +
                            rdfText(zone_.get()) + " itself (" + *role +
                            "): a host of that name cannot publish its addresses there");
        askAddress(LDNS_RR_TYPE_A);
    }

    // What `name` is to the zone, if it is one of its own names.
    std::optional<std::string> zoneRole(const ldns_rdf* name) const {
        const auto same = [name](const Rdf& other) {
            return other && ldns_dname_compare(name, other.get()) == 0;
        };
        if (same(zone_)) return "its apex";
        if (std::any_of(nameServers_.begin(), nameServers_.end(), same)) return "its name server";
        if (same(primary_)) return "its primary server";
        if (same(updateHost_)) return "its update server";
        return std::nullopt;
    }

    void askAddress(ldns_rr_type type) {
        addressType_ = type;
        ask(rdfText(updateHost_.get()), type, &UnicastPublishedService::onServerAddress);
    }

    void onServerAddress(Exchange::Outcome& outcome) {
        if (!answered(outcome, "address")) return;
        const auto addresses = recordsOf(*outcome.answer, addressType_);
        if (addresses.empty() && addressType_ == LDNS_RR_TYPE_A)
            return askAddress(LDNS_RR_TYPE_AAAA);
        if (addresses.empty())
            return fail(kNetServicesNotFoundError, "no update server for " + printable(domain_) +
                                                       ": its name " + rdfText(updateHost_.get()) +
                                                       " has no address");
        server_ = *serverFromRdf(ldns_rr_rdf(addresses.front(), 0), updatePort_);
        systemLog("The update server of " + printable(domain_) + " is " +
                  rdfText(updateHost_.get()) + " (" + server_.text() + "), zone " +
                  rdfText(zone_.get()));
        phase_ = Phase::registering;
        if (delegate_) delegate_->netServiceWillPublish(*this);
        send(Job::hostClaim);
    }

    // ---- updates -----------------------------------------------------------------

    // The records of the service and its heartbeat, to add.
    void addService(RecordList& up) {
        ldns_rdf* target = ldns_rdf_clone(host_.get());
        up.add(typeName_.get(), LDNS_RR_TYPE_PTR, LDNS_RR_CLASS_IN, ttl_,
               {ldns_rdf_clone(instance_.get())});
        up.add(instance_.get(), LDNS_RR_TYPE_SRV, LDNS_RR_CLASS_IN, ttl_,
               {ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, 0),
                ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, 0),
                ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, port_), target});
        addTXT(up);
        addHeartbeat(up);
    }

    // The host's addresses and the mark that makes them this machine's
    // replace what the name held of their types.
    void addHost(RecordList& up) {
        up.add(host_.get(), LDNS_RR_TYPE_TXT, LDNS_RR_CLASS_ANY, 0);
        up.add(host_.get(), LDNS_RR_TYPE_TXT, LDNS_RR_CLASS_IN, ttl_, {txtString(mark_)});
        up.add(host_.get(), LDNS_RR_TYPE_A, LDNS_RR_CLASS_ANY, 0);
        up.add(host_.get(), LDNS_RR_TYPE_AAAA, LDNS_RR_CLASS_ANY, 0);
        for (const Rdf& address : hostAddresses(server_))
            if (address)
                up.add(host_.get(),
                       ldns_rdf_get_type(address.get()) == LDNS_RDF_TYPE_A ? LDNS_RR_TYPE_A
                                                                           : LDNS_RR_TYPE_AAAA,
                       LDNS_RR_CLASS_IN, ttl_, {ldns_rdf_clone(address.get())});
    }

    // The heartbeat: BIND keeps updated records for ever, so a browser
    // tells a live publisher from a dead one by this text moving at every
    // refresh. Its value means nothing to the browser beyond changing.
    void addHeartbeat(RecordList& up) {
        up.add(lease_.get(), LDNS_RR_TYPE_TXT, LDNS_RR_CLASS_ANY, 0);
        const std::string text = "refreshed=" + std::to_string(::time(nullptr));
        up.add(lease_.get(), LDNS_RR_TYPE_TXT, LDNS_RR_CLASS_IN, ttl_, {txtString(text)});
    }

    // The TXT record replaces the previous one whole.
    void addTXT(RecordList& up) {
        up.add(instance_.get(), LDNS_RR_TYPE_TXT, LDNS_RR_CLASS_ANY, 0);
        ldns_rr* txt = ldns_rr_new();
        ldns_rr_set_owner(txt, ldns_rdf_clone(instance_.get()));
        ldns_rr_set_type(txt, LDNS_RR_TYPE_TXT);
        ldns_rr_set_class(txt, LDNS_RR_CLASS_IN);
        ldns_rr_set_ttl(txt, ttl_);
        // The record's strings, each with its length byte, are TXT's fields.
        const std::string& r = sending_;
        for (size_t i = 0; i < r.size();) {
            const size_t length = 1 + static_cast<unsigned char>(r[i]);
            if (i + length > r.size()) break;
            ldns_rr_push_rdf(txt, ldns_rdf_new_frm_data(LDNS_RDF_TYPE_STR, length, r.data() + i));
            i += length;
        }
        ldns_rr_list_push_rr(up.get(), txt);
    }

    // The service's own SRV record: the instance is this host's when its SRV
    // names this host and port (RFC 2136 section 2.4.2, value-dependent).
    void requireOurs(RecordList& pre) {
        pre.add(instance_.get(), LDNS_RR_TYPE_SRV, LDNS_RR_CLASS_IN, 0,
                {ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, 0),
                 ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, 0),
                 ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, port_), ldns_rdf_clone(host_.get())});
    }

    // The host's name is this machine's when its TXT record is this
    // machine's mark alone (RFC 2136 section 2.4.2, value-dependent): a
    // machine started again, or its second service, holds it; another
    // machine of the same host name, or records written by anyone else, do
    // not.
    void requireOurHost(RecordList& pre) {
        pre.add(host_.get(), LDNS_RR_TYPE_TXT, LDNS_RR_CLASS_IN, 0, {txtString(mark_)});
    }

    // RFC 9664: a server that grants leases deletes the records of a host
    // that stopped refreshing them (BIND 9.18 keeps them; the option is
    // ignored there).
    void askLease(ldns_pkt* packet) const {
        const uint32_t lease = htonl(ttl_);
        ldns_edns_option_list* options = ldns_edns_option_list_new();
        ldns_edns_option* option = ldns_edns_new_from_data(LDNS_EDNS_UL, sizeof lease, &lease);
        if (!options || !option || !ldns_edns_option_list_push(options, option)) {
            if (option) ldns_edns_deep_free(option);
            if (options) ldns_edns_option_list_deep_free(options);
            return;
        }
        ldns_pkt_set_edns_udp_size(packet, 1232);
        ldns_pkt_set_edns_option_list(packet, options);
    }

    Packet update(Job job) {
        RecordList pre, up;
        sending_ = record_;
        switch (job) {
            case Job::hostClaim:
                // A host name that holds no records at all is free.
                pre.add(host_.get(), LDNS_RR_TYPE_ANY, LDNS_RR_CLASS_NONE, 0);
                addHost(up);
                break;
            case Job::hostReclaim:
                requireOurHost(pre);
                addHost(up);
                break;
            case Job::claim:
                // Name not in use (RFC 2136 section 2.4.5): another host's
                // instance of the same name is never overwritten.
                pre.add(instance_.get(), LDNS_RR_TYPE_ANY, LDNS_RR_CLASS_NONE, 0);
                addService(up);
                break;
            case Job::reclaim:
                requireOurs(pre);
                addService(up);
                break;
            case Job::refresh:
                requireOurHost(pre);
                requireOurs(pre);
                addService(up);
                addHost(up);
                break;
            case Job::txt:
                requireOurs(pre);
                addTXT(up);
                break;
            case Job::goodbye:
                // The host's addresses stay: another service of this host may
                // name them, and they are refreshed while any runs.
                requireOurs(pre);
                up.add(typeName_.get(), LDNS_RR_TYPE_PTR, LDNS_RR_CLASS_NONE, 0,
                       {ldns_rdf_clone(instance_.get())});
                // Type by type: a key granted only these types may delete them.
                up.add(instance_.get(), LDNS_RR_TYPE_SRV, LDNS_RR_CLASS_ANY, 0);
                up.add(instance_.get(), LDNS_RR_TYPE_TXT, LDNS_RR_CLASS_ANY, 0);
                up.add(lease_.get(), LDNS_RR_TYPE_TXT, LDNS_RR_CLASS_ANY, 0);
                break;
        }
        Packet packet(ldns_update_pkt_new(ldns_rdf_clone(zone_.get()), LDNS_RR_CLASS_IN, pre.get(),
                                          up.get(), nullptr));
        if (!packet) return nullptr;
        ldns_pkt_set_rd(packet.get(), false);
        ldns_pkt_set_id(packet.get(), randomId());
        if (job != Job::goodbye) askLease(packet.get());
        if (ldns_pkt_tsig_sign(packet.get(), key_.name.c_str(), key_.secret.c_str(), kTsigFudge,
                               key_.algorithm.c_str(), nullptr) != LDNS_STATUS_OK)
            return nullptr;
        return packet;
    }

    // Updates wait for their turn: the loop's services have only so many in
    // flight at once. One held back by failures before it waits its time.
    void send(Job job) {
        busy_ = true;
        const auto now = Clock::now();
        if (now < holdUntil_) {
            held_ = job;
            const struct timeval when =
                after(std::chrono::duration<double>(holdUntil_ - now).count());
            if (holdTimer_)
                poll_->timeout_update(holdTimer_, &when);
            else
                holdTimer_ = poll_->timeout_new(poll_, &when, holdEnded, this);
            return;
        }
        backend_.queueUpdate(this, [this, job] { transmit(job); });
    }

    static void holdEnded(AvahiTimeout*, void* self) {
        auto* s = static_cast<UnicastPublishedService*>(self);
        if (!s->held_) return;
        const Job job = *s->held_;
        s->held_.reset();
        s->holdUntil_ = {};
        s->send(job);
    }

    // One more update in a row that failed: from the second on, the next
    // waits, twice as long each time.
    void setback() {
        if (++setbacks_ >= 2)
            holdFor(std::min(kHoldMax, std::ldexp(1.0, std::min(setbacks_, 8) - 2)));
    }

    void holdFor(double seconds) {
        holdUntil_ =
            std::max(holdUntil_, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(seconds)));
    }

    void transmit(Job job) {
        // A host name another service of this process has proven ours is
        // not claimed again: 1,000 services that start together send little
        // more than 1,000 updates.
        if (job == Job::hostClaim && backend_.holdsHost(rdfText(host_.get()))) job = Job::claim;
        Packet packet = update(job);
        if (!packet) return fail(kNetServicesInvalidError, "the update could not be signed");
        if (job == Job::claim || job == Job::reclaim) claimSent_ = true;
        const std::string sent = sending_;
        // Only an answer signed with the key counts: anyone can send one
        // without, such as a REFUSED that would end the service.
        exchange_ = std::make_unique<Exchange>(
            poll_, std::vector<ServerAddress>{server_}, *packet,
            [this, job, sent](Exchange::Outcome outcome) { onUpdate(job, sent, outcome); },
            signedWith(key_, *packet));
    }

    void onUpdate(Job job, const std::string& sent, Exchange::Outcome& outcome) {
        exchange_.reset();
        busy_ = false;
        backend_.updateDone(this);
        // Replies that were not ours to believe (a wrong key) end a start
        // as before; silence is waited out.
        if (!outcome.answer && outcome.silent && phase_ == Phase::registering) {
            setback();
            return discoverAgain("the update server " + server_.text() +
                                 " is unreachable: " + outcome.error);
        }
        if (!outcome.answer) {
            setback();
            return problem(kNetServicesTimeoutError, "the update server " + server_.text() +
                                                         " is unreachable: " + outcome.error);
        }
        const ldns_pkt& answer = *outcome.answer;
        const ldns_pkt_rcode rcode = ldns_pkt_get_rcode(&answer);
        if (rcode == LDNS_RCODE_NOERROR) return succeeded(job, sent);
        // A name in use is this host's own, or another's.
        if (rcode == LDNS_RCODE_YXDOMAIN && job == Job::hostClaim) return send(Job::hostReclaim);
        if (rcode == LDNS_RCODE_YXDOMAIN && job == Job::claim) return send(Job::reclaim);
        if (rcode == LDNS_RCODE_NXRRSET && job == Job::hostReclaim) {
            backend_.setHoldsHost(rdfText(host_.get()), false);
            return clash("another host holds " + rdfText(host_.get()) + " (its address records)");
        }
        if (rcode == LDNS_RCODE_NXRRSET && job == Job::reclaim)
            return clash("another host holds " + name_ + " in " + printable(domain_));
        setback();
        // A busy server (BIND past its update quota) is given a few seconds.
        if (rcode == LDNS_RCODE_SERVFAIL && phase_ == Phase::registering &&
            serverFailures_ < kServerFailuresMax) {
            holdFor(1 << serverFailures_++);
            return send(job);
        }
        // Our records went from the zone (deleted by hand, or expired): again,
        // from the host's name on when the refresh cannot tell which went.
        if (rcode == LDNS_RCODE_NXRRSET && job == Job::txt) return send(Job::claim);
        if (rcode == LDNS_RCODE_NXRRSET && job == Job::refresh) {
            backend_.setHoldsHost(rdfText(host_.get()), false);
            return send(Job::hostClaim);
        }
        problem(kNetServicesInvalidError, "the update server " + server_.text() +
                                              " refused the update of zone " +
                                              rdfText(zone_.get()) + ": " + rcodeText(answer));
    }

    void succeeded(Job job, const std::string& sent) {
        setbacks_ = 0;
        discoveryWait_ = 1;
        holdUntil_ = {};
        if (!loggedProblem_.empty()) systemLog("Updates of " + name_ + " succeed again.");
        loggedProblem_.clear();
        if (job == Job::hostClaim || job == Job::hostReclaim) {
            backend_.setHoldsHost(rdfText(host_.get()), true);
            return send(Job::claim);
        }
        sentRecord_ = sent;
        if (phase_ == Phase::registering) {
            phase_ = Phase::published;
            schedule(refresh_);
            if (delegate_) return delegate_->netServiceDidPublish(*this);  // may destroy us
        }
        next();
    }

    // The next update due: a refresh, else a TXT record not yet sent.
    void next() {
        if (busy_ || phase_ != Phase::published) return;
        if (refreshDue_) {
            refreshDue_ = false;
            return send(Job::refresh);
        }
        if (record_ != sentRecord_) send(Job::txt);
    }

    // Before the first registration a failure ends publishing; afterwards
    // it is logged (once while it lasts) and the next refresh or change
    // tries again, once the failures' wait is over.
    void problem(int code, const std::string& why) {
        if (phase_ != Phase::published) return fail(code, why);
        if (why != loggedProblem_) {
            const double hold = std::chrono::duration<double>(holdUntil_ - Clock::now()).count();
            systemLog("Updating " + name_ + " in " + printable(domain_) + " failed: " + why +
                          "; trying again in " +
                          std::to_string(int(std::ceil(std::max(refresh_, hold)))) + " s.",
                      LogPriority::warning);
        }
        loggedProblem_ = why;
    }

    // A name another host holds: the reason is logged, as the collision's
    // own message names none.
    void clash(const std::string& why) {
        systemLog("Publishing " + name_ + " in " + printable(domain_) + " failed: " + why + ".",
                  LogPriority::error);
        fail(kNetServicesCollisionError, why);
    }

    void fail(int code, const std::string& why) {
        exchange_.reset();
        busy_ = false;
        backend_.updateDone(this);
        phase_ = Phase::stopped;
        stopTimers();
        if (delegate_) delegate_->netServiceDidNotPublish(*this, {code, why});  // may destroy us
    }

    // ---- the timers: discovery at first, then the refreshes; the wait of an
    // update held back by failures -------------------------------------------------

    void schedule(double seconds) {
        const struct timeval when = after(seconds);
        if (timer_)
            poll_->timeout_update(timer_, &when);
        else
            timer_ = poll_->timeout_new(poll_, &when, fired, this);
    }

    void stopTimers() {
        if (timer_) poll_->timeout_update(timer_, nullptr);
        if (holdTimer_) poll_->timeout_update(holdTimer_, nullptr);
        held_.reset();
    }

    static void fired(AvahiTimeout*, void* self) {
        auto* s = static_cast<UnicastPublishedService*>(self);
        if (s->phase_ == Phase::discovering) return s->start();
        if (s->phase_ != Phase::published) return;
        s->schedule(s->refresh_);
        s->refreshDue_ = true;
        s->next();
    }

    using Clock = std::chrono::steady_clock;

    UnicastPublisherBackend& backend_;
    const AvahiPoll* poll_;
    std::string domain_, type_, name_;
    uint16_t port_;
    std::string record_;      // the TXT record wanted
    std::string sending_;     // the TXT record of the update being built
    std::string sentRecord_;  // the TXT record the zone holds
    PublisherDelegate* delegate_ = nullptr;
    Phase phase_ = Phase::idle;
    bool claimSent_ = false;
    bool refreshDue_ = false;
    bool busy_ = false;  // an update waits for its turn, its answer or its hold
    int serverFailures_ = 0;
    int setbacks_ = 0;             // updates failed in a row
    double discoveryWait_ = 1;     // before discovery starts again
    Clock::time_point holdUntil_;  // no update goes before
    std::optional<Job> held_;      // the update that waits for it
    TsigKey key_;
    std::string mark_;
    std::vector<ServerAddress> resolvers_;
    std::string srvRcode_;
    Rdf instance_, typeName_, host_, lease_, zone_, primary_, updateHost_;
    std::vector<Rdf> nameServers_;
    uint32_t ttl_ = recordTTL();
    double refresh_ = ttl_ / 2.0;
    uint16_t updatePort_ = 53;
    ldns_rr_type addressType_ = LDNS_RR_TYPE_A;
    ServerAddress server_;
    std::unique_ptr<Exchange> exchange_;
    AvahiTimeout* timer_ = nullptr;
    AvahiTimeout* holdTimer_ = nullptr;
    std::string loggedProblem_;
};

// ---- the back end ----------------------------------------------------------------

UnicastPublisherBackend::UnicastPublisherBackend(const AvahiPoll* poll, std::string keyFolder,
                                                 std::string resolvConf, std::string machineIdFile)
    : poll_(poll),
      keyFolder_(std::move(keyFolder)),
      resolvConf_(std::move(resolvConf)),
      machineIdFile_(std::move(machineIdFile)) {}

UnicastPublisherBackend::~UnicastPublisherBackend() = default;

std::unique_ptr<PublishedService> UnicastPublisherBackend::makeService(const std::string& domain,
                                                                       const std::string& type,
                                                                       const std::string& name,
                                                                       int port) {
    return std::make_unique<UnicastPublishedService>(*this, domain, type, name, port);
}

std::unique_ptr<RepeatingTimer> UnicastPublisherBackend::makeTimer(double interval,
                                                                   std::function<void()> fire) {
    // The timer runs on the poll alone; no daemon connection is made.
    return avahi::AvahiPublisherBackend(poll_).makeTimer(interval, std::move(fire));
}

void UnicastPublisherBackend::sendGoodbye(const ServerAddress& server, const ldns_pkt& request,
                                          const TsigKey& key, std::string what) {
    goodbyes_.emplace_back();
    auto at = std::prev(goodbyes_.end());
    const void* who = &*at;  // the list's element stays where it is until erased
    // Deletions wait for their turn like any update: 1,000 services of one
    // process that stop together must not overrun the server.
    auto packet = std::make_shared<Packet>(ldns_pkt_clone(&request));
    auto check = signedWith(key, request);
    queueUpdate(who, [this, at, who, server, packet, check, what = std::move(what)] {
        *at = std::make_unique<Exchange>(
            poll_, std::vector<ServerAddress>{server}, **packet,
            [this, at, who, what](Exchange::Outcome outcome) {
                if (!outcome.answer)
                    systemLog("Withdrawing " + what + " failed: " + outcome.error,
                              LogPriority::warning);
                else if (ldns_pkt_get_rcode(outcome.answer.get()) != LDNS_RCODE_NOERROR &&
                         ldns_pkt_get_rcode(outcome.answer.get()) != LDNS_RCODE_NXRRSET)
                    systemLog("Withdrawing " + what + " failed: " + rcodeText(*outcome.answer),
                              LogPriority::warning);
                goodbyes_.erase(at);
                updateDone(who);
                goodbyeDone();
            },
            check);
    });
}

void UnicastPublisherBackend::setHoldsHost(const std::string& host, bool held) {
    if (held)
        heldHosts_.insert(host);
    else
        heldHosts_.erase(host);
}

std::shared_ptr<UnicastPublisherBackend> UnicastPublisherBackend::forPoll(const AvahiPoll* poll) {
    static std::map<const AvahiPoll*, std::weak_ptr<UnicastPublisherBackend>> backends;
    std::shared_ptr<UnicastPublisherBackend> backend = backends[poll].lock();
    if (!backend) {
        backend = std::make_shared<UnicastPublisherBackend>(poll);
        backends[poll] = backend;
    }
    return backend;
}

void UnicastPublisherBackend::queueUpdate(const void* who, std::function<void()> go) {
    if (inFlight_.size() < kUpdatesInFlightMax) {
        inFlight_.insert(who);
        return go();
    }
    queue_.emplace_back(who, std::move(go));
}

void UnicastPublisherBackend::updateDone(const void* who) {
    inFlight_.erase(who);
    std::erase_if(queue_, [who](const auto& waiting) { return waiting.first == who; });
    // A turn may end another service (a failure), which calls back here:
    // nothing is held across the call.
    while (inFlight_.size() < kUpdatesInFlightMax && !queue_.empty()) {
        auto [next, go] = std::move(queue_.front());
        queue_.pop_front();
        inFlight_.insert(next);
        go();
    }
}

void UnicastPublisherBackend::goodbyeDone() {
    if (!goodbyes_.empty()) return;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& done : waiting) done();
}

void UnicastPublisherBackend::whenWithdrawn(std::function<void()> done) {
    waiting_.push_back(std::move(done));
    goodbyeDone();
}

}  // namespace kit
