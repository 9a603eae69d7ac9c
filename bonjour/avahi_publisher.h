// Publishing for the Bonjour classes on the Avahi client library.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "bonjour/avahi_connection.h"

namespace kit::avahi {

class AvahiPublishedService;

// The one daemon connection that every publisher on one AvahiPoll shares:
// a program may publish many services without a D-Bus connection each.
class AvahiPublisherHub : public AvahiConnection::Listener {
  public:
    explicit AvahiPublisherHub(const AvahiPoll* poll) : poll_(poll) {}
    static std::shared_ptr<AvahiPublisherHub> forPoll(const AvahiPoll* poll);

    const AvahiPoll* poll() const { return poll_; }
    AvahiConnection& connection();
    std::set<AvahiPublishedService*>& services() { return services_; }

  private:
    void clientRunning(AvahiClient* client) override;
    void clientRegistering() override;
    void clientLost() override;

    const AvahiPoll* poll_;
    std::set<AvahiPublishedService*> services_;
    std::unique_ptr<AvahiConnection> connection_;  // made with the first service
};

class AvahiPublisherBackend : public PublisherBackend {
  public:
    explicit AvahiPublisherBackend(const AvahiPoll* poll);
    ~AvahiPublisherBackend() override;

    std::unique_ptr<PublishedService> makeService(const std::string& domain,
                                                  const std::string& type, const std::string& name,
                                                  int port) override;
    std::unique_ptr<RepeatingTimer> makeTimer(double interval, std::function<void()> fire) override;

  private:
    std::shared_ptr<AvahiPublisherHub> hub_;
};

}  // namespace kit::avahi
