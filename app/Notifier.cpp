#include "app/Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QVariantMap>
#include <algorithm>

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

// Names listed in one batch's body; the rest are counted.
constexpr int kNamesListed = 10;

// "a, b, c and 4 more", or one a line with `lines`.
QString listed(const QStringList& items, bool lines) {
    QStringList shown = items.mid(0, kNamesListed);
    if (items.size() > kNamesListed)
        shown << Notifier::tr("and %n more", "", int(items.size() - kNamesListed));
    return shown.join(lines ? QStringLiteral("\n") : QStringLiteral(", "));
}

}  // namespace

Notifier::Notifier(QObject* parent) : QObject(parent) {
    batch_.setSingleShot(true);
    batch_.setInterval(1000);
    connect(&batch_, &QTimer::timeout, this, &Notifier::flush);
}

void Notifier::setBatchInterval(int ms) {
    if (ms == batch_.interval()) return;
    batch_.setInterval(std::max(0, ms));
    emit batchIntervalChanged();
}

void Notifier::announce(const QString& kind, const QString& name, const QString& reason) {
    if (kind == QLatin1String("failed")) {
        failed_ << name;
        failedReasons_ << reason;
    } else if (kind == QLatin1String("finished")) {
        finished_ << name;
    } else {
        return;
    }
    // The batch runs from its first announcement: a steady stream still
    // goes out once a batchInterval.
    if (!batch_.isActive()) batch_.start();
}

void Notifier::flush() {
    if (failed_.size() == 1) {
        notify(tr("%1 failed").arg(failed_.front()), failedReasons_.front(), Critical);
    } else if (!failed_.isEmpty()) {
        QStringList reasons;
        for (qsizetype i = 0; i < failed_.size(); ++i)
            reasons << (failedReasons_[i].isEmpty()
                            ? failed_[i]
                            : failed_[i] + QStringLiteral(": ") + failedReasons_[i]);
        notify(tr("%n machines failed", "", int(failed_.size())), listed(reasons, true), Critical);
    }
    if (finished_.size() == 1)
        notify(tr("%1 finished").arg(finished_.front()), tr("Imaging is complete."), Normal);
    else if (!finished_.isEmpty())
        notify(tr("%n machines finished", "", int(finished_.size())), listed(finished_, false),
               Normal);
    failed_.clear();
    failedReasons_.clear();
    finished_.clear();
}

void Notifier::setAppName(const QString& name) {
    if (name == appName_) return;
    appName_ = name;
    emit appNameChanged();
}

bool Notifier::notify(const QString& summary, const QString& body, int urgency) {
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
            [this, summary, body, urgency](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<bool> reply = *call;
                if (reply.isError() || !reply.value()) return;
                send(summary, body, urgency);
            });
    return true;
}

void Notifier::send(const QString& summary, const QString& body, int urgency) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                       kService, QStringLiteral("Notify"));
    message << appName_ << uint(0) << QString() << escapedMarkup(summary) << escapedMarkup(body)
            << QStringList()
            << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(uchar(urgency))}}
            << int(-1);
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
