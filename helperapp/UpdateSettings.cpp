#include "helperapp/UpdateSettings.h"

#include <QStandardPaths>

namespace kit::helperapp {

QString settingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) +
           QStringLiteral("/corbel-helper.conf");
}

std::unique_ptr<QSettings> settings() {
    // Objects on the same file share one cache in a process, so a setting
    // written through one is seen at once through every other.
    return std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
}

QString stableFeedURL() {
    return QStringLiteral(CORBEL_UPDATE_SERVER "/software/updates/corbel.xml");
}

QString betaFeedURL() {
    return QStringLiteral(CORBEL_UPDATE_SERVER "/software/updates/corbel-beta.xml");
}

}  // namespace kit::helperapp
