// The Bonjour classes: mdnsService publishes one service whose TXT record
// follows the last complete line of a log file; mdnsBrowser finds, resolves
// and monitors the services of one type. Both run on the owner's AvahiPoll
// (Avahi's simple poll, or an adapter for another event loop).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bonjour/logtail.h"
#include "bonjour/netservice.h"
#include "bonjour/txt.h"

struct AvahiPoll;

namespace kit {

class mdnsService : public PublisherDelegate {
  public:
    explicit mdnsService(const AvahiPoll* poll);
    explicit mdnsService(std::unique_ptr<PublisherBackend> backend);
    ~mdnsService() override;

    // Starts publishing; the outcome arrives through the callbacks. Refuses
    // (false, with a log line) a key list of other than three distinct valid
    // TXT keys, and a port outside 0 to 65535 (then through the failure
    // callback, as a bad argument). With a path, the refresh runs every six
    // seconds whether or not the file is there yet.
    bool publishNewService(const std::string& type, const std::string& domain,
                           const std::string& name, int32_t port, const std::string& path,
                           const std::vector<std::string>& keys);
    void updateTXTFromFile();
    bool setTXTData(const TXTDictionary& dictionary);
    void stopService();
    // Runs `done` on the loop once a stopped service's withdrawal has gone
    // out; a program that ends after stopService waits for it.
    void whenWithdrawn(std::function<void()> done) { backend->whenWithdrawn(std::move(done)); }
    void netServiceWillPublish(PublishedService& service) override;
    void netServiceDidPublish(PublishedService& service) override;
    void netServiceDidNotPublish(PublishedService& service, const NetServiceError& error) override;
    void netServiceDidStop(PublishedService& service) override;
    bool serviceDidPublish() const { return didPublish; }

    // The service being advertised, if any.
    const PublishedService* currentService() const { return netService.get(); }

  private:
    void reportLogChange(const LogLine& read);

    std::unique_ptr<PublisherBackend> backend;  // outlives the objects it makes
    std::unique_ptr<PublishedService> netService;
    bool didPublish = false;
    std::string TXTPath;
    std::vector<std::string> TXTKeys;
    std::unique_ptr<RepeatingTimer> timer;
    std::optional<TXTDictionary> lastCutReported;  // a cut is logged once per change
    std::string publishedLine;                     // logged when the daemon has the service
    // The log file's state at the last refresh: a problem is logged once
    // when it starts, changes or ends, not at every refresh.
    bool logTooLong = false;
    int logError = 0;
};

// Told of each change to a browser's list and tables, right after it is
// made, on the browser's event loop, so that a view can follow without
// polling. The tables are the browser's own; read them through it.
class mdnsBrowserObserver {
  public:
    virtual ~mdnsBrowserObserver() = default;
    // Listed and being resolved; no table entry yet.
    virtual void browserDidFindService(const std::string& /*key*/, const NetService& /*service*/) {}
    // The server entry under `key` was stored or replaced.
    virtual void browserDidResolveService(const std::string& /*key*/) {}
    // The TXT entry under `key` was stored or replaced.
    virtual void browserDidUpdateTXT(const std::string& /*key*/) {}
    // The resolution failed: the service left the list without entries.
    virtual void browserDidNotResolveService(const std::string& /*key*/) {}
    // The service and both its entries are gone.
    virtual void browserDidRemoveService(const std::string& /*key*/) {}
    // missingCount() or shortfall() changed.
    virtual void browserDidChangeShortfall() {}
    // What the browser can tell of its domain changed (state()).
    virtual void browserDidChangeState() {}
};

class mdnsBrowser : public BrowserDelegate {
  public:
    using Entry = std::map<std::string, std::string>;
    using Table = std::map<std::string, Entry>;  // service key "name.domain" to entry

    explicit mdnsBrowser(const AvahiPoll* poll);
    // For tests: the back-end browser is made by `make` when the browser starts.
    explicit mdnsBrowser(std::function<std::unique_ptr<BrowserBackend>(BrowserDelegate&)> make);
    ~mdnsBrowser() override;

    void initBrowser(const std::string& type, const std::string& domain, bool monitor);
    Table& getServers();
    Table* getServersTXT();  // nothing before the browser is started
    void netServiceDidUpdateTXTRecordData(const NetServicePtr& service,
                                          const std::string& record) override;
    void netServiceBrowserDidFindService(BrowserBackend& browser, const NetServicePtr& service,
                                         bool moreComing) override;
    void netServiceDidResolveAddress(const NetServicePtr& service) override;
    void netServiceDidNotResolve(const NetServicePtr& service,
                                 const NetServiceError& error) override;
    void handleError(int code, const NetServicePtr& service);
    void netServiceBrowserDidRemoveService(BrowserBackend& browser, const NetServicePtr& service,
                                           bool moreComing) override;
    void netServiceBrowserDidChangeShortfall(const Shortfall& shortfall) override;

    // Services the network lists that have no table entry because their
    // resolution failed (until the network drops them), and what the back
    // end knows it cannot see: a console shows these rather than a table
    // that looks complete.
    size_t missingCount() const { return bUnresolved.size(); }
    const Shortfall& shortfall() const { return bShortfall; }
    void netServiceBrowserDidChangeState(BrowserBackend& browser,
                                         const BrowseState& state) override;

    // At most one observer; nullptr removes it. It must outlive the browser
    // or be removed first.
    void setObserver(mdnsBrowserObserver* observer) { observer_ = observer; }

    // Read access for owners and tests.
    const std::vector<NetServicePtr>& services() const { return bServices; }
    const NetServicePtr& serviceBeingResolved() const { return bServiceBeingResolved; }
    // Whether the domain is followed, or why not (starting for local.).
    const BrowseState& state() const { return bState; }

    static constexpr double kResolveTimeout = 60.0;

  private:
    void removeFromList(const NetService& service);
    void endResolution(const NetServicePtr& service);

    std::function<std::unique_ptr<BrowserBackend>(BrowserDelegate&)> makeBrowser;
    std::unique_ptr<BrowserBackend> bBrowser;
    std::vector<NetServicePtr> bServices;
    NetServicePtr bServiceBeingResolved;
    std::optional<Table> bServers;
    std::optional<Table> bServersTXT;
    bool monitorTXT = false;
    mdnsBrowserObserver* observer_ = nullptr;
    std::set<std::string> bUnresolved;  // keys of services whose resolution failed
    Shortfall bShortfall;
    BrowseState bState;
};

// "name.domain": the key of a service in the browser's tables.
std::string serviceKey(const NetService& service);

}  // namespace kit
