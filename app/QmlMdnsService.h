// mdnsService for QML: publishing one service whose TXT record follows a
// log file, on the application's event loop.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace kit {
class mdnsService;
}

class QmlMdnsService : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MdnsService)
    // True once the daemon has taken the service; false again when it fails.
    Q_PROPERTY(bool published READ serviceDidPublish NOTIFY publishedChanged)

  public:
    explicit QmlMdnsService(QObject* parent = nullptr);
    ~QmlMdnsService() override;

    // False when the keys are not three valid TXT keys or the port is
    // outside 0 to 65535; the outcome of publishing follows in `published`.
    Q_INVOKABLE bool publishNewService(const QString& type, const QString& domain,
                                       const QString& name, int port, const QString& path,
                                       const QStringList& keys);
    Q_INVOKABLE void updateTXTFromFile();
    // Values are taken as texts; false when nothing is being published.
    Q_INVOKABLE bool setTXTData(const QVariantMap& dictionary);
    Q_INVOKABLE void stopService();
    Q_INVOKABLE bool serviceDidPublish() const;

  signals:
    void publishedChanged();

  private:
    class Service;
    void stateMayHaveChanged();

    std::unique_ptr<Service> service_;
    bool published_ = false;
};
