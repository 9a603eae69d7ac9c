/*
 * Routes each new service to a publishing back end by its domain: a domain that isUnicastDomain
 * rejects goes to the Avahi back end made in the constructor, any other to a unicast back end
 * fetched on first need. Timers always come from the Avahi back end, and waiting for withdrawals
 * goes only through the unicast back end, when one has been made.
 */
#include "bonjour/publisher_router.h"

#include "bonjour/avahi_publisher.h"
#include "bonjour/unicast_publisher.h"

namespace kit {

DomainPublisherBackend::DomainPublisherBackend(const AvahiPoll* poll)
    : poll_(poll), avahi_(std::make_unique<avahi::AvahiPublisherBackend>(poll)) {}

DomainPublisherBackend::~DomainPublisherBackend() = default;

std::unique_ptr<PublishedService> DomainPublisherBackend::makeService(const std::string& domain,
                                                                      const std::string& type,
                                                                      const std::string& name,
                                                                      int port) {
    if (!unicast::isUnicastDomain(domain)) return avahi_->makeService(domain, type, name, port);
    // Fetched only when the first unicast domain is published, so a publisher that never leaves
    // Avahi's domains never asks forPoll for one.
    if (!unicast_) unicast_ = UnicastPublisherBackend::forPoll(poll_);
    return unicast_->makeService(domain, type, name, port);
}

std::unique_ptr<RepeatingTimer> DomainPublisherBackend::makeTimer(double interval,
                                                                  std::function<void()> fire) {
    return avahi_->makeTimer(interval, std::move(fire));
}

void DomainPublisherBackend::whenWithdrawn(std::function<void()> done) {
    // The Avahi back end is not asked here, so without a unicast back end `done` runs before this
    // call returns.
    if (unicast_)
        unicast_->whenWithdrawn(std::move(done));
    else
        done();
}

}  // namespace kit
