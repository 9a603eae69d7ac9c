#include "bonjour/avahi_browser.h"

#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "bonjour/address_block.h"
#include "platform/log.h"

namespace kit::avahi {

namespace {

// Names as the platform's service objects report them: fully qualified.
std::string qualified(const char* name) {
    std::string text = name ? name : "";
    if (text.empty() || text.back() != '.') text += '.';
    return text;
}

// The address as a socket address with its length byte first, the form
// the browser's clients take apart.
std::string addressBlock(const AvahiAddress& address, AvahiIfIndex interface, uint16_t port) {
    if (address.proto == AVAHI_PROTO_INET)
        return kit::addressBlock(reinterpret_cast<const uint8_t*>(&address.data.ipv4.address),
                                 false, port);
    return kit::addressBlock(address.data.ipv6.address, true, port,
                             static_cast<uint32_t>(interface));
}

}  // namespace

// ---- browsing --------------------------------------------------------------

// One daemon connection of the browser's pool, with the objects made on it.
struct AvahiBrowserBackend::Link : AvahiConnection::Listener {
    Link(AvahiBrowserBackend& p, size_t l) : backend(p), limit(l) {}
    void clientRunning(AvahiClient*) override { backend.linkRunning(*this); }
    void clientLost() override { backend.linkLost(*this); }
    bool usable() const { return connection && connection->connected(); }
    AvahiClient* client() const { return connection->client(); }

    AvahiBrowserBackend& backend;
    std::unique_ptr<AvahiConnection> connection;
    size_t objects = 0;
    size_t limit;  // lowered to what the daemon took once it calls the client full
};

struct AvahiBrowserBackend::Resolver {
    AvahiBrowserBackend* backend;
    Key key;
    Instance instance;
    AvahiServiceResolver* resolver = nullptr;
    Link* link = nullptr;
};

struct AvahiBrowserBackend::Timer {
    AvahiBrowserBackend* backend;
    Key key;
    bool deadline;  // else the retry of failed resolvers
};

struct AvahiBrowserBackend::Entry {
    NetServicePtr service;
    std::set<Instance> instances;
    bool resolving = false;
    std::set<Instance> answered;  // instances that gave an address this resolution
    std::set<Instance> queued;    // waiting for a free resolver
    std::map<Instance, std::unique_ptr<Resolver>> resolvers;
    int lastError = AVAHI_ERR_TIMEOUT;
    bool ipv4Failed = false;  // this resolution: IPv6 instances are asked too
    AvahiTimeout* deadline = nullptr;
    AvahiTimeout* retry = nullptr;
    std::unique_ptr<Timer> deadlineTimer, retryTimer;
    bool monitor = false;  // asked for once; outlives the daemon's record browser
    AvahiRecordBrowser* txt = nullptr;
    Link* txtLink = nullptr;
    std::unique_ptr<Timer> txtContext;        // names the entry to the record callback
    std::optional<std::string> deliveredTXT;  // the last record handed to the delegate
    std::vector<std::string> heldTXT;         // what the record browser holds (followTXT)
    bool stale = false;                       // not reported again since the daemon came back
};

AvahiBrowserBackend::AvahiBrowserBackend(const AvahiPoll* poll, BrowserDelegate& delegate,
                                         double resolveCap, size_t maxResolvers,
                                         size_t objectsPerConnection, std::string daemonConfig)
    : poll_(poll),
      delegate_(delegate),
      resolveCap_(resolveCap),
      maxResolvers_(maxResolvers),
      objectsPerConnection_(objectsPerConnection),
      daemonConfig_(std::move(daemonConfig)) {}

size_t AvahiBrowserBackend::cacheEntriesMax(const std::string& configPath) {
    std::ifstream in(configPath);
    std::string line, section;
    size_t value = kDefaultCacheEntries;
    for (int lines = 0; lines < 10000 && std::getline(in, line); ++lines) {
        std::erase_if(line, [](unsigned char c) { return std::isspace(c); });
        if (!line.empty() && line.front() == '[') {
            section = line;
        } else if (section == "[server]" && line.rfind("cache-entries-max=", 0) == 0) {
            const std::string number = line.substr(18);
            char* end = nullptr;
            const unsigned long long n = std::strtoull(number.c_str(), &end, 10);
            if (!number.empty() && *end == '\0' && n > 0 && n < (1ULL << 32)) value = n;
        }
    }
    return value;
}

// What a cache of one interface and protocol holds, as its dump shows:
// PTR, SRV and TXT of each service; A, AAAA and the reverse PTR of both for
// each host, this one included; the type's entry in the list of types.
size_t AvahiBrowserBackend::cacheEntriesFor(size_t services, size_t hosts) {
    return 3 * services + 4 * (hosts + 1) + 1;
}

size_t AvahiBrowserBackend::servicesFitting() const {
    const size_t fixed = cacheEntriesFor(0, hosts_.size());
    return cacheMax_ > fixed ? (cacheMax_ - fixed) / 3 : 0;
}

void AvahiBrowserBackend::countInstance(const Instance& instance, int change) {
    auto& n = perCache_[instance];
    n = change > 0 ? n + 1 : (n > 0 ? n - 1 : 0);
    bool full = false;
    // Full: no room for one service more.
    for (const auto& [where, count] : perCache_)
        if (cacheEntriesFor(count + 1, hosts_.size()) > cacheMax_) full = true;
    setShortfall(shortfall_.objectsRefused, full);
}

void AvahiBrowserBackend::setShortfall(bool refused, bool full) {
    const BrowserDelegate::Shortfall now{refused, full};
    if (now == shortfall_) return;
    if (full != shortfall_.cacheFull) {
        if (full)
            systemLog("The daemon's cache is full (cache-entries-max " + std::to_string(cacheMax_) +
                          " in " + daemonConfig_ +
                          ", about seven entries a machine): services of " + type_ +
                          " beyond about " + std::to_string(servicesFitting()) +
                          " on one link are not seen. Raise cache-entries-max and restart "
                          "avahi-daemon.",
                      LogPriority::warning);
        else
            systemLog("The daemon's cache has room again for the services of " + type_ + ".");
    }
    shortfall_ = now;
    delegate_.netServiceBrowserDidChangeShortfall(shortfall_);
}

AvahiBrowserBackend::~AvahiBrowserBackend() {
    // Freeing a client frees its objects after closing the connection: no
    // round trip to the daemon for each of them, as freeing them one by one
    // would take.
    closing_ = true;
    if (restore_) poll_->timeout_free(restore_);
    if (sweep_) poll_->timeout_free(sweep_);
    queue_.clear();
    while (!entries_.empty()) eraseEntry(entries_.begin()->first);
    freeBrowser();
    links_.clear();
}

void AvahiBrowserBackend::searchForServices(const std::string& type, const std::string& domain) {
    type_ = type;
    domain_ = domain;
    searching_ = true;
    scheduleRestore(0);
}

// ---- the pool of daemon connections

AvahiBrowserBackend::Link* AvahiBrowserBackend::openLink() {
    links_.push_back(std::make_unique<Link>(*this, objectsPerConnection_));
    Link* link = links_.back().get();
    link->connection = std::make_unique<AvahiConnection>(poll_, *link);  // may call linkRunning
    return link;
}

// A connection with room for one more object. None while a connection is
// still (re)connecting (`waiting`: it may have room once it runs), or when
// every one is full and no further one may be opened.
AvahiBrowserBackend::Link* AvahiBrowserBackend::roomyLink(bool& waiting) {
    waiting = false;
    for (const auto& link : links_) {
        if (!link->usable())
            waiting = true;
        else if (link->objects < link->limit)
            return link.get();
    }
    if (waiting || links_.size() >= kMaxConnections) return nullptr;
    Link* link = openLink();
    if (link->usable()) return link;
    waiting = true;
    return nullptr;
}

AvahiBrowserBackend::Link* AvahiBrowserBackend::makeObject(
    const std::string& what, const std::function<bool(AvahiClient*)>& make) {
    // Each turn fills a connection or opens one: bounded by the pool's size.
    for (size_t turn = 0; turn <= kMaxConnections; ++turn) {
        bool waiting = false;
        Link* link = roomyLink(waiting);
        if (waiting) {
            held_ = true;  // made when the connection runs (linkRunning)
            return nullptr;
        }
        if (!link) break;
        if (make(link->client())) {
            ++link->objects;
            return link;
        }
        const int error = avahi_client_errno(link->client());
        if (error != AVAHI_ERR_TOO_MANY_OBJECTS) {
            systemLog("Could not make " + what + ": " + avahi_strerror(error) +
                          "; trying again in a second.",
                      LogPriority::warning);
            held_ = true;
            setShortfall(true, shortfall_.cacheFull);
            scheduleRestore(1.0);
            return nullptr;
        }
        systemLog("The daemon holds " + std::to_string(link->objects) +
                  " objects for one of the browser's connections, as many as it allows; further "
                  "objects go to another connection.");
        link->limit = link->objects;
    }
    systemLog("Could not make " + what + ": all " + std::to_string(links_.size()) +
                  " daemon connections are full; trying again in a second.",
              LogPriority::warning);
    held_ = true;
    setShortfall(true, shortfall_.cacheFull);
    scheduleRestore(1.0);
    return nullptr;
}

void AvahiBrowserBackend::release(Link* link) {
    if (link && link->objects > 0) --link->objects;
}

void AvahiBrowserBackend::linkRunning(Link&) {
    // Also called from inside the connection's construction: made later.
    scheduleRestore(0);
}

void AvahiBrowserBackend::linkLost(Link& link) {
    // Everything made on this connection went with its daemon; the entries
    // stay, and what they need is made again once a daemon runs.
    if (browserLink_ == &link) {
        freeBrowser();
        markStale();
    }
    for (auto& [key, entry] : entries_) {
        for (auto r = entry->resolvers.begin(); r != entry->resolvers.end();) {
            if (r->second->link != &link) {
                ++r;
                continue;
            }
            avahi_service_resolver_free(r->second->resolver);
            r = entry->resolvers.erase(r);
            --runningResolvers_;
        }
        if (entry->txtLink == &link) {
            avahi_record_browser_free(entry->txt);
            entry->txt = nullptr;
            entry->txtLink = nullptr;
            entry->heldTXT.clear();  // the next record browser tells them again
        }
    }
    link.objects = 0;
    link.limit = objectsPerConnection_;  // the next daemon may allow more
}

void AvahiBrowserBackend::scheduleRestore(double seconds) {
    if (restoreArmed_ && seconds > 0) return;  // one already comes, no later
    restoreArmed_ = true;
    const struct timeval tv = after(seconds);
    if (restore_)
        poll_->timeout_update(restore_, &tv);
    else
        restore_ = poll_->timeout_new(poll_, &tv, restoreCallback, this);
}

void AvahiBrowserBackend::restoreCallback(AvahiTimeout* timeout, void* self) {
    auto* p = static_cast<AvahiBrowserBackend*>(self);
    p->poll_->timeout_update(timeout, nullptr);
    p->restoreArmed_ = false;
    p->restore();
}

// Makes every object that is wanted and missing. The first that cannot be
// made ends the round; the retry or the connection's return starts the next.
void AvahiBrowserBackend::restore() {
    held_ = false;
    if (searching_ && !browser_) makeBrowser();
    if (resolversIdle()) {
        makeWaitingRecordBrowsers();
        if (held_) return;
    } else {
        monitorsWait_ = true;
    }
    for (auto& [key, entry] : entries_) {
        if (held_) return;
        if (entry->resolving) startResolvers(key);
    }
    if (!held_ && shortfall_.objectsRefused) {
        systemLog("The daemon took every object that the browser of " + type_ + " had waiting.");
        setShortfall(false, shortfall_.cacheFull);
    }
}

// ---- the service browser

void AvahiBrowserBackend::makeBrowser() {
    // Read at each start of the daemon: it may come back with a larger cache.
    cacheMax_ = cacheEntriesMax(daemonConfig_);
    AvahiServiceBrowser* made = nullptr;
    Link* link = makeObject("the browser of " + type_, [&](AvahiClient* client) {
        made =
            avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
                                      orNull(domain_), AvahiLookupFlags(0), browseCallback, this);
        return made != nullptr;
    });
    if (!link) return;
    browser_ = made;
    browserLink_ = link;
}

void AvahiBrowserBackend::freeBrowser() {
    if (!browser_) return;
    if (!closing_) avahi_service_browser_free(browser_);
    release(browserLink_);
    browser_ = nullptr;
    browserLink_ = nullptr;
}

// The browser is gone with its daemon: what it reported is kept, to be
// confirmed by the next browser or swept after its "all for now".
void AvahiBrowserBackend::markStale() {
    for (auto& [key, entry] : entries_) {
        entry->stale = true;
        entry->instances.clear();  // the next daemon names its own
    }
    perCache_.clear();
    hosts_.clear();
    setShortfall(shortfall_.objectsRefused, false);
    sweepDue_ = true;
    if (sweep_) poll_->timeout_update(sweep_, nullptr);
}

// Avahi says "all for now" one second after a browser starts. A daemon with
// a cold cache sends its second query at about that time, and answers may
// come up to half a second late (RFC 6762, 6) in many packets for a large
// lab: kRemovalGrace more seconds let those arrive before a service counts
// as gone. A daemon that never returns never says it: nothing is swept.
void AvahiBrowserBackend::sweepCallback(AvahiTimeout* timeout, void* self) {
    auto* p = static_cast<AvahiBrowserBackend*>(self);
    p->poll_->timeout_update(timeout, nullptr);
    std::vector<Key> gone;
    for (const auto& [key, entry] : p->entries_)
        if (entry->stale) gone.push_back(key);
    for (const Key& key : gone) {
        const auto e = p->entries_.find(key);
        if (e == p->entries_.end() || !e->second->stale) continue;
        const NetServicePtr service = e->second->service;
        p->delegate_.netServiceBrowserDidRemoveService(*p, service, false);
        p->eraseEntry(key);
    }
}

AvahiBrowserBackend::Entry* AvahiBrowserBackend::entryOf(const NetService* service) {
    const auto k = keys_.find(service);
    if (k == keys_.end()) return nullptr;
    const auto e = entries_.find(k->second);
    return e == entries_.end() ? nullptr : e->second.get();
}

void AvahiBrowserBackend::browseCallback(AvahiServiceBrowser*, AvahiIfIndex interface,
                                         AvahiProtocol protocol, AvahiBrowserEvent event,
                                         const char* name, const char* type, const char* domain,
                                         AvahiLookupResultFlags, void* self) {
    auto* p = static_cast<AvahiBrowserBackend*>(self);
    if (event == AVAHI_BROWSER_ALL_FOR_NOW && p->sweepDue_) {
        p->sweepDue_ = false;
        const struct timeval tv = after(kRemovalGrace);
        if (p->sweep_)
            p->poll_->timeout_update(p->sweep_, &tv);
        else
            p->sweep_ = p->poll_->timeout_new(p->poll_, &tv, sweepCallback, p);
        return;
    }
    if (event == AVAHI_BROWSER_FAILURE) {
        systemLog("Browsing for " + p->type_ +
                      " failed: " + avahi_strerror(avahi_client_errno(p->browserLink_->client())) +
                      "; browsing again in a second.",
                  LogPriority::error);
        p->freeBrowser();
        p->markStale();
        p->scheduleRestore(1.0);
        return;
    }
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    const Key key{name, type, domain};
    const Instance instance{interface, protocol};
    auto found = p->entries_.find(key);
    if (event == AVAHI_BROWSER_NEW) {
        if (found == p->entries_.end()) {
            // The first instance (interface and protocol) of this service.
            auto entry = std::make_unique<Entry>();
            entry->service = std::make_shared<NetService>(
                NetService{name, qualified(type), qualified(domain), {}});
            entry->instances.insert(instance);
            p->countInstance(instance, +1);
            const NetServicePtr service = entry->service;
            p->keys_[service.get()] = key;
            p->entries_.emplace(key, std::move(entry));
            p->delegate_.netServiceBrowserDidFindService(*p, service, false);
            return;
        }
        found->second->stale = false;  // known before the daemon went: kept as it is
        if (found->second->instances.insert(instance).second) p->countInstance(instance, +1);
        if (found->second->resolving) {
            p->startResolvers(key);
            p->pumpQueue();  // an IPv6 resolver may have made room
        }
        return;
    }
    if (found == p->entries_.end()) return;
    Entry& entry = *found->second;
    if (entry.instances.erase(instance)) p->countInstance(instance, -1);
    p->freeResolver(entry, instance);
    if (entry.resolving && !entry.instances.empty()) p->startResolvers(key);  // IPv6 may be left
    p->pumpQueue();
    if (!entry.instances.empty()) return;  // still there on another interface or protocol
    const NetServicePtr service = entry.service;
    p->delegate_.netServiceBrowserDidRemoveService(*p, service, false);
    p->eraseEntry(key);
}

// ---- resolving

void AvahiBrowserBackend::resolveWithTimeout(const NetServicePtr& service, double timeout) {
    Entry* entry = entryOf(service.get());
    if (!entry) return;
    endResolving(*entry);
    entry->resolving = true;
    entry->lastError = AVAHI_ERR_TIMEOUT;
    // The deadline holds whatever becomes of the resolvers (never made,
    // waiting, gone with the daemon): the resolution always ends.
    const struct timeval tv = after(std::min(timeout, resolveCap_));
    entry->deadlineTimer = std::make_unique<Timer>(Timer{this, keys_[service.get()], true});
    entry->deadline = poll_->timeout_new(poll_, &tv, timerCallback, entry->deadlineTimer.get());
    startResolvers(keys_[service.get()]);
}

// The browser's owner takes an IPv4 address only: where the service is seen
// over IPv4, its IPv6 instances are not resolved (half the daemon's
// resolvers in a dual-stack lab, and one of them would hold a resolver's
// place while the IPv4 answer waits behind it) unless resolving over IPv4
// failed; a service seen over IPv6 alone is resolved there.
bool AvahiBrowserBackend::wanted(const Entry& entry, const Instance& instance) {
    if (instance.second == AVAHI_PROTO_INET || entry.ipv4Failed) return true;
    return std::none_of(entry.instances.begin(), entry.instances.end(),
                        [](const Instance& i) { return i.second == AVAHI_PROTO_INET; });
}

void AvahiBrowserBackend::startResolvers(const Key& key) {
    Entry& entry = *entries_.at(key);
    for (auto r = entry.resolvers.begin(); r != entry.resolvers.end();) {
        const Instance instance = (r++)->first;
        if (!wanted(entry, instance)) freeResolver(entry, instance);
    }
    for (const Instance& instance : entry.instances) {
        if (entry.resolvers.count(instance) || entry.answered.count(instance) ||
            entry.queued.count(instance) || !wanted(entry, instance))
            continue;
        if (runningResolvers_ >= maxResolvers_) {
            queue_.emplace_back(key, instance);
            entry.queued.insert(instance);
            continue;
        }
        auto r = std::make_unique<Resolver>(Resolver{this, key, instance});
        // The address family of the instance's own protocol, so that a
        // service on both protocols shows both kinds of address.
        Link* link = makeObject("a resolver for " + std::get<0>(key), [&](AvahiClient* client) {
            r->resolver = avahi_service_resolver_new(
                client, instance.first, instance.second, std::get<0>(key).c_str(),
                std::get<1>(key).c_str(), std::get<2>(key).c_str(), instance.second,
                AvahiLookupFlags(0), resolveCallback, r.get());
            return r->resolver != nullptr;
        });
        if (!link) return;  // made by the retry or on the daemon's return
        r->link = link;
        ++runningResolvers_;
        entry.resolvers.emplace(instance, std::move(r));
    }
}

void AvahiBrowserBackend::pumpQueue() {
    while (runningResolvers_ < maxResolvers_ && !queue_.empty()) {
        const auto [key, instance] = queue_.front();
        queue_.pop_front();
        const auto e = entries_.find(key);
        if (e == entries_.end()) continue;
        e->second->queued.erase(instance);
        if (e->second->resolving) startResolvers(key);
    }
    if (monitorsWait_ && resolversIdle()) makeWaitingRecordBrowsers();
}

void AvahiBrowserBackend::freeResolver(Entry& entry, const Instance& instance) {
    const auto r = entry.resolvers.find(instance);
    if (r == entry.resolvers.end()) return;
    if (!closing_) avahi_service_resolver_free(r->second->resolver);
    release(r->second->link);
    entry.resolvers.erase(r);
    --runningResolvers_;
}

void AvahiBrowserBackend::endResolving(Entry& entry) {
    entry.resolving = false;
    entry.ipv4Failed = false;
    entry.answered.clear();
    entry.queued.clear();
    while (!entry.resolvers.empty()) freeResolver(entry, entry.resolvers.begin()->first);
    if (entry.deadline) poll_->timeout_free(entry.deadline);
    if (entry.retry) poll_->timeout_free(entry.retry);
    entry.deadline = entry.retry = nullptr;
}

void AvahiBrowserBackend::resolveCallback(AvahiServiceResolver*, AvahiIfIndex interface,
                                          AvahiProtocol, AvahiResolverEvent event, const char*,
                                          const char*, const char*, const char* host,
                                          const AvahiAddress* address, uint16_t port,
                                          AvahiStringList* txt, AvahiLookupResultFlags,
                                          void* self) {
    auto* r = static_cast<Resolver*>(self);
    AvahiBrowserBackend* p = r->backend;
    const Key key = r->key;
    const Instance instance = r->instance;
    Entry& entry = *p->entries_.at(key);
    if (event == AVAHI_RESOLVER_FAILURE) {
        entry.lastError = avahi_client_errno(r->link->client());
        if (instance.second == AVAHI_PROTO_INET) entry.ipv4Failed = true;
        p->freeResolver(entry, instance);  // frees r
        p->pumpQueue();
        // Asked again shortly, until the resolution's time is up.
        if (!entry.retry) {
            const struct timeval tv = after(1.0);
            entry.retryTimer = std::make_unique<Timer>(Timer{p, key, false});
            entry.retry =
                p->poll_->timeout_new(p->poll_, &tv, timerCallback, entry.retryTimer.get());
        }
        return;
    }
    const std::string block = addressBlock(*address, interface, port);
    // The answer carries the TXT record: a monitored service gets it now,
    // a round trip before its record browser would bring it.
    // The client hands the strings over last first.
    AvahiStringList* ordered = avahi_string_list_reverse(avahi_string_list_copy(txt));
    std::string record(avahi_string_list_serialize(ordered, nullptr, 0), '\0');
    record.resize(avahi_string_list_serialize(ordered, record.data(), record.size()));
    avahi_string_list_free(ordered);
    entry.answered.insert(instance);
    if (host && p->hosts_.size() < p->cacheMax_) p->hosts_.insert(host);
    p->freeResolver(entry, instance);  // frees r
    p->pumpQueue();
    const NetServicePtr service = entry.service;
    auto& addresses = service->addresses;
    if (std::find(addresses.begin(), addresses.end(), block) == addresses.end())
        addresses.push_back(block);
    p->delegate_.netServiceDidResolveAddress(service);
    // The delegate may have removed the service, or asked for monitoring.
    const auto e = p->entries_.find(key);
    if (e != p->entries_.end() && e->second->monitor) p->deliverTXT(*e->second, record);
}

// Each record once: the resolver's copy and the record browser's first
// answer are mostly the same.
void AvahiBrowserBackend::deliverTXT(Entry& entry, const std::string& record) {
    if (entry.deliveredTXT == record) return;
    entry.deliveredTXT = record;
    const NetServicePtr service = entry.service;
    delegate_.netServiceDidUpdateTXTRecordData(service, record);
}

void AvahiBrowserBackend::timerCallback(AvahiTimeout*, void* self) {
    auto* t = static_cast<Timer*>(self);
    AvahiBrowserBackend* p = t->backend;
    const auto e = p->entries_.find(t->key);
    if (e == p->entries_.end()) return;
    Entry& entry = *e->second;
    if (!t->deadline) {
        p->poll_->timeout_free(entry.retry);
        entry.retry = nullptr;
        if (entry.resolving) p->startResolvers(t->key);
        return;
    }
    // Time is up: a service that gave no address at all failed to resolve.
    const NetServicePtr service = entry.service;
    const int error = entry.lastError;
    p->endResolving(entry);
    p->pumpQueue();  // its resolvers are free now: nothing else may come to start the waiting
    if (service->addresses.empty()) {
        systemLog("The browser is missing " + service->name +
                      ": the network lists it but it did not resolve (" + avahi_strerror(error) +
                      "); it is shown again when the network lists it anew.",
                  LogPriority::warning);
        p->delegate_.netServiceDidNotResolve(service, netServiceErrorFromAvahi(error));
    }
}

void AvahiBrowserBackend::stop(const NetServicePtr& service) {
    Entry* entry = entryOf(service.get());
    if (entry) endResolving(*entry);
    pumpQueue();
}

// ---- monitoring

void AvahiBrowserBackend::startMonitoring(const NetServicePtr& service) {
    Entry* entry = entryOf(service.get());
    if (!entry || entry->monitor) return;
    entry->monitor = true;
    // While resolvers run, services are being found: each one's first
    // record came with its resolver's answer, and a record browser each,
    // made one round trip at a time, would hold up the answers still to
    // come. They wait no longer than the resolvers, which the daemon ends
    // after a few seconds when no answer comes.
    if (!resolversIdle()) {
        monitorsWait_ = true;
        return;
    }
    makeRecordBrowser(*entry);
}

void AvahiBrowserBackend::makeWaitingRecordBrowsers() {
    monitorsWait_ = false;
    for (auto& [key, entry] : entries_) {
        if (held_) return;  // the restore makes the rest
        if (entry->monitor && !entry->txt) makeRecordBrowser(*entry);
    }
}

void AvahiBrowserBackend::makeRecordBrowser(Entry& entry) {
    const Key& key = keys_[entry.service.get()];
    char full[AVAHI_DOMAIN_NAME_MAX];
    if (avahi_service_name_join(full, sizeof full, std::get<0>(key).c_str(),
                                std::get<1>(key).c_str(), std::get<2>(key).c_str()) < 0) {
        systemLog(
            "Not monitoring the TXT record of " + std::get<0>(key) + ": its full name is too long.",
            LogPriority::warning);
        entry.monitor = false;
        return;
    }
    if (!entry.txtContext) entry.txtContext = std::make_unique<Timer>(Timer{this, key, false});
    // Over IPv4 alone where the service is seen over IPv4 (its server entry
    // is): a publisher announces a change over both, and one query a
    // protocol is half the daemon's traffic for this record.
    const bool overIPv4 =
        std::any_of(entry.instances.begin(), entry.instances.end(),
                    [](const Instance& i) { return i.second == AVAHI_PROTO_INET; });
    AvahiRecordBrowser* made = nullptr;
    Link* link = makeObject("the TXT record browser of " + std::get<0>(key), [&](AvahiClient* c) {
        made = avahi_record_browser_new(c, AVAHI_IF_UNSPEC,
                                        overIPv4 ? AVAHI_PROTO_INET : AVAHI_PROTO_UNSPEC, full,
                                        AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_TXT, AvahiLookupFlags(0),
                                        recordCallback, entry.txtContext.get());
        return made != nullptr;
    });
    if (!link) return;  // made by the retry or on the daemon's return
    entry.txt = made;
    entry.txtLink = link;
}

void AvahiBrowserBackend::recordCallback(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol,
                                         AvahiBrowserEvent event, const char*, uint16_t, uint16_t,
                                         const void* rdata, size_t size,
                                         AvahiLookupResultFlags flags, void* self) {
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    auto* context = static_cast<Timer*>(self);
    AvahiBrowserBackend* p = context->backend;
    const auto e = p->entries_.find(context->key);
    if (e == p->entries_.end()) return;
    const std::string record(static_cast<const char*>(rdata), size);
    const bool cached = flags & AVAHI_LOOKUP_RESULT_CACHED;
    if (const auto shown = followTXT(e->second->heldTXT, event, cached, record))
        p->deliverTXT(*e->second, *shown);
}

std::optional<std::string> followTXT(std::vector<std::string>& held, AvahiBrowserEvent event,
                                     bool cached, const std::string& record) {
    std::erase(held, record);
    if (event == AVAHI_BROWSER_NEW) {
        held.insert(cached ? held.begin() : held.end(), record);
        if (held.size() > kMaxHeldTXT) held.erase(held.begin());
    }
    if (held.empty()) return std::nullopt;
    return held.back();
}

void AvahiBrowserBackend::eraseEntry(const Key& key) {
    const auto e = entries_.find(key);
    if (e == entries_.end()) return;
    Entry& entry = *e->second;
    endResolving(entry);
    if (entry.txt && !closing_) avahi_record_browser_free(entry.txt);
    release(entry.txtLink);
    keys_.erase(entry.service.get());
    entries_.erase(e);
    pumpQueue();
}

}  // namespace kit::avahi
