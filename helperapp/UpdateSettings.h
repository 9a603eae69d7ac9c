// Where Corbel Helper keeps its settings, the names of the update settings
// that UpdatePrefs writes and the checker reads, and the two feed locations.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace kit::helperapp {

// ~/.config/corbel-helper.conf ($XDG_CONFIG_HOME), next to corbel's
// corbel.conf: neither application sets an organisation for QSettings.
QString settingsPath();
std::unique_ptr<QSettings> settings();

// The update settings, by their roles.
inline constexpr char kCheckInterval[] = "updates/checkInterval";    // integer seconds
inline constexpr char kFeedURL[] = "updates/feedURL";                // text
inline constexpr char kCheckAtStartup[] = "updates/checkAtStartup";  // boolean
inline constexpr char kLastCheck[] = "updates/lastCheck";  // the checker's own: ISO 8601 UTC

// The server part comes from the build (CORBEL_UPDATE_SERVER); the paths are fixed.
QString stableFeedURL();
QString betaFeedURL();

}  // namespace kit::helperapp
