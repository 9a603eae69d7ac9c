// Publishing in a unicast DNS zone (RFC 6763 section 11): the service's
// PTR, SRV and TXT records and the host's A and AAAA records, registered by
// DNS UPDATE (RFC 2136) signed with the domain's TSIG key, refreshed at half
// their TTL, deleted when the service stops. Every name is claimed with a
// prerequisite: another host's records are never overwritten.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "bonjour/netservice.h"
#include "bonjour/unicast_dns.h"

struct AvahiPoll;

namespace kit {

namespace unicast {

// The mark of this machine's records at its host name: a TXT record
// "kit-host=" and 32 hex digits, a digest of the machine's identity
// (`machineIdFile`, systemd's machine-id), the same for every service and
// run of the machine and never the identity itself. Nothing (with `why`)
// when the file holds no identity.
std::optional<std::string> hostMark(const std::string& machineIdFile, std::string* why);

}  // namespace unicast

class UnicastPublisherBackend : public PublisherBackend {
  public:
    // Keys from `keyFolder`, resolvers from `resolvConf`, the machine's
    // identity from `machineIdFile`.
    UnicastPublisherBackend(const AvahiPoll* poll, std::string keyFolder = unicast::keyFolder(),
                            std::string resolvConf = "/etc/resolv.conf",
                            std::string machineIdFile = "/etc/machine-id");
    ~UnicastPublisherBackend() override;

    std::unique_ptr<PublishedService> makeService(const std::string& domain,
                                                  const std::string& type, const std::string& name,
                                                  int port) override;
    std::unique_ptr<RepeatingTimer> makeTimer(double interval, std::function<void()> fire) override;
    void whenWithdrawn(std::function<void()> done) override;

    const AvahiPoll* poll() const { return poll_; }
    const std::string& keyFolder() const { return keyFolder_; }
    const std::string& resolvConf() const { return resolvConf_; }
    const std::string& machineIdFile() const { return machineIdFile_; }

    // The one back end of the services on `poll`: they share the turns.
    static std::shared_ptr<UnicastPublisherBackend> forPoll(const AvahiPoll* poll);

    // At most this many updates of the loop's services await their answers
    // at once; a server limits the updates it takes at a time (BIND answers
    // SERVFAIL past 100), and 1,000 services of one process start together.
    static constexpr size_t kUpdatesInFlightMax = 32;
    // Runs `go` when `who` may send an update: now, or when a turn ends.
    void queueUpdate(const void* who, std::function<void()> go);
    // `who`'s update is answered, or it no longer waits.
    void updateDone(const void* who);

    // Host names this process has proven its machine's (a claim of the
    // name that succeeded): its further services claim only their own
    // names. `held` false forgets one that failed a later proof.
    bool holdsHost(const std::string& host) const { return heldHosts_.count(host) > 0; }
    void setHoldsHost(const std::string& host, bool held);

    // Sends a stopped service's deletion, signed with `key`, which outlives
    // the service: its answer (or its last try) is awaited by whenWithdrawn.
    // `what` names the service in a failure's log line.
    void sendGoodbye(const unicast::ServerAddress& server, const ldns_pkt& request,
                     const unicast::TsigKey& key, std::string what);

  private:
    void goodbyeDone();

    const AvahiPoll* poll_;
    std::string keyFolder_;
    std::string resolvConf_;
    std::string machineIdFile_;
    std::list<std::unique_ptr<unicast::Exchange>> goodbyes_;
    std::vector<std::function<void()>> waiting_;
    std::set<const void*> inFlight_;
    std::set<std::string> heldHosts_;
    std::deque<std::pair<const void*, std::function<void()>>> queue_;
};

}  // namespace kit
