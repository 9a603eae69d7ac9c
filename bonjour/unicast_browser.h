// Browsing a unicast DNS domain (RFC 6763, 11) for the Bonjour classes:
// the type's PTR records, then each instance's SRV and TXT records and its
// target's addresses, asked again when their TTLs run out. Questions within
// the domain are answered from a copy of its zone kept by transfer
// (ZoneFollower) where its server gives one; the rest, and everything where
// it does not, are asked of the system's resolver.
#pragma once

#include <avahi-common/watch.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bonjour/netservice.h"
#include "bonjour/unicast_query.h"

namespace kit {

class ZoneFollower;

class UnicastBrowserBackend : public BrowserBackend {
  public:
    // Seconds on the clock the poll's timeouts use (gettimeofday's).
    using Clock = std::function<double()>;
    static double wallClock();

    // Without `questions`, the system's resolver is asked (LdnsQuestions),
    // and the zone is followed by transfer where its server allows.
    UnicastBrowserBackend(const AvahiPoll* poll, BrowserDelegate& delegate,
                          std::unique_ptr<DnsQuestions> questions = nullptr,
                          Clock clock = wallClock);
    ~UnicastBrowserBackend() override;

    void searchForServices(const std::string& type, const std::string& domain) override;
    void resolveWithTimeout(const NetServicePtr& service, double timeout) override;
    void stop(const NetServicePtr& service) override;
    void startMonitoring(const NetServicePtr& service) override;

    // The rule that bounds the load on the server, whatever the number of
    // services: at most kQueriesPerSecond questions a second (a burst of as
    // many after a quiet second) and kMaxInFlight unanswered at once. A
    // record set is asked again when its TTL runs out (held to kMinRefresh
    // to kMaxRefresh seconds), or sooner: the listing every kListFollow
    // seconds, and a monitored TXT record every kTXTFollow seconds or, with
    // many services, as often as kTXTQueriesPerSecond shared among them
    // allows. Nothing is trusted past its TTL (see kExpiryGrace). What falls
    // due beyond the rate waits in the order it fell due, behind the
    // questions of a resolution, which go first.
    static constexpr double kQueriesPerSecond = 500;
    static constexpr size_t kMaxInFlight = 32;
    static constexpr double kMinRefresh = 1;
    static constexpr double kListFollow = 5;
    static constexpr double kTXTFollow = 5;
    static constexpr double kTXTQueriesPerSecond = 100;
    static constexpr double kMaxRefresh = 3600;
    // After a failed question (no answer, SERVFAIL): first wait, doubled up to the last.
    static constexpr double kRetryFirst = 1;
    static constexpr double kRetryLast = 60;
    // A service whose records were not confirmed this long after their TTL ran out is gone.
    static constexpr double kExpiryGrace = 2;
    // How far ahead of everything due an urgent question sorts.
    static constexpr double kUrgentLead = 1e6;
    // A service's heartbeat (a TXT record its publisher rewrites at every
    // refresh, at "_kit-lease." before the instance's name) is asked at
    // most every half of its TTL. One that has not moved for its TTL and
    // this margin, by this browser's clock, is a publisher that died
    // without a goodbye: the service is removed, and found again if it
    // moves again. Without a heartbeat, a service is never dropped by age.
    static constexpr double kHeartbeatMargin = 30;
    static constexpr const char* kHeartbeatLabel = "_kit-lease";
    // Following the zone by transfer, the listing is first asked this long
    // after the start unless the copy, or a refusal, comes sooner.
    static constexpr double kFirstCopyWait = 3;
    // Services kept at once; the rest of a larger listing is left out, with a log line.
    static constexpr size_t kMaxServices = 10000;

    const BrowseState& state() const { return state_; }

    // Questions sent so far (tests and the benchmark count them); those
    // answered from the copy of the zone are not sent.
    size_t questionsSent() const { return sent_; }

  private:
    // Questions first (their order gives the record type), then what only waits for its time.
    enum class Job { browse, push, srv, txt, a, aaaa, beat, apex, deadline, expiry, notify };
    static bool isQuestion(Job job) { return job < Job::deadline; }
    using JobKey = std::pair<Job, std::string>;  // the instance's key, empty for browse and push
    struct Entry;

    void schedule(Job job, const std::string& key, double delay, bool urgent = false);
    void unschedule(Job job, const std::string& key);
    void pump();
    double nextQuestionAt() const;
    void armTimer();
    static void timerCallback(AvahiTimeout*, void* self);
    void run(const JobKey& job);
    void send(const JobKey& job);
    void answered(const JobKey& job, const DnsAnswer& answer);
    bool answeredHere(const JobKey& job) const;
    void zoneChanged(const std::set<std::string>* names);
    DnsName nameOf(const JobKey& job) const;

    void reportBrowsing(const DnsAnswer& answer);
    void browseAnswered(const DnsAnswer& answer);
    void apexAnswered(const DnsAnswer& answer);
    void setState(const DnsAnswer& answer);
    void applyListing(const std::map<std::string, DnsName>& listed, uint32_t ttl);
    Entry* entryFor(const std::string& key, const DnsName& name);
    void pushAnswered(const DnsAnswer& answer);
    void srvAnswered(Entry& entry, const DnsAnswer& answer);
    void txtAnswered(Entry& entry, const DnsAnswer& answer);
    void addressAnswered(Entry& entry, bool v6, const DnsAnswer& answer);
    void beatAnswered(Entry& entry, const DnsAnswer& answer);
    bool reportable(const Entry& entry, double now) const;
    void findAgain(Entry& entry, double now);
    void failed(Entry& entry, Job job, const DnsAnswer& answer);
    void notResolved(Entry& entry, const NetServiceError& error);
    void tryComplete(Entry& entry);
    void updateAddresses(Entry& entry);
    void deliverTXT(Entry& entry);
    void report(Entry& entry);
    void unreport(Entry& entry);
    void checkExpiry(Entry& entry);
    void removeEntry(const std::string& key);
    Entry* entryOf(const NetService* service);
    double refreshDelay(uint32_t ttl) const;
    double txtDelay(uint32_t ttl) const;

    const AvahiPoll* poll_;
    BrowserDelegate& delegate_;
    bool follow_;  // the zone may be followed by transfer (before questions_: made from it)
    std::unique_ptr<DnsQuestions> questions_;
    Clock clock_;
    std::unique_ptr<ZoneFollower> zone_;
    AvahiTimeout* timer_ = nullptr;
    std::string type_, domain_;
    DnsName typeName_;  // type and domain labels: where the PTR records are
    DnsName domainName_;
    std::map<std::string, std::unique_ptr<Entry>> entries_;  // by the instance's name, lower case
    std::map<const NetService*, std::string> keys_;          // the entry of each service
    std::map<JobKey, double> due_;
    std::multimap<double, JobKey> questionsByTime_, timersByTime_;
    double tokens_ = kQueriesPerSecond;
    double tokensAt_ = 0;
    size_t inFlight_ = 0;
    size_t monitored_ = 0;
    std::set<JobKey> asking_;  // sent, not answered yet
    size_t sent_ = 0;
    double browseRetry_ = kRetryFirst;
    std::string browseProblem_;  // logged once while it lasts
    BrowseState state_;          // what the delegate was last told
    bool tooMany_ = false;       // the services cap was logged
};

}  // namespace kit
