// Desktop notifications through the session's notification service, when
// the session has one; without one, notify does nothing. The monitor's
// machines are announced in batches: what comes within one batchInterval
// goes out as one notification per kind ("3 machines finished"), failures
// first and critical.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class Notifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString appName READ appName WRITE setAppName NOTIFY appNameChanged)
    // Milliseconds that machines' announcements are gathered for.
    Q_PROPERTY(
        int batchInterval READ batchInterval WRITE setBatchInterval NOTIFY batchIntervalChanged)

  public:
    explicit Notifier(QObject* parent = nullptr);

    QString appName() const { return appName_; }
    void setAppName(const QString& name);

    int batchInterval() const { return batch_.interval(); }
    void setBatchInterval(int ms);

    // The urgency levels of the notification specification.
    enum Urgency { Low = 0, Normal = 1, Critical = 2 };
    Q_ENUM(Urgency)

    // Sends the notification and returns at once; a slow or hung service
    // never holds up the caller. False when there is no session bus. Both
    // texts go out as text, their markup characters escaped.
    Q_INVOKABLE bool notify(const QString& summary, const QString& body, int urgency = Normal);
    // A machine that "finished" or "failed" (with its reason), sent with
    // the others of the same batch.
    Q_INVOKABLE void announce(const QString& kind, const QString& name, const QString& reason);

  signals:
    void appNameChanged();
    void batchIntervalChanged();
    // The service took the notification (its id) or refused it.
    void delivered(uint id);
    void failed(const QString& reason);

  private:
    void send(const QString& summary, const QString& body, int urgency);
    void flush();

    QString appName_ = QStringLiteral("Corbel");
    QTimer batch_;
    QStringList finished_, failed_;  // names; failures with their reasons
    QStringList failedReasons_;
};
