#include "bonjour/avahi_publisher.h"

#include <avahi-client/publish.h>
#include <avahi-common/defs.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <exception>
#include <map>

#include "platform/log.h"

namespace kit::avahi {

// ---- timer -----------------------------------------------------------------

namespace {

class AvahiRepeatingTimer : public RepeatingTimer {
  public:
    AvahiRepeatingTimer(const AvahiPoll* poll, double interval, std::function<void()> fire)
        : poll_(poll), interval_(interval), fire_(std::move(fire)) {
        const struct timeval now = after(0);
        timeout_ = poll_->timeout_new(poll_, &now, callback, this);
    }
    ~AvahiRepeatingTimer() override { poll_->timeout_free(timeout_); }

  private:
    static void callback(AvahiTimeout* timeout, void* self) {
        auto* t = static_cast<AvahiRepeatingTimer*>(self);
        const struct timeval next = after(t->interval_);
        t->poll_->timeout_update(timeout, &next);
        // Nothing may unwind through the event loop's C code: a failed run
        // is logged (once while it keeps failing alike) and the next one
        // comes as usual.
        try {
            t->fire_();
            t->failure_.clear();
        } catch (const std::exception& e) {
            t->report(e.what());
        } catch (...) {
            t->report("unknown exception");
        }
    }

    void report(const char* what) noexcept {
        try {
            if (failure_ == what) return;
            failure_ = what;
            systemLog(std::string("A timed refresh failed (") + what + "); it runs again in " +
                          std::to_string(static_cast<int>(interval_)) + " seconds.",
                      LogPriority::error);
        } catch (...) {
            // Out of memory even for the message: the next run tries again.
        }
    }

    const AvahiPoll* poll_;
    double interval_;
    std::function<void()> fire_;
    AvahiTimeout* timeout_ = nullptr;
    std::string failure_;  // the last failure logged, while failures go on
};

}  // namespace

// ---- publishing ------------------------------------------------------------

class AvahiPublishedService : public PublishedService {
  public:
    AvahiPublishedService(std::shared_ptr<AvahiPublisherHub> hub, std::string domain,
                          std::string type, std::string name, int port)
        : hub_(std::move(hub)),
          domain_(std::move(domain)),
          type_(std::move(type)),
          name_(std::move(name)),
          port_(static_cast<uint16_t>(port)),
          record_(1, '\0') {
        hub_->services().insert(this);
    }

    ~AvahiPublishedService() override {
        hub_->services().erase(this);
        if (failure_) hub_->poll()->timeout_free(failure_);
        if (retry_) hub_->poll()->timeout_free(retry_);
        if (group_) avahi_entry_group_free(group_);
    }

    void setDelegate(PublisherDelegate* delegate) override { delegate_ = delegate; }

    void publish() override {
        wanted_ = true;
        AvahiConnection& connection = hub_->connection();
        if (connection.running()) add(connection.client());
    }

    void stop() override {
        wanted_ = false;
        // Freeing the group withdraws the service: the daemon says goodbye.
        if (group_) avahi_entry_group_free(group_);
        group_ = nullptr;
        added_ = false;
    }

    bool setTXTRecordData(const std::string& record) override {
        // The log is read every few seconds and mostly says the same: the
        // daemon hears of a change only.
        if (added_ && record == registeredTXT_) return true;
        record_ = record;
        if (!group_ || !added_) return true;  // goes out with the next registration
        AvahiStringList* list = toList(record_);
        const int result = avahi_entry_group_update_service_txt_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
            type_.c_str(), orNull(domain_), list);
        avahi_string_list_free(list);
        if (result != AVAHI_OK) return false;
        registeredTXT_ = record_;
        return true;
    }

    // The daemon runs: fill the group (once) and commit it.
    void add(AvahiClient* client) {
        if (!wanted_) return;
        if (!group_) group_ = avahi_entry_group_new(client, groupCallback, this);
        if (!group_) return failOrRetry(avahi_client_errno(client));
        if (!avahi_entry_group_is_empty(group_)) return;
        AvahiStringList* list = toList(record_);
        int result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
            type_.c_str(), orNull(domain_), nullptr, port_, list);
        avahi_string_list_free(list);
        if (result == AVAHI_OK) result = avahi_entry_group_commit(group_);
        if (result != AVAHI_OK) return failOrRetry(result);
        added_ = true;
        registeredTXT_ = record_;
        retryDelay_ = 0;
    }

    // The daemon renames its host: the group is filled again once it runs.
    void reset() {
        if (group_) avahi_entry_group_reset(group_);
        added_ = false;
    }

    // The daemon went away with everything registered on it.
    void lost() {
        if (group_) avahi_entry_group_free(group_);
        group_ = nullptr;
        added_ = false;
    }

  private:
    static AvahiStringList* toList(const std::string& record) {
        AvahiStringList* list = nullptr;
        if (avahi_string_list_parse(record.data(), record.size(), &list) != 0) return nullptr;
        return avahi_string_list_reverse(list);  // parsing reverses the order
    }

    // A daemon too busy to answer within D-Bus's time limit (25 s) fails
    // the call with a D-Bus error, although the service is fine: it is
    // registered again from the start a little later, the waits doubling
    // up to a minute. Whatever the daemon made of the late call goes with
    // the group.
    void failOrRetry(int avahiError) {
        if (avahiError != AVAHI_ERR_DBUS_ERROR && avahiError != AVAHI_ERR_TIMEOUT &&
            avahiError != AVAHI_ERR_NO_MEMORY)
            return fail(avahiError);
        if (group_) avahi_entry_group_free(group_);
        group_ = nullptr;
        added_ = false;
        retryDelay_ = std::clamp(retryDelay_ * 2, 1.0, kMaxRetryDelay);
        systemLog("The daemon did not take " + name_ + " (" + avahi_strerror(avahiError) +
                      "); trying again in " + std::to_string(static_cast<int>(retryDelay_)) + " s.",
                  LogPriority::warning);
        const struct timeval tv = after(retryDelay_);
        const AvahiPoll* poll = hub_->poll();
        if (retry_)
            poll->timeout_update(retry_, &tv);
        else
            retry_ = poll->timeout_new(poll, &tv, retryCallback, this);
    }

    static void retryCallback(AvahiTimeout* timeout, void* self) {
        auto* s = static_cast<AvahiPublishedService*>(self);
        s->hub_->poll()->timeout_update(timeout, nullptr);
        AvahiConnection& connection = s->hub_->connection();
        // Else the connection's return registers it.
        if (connection.running()) s->add(connection.client());
    }

    static constexpr double kMaxRetryDelay = 60.0;

    // A failure met during a call is delivered later, never inside it.
    void fail(int avahiError) {
        pendingError_ = netServiceErrorFromAvahi(avahiError);
        const struct timeval now = after(0);
        const AvahiPoll* poll = hub_->poll();
        if (failure_)
            poll->timeout_update(failure_, &now);
        else
            failure_ = poll->timeout_new(poll, &now, failureCallback, this);
    }

    static void failureCallback(AvahiTimeout* timeout, void* self) {
        auto* s = static_cast<AvahiPublishedService*>(self);
        s->hub_->poll()->timeout_update(timeout, nullptr);
        if (s->delegate_) s->delegate_->netServiceDidNotPublish(*s, s->pendingError_);
    }

    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        auto* s = static_cast<AvahiPublishedService*>(self);
        s->group_ = group;
        if (!s->delegate_) return;
        // The delegate may destroy this object: nothing touches it afterwards.
        switch (state) {
            case AVAHI_ENTRY_GROUP_REGISTERING:
                s->delegate_->netServiceWillPublish(*s);
                break;
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                s->delegate_->netServiceDidPublish(*s);
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                s->delegate_->netServiceDidNotPublish(
                    *s, netServiceErrorFromAvahi(AVAHI_ERR_COLLISION));
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                s->delegate_->netServiceDidNotPublish(
                    *s, netServiceErrorFromAvahi(
                            avahi_client_errno(avahi_entry_group_get_client(group))));
                break;
            default:
                break;
        }
    }

    std::shared_ptr<AvahiPublisherHub> hub_;
    std::string domain_, type_, name_;
    uint16_t port_;
    std::string record_;
    std::string registeredTXT_;  // what the daemon was last given, while added_
    PublisherDelegate* delegate_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    bool wanted_ = false;
    bool added_ = false;
    AvahiTimeout* failure_ = nullptr;
    NetServiceError pendingError_;
    AvahiTimeout* retry_ = nullptr;
    double retryDelay_ = 0;  // seconds before the last retry; 0 while none is due
};

std::shared_ptr<AvahiPublisherHub> AvahiPublisherHub::forPoll(const AvahiPoll* poll) {
    static std::map<const AvahiPoll*, std::weak_ptr<AvahiPublisherHub>> hubs;
    std::shared_ptr<AvahiPublisherHub> hub = hubs[poll].lock();
    if (!hub) {
        hub = std::make_shared<AvahiPublisherHub>(poll);
        hubs[poll] = hub;
    }
    return hub;
}

AvahiConnection& AvahiPublisherHub::connection() {
    if (!connection_) connection_ = std::make_unique<AvahiConnection>(poll_, *this);
    return *connection_;
}

void AvahiPublisherHub::clientRunning(AvahiClient* client) {
    // A copy: a failure callback may remove services meanwhile.
    const auto services = services_;
    for (auto* s : services)
        if (services_.count(s)) s->add(client);
}

void AvahiPublisherHub::clientRegistering() {
    for (auto* s : services_) s->reset();
}

void AvahiPublisherHub::clientLost() {
    for (auto* s : services_) s->lost();
}

AvahiPublisherBackend::AvahiPublisherBackend(const AvahiPoll* poll)
    : hub_(AvahiPublisherHub::forPoll(poll)) {}

AvahiPublisherBackend::~AvahiPublisherBackend() = default;

std::unique_ptr<PublishedService> AvahiPublisherBackend::makeService(const std::string& domain,
                                                                     const std::string& type,
                                                                     const std::string& name,
                                                                     int port) {
    return std::make_unique<AvahiPublishedService>(hub_, domain, type, name, port);
}

std::unique_ptr<RepeatingTimer> AvahiPublisherBackend::makeTimer(double interval,
                                                                 std::function<void()> fire) {
    return std::make_unique<AvahiRepeatingTimer>(hub_->poll(), interval, std::move(fire));
}

}  // namespace kit::avahi
