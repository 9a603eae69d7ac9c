/*
 * Keeps one zone's copy current by running steps from a single Avahi timer: start reads the key
 * and servers, transfer runs the AXFR or IXFR on a detached thread, and askSerial polls the SOA
 * serial through an Exchange. The thread hands its outcome back through Shared, which both sides
 * own, and wakes the loop with one byte on a pipe, so readable then transferred run on the loop.
 * Every failure path ends in fallBack or drop, which clear the copy, tell changed_, and schedule
 * start again, so at any time one step is pending on the timer or one transfer or question is out.
 */
#include "bonjour/zone_follower.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "bonjour/avahi_connection.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kit {

// ---- following -----------------------------------------------------------------------

struct ZoneFollower::Shared {
    std::mutex mutex;
    bool closing = false;
    std::optional<unicast::Transferred> result;
    size_t server = 0;
    // The thread writes one byte to pipe[1] and the loop's watch reads pipe[0]; the descriptors
    // close only when the last owner (the follower or a finished thread) lets go.
    int pipe[2] = {-1, -1};

    ~Shared() {
        for (int fd : pipe)
            if (fd >= 0) ::close(fd);
    }
};

ZoneFollower::ZoneFollower(const AvahiPoll* poll, DnsName zone, Changed changed,
                           std::string resolvConf, std::string keyFolder)
    : poll_(poll),
      zone_(std::move(zone)),
      changed_(std::move(changed)),
      resolvConf_(std::move(resolvConf)),
      keyFolder_(std::move(keyFolder)),
      shared_(std::make_shared<Shared>()) {
    // Without the pipe watch_ stays null and transfer falls back instead of starting a thread
    // whose answer could never arrive.
    if (::pipe2(shared_->pipe, O_CLOEXEC | O_NONBLOCK) == 0)
        watch_ = poll_->watch_new(poll_, shared_->pipe[0], AVAHI_WATCH_IN, readable, this);
    // A zero delay runs start from the loop, not inside the constructor, so changed_ is never
    // called before the constructor returns.
    after(0, &ZoneFollower::start);
}

ZoneFollower::~ZoneFollower() {
    {
        const std::lock_guard lock(shared_->mutex);
        // Set under the lock the thread takes before storing its result, so a thread that finishes
        // after destruction neither writes the result nor touches the pipe.
        shared_->closing = true;
    }
    exchange_.reset();
    if (watch_) poll_->watch_free(watch_);
    if (timer_) poll_->timeout_free(timer_);
}

const ZoneCopy* ZoneFollower::copy() const {
    if (!held_ || !copy_) return nullptr;
    // For example, confirmed at 10.0 with no transfer out, the copy answers until 14.0 and from
    // 14.5 gives null.
    return busy_ || avahi::now() - confirmedAt_ <= kUnconfirmedMax ? &*copy_ : nullptr;
}

std::string ZoneFollower::name() const { return printable(dnsNameText(zone_)); }

void ZoneFollower::after(double seconds, void (ZoneFollower::*step)()) {
    // Only one step is ever pending: a later call replaces the earlier step and rearms the same
    // timer.
    next_ = step;
    const struct timeval tv = avahi::after(seconds);
    if (timer_)
        poll_->timeout_update(timer_, &tv);
    else
        timer_ = poll_->timeout_new(poll_, &tv, timerCallback, this);
}

void ZoneFollower::timerCallback(AvahiTimeout*, void* self) {
    auto* follower = static_cast<ZoneFollower*>(self);
    // A null time disarms the timer, and next_ is cleared before the step runs, so the step can
    // schedule its successor through after.
    follower->poll_->timeout_update(follower->timer_, nullptr);
    if (const auto step = std::exchange(follower->next_, nullptr)) (follower->*step)();
}

// The key and the servers, read afresh at every try: an administrator's
// fix is taken without a restart.
void ZoneFollower::start() {
    key_.reset();
    std::string domain = dnsNameText(zone_);
    std::string why;
    const auto path = unicast::keyPath(keyFolder_, domain, &why);
    if (!path) return fallBack(why);
    struct stat status {};
    // A key file that exists must be read; a missing one (ENOENT) means the zone is transferred
    // unsigned; any other lstat error falls back.
    if (::lstat(path->c_str(), &status) == 0) {
        key_ = unicast::readTsigKey(*path, &why);
        if (!key_) return fallBack(why);
    } else if (errno != ENOENT) {
        return fallBack("the read key " + printable(*path) + " cannot be read (" +
                        std::strerror(errno) + ")");
    }
    servers_ = unicast::systemResolvers(resolvConf_.c_str(), &why);
    if (servers_.empty()) return fallBack("no name server (" + why + ")");
    // With no copy, transfer asks for the whole zone from every server.
    copy_.reset();
    transfer();
}

void ZoneFollower::transfer() {
    if (!watch_) return fallBack("no pipe for the transfer's answer");
    busy_ = true;
    ++transfers_;
    const std::optional<uint32_t> have =
        held_ && copy_ ? std::optional<uint32_t>(copy_->serial()) : std::nullopt;
    // A copy is followed from the server it came from; a new one is taken
    // from the first of the resolver's servers that gives it.
    std::vector<unicast::ServerAddress> servers =
        have ? std::vector<unicast::ServerAddress>{servers_[server_]} : servers_;
    // With a copy only servers_[server_] is tried, so the index the thread reports is server_
    // again; otherwise indexes count from 0.
    const size_t firstIndex = have ? server_ : 0;
    std::thread([s = shared_, servers = std::move(servers), zone = zone_, key = key_, have,
                 firstIndex] {
        // Signals are the loop's, as in the question workers.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        unicast::Transferred outcome;
        size_t index = firstIndex;
        for (size_t i = 0; i < servers.size(); ++i) {
            outcome = unicast::transferZone(servers[i], zone, key, have, {});
            // If every server fails, outcome and index are those of the last server tried.
            index = firstIndex + i;
            if (outcome.reader) break;
        }
        const std::lock_guard lock(s->mutex);
        if (s->closing) return;
        s->result = std::move(outcome);
        s->server = index;
        const char byte = 1;
        // A failed or short write is ignored; the nonblocking pipe may already hold an unread
        // byte, which wakes the loop just the same.
        [[maybe_unused]] const ssize_t n = ::write(s->pipe[1], &byte, 1);
    }).detach();
}

void ZoneFollower::readable(AvahiWatch*, int fd, AvahiWatchEvent, void* self) {
    char bytes[16];
    // The read end is nonblocking, so this loop drains every pending byte and stops at EAGAIN.
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    auto* follower = static_cast<ZoneFollower*>(self);
    std::optional<unicast::Transferred> result;
    {
        const std::lock_guard lock(follower->shared_->mutex);
        result.swap(follower->shared_->result);
        // server_ changes only together with a result, so it always names the server that answered
        // that result.
        if (result) follower->server_ = follower->shared_->server;
    }
    if (result) follower->transferred(std::move(*result));
}

void ZoneFollower::transferred(unicast::Transferred outcome) {
    busy_ = false;
    if (!outcome.reader) {
        // A copy held survives a transfer that failed on the way: asked again.
        if (held_ && !outcome.refused) {
            systemLog("Zone transfer failed: " + printable(outcome.error) + "; trying again.",
                      LogPriority::warning);
            return after(kSerialPoll, &ZoneFollower::askSerial);
        }
        return fallBack(outcome.error);
    }
    confirmedAt_ = avahi::now();
    if (outcome.reader->kind() == unicast::TransferReader::Kind::upToDate)
        return after(kSerialPoll, &ZoneFollower::askSerial);
    std::set<std::string> changed;
    bool everything = false;
    std::string why;
    const ZoneCopy empty(zone_);
    // A failed incremental transfer that leaves held_ set is applied to the held copy; a first
    // transfer builds on an empty copy of the zone.
    auto next = unicast::applyTransfer(held_ && copy_ ? *copy_ : empty, *outcome.reader, changed,
                                       everything, &why);
    if (!next) {
        systemLog("The zone transfer of " + name() + " does not fit the copy held (" +
                      printable(why) + "); it is read whole again.",
                  LogPriority::warning);
        const bool wasHeld = held_;
        held_ = false;
        copy_.reset();
        if (wasHeld) changed_(nullptr);
        // copy_ is already reset, so this transfer asks for the whole zone again from the first
        // server.
        return after(kSerialPoll, &ZoneFollower::transfer);
    }
    const bool wasHeld = held_;
    copy_ = std::move(next);
    copy_->setServer(servers_[server_].text());
    held_ = true;
    first_ = false;
    if (!wasHeld)
        systemLog("Following " + name() + " by zone transfer from " + servers_[server_].text() +
                  ": serial " + std::to_string(copy_->serial()) + ", " +
                  std::to_string(copy_->records()) + " records" +
                  (key_ ? " (signed with " + printable(key_->name) + ")" : "") + ".");
    fellBack_ = false;
    // A first copy tells every name (null); later ones tell only the keys applyTransfer collected,
    // unless it reported everything changed.
    changed_(everything || !wasHeld ? nullptr : &changed);
    after(kSerialPoll, &ZoneFollower::askSerial);
}

void ZoneFollower::askSerial() {
    unicast::Packet query = unicast::makeQuery(dnsNameText(zone_), LDNS_RR_TYPE_SOA);
    if (!query) return fallBack("no SOA query");
    // Recursion is not asked for: only the authoritative answer is of use.
    ldns_pkt_set_rd(query.get(), false);
    unicast::Exchange::Check check;
    if (key_) {
        if (ldns_pkt_tsig_sign(query.get(), key_->name.c_str(), key_->secret.c_str(),
                               unicast::kTransferTsigFudge, key_->algorithm.c_str(),
                               nullptr) != LDNS_STATUS_OK)
            return fallBack("the SOA query could not be signed");
        // When the query is signed, check lets the Exchange verify that the answer is signed with
        // the same key.
        check = unicast::signedWith(*key_, *query);
    }
    ++questions_;
    exchange_ = std::make_unique<unicast::Exchange>(
        poll_, std::vector<unicast::ServerAddress>{servers_[server_]}, *query,
        [this](unicast::Exchange::Outcome outcome) { serialAnswered(std::move(outcome)); }, check);
}

void ZoneFollower::serialAnswered(unicast::Exchange::Outcome outcome) {
    const auto retry = [&](const std::string& why) {
        // The time is measured from the last confirmation, so questions keep being retried for up
        // to kUnconfirmedMax seconds before the copy is dropped.
        if (avahi::now() - confirmedAt_ > kUnconfirmedMax)
            return drop("its serial could not be asked for " +
                        std::to_string(static_cast<int>(kUnconfirmedMax)) + " s (" + why + ")");
        after(kSerialPoll, &ZoneFollower::askSerial);
    };
    if (!outcome.answer) return retry(outcome.error);
    const ldns_pkt& answer = *outcome.answer;
    const ldns_pkt_rcode rcode = ldns_pkt_get_rcode(&answer);
    if (rcode == LDNS_RCODE_REFUSED || rcode == LDNS_RCODE_NOTAUTH)
        return fallBack("the SOA question was answered " + unicast::rcodeText(answer));
    const auto soas = unicast::recordsOf(answer, LDNS_RR_TYPE_SOA);
    const ldns_rr* soa = nullptr;
    // If the answer holds several SOA records of the zone, the last one counts.
    for (const ldns_rr* rr : soas)
        if (unicast::isZoneSOA(*rr, zone_)) soa = rr;
    // Only the zone's own server knows its serial: a cache's answer is old.
    if (rcode != LDNS_RCODE_NOERROR || !ldns_pkt_aa(&answer) || !soa)
        return retry("an SOA answer that is not the zone's own (" + unicast::rcodeText(answer) +
                     ")");
    const uint32_t serial = unicast::soaSerial(*soa);
    confirmedAt_ = avahi::now();
    // A newer serial starts a transfer with the held serial, so only the changes are fetched; an
    // equal or older serial just waits for the next poll.
    if (copy_ && unicast::serialNewer(serial, copy_->serial())) return transfer();
    after(kSerialPoll, &ZoneFollower::askSerial);
}

void ZoneFollower::drop(const std::string& why) {
    systemLog("The copy of " + name() + " is dropped: " + printable(why) +
                  "; its services are asked record by record.",
              LogPriority::warning);
    // Set here too, so a fallBack that follows a drop logs nothing more.
    fellBack_ = true;
    const bool wasHeld = held_;
    held_ = false;
    copy_.reset();
    if (wasHeld) changed_(nullptr);
    after(kRetryTransfer, &ZoneFollower::start);
}

void ZoneFollower::fallBack(const std::string& why) {
    if (!fellBack_)
        systemLog("Cannot follow " + name() + " by zone transfer: " + printable(why) +
                      ". Its services are asked record by record; a transfer is tried again "
                      "every " +
                      std::to_string(static_cast<int>(kRetryTransfer)) + " s.",
                  LogPriority::warning);
    // The flag is cleared only when a transfer succeeds, so repeated failures log once.
    fellBack_ = true;
    const bool wasHeld = held_;
    held_ = false;
    copy_.reset();
    // The first word, too: the browser waits for it before asking.
    if (wasHeld || std::exchange(first_, false)) changed_(nullptr);
    after(kRetryTransfer, &ZoneFollower::start);
}

}  // namespace kit
