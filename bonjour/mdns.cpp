/*
 * Connects the publisher and browser back ends to the program's own bookkeeping. mdnsService
 * checks the TXT key names and the port, has its back end make and publish one service, and, given
 * a log path, rebuilds the TXT record every six seconds from the first three comma-separated
 * fields of the log's last complete line. mdnsBrowser makes a back end for each search and
 * resolves each service it finds. It keeps tables keyed by name.domain of address, port and TXT
 * values, and tells an optional observer of each change. NetServiceError's description renders an
 * error as a property-list style block for the log.
 */
#include "bonjour/mdns.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "bonjour/avahi_publisher.h"
#include "bonjour/browser_router.h"
#include "bonjour/publisher_router.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kit {

// Only the reason is escaped: a double quote or backslash gets a backslash before it, so say "hi"
// is written as say \"hi\".
std::string NetServiceError::description() const {
    std::string text = "{\n    NSNetServicesErrorCode = " + std::to_string(code) +
                       ";\n    NSNetServicesErrorDomain = 10;\n";
    if (!detail.empty()) {
        std::string quoted;
        for (char c : detail) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        text += "    NSNetServicesErrorReason = \"" + quoted + "\";\n";
    }
    return text + "}";
}

// ---- mdnsService -----------------------------------------------------------

mdnsService::mdnsService(const AvahiPoll* poll)
    : backend(std::make_unique<DomainPublisherBackend>(poll)) {}

mdnsService::mdnsService(std::unique_ptr<PublisherBackend> p) : backend(std::move(p)) {}

mdnsService::~mdnsService() {
    // The timer and the service go before the back end that made them.
    timer.reset();
    netService.reset();
}

// A wrong key count or a bad or repeated key returns false before any service exists. An
// out-of-range port still makes a service, with port 0, so that the failure goes through the
// delegate path, which logs it and drops the service.
bool mdnsService::publishNewService(const std::string& type, const std::string& domain,
                                    const std::string& name, int32_t port, const std::string& path,
                                    const std::vector<std::string>& keys) {
    // The log line's first three fields are paired with the keys: any other
    // count has no meaning, so it is refused before anything is advertised.
    if (keys.size() != 3) {
        systemLog("Not publishing " + name + ": " + std::to_string(keys.size()) +
                      " TXT key names given, exactly 3 are needed.",
                  LogPriority::error);
        return false;
    }
    // Each key is compared only with the keys before it, so a duplicate is reported at its second
    // occurrence.
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!isValidTXTKey(keys[i])) {
            systemLog("Not publishing " + name + ": the TXT key name \"" + keys[i] +
                          "\" is empty, too long or holds \"=\".",
                      LogPriority::error);
            return false;
        }
        // A record holds each key once: a second field would have no key.
        if (std::find(keys.begin(), keys.begin() + i, keys[i]) != keys.begin() + i) {
            systemLog("Not publishing " + name + ": the TXT key name \"" + keys[i] +
                          "\" is given more than once.",
                      LogPriority::error);
            return false;
        }
    }
    // For example, 70000 fails this check: the service is made with port 0 and is then failed
    // below.
    const bool portFits = port >= 0 && port <= 65535;
    netService = backend->makeService(domain, type, name, portFits ? port : 0);
    netService->setDelegate(this);
    // Turns true only once the back end reports the service as registering.
    didPublish = false;
    if (!portFits) {
        // Never wrapped into the 16-bit range: refused as a bad argument.
        netServiceDidNotPublish(*netService,
                                {kNetServicesBadArgumentError,
                                 "port " + std::to_string(port) + " is outside 0 to 65535"});
        return false;
    }
    // Built now and logged only when the back end reports the service established.
    publishedLine = "Published " + name + " (" + type + (domain.empty() ? "" : " in " + domain) +
                    ", port " + std::to_string(port) + ").";
    netService->publish();
    TXTPath = path;
    TXTKeys = keys;
    // Imaging scripts often start the publisher before their first line:
    // a file that is not there yet is waited for.
    if (!TXTPath.empty()) timer = backend->makeTimer(6.0, [this] { updateTXTFromFile(); });
    return true;
}

// Fields missing from the line become empty values, and fields beyond the key count are dropped:
// with keys a,b,c and the line x,y, the record is a=x, b=y, c empty.
void mdnsService::updateTXTFromFile() {
    const LogLine read = lastCompleteLine(TXTPath);
    reportLogChange(read);
    // A read that gave no line leaves the published TXT record as it was.
    if (!read.line) return;
    auto fields = splitAt(*read.line, ',');
    while (fields.size() < TXTKeys.size()) fields.emplace_back();
    TXTDictionary dictionary;
    for (size_t i = 0; i < TXTKeys.size(); ++i) dictionary[TXTKeys[i]] = fields[i];
    setTXTData(dictionary);
}

// Logs only when the tooLong or error state differs from the previous read, so a file that stays
// unreadable is reported once, and a later clean read is logged as readable again.
void mdnsService::reportLogChange(const LogLine& read) {
    if (read.tooLong == logTooLong && read.error == logError) return;
    if (read.error)
        systemLog(TXTPath + " is unreadable! (" + std::strerror(read.error) + ")",
                  LogPriority::warning);
    else if (read.tooLong)
        systemLog(TXTPath + " has no complete line within its last " + std::to_string(kLogTailMax) +
                      " bytes; the TXT record is left as it is.",
                  LogPriority::warning);
    else
        systemLog(TXTPath + " is readable again.");
    logTooLong = read.tooLong;
    logError = read.error;
}

// Returns false when there is no service or the dictionary cannot be encoded, otherwise the back
// end's answer. Cut values are reported once per distinct dictionary. The memory is cleared by any
// dictionary that needs no cut, so the same cut is reported again after a clean one.
bool mdnsService::setTXTData(const TXTDictionary& dictionary) {
    if (!netService) return false;
    std::vector<std::string> cut;
    const auto record = dataFromTXTRecordDictionary(dictionary, &cut);
    if (!record) return false;
    if (cut.empty()) {
        lastCutReported.reset();
    } else if (lastCutReported != dictionary) {
        lastCutReported = dictionary;
        // The key and its '=' share the string with the value: a 6-byte key leaves kTXTStringMax
        // minus 7 bytes for the value.
        for (const auto& key : cut)
            systemLog("The TXT value of " + key + " is longer than a TXT string can carry (" +
                          std::to_string(dictionary.at(key).size()) + " bytes); it was cut to " +
                          std::to_string(kTXTStringMax - key.size() - 1) + " bytes or fewer.",
                      LogPriority::warning);
    }
    return netService->setTXTRecordData(*record);
}

// Without a service this does nothing; otherwise the service is withdrawn and destroyed.
void mdnsService::stopService() {
    if (!netService) return;
    netService->stop();
    netService.reset();
}

void mdnsService::netServiceWillPublish(PublishedService&) { didPublish = true; }

void mdnsService::netServiceDidPublish(PublishedService&) { systemLog(publishedLine); }

// Either way the service is dropped, so after a failed publish setTXTData returns false until a
// new service is published.
void mdnsService::netServiceDidNotPublish(PublishedService&, const NetServiceError& error) {
    if (error.code == kNetServicesCollisionError)
        systemLog(
            "A name collision occurred. A service is already running with that name "
            "someplace else.",
            LogPriority::error);
    else
        systemLogLines(
            "An error occurred that caused the publishing of an mDNS service to fail.\n" +
                error.description(),
            LogPriority::error);
    netService.reset();
}

void mdnsService::netServiceDidStop(PublishedService&) { netService.reset(); }

// ---- mdnsBrowser -----------------------------------------------------------

std::string serviceKey(const NetService& service) { return service.name + "." + service.domain; }

// Each search gets its back end from makeBrowser: this constructor supplies DomainBrowserBackend,
// and the other constructor accepts any factory.
mdnsBrowser::mdnsBrowser(const AvahiPoll* poll)
    : makeBrowser([poll](BrowserDelegate& delegate) {
          return std::make_unique<DomainBrowserBackend>(poll, delegate);
      }) {}

mdnsBrowser::mdnsBrowser(std::function<std::unique_ptr<BrowserBackend>(BrowserDelegate&)> make)
    : makeBrowser(std::move(make)) {}

mdnsBrowser::~mdnsBrowser() { bBrowser.reset(); }

// Restarts from scratch: the old back end is replaced first, and both server tables are made
// present and empty, even when TXT monitoring is off.
void mdnsBrowser::initBrowser(const std::string& type, const std::string& domain, bool monitor) {
    bBrowser = makeBrowser(*this);
    bServices.clear();
    bServers.emplace();
    bServersTXT.emplace();
    bUnresolved.clear();
    bShortfall = {};
    monitorTXT = monitor;
    bBrowser->searchForServices(type, domain);
}

// Makes the table on first use, so a caller always gets a table.
mdnsBrowser::Table& mdnsBrowser::getServers() {
    if (!bServers) bServers.emplace();
    return *bServers;
}

mdnsBrowser::Table* mdnsBrowser::getServersTXT() { return bServersTXT ? &*bServersTXT : nullptr; }

// TXT data that does not parse is ignored; a parsed dictionary replaces the whole entry for that
// service.
void mdnsBrowser::netServiceDidUpdateTXTRecordData(const NetServicePtr& service,
                                                   const std::string& record) {
    const auto dictionary = dictionaryFromTXTRecordData(record);
    if (!dictionary || !bServersTXT) return;
    const std::string key = serviceKey(*service);
    (*bServersTXT)[key] = *dictionary;
    if (observer_) observer_->browserDidUpdateTXT(key);
}

// The newest find becomes the service being resolved, replacing any earlier one.
void mdnsBrowser::netServiceBrowserDidFindService(BrowserBackend&, const NetServicePtr& service,
                                                  bool) {
    bServices.push_back(service);
    bServiceBeingResolved = service;
    if (observer_) observer_->browserDidFindService(serviceKey(*service), *service);
    bBrowser->resolveWithTimeout(service, kResolveTimeout);
}

// Uses the first address whose first byte is 16. If that address is shorter than 8 bytes, nothing
// is recorded and no observer is told. Bytes 2 and 3 give the port, high byte first, so 0x1F 0x90
// gives 8080; bytes 4 to 7 are read as an IPv4 address.
void mdnsBrowser::netServiceDidResolveAddress(const NetServicePtr& service) {
    if (service->addresses.empty()) return;
    const auto chosen = std::find_if(
        service->addresses.begin(), service->addresses.end(),
        [](const std::string& a) { return !a.empty() && static_cast<unsigned char>(a[0]) == 16; });
    if (chosen == service->addresses.end() || chosen->size() < 8) return;
    char text[256];
    if (!::inet_ntop(AF_INET, chosen->data() + 4, text, sizeof text)) return;
    const unsigned port =
        static_cast<unsigned char>((*chosen)[2]) << 8 | static_cast<unsigned char>((*chosen)[3]);
    // Monitoring is started only when initBrowser asked for it.
    if (monitorTXT) bBrowser->startMonitoring(service);
    const std::string key = serviceKey(*service);
    // A service that failed earlier and now resolves is taken out of the shortfall.
    if (bUnresolved.erase(key) && observer_) observer_->browserDidChangeShortfall();
    getServers()[key] = {{"ip_address", text},
                         {"port", std::to_string(port)},
                         {"domain", service->domain},
                         {"comp_name", service->name},
                         {"service", service->type}};
    endResolution(service);
    if (observer_) observer_->browserDidResolveService(key);
}

// Logs the code and counts the service as unresolved, telling the observer only the first time for
// that key. It then drops the service from the list and ends its resolution.
void mdnsBrowser::netServiceDidNotResolve(const NetServicePtr& service,
                                          const NetServiceError& error) {
    handleError(error.code, service);
    // The back end has said why in the log; the count is for the console.
    if (bUnresolved.insert(serviceKey(*service)).second && observer_)
        observer_->browserDidChangeShortfall();
    // The list may hold the last reference.
    const NetServicePtr hold = service;  // NOLINT(performance-unnecessary-copy-initialization)
    removeFromList(*hold);
    endResolution(hold);
    if (observer_) observer_->browserDidNotResolveService(serviceKey(*hold));
}

void mdnsBrowser::handleError(int code, const NetServicePtr& service) {
    systemLog("An error occurred with service " + service->name + "." + service->type + "." +
                  service->domain + ", error code = " + std::to_string(code),
              LogPriority::error);
}

// Clears the service from every table. Resolution is stopped only when this is the service being
// resolved.
void mdnsBrowser::netServiceBrowserDidRemoveService(BrowserBackend&, const NetServicePtr& service,
                                                    bool) {
    // The list may hold the last reference.
    const NetServicePtr hold = service;  // NOLINT(performance-unnecessary-copy-initialization)
    removeFromList(*hold);
    const std::string key = serviceKey(*hold);
    getServers().erase(key);
    if (bServersTXT) bServersTXT->erase(key);
    if (bServiceBeingResolved && bServiceBeingResolved->isEqual(*hold)) {
        bBrowser->stop(bServiceBeingResolved);
        bServiceBeingResolved.reset();
    }
    if (observer_) observer_->browserDidRemoveService(key);
    // The shortfall changes after the removal has been reported.
    if (bUnresolved.erase(key) && observer_) observer_->browserDidChangeShortfall();
}

void mdnsBrowser::netServiceBrowserDidChangeShortfall(const Shortfall& shortfall) {
    bShortfall = shortfall;
    if (observer_) observer_->browserDidChangeShortfall();
}

void mdnsBrowser::netServiceBrowserDidChangeState(BrowserBackend&, const BrowseState& state) {
    bState = state;
    if (observer_) observer_->browserDidChangeState();
}

// Matches with isEqual, so every equal entry goes, not only the pointer passed.
void mdnsBrowser::removeFromList(const NetService& service) {
    std::erase_if(bServices, [&](const NetServicePtr& s) { return s->isEqual(service); });
}

// Clears the service being resolved, whichever service is passed.
void mdnsBrowser::endResolution(const NetServicePtr& service) {
    bBrowser->stop(service);
    bServiceBeingResolved.reset();
}

}  // namespace kit
