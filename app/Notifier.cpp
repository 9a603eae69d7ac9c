#include "app/Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
constexpr int kTimeoutMs = 5000;

// Only a session that has a bus: asking libdbus for one otherwise may start
// a bus of its own (autolaunch).
bool sessionHasBus() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The body is a subset of HTML to services that announce body-markup,
// which may fetch an <img> or show an <a>: &, < and > (and ") go as
// entities, as the notification specification asks. The summary is plain
// text by that specification, yet some services mark it up as well, so it
// is escaped the same way.
QString escapedMarkup(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

Notifier::Notifier(QObject* parent) : QObject(parent) {}

void Notifier::setAppName(const QString& name) {
    if (name == appName_) return;
    appName_ = name;
    emit appNameChanged();
}

bool Notifier::notify(const QString& summary, const QString& body) {
    if (!sessionHasBus()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // Is anyone serving notifications? Asked of the bus, without waiting.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << kService;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<bool> reply = *call;
                if (reply.isError() || !reply.value()) return;
                send(summary, body);
            });
    return true;
}

void Notifier::send(const QString& summary, const QString& body) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                       kService, QStringLiteral("Notify"));
    message << appName_ << uint(0) << QString() << escapedMarkup(summary) << escapedMarkup(body)
            << QStringList() << QVariantMap() << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(message, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                if (reply.isError())
                    emit failed(reply.error().message());
                else
                    emit delivered(reply.value());
            });
}
