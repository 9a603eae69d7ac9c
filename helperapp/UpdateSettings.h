// Where Corbel Helper keeps its settings, the names of the update settings
// that UpdatePrefs writes and the checker reads, the machine's update
// server, and the feed location that follows from them.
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

// The machine's file, written by its administrator for every user:
// /etc/kit/corbel-helper.conf (the build option KIT_CORBEL_HELPER_CONF), or
// the file that the environment variable of that name points to, except
// in a process that gained privileges at start.
QString systemSettingsPath();
inline constexpr qint64 kMaxSystemSettingsBytes = 64 * 1024;
inline constexpr qsizetype kMaxServerLength = 2048;

// The fixed paths of the two feeds on the update server.
inline constexpr char kStablePath[] = "/software/updates/corbel.xml";
inline constexpr char kBetaPath[] = "/software/updates/corbel-beta.xml";

// The host that earlier builds used in place of a server.
inline constexpr char kPlaceholderHost[] = "updates.invalid";

struct UpdateServer {
    QString server;   // scheme://host[:port]; empty when none is to be used
    QString problem;  // why the machine's file gives no server; empty when it is simply unset

    QString stableFeedURL() const { return server.isEmpty() ? QString() : server + kStablePath; }
    QString betaFeedURL() const { return server.isEmpty() ? QString() : server + kBetaPath; }
};

// The server named by `server=` in the file at `path`. A missing file, or
// one without the key, gives none and no problem; a file that is not a
// regular file, is not owned by root, may be written by group or others,
// is larger than kMaxSystemSettingsBytes, is not UTF-8, or names its
// server twice or not as http(s)://host[:port] gives none and says why.
UpdateServer readUpdateServer(const QString& path);
// The machine's server: readUpdateServer(systemSettingsPath()).
UpdateServer updateServer();

// The feed a check fetches.
struct FeedChoice {
    enum Kind { Stable, Beta, ByHand };
    Kind kind = Stable;
    QString url;      // what to fetch; empty when there is nothing to fetch
    QString problem;  // why there is nothing to fetch
};

// From the machine's server and the user's stored feed location: nothing
// stored, or the stable location, is the stable feed; the beta location is
// the beta feed; so are the two locations on kPlaceholderHost that earlier
// builds' switch wrote. Any other text was set by hand and is fetched as
// it stands, whatever the machine's server.
FeedChoice chooseFeed(const UpdateServer& server, const QString& stored);
// From the files as they are now.
FeedChoice currentFeed();

}  // namespace kit::helperapp
