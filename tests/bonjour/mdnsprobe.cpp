// A test peer built on the Bonjour classes.
//   mdnsprobe browse TYPE DOMAIN STATEFILE [monitor|nomonitor] [RESOLVE_SECONDS [RESOLVERS]]
//     runs an mdnsBrowser (resolutions cut to RESOLVE_SECONDS, at most
//     RESOLVERS resolvers at once) and keeps STATEFILE (replaced whole) showing its
//     list and tables: "list KEY", "server KEY\tk=v...", "txt KEY\tk=v...";
//     STATEFILE.events gets one line per observer call: "found KEY",
//     "resolved KEY", "txt KEY", "unresolved KEY", "removed KEY".
//     A DOMAIN other than local. is browsed by unicast DNS.
//   mdnsprobe count TYPE DOMAIN N
//     browses with TXT monitoring until N services have their server and TXT
//     entries, then prints the seconds that took and ends; ended early (a
//     signal), it says on standard error how far it got and ends with 1.
//     Standard error also tells the number of daemon connections used (or,
//     for a unicast domain, of DNS questions sent) and what the browser
//     knows it is missing; MDNSPROBE_DAEMON_CONF names the daemon's
//     configuration file.
//   mdnsprobe publish-many TYPE PREFIX COUNT PORT LOGFILE [K1 K2 K3]
//     publishes COUNT services PREFIX-1 ... with the TXT keys k1 k2 k3 (or
//     those given); with MDNSPROBE_GATE=FILE, all but the first wait until
//     FILE exists.
//   mdnsprobe publish-in DOMAINS TYPE PREFIX COUNT PORT LOGFILE [K1 K2 K3]
//     the same in each domain of DOMAINS (comma-separated: "local.,zone."),
//     all from this one process; SIGTERM withdraws them all and waits until
//     the withdrawals have gone out.
#include <avahi-common/simple-watch.h>
#include <avahi-common/timeval.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bonjour/avahi_browser.h"
#include "bonjour/avahi_publisher.h"
#include "bonjour/mdns.h"
#include "bonjour/unicast_browser.h"
#include "bonjour/unicast_dns.h"
#include "platform/cli.h"
#include "platform/file.h"
#include "tests/support/browser_state.h"

namespace {

AvahiSimplePoll* gPoll;

// Appends each change the browser reports, so that a test sees removals
// that the tables alone would hide.
class EventLog : public kit::mdnsBrowserObserver {
  public:
    explicit EventLog(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}
    ~EventLog() override {
        if (file_) std::fclose(file_);
    }
    void browserDidFindService(const std::string& key, const kit::NetService&) override {
        put("found", key);
    }
    void browserDidResolveService(const std::string& key) override { put("resolved", key); }
    void browserDidUpdateTXT(const std::string& key) override { put("txt", key); }
    void browserDidNotResolveService(const std::string& key) override { put("unresolved", key); }
    void browserDidRemoveService(const std::string& key) override { put("removed", key); }

  private:
    void put(const char* what, const std::string& key) {
        if (!file_) return;
        std::fprintf(file_, "%s %s\n", what, kit::test::escaped(key).c_str());
        std::fflush(file_);
    }
    std::FILE* file_;
};

// Milliseconds since start for each event (MDNSPROBE_TRACE set): where the
// time of a count goes.
class TraceLog : public kit::mdnsBrowserObserver {
  public:
    TraceLog() { clock_gettime(CLOCK_MONOTONIC, &begin_); }
    void browserDidFindService(const std::string& key, const kit::NetService&) override {
        put("found", key);
    }
    void browserDidResolveService(const std::string& key) override { put("resolved", key); }
    void browserDidUpdateTXT(const std::string& key) override { put("txt", key); }

  private:
    void put(const char* what, const std::string& key) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "%.1f %s %s\n",
                     (now.tv_sec - begin_.tv_sec) * 1e3 + (now.tv_nsec - begin_.tv_nsec) / 1e6,
                     what, kit::test::escaped(key).c_str());
    }
    struct timespec begin_ {};
};

struct Browse {
    kit::mdnsBrowser* browser;
    std::string path;
    std::string last;
    const AvahiPoll* api;
};

void dump(AvahiTimeout* t, void* userdata) {
    auto* b = static_cast<Browse*>(userdata);
    const std::string text = kit::test::renderBrowserState(*b->browser);
    if (text != b->last) {
        kit::writeFileAtomically(b->path, text);
        b->last = text;
    }
    struct timeval tv {};
    avahi_elapse_time(&tv, 50, 0);
    b->api->timeout_update(t, &tv);
}

struct Count {
    kit::mdnsBrowser* browser;
    size_t target;
    const AvahiPoll* api;
};

void count(AvahiTimeout* t, void* userdata) {
    auto* c = static_cast<Count*>(userdata);
    auto* txt = c->browser->getServersTXT();
    if (c->browser->getServers().size() >= c->target && txt && txt->size() >= c->target) {
        avahi_simple_poll_quit(gPoll);
        return;
    }
    struct timeval tv {};
    avahi_elapse_time(&tv, 5, 0);
    c->api->timeout_update(t, &tv);
}

void quit(int) { avahi_simple_poll_quit(gPoll); }

// publish-in: every service of every domain from one process.
int publishIn(int argc, char** argv, const AvahiPoll* api) {
    const int signals = kit::endingSignals();
    // A unicast service holds a socket while it talks to its server.
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const std::vector<std::string> keys = argc == 11
                                              ? std::vector<std::string>{argv[8], argv[9], argv[10]}
                                              : std::vector<std::string>{"k1", "k2", "k3"};
    std::vector<std::string> domains;
    for (size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1) {
        comma = std::string(argv[2]).find(',', start);
        domains.push_back(std::string(argv[2]).substr(start, comma - start));
    }
    const int count = std::atoi(argv[5]);
    std::vector<std::unique_ptr<kit::mdnsService>> services;
    for (const auto& domain : domains)
        for (int i = 1; i <= count; ++i) {
            services.push_back(std::make_unique<kit::mdnsService>(api));
            services.back()->publishNewService(argv[3], domain,
                                               std::string(argv[4]) + "-" + std::to_string(i),
                                               std::atoi(argv[6]), argv[7], keys);
        }
    struct Ending {
        std::vector<std::unique_ptr<kit::mdnsService>>* services;
        size_t waiting;
    } ending{&services, services.size()};
    const AvahiWatchCallback onSignal = [](AvahiWatch*, int fd, AvahiWatchEvent, void* data) {
        struct signalfd_siginfo info {};
        if (read(fd, &info, sizeof info) <= 0) return;
        auto* e = static_cast<Ending*>(data);
        for (auto& service : *e->services) {
            service->stopService();
            service->whenWithdrawn([e] {
                if (--e->waiting == 0) avahi_simple_poll_quit(gPoll);
            });
        }
    };
    AvahiWatch* watch = api->watch_new(api, signals, AVAHI_WATCH_IN, onSignal, &ending);
    avahi_simple_poll_loop(gPoll);
    api->watch_free(watch);
    return 0;
}

int browseVerb(int argc, char** argv, const AvahiPoll* api) {
    const bool monitor = !(argc >= 6 && std::string(argv[5]) == "nomonitor");
    const double cap = argc >= 7 ? std::atof(argv[6]) : 1e9;
    const size_t resolvers = argc >= 8 ? std::strtoul(argv[7], nullptr, 10)
                                       : kit::avahi::AvahiBrowserBackend::kMaxResolvers;
    const bool unicast = kit::unicast::isUnicastDomain(argv[3]);
    kit::mdnsBrowser browser(
        [api, cap, resolvers,
         unicast](kit::BrowserDelegate& delegate) -> std::unique_ptr<kit::BrowserBackend> {
            if (unicast) return std::make_unique<kit::UnicastBrowserBackend>(api, delegate);
            return std::make_unique<kit::avahi::AvahiBrowserBackend>(api, delegate, cap, resolvers);
        });
    EventLog events(std::string(argv[4]) + ".events");
    browser.setObserver(&events);
    browser.initBrowser(argv[2], argv[3], monitor);
    Browse b{&browser, argv[4], "", api};
    struct timeval tv {};
    AvahiTimeout* t = api->timeout_new(api, &tv, dump, &b);
    avahi_simple_poll_loop(gPoll);
    api->timeout_free(t);
    return 0;
}

int countVerb(char** argv, const AvahiPoll* api) {
    struct timespec begin {
    }, end{};
    clock_gettime(CLOCK_MONOTONIC, &begin);
    kit::avahi::AvahiBrowserBackend* backend = nullptr;
    kit::UnicastBrowserBackend* unicast = nullptr;
    const bool multicast = !kit::unicast::isUnicastDomain(argv[3]);
    kit::mdnsBrowser browser(
        [api, &backend, &unicast,
         multicast](kit::BrowserDelegate& delegate) -> std::unique_ptr<kit::BrowserBackend> {
            if (!multicast) {
                auto made = std::make_unique<kit::UnicastBrowserBackend>(api, delegate);
                unicast = made.get();
                return made;
            }
            // MDNSPROBE_DAEMON_CONF: the lab daemon's configuration.
            const char* conf = std::getenv("MDNSPROBE_DAEMON_CONF");
            auto made = std::make_unique<kit::avahi::AvahiBrowserBackend>(
                api, delegate, std::numeric_limits<double>::infinity(),
                kit::avahi::AvahiBrowserBackend::kMaxResolvers,
                kit::avahi::AvahiBrowserBackend::kObjectsPerConnection,
                conf ? conf : kit::avahi::AvahiBrowserBackend::kDaemonConfig);
            backend = made.get();
            return made;
        });
    TraceLog trace;
    if (std::getenv("MDNSPROBE_TRACE")) browser.setObserver(&trace);
    browser.initBrowser(argv[2], argv[3], true);
    Count c{&browser, static_cast<size_t>(std::atol(argv[4])), api};
    struct timeval tv {};
    AvahiTimeout* t = api->timeout_new(api, &tv, count, &c);
    avahi_simple_poll_loop(gPoll);
    api->timeout_free(t);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (backend)
        std::fprintf(stderr, "mdnsprobe: %zu daemon connections\n", backend->connectionCount());
    if (unicast) std::fprintf(stderr, "mdnsprobe: %zu DNS questions\n", unicast->questionsSent());
    std::fprintf(stderr, "mdnsprobe: missing %zu unresolved%s%s\n", browser.missingCount(),
                 browser.shortfall().cacheFull ? ", cache full" : "",
                 browser.shortfall().objectsRefused ? ", objects refused" : "");
    auto* txt = browser.getServersTXT();
    if (browser.getServers().size() < c.target || !txt || txt->size() < c.target) {
        std::fprintf(stderr, "mdnsprobe: %zu listed, %zu servers, %zu TXT entries of %zu\n",
                     browser.services().size(), browser.getServers().size(), txt ? txt->size() : 0,
                     c.target);
        return 1;
    }
    std::printf("%.3f\n", (end.tv_sec - begin.tv_sec) + (end.tv_nsec - begin.tv_nsec) / 1e9);
    return 0;
}

int publishManyVerb(int argc, char** argv, const AvahiPoll* api) {
    const std::vector<std::string> keys = argc == 10
                                              ? std::vector<std::string>{argv[7], argv[8], argv[9]}
                                              : std::vector<std::string>{"k1", "k2", "k3"};
    int count = std::atoi(argv[4]);
    std::vector<std::unique_ptr<kit::mdnsService>> services;
    struct Rest {
        std::function<void()> publish;
        std::string gate;
        const AvahiPoll* api;
    } rest{[&, i = 1]() mutable {
               for (; i <= count; ++i) {
                   services.push_back(std::make_unique<kit::mdnsService>(api));
                   services.back()->publishNewService(
                       argv[2], "", std::string(argv[3]) + "-" + std::to_string(i),
                       std::atoi(argv[5]), argv[6], keys);
               }
           },
           std::getenv("MDNSPROBE_GATE") ? std::getenv("MDNSPROBE_GATE") : "", api};
    // With MDNSPROBE_GATE set, the first service goes out at once and the
    // rest once that file exists: a test can stop the daemon in between.
    AvahiTimeout* gate = nullptr;
    if (rest.gate.empty()) {
        rest.publish();
    } else {
        const int all = count;
        count = 1;
        rest.publish();
        count = all;
        struct timeval tv {};
        gate = api->timeout_new(
            api, &tv,
            [](AvahiTimeout* t, void* data) {
                auto* r = static_cast<Rest*>(data);
                if (access(r->gate.c_str(), F_OK) == 0) {
                    r->api->timeout_update(t, nullptr);
                    r->publish();
                    return;
                }
                struct timeval next {};
                avahi_elapse_time(&next, 100, 0);
                r->api->timeout_update(t, &next);
            },
            &rest);
    }
    avahi_simple_poll_loop(gPoll);
    if (gate) api->timeout_free(gate);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    gPoll = avahi_simple_poll_new();
    const AvahiPoll* api = avahi_simple_poll_get(gPoll);
    signal(SIGTERM, quit);
    signal(SIGINT, quit);
    const std::string command = argv[1];
    if (command == "browse" && argc >= 5) return browseVerb(argc, argv, api);
    if (command == "count" && argc == 5) return countVerb(argv, api);
    if (command == "publish-many" && (argc == 7 || argc == 10))
        return publishManyVerb(argc, argv, api);
    if (command == "publish-in" && (argc == 8 || argc == 11)) return publishIn(argc, argv, api);
    return 2;
}
