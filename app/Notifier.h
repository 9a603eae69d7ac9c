// Desktop notifications through the session's notification service, when
// the session has one; without one, notify does nothing.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

class Notifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString appName READ appName WRITE setAppName NOTIFY appNameChanged)

  public:
    explicit Notifier(QObject* parent = nullptr);

    QString appName() const { return appName_; }
    void setAppName(const QString& name);

    // Sends the notification and returns at once; a slow or hung service
    // never holds up the caller. False when there is no session bus. Both
    // texts go out as text, their markup characters escaped.
    Q_INVOKABLE bool notify(const QString& summary, const QString& body);

  signals:
    void appNameChanged();
    // The service took the notification (its id) or refused it.
    void delivered(uint id);
    void failed(const QString& reason);

  private:
    void send(const QString& summary, const QString& body);

    QString appName_ = QStringLiteral("Corbel");
};
