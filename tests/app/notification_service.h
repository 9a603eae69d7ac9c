// A notification service for the tests, on whatever bus it is given: it
// owns org.freedesktop.Notifications, says it renders body markup, as
// desktop services do, and keeps each notification's texts exactly as they
// arrived, with its urgency.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct Received {
        QString summary, body;
        int urgency = -1;  // the hint's level, -1 without one
    };

    // False when the name or the object cannot be had on `bus`.
    bool serve(QDBusConnection bus);
    const QList<Received>& received() const { return received_; }

  public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout);
    QStringList GetCapabilities() const;

  signals:
    void notified(const QString& summary, const QString& body, int urgency);

  private:
    QList<Received> received_;
};
