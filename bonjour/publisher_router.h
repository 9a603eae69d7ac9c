// Publishing by domain: "local." (and the default, empty) through
// avahi-daemon, any other domain in its unicast DNS zone.
#pragma once

#include <memory>

#include "bonjour/netservice.h"

struct AvahiPoll;

namespace kit {

namespace avahi {
class AvahiPublisherBackend;
}
class UnicastPublisherBackend;

class DomainPublisherBackend : public PublisherBackend {
  public:
    explicit DomainPublisherBackend(const AvahiPoll* poll);
    ~DomainPublisherBackend() override;

    std::unique_ptr<PublishedService> makeService(const std::string& domain,
                                                  const std::string& type, const std::string& name,
                                                  int port) override;
    std::unique_ptr<RepeatingTimer> makeTimer(double interval, std::function<void()> fire) override;
    void whenWithdrawn(std::function<void()> done) override;

  private:
    const AvahiPoll* poll_;
    std::unique_ptr<avahi::AvahiPublisherBackend> avahi_;
    // Made for the first unicast domain; shared by the loop's publishers.
    std::shared_ptr<UnicastPublisherBackend> unicast_;
};

}  // namespace kit
