// The browser's back end chosen by domain when the search starts: Avahi
// (multicast DNS) for local., the unicast DNS browser for any other domain.
#pragma once

#include <memory>
#include <string>

#include "bonjour/netservice.h"

struct AvahiPoll;

namespace kit {

class DomainBrowserBackend : public BrowserBackend {
  public:
    DomainBrowserBackend(const AvahiPoll* poll, BrowserDelegate& delegate);
    ~DomainBrowserBackend() override;

    void searchForServices(const std::string& type, const std::string& domain) override;
    void resolveWithTimeout(const NetServicePtr& service, double timeout) override;
    void stop(const NetServicePtr& service) override;
    void startMonitoring(const NetServicePtr& service) override;

  private:
    const AvahiPoll* poll_;
    BrowserDelegate& delegate_;
    std::unique_ptr<BrowserBackend> backend_;  // made by the search
};

}  // namespace kit
