/*
 * Adapts kit::mdnsBrowser to QML. initBrowser makes the browser once, from the test factory or on
 * the Qt Avahi poll, and registers this object as its observer. The observer callbacks become Qt
 * signals, and tablesChanged follows each callback that changes the tables. The getters read the
 * browser's tables and state on demand, converting keys with keyText and entries to QVariantMaps.
 * Until initBrowser, every getter returns an empty or default value.
 */
#include "app/QmlMdnsBrowser.h"

#include <algorithm>
#include <climits>

#include "app/OutsideText.h"
#include "app/QtAvahiPoll.h"
#include "bonjour/avahi_browser.h"

namespace {

QVariantMap toVariant(const kit::mdnsBrowser::Entry& entry) {
    QVariantMap map;
    for (const auto& [k, v] : entry)
        map.insert(QString::fromStdString(k), QString::fromStdString(v));
    return map;
}

// Times arrive as seconds since the epoch; 0 or less means none and gives an invalid QDateTime.
// For example, 1.5 becomes 1500 ms.
QDateTime timeOf(double seconds) {
    return seconds > 0 ? QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000))
                       : QDateTime();
}

QVariantMap toVariant(const kit::mdnsBrowser::Table& table) {
    QVariantMap map;
    // Keys go through keyText, so keys whose bytes are not UTF-8 stay distinct, and server() and
    // txt() find them again through keyBytes.
    for (const auto& [key, entry] : table) map.insert(kit::app::keyText(key), toVariant(entry));
    return map;
}

}  // namespace

QmlMdnsBrowser::QmlMdnsBrowser(QObject* parent) : QObject(parent) {}

QmlMdnsBrowser::~QmlMdnsBrowser() {
    // The observer is cleared in the destructor body because browser_ is destroyed only after it,
    // and nothing it does then may call back into this half-destroyed object.
    if (browser_) browser_->setObserver(nullptr);
}

void QmlMdnsBrowser::setBackendFactory(BackendFactory factory) { factory_ = std::move(factory); }

void QmlMdnsBrowser::initBrowser(const QString& type, const QString& domain, bool monitor) {
    if (browser_) return;  // a browser searches for one type for its whole life
    if (factory_)
        browser_ = std::make_unique<kit::mdnsBrowser>(factory_);
    else
        browser_ = std::make_unique<kit::mdnsBrowser>(kit::app::qtAvahiPoll());
    // The observer is set before the browser starts, so callbacks raised during its start already
    // reach the signals.
    browser_->setObserver(this);
    browser_->initBrowser(type.toStdString(), domain.toStdString(), monitor);
    started_ = true;
    // The domain is stored from the argument, ending with a dot: "local" becomes "local.", while
    // "local." stays as it is.
    domain_ = domain.endsWith(QLatin1Char('.')) ? domain : domain + QLatin1Char('.');
    emit startedChanged();
    // Bindings on servers and serversTXT re-read now that a browser exists.
    emit tablesChanged();
}

QVariantMap QmlMdnsBrowser::getServers() {
    return browser_ ? toVariant(browser_->getServers()) : QVariantMap{};
}

QVariant QmlMdnsBrowser::getServersTXT() {
    auto* table = browser_ ? browser_->getServersTXT() : nullptr;
    return table ? QVariant(toVariant(*table)) : QVariant();
}

QVariantMap QmlMdnsBrowser::server(const QString& key) {
    if (!browser_) return {};
    const auto& table = browser_->getServers();
    // keyBytes undoes the keyText of getServers, so a key taken from the servers map finds its
    // entry again.
    const auto found = table.find(kit::app::keyBytes(key));
    return found == table.end() ? QVariantMap{} : toVariant(found->second);
}

QVariantMap QmlMdnsBrowser::txt(const QString& key) {
    auto* table = browser_ ? browser_->getServersTXT() : nullptr;
    if (!table) return {};
    const auto found = table->find(kit::app::keyBytes(key));
    return found == table->end() ? QVariantMap{} : toVariant(found->second);
}

void QmlMdnsBrowser::browserDidFindService(const std::string& key, const kit::NetService& service) {
    // The service name crosses byte for byte, like the key.
    emit serviceFound(kit::app::keyText(key), kit::app::keyText(service.name));
}

void QmlMdnsBrowser::browserDidResolveService(const std::string& key) {
    emit serviceResolved(kit::app::keyText(key));
    emit tablesChanged();
}

void QmlMdnsBrowser::browserDidUpdateTXT(const std::string& key) {
    emit txtUpdated(kit::app::keyText(key));
    emit tablesChanged();
}

void QmlMdnsBrowser::browserDidNotResolveService(const std::string& key) {
    emit serviceNotResolved(kit::app::keyText(key));
}

void QmlMdnsBrowser::browserDidRemoveService(const std::string& key) {
    emit serviceRemoved(kit::app::keyText(key));
    emit tablesChanged();
}

void QmlMdnsBrowser::browserDidChangeState() { emit stateChanged(); }

void QmlMdnsBrowser::browserDidChangeShortfall() { emit shortfallChanged(); }

int QmlMdnsBrowser::missingCount() const {
    // The size_t count is clamped to INT_MAX, so a huge count cannot wrap negative in the int
    // property.
    return browser_ ? int(std::min<size_t>(browser_->missingCount(), INT_MAX)) : 0;
}

bool QmlMdnsBrowser::objectsRefused() const {
    return browser_ && browser_->shortfall().objectsRefused;
}

bool QmlMdnsBrowser::cacheFull() const { return browser_ && browser_->shortfall().cacheFull; }

QString QmlMdnsBrowser::state() const {
    // Before the start, this is the word of a default BrowseState.
    return QString::fromStdString(browser_ ? browser_->state().word() : kit::BrowseState{}.word());
}

QString QmlMdnsBrowser::way() const {
    // The way is passed through unescaped, unlike lastError.
    return QString::fromStdString(browser_ ? browser_->state().way : std::string());
}

bool QmlMdnsBrowser::trouble() const { return browser_ && browser_->state().trouble(); }

QDateTime QmlMdnsBrowser::stateSince() const {
    return browser_ ? timeOf(browser_->state().since) : QDateTime();
}

// The error's words hold names from the network: escaped like every outside text.
QString QmlMdnsBrowser::lastError() const {
    return browser_ ? kit::app::shownText(browser_->state().lastError) : QString();
}

QDateTime QmlMdnsBrowser::lastErrorTime() const {
    return browser_ ? timeOf(browser_->state().lastErrorAt) : QDateTime();
}
