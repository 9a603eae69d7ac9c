// Browsing for the Bonjour classes on the Avahi client library.
#pragma once

#include <avahi-client/lookup.h>

#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bonjour/avahi_connection.h"

namespace kit::avahi {

// The TXT records a record browser holds for one name, oldest first, after
// `event` (new or remove) of `record`, and the one to show: the newest still
// held. A record that replaces another comes before the old one goes, a
// second later, or later still where the daemon took both in at once (a
// busy daemon reading what queued up). A new record browser is told of
// both from the daemon's cache (`cached`), newest first; the records told
// after those are newer than all before them. None while nothing is held.
// At most kMaxHeldTXT records are kept, the oldest dropped.
constexpr size_t kMaxHeldTXT = 8;
std::optional<std::string> followTXT(std::vector<std::string>& held, AvahiBrowserEvent event,
                                     bool cached, const std::string& record);

class AvahiBrowserBackend : public BrowserBackend {
  public:
    // `resolveCap` shortens every resolution (tests of failing resolutions);
    // `maxResolvers` lowers the number of resolvers run at once (tests of the
    // waiting line); `objectsPerConnection` lowers what one daemon connection
    // is given before the next is opened (tests of the pool).
    AvahiBrowserBackend(const AvahiPoll* poll, BrowserDelegate& delegate,
                        double resolveCap = std::numeric_limits<double>::infinity(),
                        size_t maxResolvers = kMaxResolvers,
                        size_t objectsPerConnection = kObjectsPerConnection,
                        std::string daemonConfig = kDaemonConfig);
    ~AvahiBrowserBackend() override;

    void searchForServices(const std::string& type, const std::string& domain) override;
    void resolveWithTimeout(const NetServicePtr& service, double timeout) override;
    void stop(const NetServicePtr& service) override;
    void startMonitoring(const NetServicePtr& service) override;

    // Resolvers running at once, at most; the rest wait their turn.
    static constexpr size_t kMaxResolvers = 64;
    // The daemon refuses a client more than objects-per-client-max objects
    // (1,024 by default): a record browser per monitored service outgrows
    // one client, so further objects go to further connections.
    static constexpr size_t kObjectsPerConnection = 1000;
    static constexpr size_t kMaxConnections = 8;
    // Seconds after a returning daemon's "all for now" before a service it
    // has not reported again counts as gone (see sweepCallback).
    static constexpr double kRemovalGrace = 2.0;

    // Where the daemon's cache-entries-max is read (4,096 where unset): each
    // service takes three entries of the cache of each interface and
    // protocol it is seen on, each host four more, and the daemon drops,
    // unsaid, what is beyond.
    static constexpr const char* kDaemonConfig = "/etc/avahi/avahi-daemon.conf";
    static constexpr size_t kDefaultCacheEntries = 4096;
    static size_t cacheEntriesMax(const std::string& configPath);
    static size_t cacheEntriesFor(size_t services, size_t hosts);

    // Daemon connections open now (tests of the pool).
    size_t connectionCount() const { return links_.size(); }

  private:
    using Key = std::tuple<std::string, std::string, std::string>;  // name, type, domain
    using Instance = std::pair<AvahiIfIndex, AvahiProtocol>;
    struct Link;
    struct Entry;
    struct Resolver;
    struct Timer;

    void linkRunning(Link& link);
    void linkLost(Link& link);
    Link* roomyLink(bool& waiting);
    Link* openLink();
    Link* makeObject(const std::string& what, const std::function<bool(AvahiClient*)>& make);
    void release(Link* link);
    void scheduleRestore(double seconds);
    static void restoreCallback(AvahiTimeout*, void*);
    void restore();
    void makeBrowser();
    void freeBrowser();
    void markStale();
    static void sweepCallback(AvahiTimeout*, void*);
    void makeRecordBrowser(Entry& entry);
    void makeWaitingRecordBrowsers();
    void countInstance(const Instance& instance, int change);
    size_t servicesFitting() const;
    void setShortfall(bool refused, bool full);
    bool resolversIdle() const { return queue_.empty() && runningResolvers_ == 0; }
    void deliverTXT(Entry& entry, const std::string& record);

    static void browseCallback(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent,
                               const char*, const char*, const char*, AvahiLookupResultFlags,
                               void*);
    static void resolveCallback(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol,
                                AvahiResolverEvent, const char*, const char*, const char*,
                                const char*, const AvahiAddress*, uint16_t, AvahiStringList*,
                                AvahiLookupResultFlags, void*);
    static void recordCallback(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent,
                               const char*, uint16_t, uint16_t, const void*, size_t,
                               AvahiLookupResultFlags, void*);
    static void timerCallback(AvahiTimeout*, void*);

    Entry* entryOf(const NetService* service);
    static bool wanted(const Entry& entry, const Instance& instance);
    void startResolvers(const Key& key);
    void freeResolver(Entry& entry, const Instance& instance);
    void endResolving(Entry& entry);
    void pumpQueue();
    void eraseEntry(const Key& key);

    const AvahiPoll* poll_;
    BrowserDelegate& delegate_;
    double resolveCap_;
    size_t maxResolvers_;
    size_t objectsPerConnection_;
    std::vector<std::unique_ptr<Link>> links_;  // links_[0] carries the service browser
    AvahiTimeout* restore_ = nullptr;
    AvahiTimeout* sweep_ = nullptr;
    std::string type_, domain_;
    bool searching_ = false;
    bool sweepDue_ = false;  // the browser was made again: sweep after "all for now"
    AvahiServiceBrowser* browser_ = nullptr;
    Link* browserLink_ = nullptr;
    bool restoreArmed_ = false;
    bool closing_ = false;  // objects are left to their clients' end
    bool held_ = false;     // an object could not be made: the rest waits for the retry
    std::map<Key, std::unique_ptr<Entry>> entries_;
    std::map<const NetService*, Key> keys_;
    std::deque<std::pair<Key, Instance>> queue_;
    size_t runningResolvers_ = 0;
    bool monitorsWait_ = false;  // record browsers wait for the resolvers to end
    std::string daemonConfig_;
    size_t cacheMax_ = 0;                   // read when the search starts
    std::map<Instance, size_t> perCache_;   // services seen on each interface and protocol
    std::set<std::string> hosts_;           // their hosts: address records in the same caches
    BrowserDelegate::Shortfall shortfall_;  // as last told
};

}  // namespace kit::avahi
