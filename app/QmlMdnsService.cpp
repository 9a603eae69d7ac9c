/*
 * Wraps kit::mdnsService for QML. The Service subclass lets the base class handle the
 * will-publish, did-not-publish and did-stop callbacks, then has the owner recheck.
 * stateMayHaveChanged compares serviceDidPublish with the cached published_ and emits
 * publishedChanged only on a change, so repeated callbacks signal once. The first
 * publishNewService creates the service; before that, the other calls do nothing or return false.
 */
#include "app/QmlMdnsService.h"

#include "app/QtAvahiPoll.h"
#include "bonjour/mdns.h"

// The publisher's callbacks, passed on so that `published` can notify.
class QmlMdnsService::Service : public kit::mdnsService {
  public:
    Service(QmlMdnsService& owner) : kit::mdnsService(kit::app::qtAvahiPoll()), owner_(owner) {}

    void netServiceWillPublish(kit::PublishedService& service) override {
        // The base handler runs first, so serviceDidPublish already reflects the event when the
        // owner rechecks.
        kit::mdnsService::netServiceWillPublish(service);
        owner_.stateMayHaveChanged();
    }
    void netServiceDidNotPublish(kit::PublishedService& service,
                                 const kit::NetServiceError& error) override {
        kit::mdnsService::netServiceDidNotPublish(service, error);
        owner_.stateMayHaveChanged();
    }
    void netServiceDidStop(kit::PublishedService& service) override {
        kit::mdnsService::netServiceDidStop(service);
        owner_.stateMayHaveChanged();
    }

  private:
    // The owner holds this object through a unique_ptr, so the owner outlives it.
    QmlMdnsService& owner_;
};

QmlMdnsService::QmlMdnsService(QObject* parent) : QObject(parent) {}

QmlMdnsService::~QmlMdnsService() = default;

bool QmlMdnsService::publishNewService(const QString& type, const QString& domain,
                                       const QString& name, int port, const QString& path,
                                       const QStringList& keys) {
    // The daemon connection is made only by a script that publishes.
    if (!service_) service_ = std::make_unique<Service>(*this);
    std::vector<std::string> keyList;
    for (const auto& key : keys) keyList.push_back(key.toStdString());
    const bool started =
        service_->publishNewService(type.toStdString(), domain.toStdString(), name.toStdString(),
                                    port, path.toStdString(), keyList);
    // The state is rechecked after the call as well as in the callbacks, so a change made by the
    // call itself is also signalled.
    stateMayHaveChanged();
    return started;
}

void QmlMdnsService::updateTXTFromFile() {
    if (service_) service_->updateTXTFromFile();
}

bool QmlMdnsService::setTXTData(const QVariantMap& dictionary) {
    // Before the first publish, no service is created just to hold TXT data.
    if (!service_) return false;
    kit::TXTDictionary txt;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
        txt[it.key().toStdString()] = it.value().toString().toStdString();
    return service_->setTXTData(txt);
}

void QmlMdnsService::stopService() {
    if (!service_) return;
    service_->stopService();
    stateMayHaveChanged();
}

bool QmlMdnsService::serviceDidPublish() const { return service_ && service_->serviceDidPublish(); }

void QmlMdnsService::stateMayHaveChanged() {
    const bool now = serviceDidPublish();
    if (now == published_) return;
    published_ = now;
    emit publishedChanged();
}
