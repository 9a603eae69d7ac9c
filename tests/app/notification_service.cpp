/*
 * Exports the service's slots on a given bus and records each Notify call's summary, body and
 * urgency before emitting notified.
 */
#include "tests/app/notification_service.h"

bool NotificationService::serve(QDBusConnection bus) {
    // The object is registered before the name is claimed, so a client that sees the name finds
    // the object; if registration fails, the name is never claimed.
    return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

uint NotificationService::Notify(const QString&, uint, const QString&, const QString& summary,
                                 const QString& body, const QStringList&, const QVariantMap& hints,
                                 int) {
    const QVariant urgency = hints.value(QStringLiteral("urgency"));
    // The specification's type for it is a byte; anything else is no urgency.
    const int level = urgency.metaType().id() == QMetaType::UChar ? urgency.toInt() : -1;
    received_.append({summary, body, level});
    emit notified(summary, body, level);
    // The returned ID is the number of notifications received so far, so IDs run 1, 2, 3 and are
    // never 0.
    return uint(received_.size());
}

QStringList NotificationService::GetCapabilities() const {
    return {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("body-images"),
            QStringLiteral("body-hyperlinks")};
}
