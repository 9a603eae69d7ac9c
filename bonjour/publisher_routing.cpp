/*
 * Picks a publishing back end per service from its domain: a domain that isUnicastDomain rejects
 * uses the Avahi back end built in the constructor, any other uses a unicast back end obtained
 * from forPoll the first time one is needed. Timers are always made by the Avahi back end; waiting
 * for withdrawals only involves the unicast back end.
 */
#include "bonjour/publisher_routing.h"

#include "bonjour/avahi_publisher.h"
#include "bonjour/unicast_publisher.h"

namespace kit {

RoutingPublisherBackend::RoutingPublisherBackend(const AvahiPoll* poll)
    : poll_(poll), avahi_(std::make_unique<AvahiPublisherBackend>(poll)) {}

RoutingPublisherBackend::~RoutingPublisherBackend() = default;

std::unique_ptr<PublishedService> RoutingPublisherBackend::makeService(const std::string& domain,
                                                                       const std::string& type,
                                                                       const std::string& name,
                                                                       int port) {
    if (!unicast::isUnicastDomain(domain)) return avahi_->makeService(domain, type, name, port);
    // Left empty until a unicast domain appears, so publishers that only use Avahi's domains never
    // ask forPoll for one.
    if (!unicast_) unicast_ = UnicastPublisherBackend::forPoll(poll_);
    return unicast_->makeService(domain, type, name, port);
}

std::unique_ptr<RepeatingTimer> RoutingPublisherBackend::makeTimer(double interval,
                                                                   std::function<void()> fire) {
    return avahi_->makeTimer(interval, std::move(fire));
}

void RoutingPublisherBackend::whenWithdrawn(std::function<void()> done) {
    // Only the unicast back end is waited on; with none made yet, `done` runs synchronously inside
    // this call.
    if (unicast_)
        unicast_->whenWithdrawn(std::move(done));
    else
        done();
}

}  // namespace kit
