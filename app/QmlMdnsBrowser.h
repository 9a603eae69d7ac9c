// mdnsBrowser for QML: the browser's operations as invokable methods, its
// tables as properties, and a signal for each change so that views follow
// without polling.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "bonjour/mdns.h"

class QmlMdnsBrowser : public QObject, private kit::mdnsBrowserObserver {
    Q_OBJECT
    QML_NAMED_ELEMENT(MdnsBrowser)
    Q_PROPERTY(QVariantMap servers READ getServers NOTIFY tablesChanged)
    Q_PROPERTY(QVariant serversTXT READ getServersTXT NOTIFY tablesChanged)
    Q_PROPERTY(bool started READ started NOTIFY startedChanged)
    // The domain browsed, ending with "."; empty before the browser is started.
    Q_PROPERTY(QString domain READ domain NOTIFY startedChanged)

  public:
    using BackendFactory =
        std::function<std::unique_ptr<kit::BrowserBackend>(kit::BrowserDelegate&)>;

    explicit QmlMdnsBrowser(QObject* parent = nullptr);
    ~QmlMdnsBrowser() override;

    Q_INVOKABLE void initBrowser(const QString& type, const QString& domain, bool monitor);
    // Service keys reach QML as kit::app::keyText: byte for byte, whatever
    // the bytes. Copies of the browser's tables: key "name.domain" to a map
    // of texts, which are data, not yet fit to be shown (kit::app::shownText).
    Q_INVOKABLE QVariantMap getServers();
    // Null before the browser is started.
    Q_INVOKABLE QVariant getServersTXT();
    // One service's entries; empty maps when it has none.
    Q_INVOKABLE QVariantMap server(const QString& key);
    Q_INVOKABLE QVariantMap txt(const QString& key);

    bool started() const { return started_; }
    QString domain() const { return domain_; }

    // For tests: the back-end browser is made by `factory` instead of on
    // Avahi. Set before initBrowser.
    void setBackendFactory(BackendFactory factory);
    kit::mdnsBrowser& browser() { return *browser_; }

  signals:
    void serviceFound(const QString& key, const QString& name);
    void serviceResolved(const QString& key);
    void txtUpdated(const QString& key);
    void serviceNotResolved(const QString& key);
    void serviceRemoved(const QString& key);
    void tablesChanged();
    void startedChanged();

  private:
    void browserDidFindService(const std::string& key, const kit::NetService& service) override;
    void browserDidResolveService(const std::string& key) override;
    void browserDidUpdateTXT(const std::string& key) override;
    void browserDidNotResolveService(const std::string& key) override;
    void browserDidRemoveService(const std::string& key) override;

    BackendFactory factory_;
    std::unique_ptr<kit::mdnsBrowser> browser_;
    bool started_ = false;
    QString domain_;
};
