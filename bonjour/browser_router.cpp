/*
 * Chooses the real browser back end each time a search starts and passes the later calls on to it.
 * The search decides between the unicast and the Avahi back end, and the other methods only
 * forward to whichever one exists.
 */
#include "bonjour/browser_router.h"

#include "bonjour/avahi_browser.h"
#include "bonjour/unicast_browser.h"
#include "bonjour/unicast_dns.h"

namespace kit {

DomainBrowserBackend::DomainBrowserBackend(const AvahiPoll* poll, BrowserDelegate& delegate)
    : poll_(poll), delegate_(delegate) {}

DomainBrowserBackend::~DomainBrowserBackend() = default;

void DomainBrowserBackend::searchForServices(const std::string& type, const std::string& domain) {
    // The assignment destroys the back end of any earlier search, so only the newest search is
    // followed.
    if (unicast::isUnicastDomain(domain))
        backend_ = std::make_unique<UnicastBrowserBackend>(poll_, delegate_);
    else
        backend_ = std::make_unique<avahi::AvahiBrowserBackend>(poll_, delegate_);
    backend_->searchForServices(type, domain);
}

void DomainBrowserBackend::resolveWithTimeout(const NetServicePtr& service, double timeout) {
    // Before the first search there is no back end, and this call, like the two below it, does
    // nothing.
    if (backend_) backend_->resolveWithTimeout(service, timeout);
}

void DomainBrowserBackend::stop(const NetServicePtr& service) {
    if (backend_) backend_->stop(service);
}

void DomainBrowserBackend::startMonitoring(const NetServicePtr& service) {
    if (backend_) backend_->startMonitoring(service);
}

}  // namespace kit
