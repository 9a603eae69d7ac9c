// Following a unicast DNS-SD zone as a secondary server does: the zone read
// whole once by AXFR, then its SOA serial asked about once a second and
// only what changed fetched by IXFR, signed with the domain's read key when
// it has one. The browser answers its questions from the copy held here.
#pragma once

#include <avahi-common/watch.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bonjour/unicast_dns.h"
#include "bonjour/unicast_transfer.h"
#include "bonjour/zone_copy.h"

namespace kit {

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
