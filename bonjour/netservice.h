// The back end of the DNS-SD classes: service objects, their delegate
// callbacks and the timer. Avahi provides them (avahi_publisher.h,
// avahi_browser.h); unit tests provide their own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bonjour/browse_state.h"

namespace kit {

// The platform's error dictionary: the code under NSNetServicesErrorCode.
struct NetServiceError {
    int code = 0;
    std::string detail;  // the DNS-SD daemon's own words, when it gave any

    // The dictionary's text as the platform prints it.
    std::string description() const;
};

// The platform's error codes.
enum : int {
    kNetServicesUnknownError = -72000,
    kNetServicesCollisionError = -72001,
    kNetServicesNotFoundError = -72002,
    kNetServicesActivityInProgress = -72003,
    kNetServicesBadArgumentError = -72004,
    kNetServicesCancelledError = -72005,
    kNetServicesInvalidError = -72006,
    kNetServicesTimeoutError = -72007,
};

class PublishedService;

// Receives the outcome of publishing.
class PublisherDelegate {
  public:
    virtual ~PublisherDelegate() = default;
    virtual void netServiceWillPublish(PublishedService& service) = 0;
    // The daemon has the service and answers for it on the network.
    virtual void netServiceDidPublish(PublishedService& /*service*/) {}
    virtual void netServiceDidNotPublish(PublishedService& service,
                                         const NetServiceError& error) = 0;
    virtual void netServiceDidStop(PublishedService& service) = 0;
};

// One service to advertise. Callbacks arrive later on the owner's event
// loop, never during a call; the delegate may destroy the object in them.
class PublishedService {
  public:
    virtual ~PublishedService() = default;
    virtual void setDelegate(PublisherDelegate* delegate) = 0;
    virtual void publish() = 0;
    // Ends advertising; the network is told the service has gone.
    virtual void stop() = 0;
    // Replaces the whole TXT record (record bytes as RFC 6763 lays them out).
    virtual bool setTXTRecordData(const std::string& record) = 0;
};

// A repeating timer on the owner's event loop; it ends when destroyed.
class RepeatingTimer {
  public:
    virtual ~RepeatingTimer() = default;
};

class PublisherBackend {
  public:
    virtual ~PublisherBackend() = default;
    // A service not yet advertised (port already checked: 0 to 65535).
    virtual std::unique_ptr<PublishedService> makeService(const std::string& domain,
                                                          const std::string& type,
                                                          const std::string& name, int port) = 0;
    // Fires at once, then every `interval` seconds.
    virtual std::unique_ptr<RepeatingTimer> makeTimer(double interval,
                                                      std::function<void()> fire) = 0;
    // Runs `done` once what stopped services still send to withdraw
    // themselves has gone out (at once when nothing does: a daemon that
    // says goodbye for them).
    // By value: the overriders keep it until then.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void whenWithdrawn(std::function<void()> done) { done(); }
};

// A service found by browsing, as the browser sees it. Equal services
// (same name, type and domain) are one object.
struct NetService {
    std::string name;
    std::string type;
    std::string domain;
    // Socket addresses in the classic layout: byte 0 the block's length
    // (16 for IPv4, 28 for IPv6), byte 1 the family, bytes 2-3 the port in
    // network order, then the address (bytes 4-7 for IPv4, 8-23 for IPv6).
    std::vector<std::string> addresses;

    bool isEqual(const NetService& other) const {
        return name == other.name && type == other.type && domain == other.domain;
    }
};
using NetServicePtr = std::shared_ptr<NetService>;

class BrowserBackend;

// Receives what browsing, resolving and monitoring find.
class BrowserDelegate {
  public:
    virtual ~BrowserDelegate() = default;
    virtual void netServiceDidUpdateTXTRecordData(const NetServicePtr& service,
                                                  const std::string& record) = 0;
    virtual void netServiceBrowserDidFindService(BrowserBackend& browser,
                                                 const NetServicePtr& service, bool moreComing) = 0;
    virtual void netServiceDidResolveAddress(const NetServicePtr& service) = 0;
    virtual void netServiceDidNotResolve(const NetServicePtr& service,
                                         const NetServiceError& error) = 0;
    virtual void netServiceBrowserDidRemoveService(BrowserBackend& browser,
                                                   const NetServicePtr& service,
                                                   bool moreComing) = 0;
    // What the back end knows it cannot see: objects the daemon refused
    // (made again when it allows), a daemon cache at its limit (services
    // beyond it are never reported). Told when it changes.
    struct Shortfall {
        bool objectsRefused = false;
        bool cacheFull = false;
        bool operator==(const Shortfall&) const = default;
    };
    virtual void netServiceBrowserDidChangeShortfall(const Shortfall& /*shortfall*/) {}
    // What the browser can tell of its domain changed (a unicast domain's
    // browser tells; multicast DNS has no server to refuse or fail).
    virtual void netServiceBrowserDidChangeState(BrowserBackend& /*browser*/,
                                                 const BrowseState& /*state*/) {}
};

// Browsing for one type, and resolving and monitoring what it finds.
// Callbacks arrive later on the owner's event loop, never during a call.
class BrowserBackend {
  public:
    virtual ~BrowserBackend() = default;
    virtual void searchForServices(const std::string& type, const std::string& domain) = 0;
    // Resolution ends by itself after `timeout` seconds.
    virtual void resolveWithTimeout(const NetServicePtr& service, double timeout) = 0;
    // Ends the resolution (not the monitoring).
    virtual void stop(const NetServicePtr& service) = 0;
    virtual void startMonitoring(const NetServicePtr& service) = 0;
};

}  // namespace kit
