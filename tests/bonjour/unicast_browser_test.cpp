// The unicast browser's logic against a zone in memory, on a poll whose
// clock the test moves: what is asked, when, and what the tables show.
#include "bonjour/unicast_browser.h"

#include <gtest/gtest.h>
#include <ldns/ldns.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <optional>
#include <set>

#include "bonjour/mdns.h"

namespace kit {
namespace {

// An AvahiPoll of timeouts only, on a clock that moves when the test says.
class VirtualPoll {
  public:
    // Fills the AvahiPoll function table with capture-free lambdas; userdata points back at this
    // poll so each static callback can reach its timeout list. Watch creation returns nullptr, so
    // only timeouts ever run on this poll.
    VirtualPoll() {
        api_.userdata = this;
        api_.watch_new = [](const AvahiPoll*, int, AvahiWatchEvent, AvahiWatchCallback,
                            void*) -> AvahiWatch* { return nullptr; };
        // Records the callback with its due time and returns the list element's address as the
        // opaque handle. timeout_update and timeout_free cast that handle back. A null timeval
        // gives -1, which creates the timeout unarmed.
        api_.timeout_new = [](const AvahiPoll* api, const struct timeval* tv,
                              AvahiTimeoutCallback callback, void* userdata) {
            auto* self = static_cast<VirtualPoll*>(api->userdata);
            self->timeouts_.push_back({self, at(tv), callback, userdata});
            return reinterpret_cast<AvahiTimeout*>(&self->timeouts_.back());
        };
        // Re-arms at the new time, or disarms when tv is null. This is how a fired timeout is
        // armed again.
        api_.timeout_update = [](AvahiTimeout* t, const struct timeval* tv) {
            reinterpret_cast<Timeout*>(t)->when = at(tv);
        };
        // Only marks the entry. The erase happens at the start of advance's next turn, so a
        // callback may free its own timeout, or another one, while advance still holds a pointer
        // to it.
        api_.timeout_free = [](AvahiTimeout* t) { reinterpret_cast<Timeout*>(t)->freed = true; };
    }
    const AvahiPoll* api() const { return &api_; }
    double now() const { return now_; }

    // Runs every timeout due within `seconds`, in time order.
    void advance(double seconds) {
        // Each turn erases freed entries, then picks the armed timeout with the earliest due time
        // not after end. Ties go to the earlier entry in the list, because the test is a strict <.
        // Callbacks may create timeouts inside the window, and later turns pick them up. For
        // example, an answer scheduled by Zone::ask during a callback still fires within the same
        // advance. The turn count bounds the loop.
        const double end = now_ + seconds;
        for (int turn = 0; turn < 1000000; ++turn) {
            std::erase_if(timeouts_, [](const Timeout& t) { return t.freed; });
            Timeout* next = nullptr;
            for (Timeout& t : timeouts_)
                if (t.when >= 0 && t.when <= end && (!next || t.when < next->when)) next = &t;
            if (!next) break;
            // A timeout armed for a moment already past fires at the current time; the clock never
            // moves backward.
            now_ = std::max(now_, next->when);
            // Disarming before the call lets the callback re-arm through timeout_update without
            // the loop overwriting that.
            next->when = -1;  // fired: armed again only by an update
            next->callback(reinterpret_cast<AvahiTimeout*>(next), next->userdata);
        }
        // The clock ends at end even when nothing was due, so advance(0.5) with an empty list
        // still moves time by half a second.
        now_ = end;
    }

  private:
    struct Timeout {
        VirtualPoll* poll;
        double when;  // -1: not armed
        AvahiTimeoutCallback callback;
        void* userdata;
        bool freed = false;
    };
    // Converts a timeval to seconds. For example, tv_sec 1000 and tv_usec 250000 give 1000.25. A
    // null pointer maps to -1, the unarmed mark.
    static double at(const struct timeval* tv) {
        return tv ? double(tv->tv_sec) + double(tv->tv_usec) / 1e6 : -1;
    }
    AvahiPoll api_{};
    // A std::list keeps each element's address stable while others are added or erased, and those
    // addresses are the handles given out.
    std::list<Timeout> timeouts_;
    // Starting at 1000 keeps every real time clear of the -1 mark. It also keeps it clear of the 0
    // that the state test expects for lastErrorAt when no error occurred.
    double now_ = 1000;
};

// A zone in memory; answers come on the poll right after the question.
class Zone : public DnsQuestions {
  public:
    explicit Zone(VirtualPoll& poll) : poll_(poll) {}
    // Pending answers hold a copy of the shared flag, so they can still see it after the zone is
    // gone and then skip the lookup.
    ~Zone() override { *alive_ = false; }

    // Logs each question with the virtual time, then schedules the answer as a timeout due at the
    // current time. The answer never arrives inside ask; it comes on the next advance, at that
    // same instant. The Pending object is owned by the answer callback from then on.
    void ask(const DnsName& name, uint16_t type, std::function<void(DnsAnswer)> done) override {
        const std::string owner = dnsNameText(name);
        asked.push_back({owner, type, poll_.now()});
        auto* pending = new Pending{this, alive_, owner, type, std::move(done)};
        struct timeval tv {};
        // Splits the current time into whole seconds and microseconds. For example, 1000.25
        // becomes tv_sec 1000 and tv_usec 250000.
        tv.tv_sec = static_cast<time_t>(std::floor(poll_.now()));
        tv.tv_usec = static_cast<suseconds_t>((poll_.now() - std::floor(poll_.now())) * 1e6);
        poll_.api()->timeout_new(poll_.api(), &tv, answer, pending);
    }

    // Appends rather than replaces, so an owner and type can hold several records, as the listing
    // does with one PTR per machine. To change a record, call drop first.
    void put(const std::string& owner, uint16_t type, DnsRecord record) {
        records[{owner, type}].push_back(std::move(record));
    }
    // Removes every record of that owner and type. If the owner still has records of other types,
    // lookup treats it as existing and answers with no records.
    void drop(const std::string& owner, uint16_t type) { records.erase({owner, type}); }
    // Counts questions over the whole life of the zone, not per advance.
    size_t count(const std::string& owner, uint16_t type) const {
        return std::count_if(asked.begin(), asked.end(),
                             [&](const Asked& a) { return a.owner == owner && a.type == type; });
    }

    struct Asked {
        std::string owner;
        uint16_t type;
        double at;
    };
    std::vector<Asked> asked;
    std::map<std::pair<std::string, uint16_t>, std::vector<DnsRecord>> records;
    bool unreachable = false;
    std::set<uint16_t> unanswered;      // types the server gives no answer for
    DnsStatus refusal = DnsStatus::ok;  // else every question gets it

  private:
    struct Pending {
        Zone* zone;
        std::shared_ptr<bool> alive;
        std::string owner;
        uint16_t type;
        std::function<void(DnsAnswer)> done;
    };
    // The unique_ptr deletes the Pending on every path, including the early return once the zone
    // is destroyed. The timeout is freed before done runs, so done may ask new questions straight
    // away.
    static void answer(AvahiTimeout* t, void* userdata) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(userdata));
        if (!*p->alive) return;
        p->zone->poll_.api()->timeout_free(t);
        p->done(p->zone->lookup(p->owner, p->type));
    }
    // Checks run in a fixed order, and the first match wins. First, an unreachable server or an
    // unanswered type gives unreachable. Next, a refusal status gives that status with a reason
    // naming the owner. Next, records for the exact owner and type are returned with ok. Otherwise
    // the owner is tested for records of any other type. If it has some, the answer is ok with no
    // records; if not, it is nxdomain with a reason. Every answer carries a negative TTL of 5.
    DnsAnswer lookup(const std::string& owner, uint16_t type) const {
        DnsAnswer a;
        a.negativeTtl = 5;
        if (unreachable || unanswered.count(type)) {
            a.status = DnsStatus::unreachable;
            a.reason = "no answer from the DNS server";
            return a;
        }
        if (refusal != DnsStatus::ok) {
            a.status = refusal;
            a.reason = "the DNS server 192.0.2.53 port 53 said no for " + owner;
            return a;
        }
        const auto found = records.find({owner, type});
        if (found != records.end()) {
            a.status = DnsStatus::ok;
            a.records = found->second;
            return a;
        }
        // Matches the exact owner text only, so records under a child or parent name do not make
        // this owner exist.
        const bool exists = std::any_of(records.begin(), records.end(),
                                        [&](const auto& r) { return r.first.first == owner; });
        a.status = exists ? DnsStatus::ok : DnsStatus::nxdomain;
        if (!exists) a.reason = owner + " does not exist (NXDOMAIN)";
        return a;
    }
    VirtualPoll& poll_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The owner of the PTR listing; each machine adds one PTR here.
const std::string kType = "_kit._tcp.lab.example.org.";

// The target is the instance label followed by the service type and domain labels, so its text
// equals instance(name), the owner used for SRV and TXT.
DnsRecord ptr(const std::string& instance, uint32_t ttl = 30) {
    DnsRecord r;
    r.ttl = ttl;
    r.target = {instance, "_kit", "_tcp", "lab", "example", "org"};
    return r;
}
// The target is one host label under lab.example.org; machine writes the address owner as host +
// ".lab.example.org." to match it.
DnsRecord srv(const std::string& host, uint16_t port, uint32_t ttl = 30) {
    DnsRecord r;
    r.ttl = ttl;
    r.port = port;
    r.target = {host, "lab", "example", "org"};
    return r;
}
// Holds raw record data, used here for TXT, A and AAAA.
DnsRecord bytes(const std::string& data, uint32_t ttl = 30) {
    DnsRecord r;
    r.ttl = ttl;
    r.data = data;
    return r;
}
// The text form of an instance name, the owner under which its SRV and TXT records are stored and
// counted.
std::string instance(const std::string& name) {
    return dnsNameText({name, "_kit", "_tcp", "lab", "example", "org"});
}

// A browser on its own clock and zone (the zone is made when the browser starts).
struct Lab {
    // The browser takes a factory that it calls when browsing starts. The factory builds the zone,
    // keeps a raw pointer to it, and hands ownership to the back end together with a clock that
    // reads the virtual poll.
    Lab()
        : browser([this](BrowserDelegate& delegate) {
              auto made = std::make_unique<Zone>(poll);
              zone = made.get();
              return std::make_unique<UnicastBrowserBackend>(poll.api(), delegate, std::move(made),
                                                             [this] { return poll.now(); });
          }) {}

    // Declared before browser, so the poll is built first and destroyed last; the back end and the
    // factory's captures use it throughout.
    VirtualPoll poll;
    // Not owning. It stays null until initBrowser runs the factory and is valid only while the
    // browser's back end lives.
    Zone* zone = nullptr;
    mdnsBrowser browser;
};

class UnicastBrowsing : public ::testing::Test, protected Lab {
  protected:
    // A machine: listed, with its SRV, TXT and address records.
    void machine(const std::string& name, const std::string& host, uint16_t port,
                 const std::string& txt, uint32_t ttl = 30) {
        zone->put(kType, kDnsTypePTR, ptr(name, ttl));
        zone->put(instance(name), kDnsTypeSRV, srv(host, port, ttl));
        zone->put(instance(name), kDnsTypeTXT, bytes(txt, ttl));
        const uint8_t a[4] = {192, 0, 2, static_cast<uint8_t>(port % 250)};
        zone->put(host + ".lab.example.org.", kDnsTypeA,
                  bytes(std::string(reinterpret_cast<const char*>(a), 4), ttl));
    }
    // Passes the domain without a trailing dot; the other tests pass it with one, and both forms
    // are accepted.
    void start() { browser.initBrowser("_kit._tcp", "lab.example.org", true); }
    // Joins each key and value as "k=v;". For example, one pair state/one gives "state=one;". An
    // unknown instance gives "".
    std::string txtOf(const std::string& key) {
        const auto* table = browser.getServersTXT();
        const auto found = table->find(key);
        if (found == table->end()) return "";
        std::string text;
        for (const auto& [k, v] : found->second) text.append(k).append("=").append(v).append(";");
        return text;
    }
};

TEST_F(UnicastBrowsing, FindsResolvesAndMonitorsIntoTheSameTables) {
    start();  // the zone is made with the back end
    // Put after start(), yet answered, because questions are only answered when the poll advances.
    machine("Lab 12.x", "host12", 548, "\x0bstate=fresh\x0bstep=image1");
    // IPv6 answered first: the server entry still takes the IPv4 address.
    const std::string six(16, '\x01');
    zone->put("host12.lab.example.org.", kDnsTypeAAAA, bytes(six));
    poll.advance(1);
    const mdnsBrowser::Entry expected{{"ip_address", "192.0.2.48"},
                                      {"port", "548"},
                                      {"domain", "lab.example.org."},
                                      {"comp_name", "Lab 12.x"},
                                      {"service", "_kit._tcp."}};
    // ASSERT first, so the .at() below cannot throw on a missing key.
    ASSERT_EQ(1u, browser.getServers().count("Lab 12.x.lab.example.org."));
    EXPECT_EQ(expected, browser.getServers().at("Lab 12.x.lab.example.org."));
    EXPECT_EQ("state=fresh;step=image1;", txtOf("Lab 12.x.lab.example.org."));
    // The service keeps both the A and AAAA addresses, while the server entry shows only the IPv4
    // one.
    EXPECT_EQ(2u, browser.services().front()->addresses.size());
}

TEST(UnicastPush, TheLogSaysWhetherTheServerOffersDnsPush) {
    for (const bool offered : {false, true}) {
        SCOPED_TRACE(offered ? "offered" : "not offered");
        // A fresh Lab for each pass, so each run has its own clock, zone and log.
        Lab lab;
        testing::internal::CaptureStderr();
        lab.browser.initBrowser("_kit._tcp", "lab.example.org.", true);
        // Put after initBrowser and still seen, because no question is answered before the advance
        // below.
        if (offered)
            lab.zone->put("_dns-push-tls._tcp.lab.example.org.", kDnsTypeSRV, srv("push", 853, 60));
        lab.poll.advance(1);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(offered,
                  log.find("offers DNS Push (push.lab.example.org. port 853)") != std::string::npos)
            << log;
        EXPECT_EQ(!offered, log.find("no DNS Push offered") != std::string::npos) << log;
    }
}

TEST_F(UnicastBrowsing, FollowsTXTChangesSoonButAtABoundedRate) {
    start();
    machine("lab-1", "h1", 548, "\x09state=one", 120);
    machine("lab-2", "h2", 549, "\x09state=one", 3);
    poll.advance(1);
    ASSERT_EQ("state=one;", txtOf("lab-1.lab.example.org."));
    for (const char* name : {"lab-1", "lab-2"}) {
        // Drop first, so that only the new record remains; put alone would append it next to the
        // old one.
        zone->drop(instance(name), kDnsTypeTXT);
        zone->put(instance(name), kDnsTypeTXT, bytes("\x09state=two", 3));
    }
    // Within the follow interval, whatever the TTL: 120 s would be too
    // late for a log followed live; a shorter TTL is asked at its end.
    poll.advance(UnicastBrowserBackend::kTXTFollow + 0.5);
    EXPECT_EQ("state=two;", txtOf("lab-1.lab.example.org."));
    EXPECT_EQ("state=two;", txtOf("lab-2.lab.example.org."));
    poll.advance(600);
    const size_t slow = zone->count(instance("lab-1"), kDnsTypeTXT);
    const size_t fast = zone->count(instance("lab-2"), kDnsTypeTXT);
    // The expected count is the run's seconds divided by the TTL of 3, about 202 questions, with 3
    // to spare.
    EXPECT_NEAR(606.0 / 3, double(fast), 3);  // now TTL 3: asked at its end
    // SRV records change seldom: asked at their TTL.
    EXPECT_NEAR(606.0 / 120, double(zone->count(instance("lab-1"), kDnsTypeSRV)), 2);
    EXPECT_NEAR(606.0 / 3, double(slow), 3);  // its new record has TTL 3 too
}

TEST_F(UnicastBrowsing, ServicesLeaveWhenListingOrRecordsGo) {
    struct Case {
        const char* what;
        std::function<void(Zone&)> change;
        // Both times count from initBrowser, one second before the change. For example, "PTR
        // deleted" checks 3.5 s after the change that lab-1 is still listed.
        double before, after;  // seconds: still there, and gone
    };
    const std::vector<Case> cases = {
        // The listing is asked every few seconds, whatever its TTL.
        {"PTR deleted",
         [](Zone& z) {
             // The key holds both PTR records, so this delists lab-1 and lab-2 together.
             z.records.erase({kType, kDnsTypePTR});
         },
         4.5, UnicastBrowserBackend::kListFollow + 1},
        {"SRV deleted", [](Zone& z) { z.drop(instance("lab-1"), kDnsTypeSRV); }, 25, 32},
        {"server unreachable", [](Zone& z) { z.unreachable = true; }, 30,
         30 + UnicastBrowserBackend::kExpiryGrace + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lab lab;
        VirtualPoll& p = lab.poll;
        mdnsBrowser& b = lab.browser;
        b.initBrowser("_kit._tcp", "lab.example.org.", true);
        lab.zone->put(kType, kDnsTypePTR, ptr("lab-1"));
        lab.zone->put(kType, kDnsTypePTR, ptr("lab-2"));
        for (const char* name : {"lab-1", "lab-2"}) {
            lab.zone->put(instance(name), kDnsTypeSRV, srv("h", 548));
            lab.zone->put(instance(name), kDnsTypeTXT, bytes("\x03k=v"));
        }
        // Both instances point at host h, so this one A record serves both.
        lab.zone->put("h.lab.example.org.", kDnsTypeA, bytes(std::string(4, '\x0a')));
        p.advance(1);
        ASSERT_EQ(2u, b.getServers().size());
        c.change(*lab.zone);
        p.advance(c.before - 1);
        EXPECT_EQ(1u, b.getServers().count("lab-1.lab.example.org."));
        p.advance(c.after - c.before);
        EXPECT_EQ(0u, b.getServers().count("lab-1.lab.example.org."));
        EXPECT_EQ(0u, b.getServersTXT()->count("lab-1.lab.example.org."));
        // Only the SRV case leaves lab-2 resolvable, so one service remains; in the other cases
        // both go.
        const bool allGone = std::string(c.what) != "SRV deleted";
        EXPECT_EQ(allGone ? 0u : 1u, b.services().size());
    }
}

TEST_F(UnicastBrowsing, RateStaysBoundedAndNothingExpiresWhileTheServerAnswers) {
    start();
    // Far more than the rate can refresh at their TTL of one second.
    const int machines = 600;
    for (int i = 0; i < machines; ++i)
        machine("m" + std::to_string(i), "h" + std::to_string(i % 50), 548, "\x03k=v", 1);
    struct Removals : mdnsBrowserObserver {
        void browserDidRemoveService(const std::string&) override { ++count; }
        void browserDidNotResolveService(const std::string&) override { ++count; }
        int count = 0;
    } removals;
    browser.setObserver(&removals);
    poll.advance(30);
    EXPECT_EQ(size_t(machines), browser.getServers().size());
    EXPECT_EQ(size_t(machines), browser.getServersTXT()->size());
    // No second holds more questions than the rate and its burst allow.
    std::map<long, size_t> perSecond;
    // Buckets each question by the whole second of its virtual time.
    for (const auto& a : zone->asked) ++perSecond[long(std::floor(a.at))];
    const auto busiest =
        std::max_element(perSecond.begin(), perSecond.end(),
                         [](const auto& x, const auto& y) { return x.second < y.second; });
    EXPECT_LE(busiest->second, size_t(2 * UnicastBrowserBackend::kQueriesPerSecond));
    // Steady on: nothing was removed and found again for want of questions.
    const size_t firstAsked = zone->count(instance("m0"), kDnsTypeSRV);
    poll.advance(60);
    EXPECT_EQ(size_t(machines), browser.getServers().size());
    EXPECT_GT(zone->count(instance("m0"), kDnsTypeSRV), firstAsked);
    EXPECT_EQ(0, removals.count);
    // Cleared while removals is still in scope, so the browser keeps no pointer to it.
    browser.setObserver(nullptr);
}

TEST_F(UnicastBrowsing, TXTFollowingSharesItsBudgetAmongManyServices) {
    start();
    const int machines = 3000;
    for (int i = 0; i < machines; ++i)
        machine("m" + std::to_string(i), "h" + std::to_string(i % 50), 548, "\x03k=v", 3600);
    poll.advance(60);
    ASSERT_EQ(size_t(machines), browser.getServersTXT()->size());
    const size_t before = zone->asked.size();
    poll.advance(300);
    size_t txt = 0, other = 0;
    for (size_t i = before; i < zone->asked.size(); ++i)
        (zone->asked[i].type == kDnsTypeTXT ? txt : other) += 1;
    // TXT questions per second over the 300 s window, which must lie between 80% and 105% of the
    // TXT budget.
    const double txtRate = double(txt) / 300;
    EXPECT_LE(txtRate, UnicastBrowserBackend::kTXTQueriesPerSecond * 1.05);
    EXPECT_GE(txtRate, UnicastBrowserBackend::kTXTQueriesPerSecond * 0.8);
    // The listing every few seconds; the rest waits for TTLs of an hour.
    EXPECT_LE(other, size_t(300 / UnicastBrowserBackend::kListFollow) + 2);
}

// A publisher rewrites its heartbeat every half TTL; one that was killed
// leaves it as it was. Second by second: when the service is listed.
TEST(UnicastHeartbeat, AStoppedHeartbeatRemovesTheServiceAMovingOneKeepsIt) {
    constexpr uint32_t ttl = 120;
    constexpr double limit = ttl + UnicastBrowserBackend::kHeartbeatMargin;
    constexpr int asked = ttl / 2;  // the heartbeat's question, at most this often
    // The text changes every 60 s. For example, seconds 0–59 give "refreshed=0" and seconds 60–119
    // give "refreshed=1".
    const auto beating = [](int second) { return "refreshed=" + std::to_string(second / asked); };
    struct Case {
        const char* what;
        std::function<std::optional<std::string>(int second)> heartbeat;
        double goneFrom, goneBy;  // -1: never gone
        double backBy;            // -1: never back
    };
    // In the stopped and moving-again cases, removal falls between the limit and the limit plus
    // one question interval plus a second. "Moving again" resumes beating at second 300 and must
    // be listed again by second 361.
    const std::vector<Case> cases = {
        {"moving", beating, -1, -1, -1},
        {"stopped", [](int) { return "refreshed=0"; }, limit, limit + asked + 1, -1},
        {"absent (another publisher)", [](int) { return std::nullopt; }, -1, -1, -1},
        {"moving again", [&](int second) { return second < 300 ? "refreshed=0" : beating(second); },
         limit, limit + asked + 1, 300 + asked + 1},
    };
    const std::string beat = "_kit-lease." + instance("lab-1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lab lab;
        lab.browser.initBrowser("_kit._tcp", "lab.example.org.", true);
        Zone& zone = *lab.zone;
        struct Unresolved : mdnsBrowserObserver {
            void browserDidNotResolveService(const std::string&) override { ++count; }
            int count = 0;
        } unresolved;
        lab.browser.setObserver(&unresolved);
        zone.put(kType, kDnsTypePTR, ptr("lab-1", ttl));
        zone.put(instance("lab-1"), kDnsTypeSRV, srv("h", 548, ttl));
        zone.put(instance("lab-1"), kDnsTypeTXT, bytes("\x03k=v", ttl));
        zone.put("h.lab.example.org.", kDnsTypeA, bytes(std::string(4, '\x0a'), ttl));
        double goneAt = -1, backAt = -1;
        for (int second = 0; second < 480; ++second) {
            // Each second the heartbeat is rewritten from scratch, so the zone holds only the
            // current text, or none when the case gives nullopt.
            zone.drop(beat, kDnsTypeTXT);
            if (const auto text = c.heartbeat(second))
                zone.put(beat, kDnsTypeTXT, bytes(std::string(1, char(text->size())) + *text, ttl));
            lab.poll.advance(1);
            const bool listed = lab.browser.getServers().count("lab-1.lab.example.org.") == 1;
            if (second == 0) {
                ASSERT_TRUE(listed);
            }
            // Records the first unlisted second, and after it the first second listed again.
            if (!listed && goneAt < 0) goneAt = second;
            if (listed && goneAt >= 0 && backAt < 0) backAt = second;
        }
        if (c.goneFrom < 0) {
            EXPECT_EQ(-1, goneAt);
        } else {
            EXPECT_GE(goneAt, c.goneFrom);
            EXPECT_LE(goneAt, c.goneBy);
        }
        if (c.backBy < 0) {
            EXPECT_EQ(-1, backAt);
        } else {
            EXPECT_LE(backAt, c.backBy);
        }
        // Asked no more often than every half TTL.
        EXPECT_LE(zone.count(beat, kDnsTypeTXT), size_t(480 / asked + 1));
        // Found again, it is resolved again.
        EXPECT_EQ(0, unresolved.count);
        // Cleared before unresolved goes out of scope at the end of this pass.
        lab.browser.setObserver(nullptr);
    }
}

TEST_F(UnicastBrowsing, FailuresReachTheFailureCallbackWithTheirReason) {
    struct Case {
        const char* what;
        bool hasSRV;
        uint16_t unanswered;
        int code;
        const char* reason;
        // Seconds to advance before checking the log; only the missing SRV fails within one
        // second.
        double within;
    };
    // None has an address: resolving goes on until its time is up, unless
    // the instance has no SRV record at all.
    const std::vector<Case> cases = {
        {"instance without SRV", false, 0, kNetServicesNotFoundError, "(NXDOMAIN)", 1},
        {"target without address", true, 0, kNetServicesNotFoundError,
         "no IPv4 address for h.lab.example.org.", mdnsBrowser::kResolveTimeout + 1},
        {"no answer for the SRV record", true, kDnsTypeSRV, kNetServicesTimeoutError,
         "no answer from the DNS server", mdnsBrowser::kResolveTimeout + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lab lab;
        VirtualPoll& p = lab.poll;
        mdnsBrowser& b = lab.browser;
        testing::internal::CaptureStderr();
        b.initBrowser("_kit._tcp", "lab.example.org.", true);
        // Records that outlive the resolution's time.
        lab.zone->put(kType, kDnsTypePTR, ptr("lab-1", 600));
        if (c.hasSRV) lab.zone->put(instance("lab-1"), kDnsTypeSRV, srv("h", 548, 600));
        // Zero means every type is answered.
        if (c.unanswered) lab.zone->unanswered.insert(c.unanswered);
        p.advance(c.within);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos,
                  log.find("An error occurred with service lab-1._kit._tcp..lab.example.org., "
                           "error code = " +
                           std::to_string(c.code)))
            << log;
        EXPECT_NE(std::string::npos,
                  log.find(std::string("Could not resolve lab-1._kit._tcp.lab.example.org.: ")))
            << log;
        EXPECT_NE(std::string::npos, log.find(c.reason)) << log;
        // A failed resolution leaves neither a service nor a server entry.
        EXPECT_TRUE(b.services().empty());
        EXPECT_TRUE(b.getServers().empty());
    }
}

// Counts what the browser's owner is told of the domain's state.
struct StateWatch : mdnsBrowserObserver {
    int told = 0;
    // Counts every state change the browser reports, not just distinct ones.
    void browserDidChangeState() override { ++told; }
};

TEST_F(UnicastBrowsing, TellsWhetherTheDomainIsFollowedOrWhyNot) {
    using Kind = BrowseState::Kind;
    struct Case {
        const char* name;
        std::function<void(Zone&)> stage;
        Kind kind;
        const char* error;  // in the last error; "" for none
    };
    const Case cases[] = {
        {"services listed", [](Zone& z) { z.put(kType, kDnsTypePTR, ptr("lab-1")); },
         Kind::following, ""},
        {"a domain without services",
         [](Zone& z) { z.put("lab.example.org.", kDnsTypeSOA, bytes("")); }, Kind::following, ""},
        {"no such domain", [](Zone&) {}, Kind::notFound,
         "lab.example.org. does not exist (NXDOMAIN)"},
        {"refused", [](Zone& z) { z.refusal = DnsStatus::refused; }, Kind::refused,
         "192.0.2.53 port 53 said no for _kit._tcp.lab.example.org."},
        {"server failure", [](Zone& z) { z.refusal = DnsStatus::servfail; }, Kind::failing,
         "192.0.2.53 port 53 said no"},
        {"no answer", [](Zone& z) { z.unreachable = true; }, Kind::unreachable,
         "no answer from the DNS server"},
    };
    const std::map<Kind, std::string> words{{Kind::following, "following"},
                                            {Kind::notFound, "not found"},
                                            {Kind::refused, "refused"},
                                            {Kind::failing, "failing"},
                                            {Kind::unreachable, "unreachable"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab;
        StateWatch watch;
        lab.browser.setObserver(&watch);
        // Before initBrowser no back end exists, and the state reads "starting".
        EXPECT_EQ("starting", lab.browser.state().word());
        lab.browser.initBrowser("_kit._tcp", "lab.example.org.", true);
        c.stage(*lab.zone);
        // Answers come at the instant of their question, so since and lastErrorAt both equal this
        // time exactly.
        const double started = lab.poll.now();
        lab.poll.advance(0.5);
        const BrowseState& state = lab.browser.state();
        EXPECT_EQ(c.kind, state.kind);
        EXPECT_EQ(words.at(c.kind), state.word());
        EXPECT_EQ(c.kind != Kind::following, state.trouble());
        EXPECT_NE(std::string::npos, state.lastError.find(c.error)) << state.lastError;
        EXPECT_EQ(*c.error == 0, state.lastError.empty()) << state.lastError;
        EXPECT_EQ(started, state.since);
        // lastErrorAt stays 0 when no error was met.
        EXPECT_EQ(*c.error == 0 ? 0 : started, state.lastErrorAt);
        EXPECT_GE(watch.told, 1);
        lab.browser.setObserver(nullptr);
    }
}

TEST_F(UnicastBrowsing, AServerBackAgainIsFollowedAndItsLastErrorKept) {
    StateWatch watch;
    // Set before start, so every state change from the first one is counted.
    browser.setObserver(&watch);
    start();
    zone->unreachable = true;
    poll.advance(0.5);
    ASSERT_EQ(BrowseState::Kind::unreachable, browser.state().kind);
    const double failedAt = browser.state().lastErrorAt;
    // Asked again at its back-off; each failure is the last one met.
    poll.advance(20);
    EXPECT_EQ(BrowseState::Kind::unreachable, browser.state().kind);
    const double lastFailure = browser.state().lastErrorAt;
    EXPECT_GT(lastFailure, failedAt);
    zone->unreachable = false;
    machine("lab-1", "h1", 548, "\x09state=one");
    const int told = watch.told;
    poll.advance(UnicastBrowserBackend::kRetryLast + 1);
    const BrowseState& state = browser.state();
    EXPECT_EQ(BrowseState::Kind::following, state.kind);
    EXPECT_FALSE(state.trouble());
    EXPECT_GT(state.since, lastFailure);
    // Returning to following keeps the last error and its time instead of clearing them.
    EXPECT_EQ(lastFailure, state.lastErrorAt);
    EXPECT_EQ("no answer from the DNS server", state.lastError);
    EXPECT_EQ(1u, browser.getServers().count("lab-1.lab.example.org."));
    // Told once of being followed again, not at every listing since.
    EXPECT_EQ(told + 1, watch.told);
    browser.setObserver(nullptr);
}

TEST(UnicastNames, LabelsSurviveTheLibrarysParser) {
    // Covers spaces, punctuation that needs escaping in text form, raw non-printable bytes and
    // non-ASCII UTF-8 in labels.
    const std::vector<DnsName> names = {
        {"Lab 12", "_kit", "_tcp", "example", "org"},
        {"a.b\\c\"d;e(f)g@h$i", "org"},
        {std::string("\x01\x7f\xff", 3), "org"},
        {"Zürich-1", "org"},
    };
    for (const DnsName& name : names) {
        const std::string text = dnsNameText(name);
        SCOPED_TRACE(text);
        ldns_rdf* parsed = ldns_dname_new_frm_str(text.c_str());
        ASSERT_NE(nullptr, parsed);
        ASSERT_EQ(name.size(), ldns_dname_label_count(parsed));
        for (size_t i = 0; i < name.size(); ++i) {
            ldns_rdf* label = ldns_dname_label(parsed, static_cast<uint8_t>(i));
            const uint8_t* data = ldns_rdf_data(label);
            // An ldns label's data starts with a length byte followed by the label's bytes, hence
            // data + 1 and data[0].
            EXPECT_EQ(name[i], std::string(reinterpret_cast<const char*>(data + 1), data[0]));
            // ldns_dname_label returns a new rdf that the caller must free.
            ldns_rdf_deep_free(label);
        }
        ldns_rdf_deep_free(parsed);
    }
}

TEST(UnicastNames, DomainTextAsAUserTypesIt) {
    DnsName name;
    EXPECT_TRUE(dnsNameFromText("lab.example.org.", name));
    EXPECT_EQ((DnsName{"lab", "example", "org"}), name);
    EXPECT_TRUE(dnsNameFromText("lab.example.org", name));
    EXPECT_EQ(3u, name.size());
    // Rejects empty text, a lone dot, an empty label in the middle and a leading dot.
    for (const char* bad : {"", ".", "lab..org", ".lab"})
        EXPECT_FALSE(dnsNameFromText(bad, name)) << bad;
    // A 64-byte label exceeds the 63-octet limit DNS sets on labels.
    EXPECT_FALSE(dnsNameFromText(std::string(64, 'x') + ".org", name));
}

}  // namespace
}  // namespace kit
