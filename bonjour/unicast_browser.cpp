#include "bonjour/unicast_browser.h"

#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "bonjour/address_block.h"
#include "bonjour/avahi_connection.h"
#include "bonjour/unicast_dns.h"
#include "bonjour/zone_follower.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kit {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The platform's error for a question that found nothing usable.
NetServiceError errorOf(const DnsAnswer& answer) {
    switch (answer.status) {
        case DnsStatus::nxdomain:
        case DnsStatus::ok:
            return {kNetServicesNotFoundError, answer.reason};
        case DnsStatus::unreachable:
            return {kNetServicesTimeoutError, answer.reason};
        default:
            return {kNetServicesUnknownError, answer.reason};
    }
}

}  // namespace

struct UnicastBrowserBackend::Entry {
    std::string key;
    NetServicePtr service;
    DnsName name;            // the instance's full name, as the PTR record gave it
    bool reported = false;   // the delegate knows the service (found, not removed since)
    double findAgainAt = 0;  // after a failed resolution: not found again before
    double listedUntil = 0;  // the PTR record's TTL runs out
    bool hasSRV = false;
    bool srvAbsent = false;  // the server said there is none: not reported until there is
    DnsName target;
    uint16_t port = 0;
    double srvUntil = 0;
    uint32_t srvTtl = 0;
    std::vector<std::string> v4, v6;  // address bytes of the target
    bool resolving = false;
    NetServiceError lastError{kNetServicesTimeoutError, "no answer yet"};
    std::optional<std::string> txt;
    std::optional<std::string> deliveredTXT;
    double txtRefresh = kMinRefresh;
    bool monitor = false;
    double retry[2] = {kRetryFirst, kRetryFirst};  // SRV, TXT
    std::optional<std::string> beat;               // the heartbeat's text last seen
    double beatMovedAt = 0;                        // when this browser first saw that text
    uint32_t beatTtl = 0;                          // the longest TTL the heartbeat came with
    bool beatStopped = false;                      // removed for a heartbeat that stopped
};

double UnicastBrowserBackend::wallClock() { return avahi::now(); }

UnicastBrowserBackend::UnicastBrowserBackend(const AvahiPoll* poll, BrowserDelegate& delegate,
                                             std::unique_ptr<DnsQuestions> questions, Clock clock)
    : poll_(poll),
      delegate_(delegate),
      follow_(!questions),
      questions_(questions ? std::move(questions) : std::make_unique<LdnsQuestions>(poll)),
      clock_(std::move(clock)) {
    tokensAt_ = clock_();
}

UnicastBrowserBackend::~UnicastBrowserBackend() {
    if (timer_) poll_->timeout_free(timer_);
    zone_.reset();
    questions_.reset();  // no answer arrives after this
}

void UnicastBrowserBackend::searchForServices(const std::string& type, const std::string& domain) {
    type_ = unicast::absoluteName(type);
    domain_ = unicast::absoluteName(domain);
    DnsName typeLabels, domainLabels;
    if (!dnsNameFromText(type_, typeLabels) || !dnsNameFromText(domain_, domainLabels)) {
        systemLog("Cannot browse for " + printable(type_) + " in " + printable(domain_) +
                      ": not a valid DNS name.",
                  LogPriority::error);
        return;
    }
    domainName_ = domainLabels;
    typeName_ = typeLabels;
    typeName_.insert(typeName_.end(), domainLabels.begin(), domainLabels.end());
    if (follow_) {
        state_.way = "records";
        zone_ = std::make_unique<ZoneFollower>(
            poll_, domainName_, [this](const std::set<std::string>* names) { zoneChanged(names); });
    }
    schedule(Job::push, "", 0);
    // The listing waits a moment for the copy, which answers it and all that
    // follows without a question; the follower's first word asks it at once.
    schedule(Job::browse, "", follow_ ? kFirstCopyWait : 0);
}

// ---- the scheduler: one timer for every question and deadline

void UnicastBrowserBackend::schedule(Job job, const std::string& key, double delay, bool urgent) {
    unschedule(job, key);
    // An urgent question sorts before everything already due: a service
    // being resolved does not wait for the refreshes of all the others.
    const double at = clock_() + std::max(0.0, delay) - (urgent ? kUrgentLead : 0);
    due_[{job, key}] = at;
    (isQuestion(job) ? questionsByTime_ : timersByTime_).emplace(at, JobKey{job, key});
    armTimer();
}

void UnicastBrowserBackend::unschedule(Job job, const std::string& key) {
    const auto d = due_.find({job, key});
    if (d == due_.end()) return;
    auto& byTime = isQuestion(job) ? questionsByTime_ : timersByTime_;
    auto [from, to] = byTime.equal_range(d->second);
    for (auto i = from; i != to; ++i)
        if (i->second == d->first) {
            byTime.erase(i);
            break;
        }
    due_.erase(d);
}

// When the next question may go: when it is due, there is a token for it
// and room among those out (else the next answer pumps).
double UnicastBrowserBackend::nextQuestionAt() const {
    if (questionsByTime_.empty()) return -1;
    double at = questionsByTime_.begin()->first;
    if (answeredHere(questionsByTime_.begin()->second)) return at;
    if (inFlight_ >= kMaxInFlight) return -1;
    if (tokens_ < 1) at = std::max(at, tokensAt_ + (1 - tokens_) / kQueriesPerSecond);
    return at;
}

void UnicastBrowserBackend::armTimer() {
    double at = nextQuestionAt();
    if (!timersByTime_.empty() && (at < 0 || timersByTime_.begin()->first < at))
        at = timersByTime_.begin()->first;
    if (at < 0) {
        if (timer_) poll_->timeout_update(timer_, nullptr);
        return;
    }
    // Rounded up: a timer that fires early finds no token yet, and would
    // be armed for the same microsecond again.
    const auto micros = static_cast<long long>(std::ceil(at * 1e6));
    struct timeval tv {};
    tv.tv_sec = static_cast<time_t>(micros / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    if (timer_)
        poll_->timeout_update(timer_, &tv);
    else
        timer_ = poll_->timeout_new(poll_, &tv, timerCallback, this);
}

void UnicastBrowserBackend::timerCallback(AvahiTimeout*, void* self) {
    static_cast<UnicastBrowserBackend*>(self)->pump();
}

void UnicastBrowserBackend::pump() {
    const double now = clock_();
    tokens_ = std::min(kQueriesPerSecond, tokens_ + (now - tokensAt_) * kQueriesPerSecond + 1e-9);
    tokensAt_ = now;
    // Bounded: each turn takes one job off, and what a job schedules for
    // now waits for the next pump.
    for (size_t turn = 0, most = timersByTime_.size(); turn < most; ++turn) {
        const auto next = timersByTime_.begin();
        if (next == timersByTime_.end() || next->first > now) break;
        const JobKey job = next->second;
        due_.erase(job);
        timersByTime_.erase(next);
        run(job);
    }
    for (size_t turn = 0, most = questionsByTime_.size(); turn < most; ++turn) {
        const auto next = questionsByTime_.begin();
        if (next == questionsByTime_.end() || next->first > now) break;
        // The copy of the zone answers without a token.
        const bool here = answeredHere(next->second);
        if (!here && (tokens_ < 1 || inFlight_ >= kMaxInFlight)) break;
        if (!here) tokens_ -= 1;
        const JobKey job = next->second;
        due_.erase(job);
        questionsByTime_.erase(next);
        send(job);
    }
    armTimer();
}

DnsName UnicastBrowserBackend::nameOf(const JobKey& job) const {
    if (job.first == Job::browse) return typeName_;
    if (job.first == Job::apex) return domainName_;
    if (job.first == Job::push) {
        DnsName name{"_dns-push-tls", "_tcp"};
        name.insert(name.end(), domainName_.begin(), domainName_.end());
        return name;
    }
    const auto e = entries_.find(job.second);
    if (e == entries_.end()) return {};
    if (job.first == Job::a || job.first == Job::aaaa) return e->second->target;
    if (job.first == Job::beat) {
        DnsName name{kHeartbeatLabel};
        name.insert(name.end(), e->second->name.begin(), e->second->name.end());
        return name;
    }
    return e->second->name;
}

void UnicastBrowserBackend::run(const JobKey& job) {
    const auto e = entries_.find(job.second);
    if (e == entries_.end()) return;
    Entry& entry = *e->second;
    if (job.first == Job::expiry) {
        checkExpiry(entry);
        return;
    }
    if (job.first == Job::notify) {
        deliverTXT(entry);
        return;
    }
    // The resolution's time is up.
    entry.resolving = false;
    if (!entry.reported || !entry.service->addresses.empty()) return;
    notResolved(entry, entry.lastError);
}

// The delegate forgets a service it could not resolve; it is found again
// when its records are back (srvAnswered), or at a listing a while later.
void UnicastBrowserBackend::notResolved(Entry& entry, const NetServiceError& error) {
    entry.resolving = false;
    entry.reported = false;
    entry.findAgainAt = clock_() + kRetryLast;
    unschedule(Job::deadline, entry.key);
    unschedule(Job::expiry, entry.key);
    // The error line the delegate writes holds only the code.
    systemLog("Could not resolve " + printable(dnsNameText(entry.name)) + ": " +
                  printable(error.detail) + ".",
              LogPriority::warning);
    const NetServicePtr service = entry.service;
    delegate_.netServiceDidNotResolve(service, error);
}

void UnicastBrowserBackend::send(const JobKey& job) {
    const DnsName name = nameOf(job);
    if (name.empty()) return;
    static constexpr uint16_t types[] = {kDnsTypePTR, kDnsTypeSRV,  kDnsTypeSRV, kDnsTypeTXT,
                                         kDnsTypeA,   kDnsTypeAAAA, kDnsTypeTXT, kDnsTypeSOA};
    const uint16_t type = types[static_cast<int>(job.first)];
    if (const ZoneCopy* copy = zone_ ? zone_->copy() : nullptr; copy && copy->covers(name)) {
        answered(job, copy->answer(name, type));
        return;
    }
    ++inFlight_;
    ++sent_;
    asking_.insert(job);
    questions_->ask(name, type, [this, job](const DnsAnswer& answer) {
        --inFlight_;
        asking_.erase(job);
        answered(job, answer);
        pump();
    });
}

void UnicastBrowserBackend::answered(const JobKey& job, const DnsAnswer& answer) {
    if (job.first == Job::browse) {
        browseAnswered(answer);
    } else if (job.first == Job::push) {
        pushAnswered(answer);
    } else if (job.first == Job::apex) {
        apexAnswered(answer);
    } else if (const auto e = entries_.find(job.second); e != entries_.end()) {
        Entry& entry = *e->second;
        if (job.first == Job::srv) srvAnswered(entry, answer);
        if (job.first == Job::txt) txtAnswered(entry, answer);
        if (job.first == Job::a) addressAnswered(entry, false, answer);
        if (job.first == Job::aaaa) addressAnswered(entry, true, answer);
        if (job.first == Job::beat) beatAnswered(entry, answer);
    }
}

bool UnicastBrowserBackend::answeredHere(const JobKey& job) const {
    const ZoneCopy* copy = zone_ ? zone_->copy() : nullptr;
    return copy && copy->covers(nameOf(job));
}

// What changed in the copy is asked of it again at once: the browser's
// table follows the zone within a serial question, not a TTL.
void UnicastBrowserBackend::zoneChanged(const std::set<std::string>* names) {
    if (state_.way != zone_->way()) {
        state_.way = zone_->way();
        delegate_.netServiceBrowserDidChangeState(*this, state_);
    }
    if (!zone_->copy()) {
        // Record by record from now on: the listing waits no longer.
        if (const auto d = due_.find({Job::browse, ""}); d != due_.end() && d->second > clock_())
            schedule(Job::browse, "", 0);
        return;
    }
    std::vector<JobKey> again;
    for (const auto& [job, at] : due_)
        if (isQuestion(job.first) && (!names || names->count(dnsNameKey(nameOf(job)))))
            again.push_back(job);
    for (const JobKey& job : again) schedule(job.first, job.second, 0);
}

double UnicastBrowserBackend::refreshDelay(uint32_t ttl) const {
    return std::clamp(double(ttl), kMinRefresh, kMaxRefresh);
}

// A monitored TXT record is the one that changes while a machine is
// imaged: asked again sooner than its TTL, as often as kTXTQueriesPerSecond
// shared by every monitored service allows, never more than every
// kTXTFollow seconds.
double UnicastBrowserBackend::txtDelay(uint32_t ttl) const {
    const double share = std::max(kTXTFollow, double(monitored_) / kTXTQueriesPerSecond);
    return std::min(refreshDelay(ttl), share);
}

// ---- browsing

void UnicastBrowserBackend::pushAnswered(const DnsAnswer& answer) {
    // The rest of the browser asks again at the TTLs whatever the answer;
    // a server that offers DNS Push is named, as it could do better.
    if (answer.status == DnsStatus::ok && !answer.records.empty())
        systemLog("The DNS server of " + printable(domain_) + " offers DNS Push (" +
                  printable(dnsNameText(answer.records.front().target)) + " port " +
                  std::to_string(answer.records.front().port) +
                  "); this browser asks again when records' TTLs run out.");
    else
        systemLog("Browsing for " + printable(type_) + " in " + printable(domain_) +
                  " by unicast DNS; no DNS Push offered: records are asked again when their "
                  "TTLs run out.");
}

// Says once what changed about browsing: failing, the type missing, working again.
void UnicastBrowserBackend::reportBrowsing(const DnsAnswer& answer) {
    const bool listing = answer.status == DnsStatus::ok || answer.status == DnsStatus::nxdomain;
    const std::string problem = answer.status == DnsStatus::ok ? "" : answer.reason;
    if (problem == browseProblem_) return;
    const std::string what = printable(type_) + " in " + printable(domain_);
    if (!listing)
        systemLog(
            "Browsing for " + what + " failed: " + printable(answer.reason) + "; asking again.",
            LogPriority::error);
    else if (answer.status == DnsStatus::nxdomain)
        systemLog("No services of " + what + ": " + printable(answer.reason) + ".",
                  LogPriority::warning);
    else
        systemLog("Browsing for " + what + " works again.");
    browseProblem_ = problem;
}

void UnicastBrowserBackend::browseAnswered(const DnsAnswer& answer) {
    reportBrowsing(answer);
    // A type's name is missing from a domain without its services, and
    // from a domain that does not exist: the domain's own name tells.
    if (answer.status == DnsStatus::nxdomain)
        schedule(Job::apex, "", 0, true);
    else
        setState(answer);
    if (answer.status != DnsStatus::ok && answer.status != DnsStatus::nxdomain) {
        // Services stay until their records' TTLs run out (checkExpiry).
        schedule(Job::browse, "", browseRetry_);
        browseRetry_ = std::min(kRetryLast, browseRetry_ * 2);
        return;
    }
    browseRetry_ = kRetryFirst;
    uint32_t ttl = answer.records.empty() ? answer.negativeTtl : UINT32_MAX;
    std::map<std::string, DnsName> listed;
    for (const DnsRecord& record : answer.records) {
        if (record.target.empty()) continue;
        ttl = std::min(ttl, record.ttl);
        listed.emplace(lower(dnsNameText(record.target)), record.target);
    }
    applyListing(listed, ttl);
    // One question: asked often, so that machines come and go promptly.
    schedule(Job::browse, "", std::min(refreshDelay(ttl), kListFollow));
}

void UnicastBrowserBackend::applyListing(const std::map<std::string, DnsName>& listed,
                                         uint32_t ttl) {
    const double now = clock_();
    std::vector<std::string> gone;
    for (const auto& [key, entry] : entries_)
        if (!listed.count(key)) gone.push_back(key);
    for (const std::string& key : gone) removeEntry(key);
    for (const auto& [key, name] : listed) {
        Entry* entry = entryFor(key, name);
        if (entry) entry->listedUntil = now + refreshDelay(ttl);
    }
    // Told last: the delegate resolves at once, and may look at any entry.
    for (const auto& [key, name] : listed) {
        const auto e = entries_.find(key);
        if (e != entries_.end() && reportable(*e->second, now)) report(*e->second);
    }
}

void UnicastBrowserBackend::apexAnswered(const DnsAnswer& answer) { setState(answer); }

void UnicastBrowserBackend::setState(const DnsAnswer& answer) {
    const BrowseState next = browseStateAfter(state_, answer.status, answer.reason, clock_());
    if (next == state_) return;
    state_ = next;
    delegate_.netServiceBrowserDidChangeState(*this, state_);
}

// The entry of a listed instance, made when it is new; none beyond kMaxServices.
UnicastBrowserBackend::Entry* UnicastBrowserBackend::entryFor(const std::string& key,
                                                              const DnsName& name) {
    if (const auto e = entries_.find(key); e != entries_.end()) return e->second.get();
    if (entries_.size() >= kMaxServices) {
        if (!tooMany_)
            systemLog("More than " + std::to_string(kMaxServices) + " services of " +
                          printable(type_) + " in " + printable(domain_) +
                          "; the rest are left out.",
                      LogPriority::warning);
        tooMany_ = true;
        return nullptr;
    }
    auto entry = std::make_unique<Entry>();
    entry->key = key;
    entry->name = name;
    entry->service = std::make_shared<NetService>(NetService{name.front(), type_, domain_, {}});
    keys_[entry->service.get()] = key;
    schedule(Job::beat, key, 0);
    return entries_.emplace(key, std::move(entry)).first->second.get();
}

bool UnicastBrowserBackend::reportable(const Entry& entry, double now) const {
    return !entry.reported && !entry.srvAbsent && !entry.beatStopped && now >= entry.findAgainAt;
}

void UnicastBrowserBackend::report(Entry& entry) {
    entry.reported = true;
    entry.service->addresses.clear();
    schedule(Job::expiry, entry.key, entry.listedUntil - clock_() + kExpiryGrace);
    const NetServicePtr service = entry.service;
    delegate_.netServiceBrowserDidFindService(*this, service, false);
}

void UnicastBrowserBackend::unreport(Entry& entry) {
    if (!entry.reported) return;
    entry.reported = false;
    entry.resolving = false;
    unschedule(Job::deadline, entry.key);
    const NetServicePtr service = entry.service;
    delegate_.netServiceBrowserDidRemoveService(*this, service, false);
}

void UnicastBrowserBackend::removeEntry(const std::string& key) {
    const auto e = entries_.find(key);
    if (e == entries_.end()) return;
    std::unique_ptr<Entry> entry = std::move(e->second);
    entries_.erase(e);
    if (entry->monitor) --monitored_;
    keys_.erase(entry->service.get());
    for (Job job : {Job::srv, Job::txt, Job::a, Job::aaaa, Job::beat, Job::deadline, Job::expiry,
                    Job::notify})
        unschedule(job, key);
    unreport(*entry);
}

// Records not confirmed within their TTL (and a little grace for the
// question asked when it ran out) are taken as gone: the server may be
// unreachable, or the instance's records dropped.
void UnicastBrowserBackend::checkExpiry(Entry& entry) {
    const double now = clock_();
    double until = entry.listedUntil;
    if (entry.hasSRV) until = std::min(until, entry.srvUntil);
    // A question held back by the rate, or still out, is not a server
    // that did not answer.
    const auto waiting = [&](Job job, const std::string& key) {
        const auto d = due_.find({job, key});
        return asking_.count({job, key}) || (d != due_.end() && d->second <= now);
    };
    if (waiting(Job::browse, "") || waiting(Job::srv, entry.key)) until = now;
    if (now < until + kExpiryGrace) {
        schedule(Job::expiry, entry.key, until + kExpiryGrace - now);
        return;
    }
    removeEntry(entry.key);
}

UnicastBrowserBackend::Entry* UnicastBrowserBackend::entryOf(const NetService* service) {
    const auto k = keys_.find(service);
    if (k == keys_.end()) return nullptr;
    const auto e = entries_.find(k->second);
    return e == entries_.end() ? nullptr : e->second.get();
}

// ---- resolving

void UnicastBrowserBackend::resolveWithTimeout(const NetServicePtr& service, double timeout) {
    Entry* entry = entryOf(service.get());
    if (!entry) return;
    entry->resolving = true;
    entry->lastError = {kNetServicesTimeoutError, "no answer yet"};
    schedule(Job::deadline, entry->key, timeout);
    schedule(Job::srv, entry->key, 0, true);
    schedule(Job::txt, entry->key, 0, true);
}

void UnicastBrowserBackend::stop(const NetServicePtr& service) {
    Entry* entry = entryOf(service.get());
    if (!entry) return;
    entry->resolving = false;
    unschedule(Job::deadline, entry->key);
}

void UnicastBrowserBackend::failed(Entry& entry, Job job, const DnsAnswer& answer) {
    entry.lastError = errorOf(answer);
    double& retry = entry.retry[job == Job::txt ? 1 : 0];
    schedule(job, entry.key, retry);
    retry = std::min(kRetryLast, retry * 2);
}

void UnicastBrowserBackend::srvAnswered(Entry& entry, const DnsAnswer& answer) {
    if (answer.status != DnsStatus::ok && answer.status != DnsStatus::nxdomain) {
        failed(entry, Job::srv, answer);  // kept until its TTL runs out
        return;
    }
    entry.retry[0] = kRetryFirst;
    const auto best = std::min_element(
        answer.records.begin(), answer.records.end(),
        [](const DnsRecord& a, const DnsRecord& b) { return a.priority < b.priority; });
    if (best == answer.records.end() || best->target.empty()) {
        // Listed, but not there: asked again when the absence's TTL runs out.
        const NetServiceError error{kNetServicesNotFoundError,
                                    answer.status == DnsStatus::ok
                                        ? dnsNameText(entry.name) + " has no SRV record"
                                        : answer.reason};
        entry.lastError = error;
        entry.hasSRV = false;
        entry.srvAbsent = true;
        entry.v4.clear();
        entry.v6.clear();
        schedule(Job::srv, entry.key, refreshDelay(answer.negativeTtl));
        if (entry.resolving && entry.service->addresses.empty())
            notResolved(entry, error);
        else
            unreport(entry);
        return;
    }
    const bool moved =
        !entry.hasSRV || lower(dnsNameText(best->target)) != lower(dnsNameText(entry.target));
    const bool portChanged = entry.hasSRV && entry.port != best->port;
    entry.hasSRV = true;
    entry.srvAbsent = false;
    entry.target = best->target;
    entry.port = best->port;
    entry.srvUntil = clock_() + refreshDelay(best->ttl);
    entry.srvTtl = best->ttl;
    schedule(Job::srv, entry.key, refreshDelay(best->ttl));
    if (!entry.reported) {
        // Back after its records were gone: found again.
        if (!entry.beatStopped) report(entry);
        return;
    }
    if (moved) {
        entry.v4.clear();
        entry.v6.clear();
        // The IPv4 address completes the resolution; the IPv6 one may follow.
        schedule(Job::a, entry.key, 0, entry.resolving);
        schedule(Job::aaaa, entry.key, 0);
    } else if (portChanged) {
        updateAddresses(entry);
    }
    tryComplete(entry);
}

void UnicastBrowserBackend::addressAnswered(Entry& entry, bool v6, const DnsAnswer& answer) {
    const Job job = v6 ? Job::aaaa : Job::a;
    if (answer.status != DnsStatus::ok && answer.status != DnsStatus::nxdomain) {
        if (!v6) entry.lastError = errorOf(answer);
        schedule(job, entry.key, kRetryFirst * 4);
        return;
    }
    std::vector<std::string> found;
    uint32_t ttl = answer.records.empty() ? answer.negativeTtl : UINT32_MAX;
    for (const DnsRecord& record : answer.records) {
        found.push_back(record.data);
        ttl = std::min(ttl, record.ttl);
    }
    if (found.empty() && !v6)
        entry.lastError = {kNetServicesNotFoundError,
                           "no IPv4 address for " + dnsNameText(entry.target)};
    // Addresses no sooner than the SRV record that names them: a host
    // without an IPv6 address is not asked again at every short negative TTL.
    schedule(job, entry.key, refreshDelay(std::max(ttl, entry.srvTtl)));
    std::vector<std::string>& kept = v6 ? entry.v6 : entry.v4;
    if (kept == found) return;
    kept = found;
    updateAddresses(entry);
    tryComplete(entry);
}

// The addresses in the order the clients read them: IPv4 first.
void UnicastBrowserBackend::updateAddresses(Entry& entry) {
    std::vector<std::string> blocks;
    for (const std::string& a : entry.v4)
        blocks.push_back(
            addressBlock(reinterpret_cast<const uint8_t*>(a.data()), false, entry.port));
    for (const std::string& a : entry.v6)
        blocks.push_back(
            addressBlock(reinterpret_cast<const uint8_t*>(a.data()), true, entry.port));
    entry.service->addresses = blocks;
    // A resolved service whose address or port changed is told again.
    if (!entry.resolving && entry.reported && !blocks.empty()) entry.resolving = true;
}

void UnicastBrowserBackend::tryComplete(Entry& entry) {
    if (!entry.resolving || !entry.hasSRV || entry.service->addresses.empty()) return;
    const NetServicePtr service = entry.service;
    const std::string key = entry.key;
    delegate_.netServiceDidResolveAddress(service);
    // The delegate stops the resolution, and may have asked for monitoring.
    const auto e = entries_.find(key);
    if (e != entries_.end()) e->second->resolving = false;
}

// ---- monitoring

void UnicastBrowserBackend::txtAnswered(Entry& entry, const DnsAnswer& answer) {
    if (answer.status != DnsStatus::ok && answer.status != DnsStatus::nxdomain) {
        failed(entry, Job::txt, answer);
        return;
    }
    entry.retry[1] = kRetryFirst;
    if (!answer.records.empty()) entry.txt = answer.records.front().data;
    const uint32_t ttl = answer.records.empty() ? answer.negativeTtl : answer.records.front().ttl;
    entry.txtRefresh = txtDelay(ttl);
    if (entry.monitor) schedule(Job::txt, entry.key, entry.txtRefresh);
    deliverTXT(entry);
}

void UnicastBrowserBackend::startMonitoring(const NetServicePtr& service) {
    Entry* entry = entryOf(service.get());
    if (!entry || entry->monitor) return;
    entry->monitor = true;
    ++monitored_;
    // The record that came with the resolution is handed over later on the
    // loop, as every callback, and asked again when its TTL runs out; one
    // still coming schedules its own refresh.
    if (entry->txt) {
        schedule(Job::notify, entry->key, 0);
        schedule(Job::txt, entry->key, entry->txtRefresh);
    } else if (!due_.count({Job::txt, entry->key})) {
        schedule(Job::txt, entry->key, kMinRefresh);
    }
}

// Each record once, and only to a monitored service.
void UnicastBrowserBackend::deliverTXT(Entry& entry) {
    if (!entry.monitor || !entry.reported || !entry.txt || entry.deliveredTXT == entry.txt) return;
    entry.deliveredTXT = entry.txt;
    const NetServicePtr service = entry.service;
    delegate_.netServiceDidUpdateTXTRecordData(service, *entry.txt);
}

// ---- the heartbeat

void UnicastBrowserBackend::beatAnswered(Entry& entry, const DnsAnswer& answer) {
    const double now = clock_();
    if (answer.status != DnsStatus::ok && answer.status != DnsStatus::nxdomain) {
        // No answer is no evidence: the records' TTLs judge an unreachable server.
        schedule(Job::beat, entry.key,
                 entry.beatTtl ? std::clamp(entry.beatTtl / 2.0, kMinRefresh, kMaxRefresh)
                               : unicast::kRefreshInterval);
        return;
    }
    if (answer.records.empty()) {
        // Another publisher, or one that stopped beating on purpose.
        entry.beat.reset();
        entry.beatTtl = 0;
        // Asked again seldom: a publisher registers its heartbeat with the
        // SRV record, in the same update.
        schedule(Job::beat, entry.key,
                 std::max({unicast::kRefreshInterval, refreshDelay(answer.negativeTtl),
                           refreshDelay(entry.srvTtl)}));
        if (entry.beatStopped) findAgain(entry, now);
        return;
    }
    const DnsRecord& record = answer.records.front();
    entry.beatTtl = std::max(entry.beatTtl, record.ttl);
    schedule(Job::beat, entry.key, std::clamp(entry.beatTtl / 2.0, kMinRefresh, kMaxRefresh));
    if (entry.beat != record.data) {
        entry.beat = record.data;
        entry.beatMovedAt = now;
        if (!entry.beatStopped) return;
        systemLog("The heartbeat of " + printable(dnsNameText(entry.name)) + " moves again.");
        findAgain(entry, now);
        return;
    }
    // A cache's answer is as old as the TTL it lost: the text was
    // unchanged when it was fetched, not necessarily now.
    const double fetchedAt = now - double(entry.beatTtl - record.ttl);
    if (entry.beatStopped || fetchedAt - entry.beatMovedAt <= entry.beatTtl + kHeartbeatMargin)
        return;
    entry.beatStopped = true;
    systemLog("The heartbeat of " + printable(dnsNameText(entry.name)) + " has not moved for " +
                  std::to_string(static_cast<long long>(fetchedAt - entry.beatMovedAt)) +
                  " s: its publisher is taken as gone.",
              LogPriority::warning);
    unreport(entry);
}

// Resolved afresh: the host may have come back with other addresses, and
// a resolution completes only when they are asked.
void UnicastBrowserBackend::findAgain(Entry& entry, double now) {
    entry.beatStopped = false;
    entry.hasSRV = false;
    entry.v4.clear();
    entry.v6.clear();
    if (reportable(entry, now)) report(entry);
}

}  // namespace kit
