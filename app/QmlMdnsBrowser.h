// mdnsBrowser for QML: the browser's operations as invokable methods, its
// tables as properties, and a signal for each change so that views follow
// without polling.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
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
    // Whether a unicast domain is followed, or why not: "starting",
    // "following", "not found", "refused", "unreachable" or "failing"
    // (local. stays "starting": multicast DNS has no server to ask).
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    // How a unicast domain is followed: "transfer", "records"; empty for local.
    Q_PROPERTY(QString way READ way NOTIFY stateChanged)
    // Neither starting nor following: the domain's machines cannot be seen.
    Q_PROPERTY(bool trouble READ trouble NOTIFY stateChanged)
    // Since when the state holds; invalid before the first answer.
    Q_PROPERTY(QDateTime stateSince READ stateSince NOTIFY stateChanged)
    // The last error met, in words fit to be shown (kept once the domain
    // is followed again); empty when none was met. Its time: lastErrorTime.
    Q_PROPERTY(QString lastError READ lastError NOTIFY stateChanged)
    Q_PROPERTY(QDateTime lastErrorTime READ lastErrorTime NOTIFY stateChanged)
    // What the browser knows it does not show: services listed whose
    // resolution failed, objects the daemon refused it (objects-per-client-max),
    // and a daemon cache too small for every service (cache-entries-max).
    Q_PROPERTY(int missingCount READ missingCount NOTIFY shortfallChanged)
    Q_PROPERTY(bool objectsRefused READ objectsRefused NOTIFY shortfallChanged)
    Q_PROPERTY(bool cacheFull READ cacheFull NOTIFY shortfallChanged)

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
    QString state() const;
    QString way() const;
    bool trouble() const;
    QDateTime stateSince() const;
    QString lastError() const;
    QDateTime lastErrorTime() const;
    int missingCount() const;
    bool objectsRefused() const;
    bool cacheFull() const;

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
    void stateChanged();
    void shortfallChanged();

  private:
    void browserDidFindService(const std::string& key, const kit::NetService& service) override;
    void browserDidResolveService(const std::string& key) override;
    void browserDidUpdateTXT(const std::string& key) override;
    void browserDidNotResolveService(const std::string& key) override;
    void browserDidRemoveService(const std::string& key) override;
    void browserDidChangeState() override;
    void browserDidChangeShortfall() override;

    BackendFactory factory_;
    std::unique_ptr<kit::mdnsBrowser> browser_;
    bool started_ = false;
    QString domain_;
};
