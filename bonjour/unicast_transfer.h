// Following a unicast DNS-SD zone as a secondary server does: the zone read
// whole once by AXFR (RFC 5936), then its SOA serial asked about once a
// second and only what changed fetched by IXFR (RFC 1995), both over TCP,
// signed with the domain's read key when it has one. The browser answers
// its questions from the copy held here.
#pragma once

#include <avahi-common/watch.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bonjour/unicast_dns.h"
#include "bonjour/unicast_query.h"

namespace kit {

// A name as the copy files it: its wire form with A to Z in lower case
// (the labels' length bytes are never letters).
std::string dnsNameKey(const DnsName& name);

// A zone's records, bounded: the answer to any question within the zone.
class ZoneCopy {
  public:
    explicit ZoneCopy(DnsName apex = {});

    // Whether `name` is the apex or below it.
    bool covers(const DnsName& name) const;
    // The answer a server would give: records of the name and type, none
    // (with the SOA's negative TTL) for a name without that type, NXDOMAIN
    // for a name without records. Wildcards and delegations are not followed.
    DnsAnswer answer(const DnsName& name, uint16_t type) const;

    // A record added, or removed (by owner, type and data, as IXFR names
    // it); false with `why` for a record of another zone or class, one
    // already there (add) or not there (remove).
    bool add(const ldns_rr& rr, std::string* why);
    bool remove(const ldns_rr& rr, std::string* why);

    uint32_t serial() const { return serial_; }
    bool hasSOA() const { return hasSOA_; }
    size_t records() const { return records_; }
    size_t bytes() const { return bytes_; }
    const DnsName& apex() const { return apex_; }
    // The server the copy came from, as answers name it.
    void setServer(std::string server) { server_ = std::move(server); }

  private:
    struct Held {
        uint32_t ttl = 0;
        std::string rdata;  // canonical wire form: what a removal names
        DnsRecord record;   // as the browser reads it (PTR, SRV, TXT, A, AAAA)
    };
    DnsName apex_;
    std::string apexKey_;
    std::map<std::string, std::map<uint16_t, std::vector<Held>>> names_;  // by dnsNameKey
    std::map<std::string, DnsName> labels_;                               // each name's labels
    std::string server_ = "?";
    uint32_t serial_ = 0;
    uint32_t negativeTtl_ = 0;
    bool hasSOA_ = false;
    size_t records_ = 0;
    size_t bytes_ = 0;
};

namespace unicast {

// RFC 1982: whether serial `a` is newer than `b`.
bool serialNewer(uint32_t a, uint32_t b);

// Bounds on one transfer, whatever the server sends.
struct TransferLimits {
    size_t maxRecords = 250000;   // records of the whole answer
    size_t maxBytes = 48u << 20;  // bytes of all its messages
    double totalSeconds = 30;     // the whole transfer
    double readSeconds = 5;       // each message
};

// The records of an answer to AXFR or IXFR, read message by message and
// checked as they come: the zone's SOA first and last, records of the zone
// only, class IN, the IXFR differences chained from the serial held to the
// one announced.
class TransferReader {
  public:
    using Rr = std::unique_ptr<ldns_rr, LdnsFree>;
    struct Step {
        uint32_t from = 0, to = 0;
        std::vector<Rr> removed, added;
    };
    enum class Kind { more, full, incremental, upToDate };

    // `have`: the serial of the copy held (an IXFR), none for an AXFR.
    TransferReader(const DnsName& zone, std::optional<uint32_t> have, size_t maxRecords);

    // The answer section of one message; false, with `why`, when it breaks
    // a rule (the answer is then worthless).
    bool feed(const ldns_pkt& message, std::string* why);
    // After the last message fed: whether the answer is whole, and how.
    Kind kind() const { return kind_; }
    uint32_t serial() const { return serial_; }

    std::vector<Rr> records;  // full: the zone, its SOA included
    std::vector<Step> steps;  // incremental

  private:
    bool take(Rr rr, std::string* why);
    bool done() const { return kind_ != Kind::more; }

    DnsName zone_;
    std::optional<uint32_t> have_;
    size_t maxRecords_;
    size_t seen_ = 0;
    uint32_t serial_ = 0;
    enum class Phase { first, second, axfr, removing, adding } phase_ = Phase::first;
    Kind kind_ = Kind::more;
};

// The copy after `reader`'s answer: a new one for a full answer, `held`
// with the steps applied for an incremental one. `changed` gets the keys
// of names whose records changed; everything when null on return.
std::optional<ZoneCopy> applyTransfer(const ZoneCopy& held, TransferReader& reader,
                                      std::set<std::string>& changed, bool& everything,
                                      std::string* why);

// The folder of the read keys: the build's default, or KIT_DNS_TRANSFER_DIR
// when the process did not gain privileges at exec (as keyFolder()).
std::string transferKeyFolder();

// The outcome of one transfer, asked and read on the calling thread.
struct Transferred {
    std::unique_ptr<TransferReader> reader;  // a whole, checked answer
    bool refused = false;  // REFUSED, NOTAUTH, a failed TSIG, no TCP: follow record by record
    std::string error;     // why there is no answer
};

// AXFR (no `have`) or IXFR from serial `have` of `zone` from `server` over
// TCP, signed with `key` when given, every message of the answer checked
// (ID, question, TSIG) and bounded by `limits`.
Transferred transferZone(const ServerAddress& server, const DnsName& zone,
                         const std::optional<TsigKey>& key, std::optional<uint32_t> have,
                         const TransferLimits& limits);

}  // namespace unicast

// Follows one zone: the copy, its serial asked about every kSerialPoll
// seconds, what changed fetched. Where the servers refuse transfers it
// says so once, holds no copy (the browser then asks record by record),
// and tries again every kRetryTransfer seconds.
class ZoneFollower {
  public:
    // Told on the loop when the copy changed: the keys of the names that
    // did, or null for everything (a new copy, or none held any more).
    using Changed = std::function<void(const std::set<std::string>* names)>;

    static constexpr double kSerialPoll = 1;
    static constexpr double kRetryTransfer = 300;
    // The copy answers while its serial was confirmed this recently; it is
    // dropped when a question for the serial found no answer after that.
    static constexpr double kUnconfirmedMax = 4;

    ZoneFollower(const AvahiPoll* poll, DnsName zone, Changed changed,
                 std::string resolvConf = "/etc/resolv.conf",
                 std::string keyFolder = unicast::transferKeyFolder());
    ~ZoneFollower();
    ZoneFollower(const ZoneFollower&) = delete;
    ZoneFollower& operator=(const ZoneFollower&) = delete;

    // The copy, when one is held and its serial was confirmed lately (or
    // a transfer is under way): a server that stopped answering does not
    // keep its services alive past their TTLs.
    const ZoneCopy* copy() const;
    // How the zone is followed: "transfer" with a copy, "records" without.
    std::string way() const { return copy() ? "transfer" : "records"; }
    // SOA questions and transfers asked so far.
    size_t questions() const { return questions_; }
    size_t transfers() const { return transfers_; }

  private:
    struct Shared;
    void start();
    void transfer();
    static void readable(AvahiWatch*, int fd, AvahiWatchEvent, void* self);
    void transferred(unicast::Transferred outcome);
    void askSerial();
    void serialAnswered(unicast::Exchange::Outcome outcome);
    void fallBack(const std::string& why);
    void drop(const std::string& why);
    void after(double seconds, void (ZoneFollower::*step)());
    static void timerCallback(AvahiTimeout*, void* self);
    std::string name() const;

    const AvahiPoll* poll_;
    DnsName zone_;
    Changed changed_;
    std::string resolvConf_, keyFolder_;
    std::optional<unicast::TsigKey> key_;
    bool keyBad_ = false;
    std::vector<unicast::ServerAddress> servers_;
    size_t server_ = 0;  // the one the copy came from
    std::optional<ZoneCopy> copy_;
    bool held_ = false;
    bool fellBack_ = false;  // said once while it lasts
    bool first_ = true;      // nothing told yet
    bool busy_ = false;      // a transfer is out
    double confirmedAt_ = 0;
    size_t questions_ = 0, transfers_ = 0;
    std::shared_ptr<Shared> shared_;
    AvahiWatch* watch_ = nullptr;
    AvahiTimeout* timer_ = nullptr;
    void (ZoneFollower::*next_)() = nullptr;
    std::unique_ptr<unicast::Exchange> exchange_;
};

}  // namespace kit
