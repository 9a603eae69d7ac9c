/*
 * Tests mdnsBrowser against a FakeBrowser backend that only records the calls made on it. The
 * tests drive the browser's delegate callbacks by hand (found, resolved, failed, TXT updated,
 * removed) and then check its service list, its server table, its TXT table and the calls made to
 * the observer. The fixture builds the browser with a factory lambda that creates the fake and
 * keeps a raw pointer to it, because find and remove must pass that backend back in. The helpers
 * ipv4 and ipv6 build raw address blocks for NetService::addresses. The last tests call
 * avahi::followTXT directly, with no browser.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "bonjour/avahi_browser.h"
#include "bonjour/mdns.h"

namespace kit {
namespace {

// Holds every call the fake backend receives, in the order received, so a test can compare whole
// sequences such as the stops and monitors.
struct Calls {
    std::string searchType, searchDomain;
    std::vector<std::pair<NetServicePtr, double>> resolves;
    std::vector<NetServicePtr> stops, monitors;
};

// Makes no callbacks of its own, so nothing reaches the browser unless a test calls a delegate
// method itself.
class FakeBrowser : public BrowserBackend {
  public:
    explicit FakeBrowser(Calls& c) : c_(c) {}
    void searchForServices(const std::string& type, const std::string& domain) override {
        c_.searchType = type;
        c_.searchDomain = domain;
    }
    void resolveWithTimeout(const NetServicePtr& s, double timeout) override {
        c_.resolves.emplace_back(s, timeout);
    }
    void stop(const NetServicePtr& s) override { c_.stops.push_back(s); }
    void startMonitoring(const NetServicePtr& s) override { c_.monitors.push_back(s); }

  private:
    // A reference into the fixture: the fixture declares calls before browser, so calls is built
    // before the browser that owns this fake and is destroyed after it.
    Calls& c_;
};

// Lays out a 16-byte block like a BSD sockaddr_in: a length byte, the family byte, the port
// big-endian and the four address bytes at offset 4. For port 548, byte 2 is 548 >> 8 = 2 and byte
// 3 is 548 & 0xff = 36.
std::string ipv4(const char* address, uint16_t port) {
    std::string block(16, '\0');
    block[0] = 16;
    block[1] = AF_INET;
    block[2] = static_cast<char>(port >> 8);
    block[3] = static_cast<char>(port);
    inet_pton(AF_INET, address, &block[4]);
    return block;
}

// Uses the same layout in 28 bytes for IPv6, with bytes 4 to 7 left zero and the 16 address bytes
// at offset 8.
std::string ipv6(const char* address, uint16_t port) {
    std::string block(28, '\0');
    block[0] = 28;
    block[1] = AF_INET6;
    block[2] = static_cast<char>(port >> 8);
    block[3] = static_cast<char>(port);
    inet_pton(AF_INET6, address, &block[8]);
    return block;
}

// The type carries a trailing dot, unlike the "_kit._tcp" passed to initBrowser, and the address
// list starts empty, so each test fills in the addresses itself before reporting a resolution.
NetServicePtr service(const std::string& name) {
    return std::make_shared<NetService>(NetService{name, "_kit._tcp.", "local.", {}});
}

class Browser : public ::testing::Test {
  protected:
    // The factory stores the fake in backend as it hands over ownership. backend is declared
    // before browser, so its nullptr initializer runs first and cannot overwrite the pointer that
    // the factory sets.
    Browser()
        : browser([this](BrowserDelegate&) {
              auto b = std::make_unique<FakeBrowser>(calls);
              backend = b.get();
              return b;
          }) {}

    void start(bool monitor = true) { browser.initBrowser("_kit._tcp", "local.", monitor); }
    void find(const NetServicePtr& s) {
        browser.netServiceBrowserDidFindService(*backend, s, false);
    }
    void remove(const NetServicePtr& s) {
        browser.netServiceBrowserDidRemoveService(*backend, s, false);
    }

    Calls calls;
    FakeBrowser* backend = nullptr;
    mdnsBrowser browser;
};

TEST_F(Browser, StartsTheSearchAsGiven) {
    EXPECT_EQ(nullptr, browser.getServersTXT());
    EXPECT_TRUE(browser.getServers().empty());
    start();
    EXPECT_EQ("_kit._tcp", calls.searchType);
    EXPECT_EQ("local.", calls.searchDomain);
    EXPECT_NE(nullptr, browser.getServersTXT());
}

TEST_F(Browser, ResolvedServiceGetsItsServerEntry) {
    start();
    auto lab = service("Lab 12");
    find(lab);
    ASSERT_EQ(1u, calls.resolves.size());
    // Each found service is given a 60-second resolution.
    EXPECT_EQ(60.0, calls.resolves[0].second);
    EXPECT_EQ(lab, browser.serviceBeingResolved());
    lab->addresses = {ipv4("192.0.2.12", 548)};
    browser.netServiceDidResolveAddress(lab);
    const mdnsBrowser::Entry expected{{"ip_address", "192.0.2.12"},
                                      {"port", "548"},
                                      {"domain", "local."},
                                      {"comp_name", "Lab 12"},
                                      {"service", "_kit._tcp."}};
    // The table key joins the name and the domain: "Lab 12" and "local." give "Lab 12.local.".
    ASSERT_EQ(1u, browser.getServers().count("Lab 12.local."));
    EXPECT_EQ(expected, browser.getServers().at("Lab 12.local."));
    // A finished resolution stops the backend's resolve, clears serviceBeingResolved and, with
    // monitoring on, starts TXT monitoring.
    EXPECT_EQ(std::vector<NetServicePtr>{lab}, calls.stops);
    EXPECT_EQ(nullptr, browser.serviceBeingResolved());
    EXPECT_EQ(std::vector<NetServicePtr>{lab}, calls.monitors);
}

TEST_F(Browser, ChoosesTheFirstIPv4AddressAndNeverRecordsIPv6Only) {
    start();
    auto mixed = service("mixed");
    auto six = service("six");
    find(mixed);
    find(six);
    mixed->addresses = {ipv6("2001:db8::1", 80), ipv4("192.0.2.7", 8080), ipv4("192.0.2.8", 1)};
    six->addresses = {ipv6("2001:db8::2", 80)};
    // Stderr is captured to show that an address list without IPv4 is passed over silently.
    testing::internal::CaptureStderr();
    browser.netServiceDidResolveAddress(six);
    browser.netServiceDidResolveAddress(mixed);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("192.0.2.7", browser.getServers().at("mixed.local.").at("ip_address"));
    EXPECT_EQ("8080", browser.getServers().at("mixed.local.").at("port"));
    EXPECT_EQ(0u, browser.getServers().count("six.local."));
    // Resolution of the IPv6-only service goes on: a later IPv4 address counts.
    six->addresses.push_back(ipv4("192.0.2.9", 80));
    browser.netServiceDidResolveAddress(six);
    EXPECT_EQ("192.0.2.9", browser.getServers().at("six.local.").at("ip_address"));
}

TEST_F(Browser, SameServiceFoundTwiceIsListedTwiceButTabledOnce) {
    start();
    auto lab = service("Lab 12");
    find(lab);
    find(lab);
    EXPECT_EQ(2u, browser.services().size());
    lab->addresses = {ipv4("192.0.2.12", 548)};
    // The second resolution overwrites the same key instead of adding a row, because the server
    // table is keyed by name and domain, not by listing.
    browser.netServiceDidResolveAddress(lab);
    lab->addresses = {ipv4("192.0.2.13", 549)};
    browser.netServiceDidResolveAddress(lab);
    EXPECT_EQ(1u, browser.getServers().size());
    EXPECT_EQ("192.0.2.13", browser.getServers().at("Lab 12.local.").at("ip_address"));
    // A TXT record is a sequence of length-prefixed strings: byte 4, then the four bytes "K1=A".
    browser.netServiceDidUpdateTXTRecordData(lab, "\x04K1=A");
    // One removal drops both listings of the service, its server entry and its TXT entry.
    remove(lab);
    EXPECT_TRUE(browser.services().empty());
    EXPECT_TRUE(browser.getServers().empty());
    EXPECT_TRUE(browser.getServersTXT()->empty());
}

TEST_F(Browser, TXTTableFollowsMonitoringAndGoesWithTheService) {
    start();
    mdnsBrowser::Table* txt = browser.getServersTXT();
    auto lab = service("Lab 12");
    find(lab);
    lab->addresses = {ipv4("192.0.2.12", 548)};
    browser.netServiceDidResolveAddress(lab);
    browser.netServiceDidUpdateTXTRecordData(lab, std::string("\x04K1=A\x04K2=B", 10));
    const mdnsBrowser::Entry first{{"K1", "A"}, {"K2", "B"}};
    EXPECT_EQ(first, txt->at("Lab 12.local."));
    browser.netServiceDidUpdateTXTRecordData(lab, "\x04K3=C");
    const mdnsBrowser::Entry second{{"K3", "C"}};
    // A new record replaces the whole entry, so K1 and K2 go.
    EXPECT_EQ(second, txt->at("Lab 12.local."));  // replaced whole
    // The length byte claims 10 bytes but only the 9 of "K1=broken" follow, so the record fails to
    // parse and the entry stays as it was.
    browser.netServiceDidUpdateTXTRecordData(lab, "\x0aK1=broken");
    EXPECT_EQ(second, txt->at("Lab 12.local."));  // unparsable: ignored
    remove(lab);
    // The table pointer stays the same for the browser's whole life, so a pointer taken after
    // start stays valid.
    EXPECT_EQ(txt, browser.getServersTXT());
    EXPECT_TRUE(txt->empty());
}

TEST_F(Browser, WithoutMonitoringNoTXTIsAskedFor) {
    // With monitoring off, the TXT table still exists but nothing ever fills it.
    start(false);
    auto lab = service("Lab 12");
    find(lab);
    lab->addresses = {ipv4("192.0.2.12", 548)};
    browser.netServiceDidResolveAddress(lab);
    EXPECT_TRUE(calls.monitors.empty());
    EXPECT_TRUE(browser.getServersTXT()->empty());
}

TEST_F(Browser, FailedResolutionLogsOneLineAndLeavesNoEntry) {
    start();
    auto lab = service("Lab 12");
    auto other = service("other");
    find(lab);
    find(other);
    find(lab);
    testing::internal::CaptureStderr();
    // Lab was found twice, yet one failure drops both listings while other stays listed.
    browser.netServiceDidNotResolve(lab, {kNetServicesTimeoutError, ""});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              err.find("] An error occurred with service Lab 12._kit._tcp..local., error code = "
                       "-72007\n"))
        << err;
    // Exactly one log line, even though the service was listed twice.
    EXPECT_EQ(1u, std::count(err.begin(), err.end(), '\n'));
    EXPECT_EQ(std::vector<NetServicePtr>{other}, browser.services());
    EXPECT_TRUE(browser.getServers().empty());
    EXPECT_EQ(std::vector<NetServicePtr>{lab}, calls.stops);
    EXPECT_EQ(nullptr, browser.serviceBeingResolved());
}

// A console shows how many listed services have no entry: one that failed
// to resolve counts until it resolves after all or the network drops it.
TEST_F(Browser, UnresolvedServicesCountAsMissingUntilResolvedOrRemoved) {
    struct Counter : mdnsBrowserObserver {
        void browserDidChangeShortfall() override { ++told; }
        int told = 0;
    } counter;
    browser.setObserver(&counter);
    start();
    auto a = service("a"), b = service("b");
    find(a);
    find(b);
    browser.netServiceDidNotResolve(a, {kNetServicesTimeoutError, ""});
    browser.netServiceDidNotResolve(a, {kNetServicesTimeoutError, ""});
    browser.netServiceDidNotResolve(b, {kNetServicesTimeoutError, ""});
    // A repeated failure of the same service counts once, so a and b give 2.
    EXPECT_EQ(2u, browser.missingCount());
    remove(a);
    EXPECT_EQ(1u, browser.missingCount());
    find(b);
    b->addresses = {ipv4("192.0.2.12", 548)};
    browser.netServiceDidResolveAddress(b);
    EXPECT_EQ(0u, browser.missingCount());
    // Told only when the count changes: a fails (0 to 1), a fails again (no change), b fails (to
    // 2), a is removed (to 1), b resolves (to 0), which makes 4.
    EXPECT_EQ(4, counter.told);
    // A shortfall reported by the backend is stored as given and also triggers a notification.
    browser.netServiceBrowserDidChangeShortfall({false, true});
    EXPECT_TRUE(browser.shortfall().cacheFull);
    EXPECT_EQ(5, counter.told);
}

TEST_F(Browser, RemovalStopsTheResolutionOfTheLastFound) {
    start();
    auto lab = service("Lab 12");
    auto other = service("other");
    find(other);
    find(lab);
    // Only the most recently found service is being resolved, so removing another one stops
    // nothing.
    remove(other);  // not the one being resolved
    EXPECT_TRUE(calls.stops.empty());
    remove(lab);
    EXPECT_EQ(std::vector<NetServicePtr>{lab}, calls.stops);
    EXPECT_EQ(nullptr, browser.serviceBeingResolved());
}

TEST_F(Browser, ServiceWithoutAddressesChangesNothing) {
    start();
    auto lab = service("Lab 12");
    find(lab);
    // A resolution that reports no addresses leaves the service in progress: no entry is made and
    // no stop is sent.
    browser.netServiceDidResolveAddress(lab);
    EXPECT_TRUE(browser.getServers().empty());
    EXPECT_TRUE(calls.stops.empty());
    EXPECT_EQ(lab, browser.serviceBeingResolved());
}

// What the browser's list and tables held when the observer was called.
struct Seen {
    std::string event, key;
    size_t listed = 0;
    bool server = false;
    std::string txt;  // the TXT entry as "k=v;", or "-" when there is none

    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.event << " " << s.key << " listed=" << s.listed << " server=" << s.server
               << " txt=" << s.txt;
}

// Takes a snapshot of the browser at each callback, which proves that the observer is called only
// after the change is in the tables.
class Recorder : public mdnsBrowserObserver {
  public:
    explicit Recorder(mdnsBrowser& browser) : browser_(browser) {}
    void browserDidFindService(const std::string& key, const NetService& service) override {
        EXPECT_EQ(key, serviceKey(service));
        note("found", key);
    }
    void browserDidResolveService(const std::string& key) override { note("resolved", key); }
    void browserDidUpdateTXT(const std::string& key) override { note("txt", key); }
    void browserDidNotResolveService(const std::string& key) override { note("unresolved", key); }
    void browserDidRemoveService(const std::string& key) override { note("removed", key); }

    std::vector<Seen> seen;

  private:
    void note(const std::string& event, const std::string& key) {
        Seen s{event, key, 0, false, ""};
        // Counts how many listings map to the key; adding the comparison result adds 0 or 1.
        for (const auto& service : browser_.services()) s.listed += serviceKey(*service) == key;
        s.server = browser_.getServers().count(key) == 1;
        s.txt = "-";
        // getServersTXT is dereferenced without a check, so each test that uses Recorder calls
        // start before any callback.
        if (browser_.getServersTXT()->count(key)) {
            s.txt.clear();
            for (const auto& [k, v] : browser_.getServersTXT()->at(key))
                s.txt.append(k).append("=").append(v).append(";");
        }
        seen.push_back(s);
    }
    mdnsBrowser& browser_;
};

TEST_F(Browser, ObserverIsToldOnceOfEachChangeAfterItIsMade) {
    Recorder recorder(browser);
    browser.setObserver(&recorder);
    start();
    auto lab = service("Lab 12");
    auto gone = service("gone");
    auto lost = service("lost");
    find(lab);
    find(gone);
    find(lost);
    lab->addresses = {ipv4("192.0.2.12", 548)};
    browser.netServiceDidResolveAddress(lab);
    browser.netServiceDidUpdateTXTRecordData(lab, "\x04K1=A");
    browser.netServiceDidUpdateTXTRecordData(lab, "\x04K1=B");
    gone->addresses = {ipv4("192.0.2.13", 548)};
    browser.netServiceDidResolveAddress(gone);
    browser.netServiceDidUpdateTXTRecordData(gone, "\x04K2=C");
    remove(gone);
    browser.netServiceDidNotResolve(lost, {kNetServicesTimeoutError, ""});
    // A "found" is seen with the service listed but no server entry yet; "removed" and
    // "unresolved" are seen with the listing already gone.
    const std::vector<Seen> expected{
        {"found", "Lab 12.local.", 1, false, "-"},  {"found", "gone.local.", 1, false, "-"},
        {"found", "lost.local.", 1, false, "-"},    {"resolved", "Lab 12.local.", 1, true, "-"},
        {"txt", "Lab 12.local.", 1, true, "K1=A;"}, {"txt", "Lab 12.local.", 1, true, "K1=B;"},
        {"resolved", "gone.local.", 1, true, "-"},  {"txt", "gone.local.", 1, true, "K2=C;"},
        {"removed", "gone.local.", 0, false, "-"},  {"unresolved", "lost.local.", 0, false, "-"},
    };
    EXPECT_EQ(expected, recorder.seen);
}

TEST_F(Browser, ObserverHearsNothingWhereNothingChanges) {
    Recorder recorder(browser);
    browser.setObserver(&recorder);
    start();
    auto six = service("six");
    find(six);
    recorder.seen.clear();
    six->addresses = {ipv6("2001:db8::2", 80)};
    // With no IPv4 address and a TXT record that does not parse, neither call changes any table,
    // so the observer hears nothing.
    browser.netServiceDidResolveAddress(six);                   // no IPv4 address
    browser.netServiceDidUpdateTXTRecordData(six, "\x0aK1=x");  // does not parse
    EXPECT_TRUE(recorder.seen.empty());
}

TEST_F(Browser, RemovedObserverHearsNoMore) {
    Recorder recorder(browser);
    browser.setObserver(&recorder);
    start();
    auto lab = service("Lab 12");
    find(lab);
    // Passing nullptr detaches the observer.
    browser.setObserver(nullptr);
    lab->addresses = {ipv4("192.0.2.12", 548)};
    browser.netServiceDidResolveAddress(lab);
    remove(lab);
    ASSERT_EQ(1u, recorder.seen.size());
    EXPECT_EQ("found", recorder.seen[0].event);
}

// What a TXT record browser reports, "+record" (new), "*record" (new, told
// from the daemon's cache) and "-record" (removed), and the record shown
// after each ("" for none held).
TEST(FollowTXT, ShowsTheNewestRecordStillHeld) {
    struct Case {
        const char* what;
        std::vector<std::string> events;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"a change: the new record comes before the old one goes",
         {"*v1", "+v2", "-v1"},
         {"v1", "v2", "v2"}},
        {"a browser made while the old record waits to go is told of both, the newer first",
         {"*v2", "*v1", "-v1"},
         {"v2", "v2", "v2"}},
        {"a record told after the cache's is newer than all of them",
         {"*v2", "*v1", "+v3", "-v3"},
         {"v2", "v2", "v3", "v2"}},
        {"the newest one gone, the one before it is shown",
         {"+v1", "+v2", "-v2"},
         {"v1", "v2", "v1"}},
        {"the removal of a record not shown changes nothing; the last one gone leaves none",
         {"+v1", "-v9", "-v1"},
         {"v1", "v1", ""}},
    };
    // A leading '-' maps to a removal and '*' marks a record reported from the daemon's cache; the
    // rest of the string is the record, and a result of no record is shown as "".
    for (const auto& c : cases) {
        std::vector<std::string> held;
        std::vector<std::string> shown;
        for (const auto& e : c.events)
            shown.push_back(avahi::followTXT(held,
                                             e[0] == '-' ? AVAHI_BROWSER_REMOVE : AVAHI_BROWSER_NEW,
                                             e[0] == '*', e.substr(1))
                                .value_or(""));
        EXPECT_EQ(c.shown, shown) << c.what;
    }
}

TEST(FollowTXT, HoldsABoundedNumberOfRecords) {
    std::vector<std::string> held;
    for (size_t i = 0; i < 3 * avahi::kMaxHeldTXT; ++i)
        avahi::followTXT(held, AVAHI_BROWSER_NEW, false, "v" + std::to_string(i));
    EXPECT_EQ(avahi::kMaxHeldTXT, held.size());
    // The oldest records are dropped: the newest one added, v(3k−1), is at the back.
    EXPECT_EQ("v" + std::to_string(3 * avahi::kMaxHeldTXT - 1), held.back());
}

}  // namespace
}  // namespace kit
