#include "tests/app/notification_service.h"

bool NotificationService::serve(QDBusConnection bus) {
    return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

uint NotificationService::Notify(const QString&, uint, const QString&, const QString& summary,
                                 const QString& body, const QStringList&, const QVariantMap&, int) {
    received_.append({summary, body});
    emit notified(summary, body);
    return uint(received_.size());
}

QStringList NotificationService::GetCapabilities() const {
    return {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("body-images"),
            QStringLiteral("body-hyperlinks")};
}
