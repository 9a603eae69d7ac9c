#include "helperapp/UpdateSettings.h"

#include <sys/stat.h>

#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "platform/text.h"

#ifndef KIT_CORBEL_HELPER_CONF
#define KIT_CORBEL_HELPER_CONF "/etc/kit/corbel-helper.conf"
#endif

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

QString systemSettingsPath() {
    // secure_getenv answers nothing to a process that gained privileges at
    // exec: such a process never takes its server from where its caller points.
    if (const char* path = ::secure_getenv("KIT_CORBEL_HELPER_CONF"); path && *path)
        return QString::fromLocal8Bit(path);
    return QStringLiteral(KIT_CORBEL_HELPER_CONF);
}

namespace {

// What is shown of a value from the file: escaped, and not without end.
QString shown(const QString& text) {
    const QString cut = text.size() > 200 ? text.left(200) + QStringLiteral("…") : text;
    return QString::fromStdString(kit::printable(cut.toStdString()));
}

// The file's server value as scheme://host[:port], or why it is none.
QString serverFrom(const QString& value, QString* problem) {
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (value.size() > kMaxServerLength || !url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.port() == 0 ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/"))) {
        *problem =
            QStringLiteral("server=%1 is not of the form https://host[:port]").arg(shown(value));
        return {};
    }
    return url.adjusted(QUrl::RemovePath).toString(QUrl::FullyEncoded);
}

// The value of the top-level key `server` in INI text, as QSettings writes
// it: keys before any section, or in [General]; ";" and "#" start comments.
QString serverValue(const QString& text, bool* twice, QString* misplaced) {
    QString section, value;
    bool found = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || line.left(equals).trimmed() != QLatin1String("server")) continue;
        if (!section.isEmpty() && section != QLatin1String("General")) {
            *misplaced = section;
            continue;
        }
        if (found) *twice = true;
        found = true;
        value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) &&
            value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
    }
    return value;
}

}  // namespace

UpdateServer readUpdateServer(const QString& path) {
    UpdateServer result;
    const auto refuse = [&](const QString& why) {
        result.problem =
            QStringLiteral("the update server in %1 is not used: %2").arg(shown(path), why);
        return result;
    };
    const std::string file = path.toStdString();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return result;
    std::string error;
    const UniqueFd fd = openRegularFile(file, &error, &st);
    if (!fd) {
        // openRegularFile's own refusals read as a description, the system's as a reason.
        const QString why = QString::fromStdString(error);
        return refuse(why.contains(QLatin1String("regular file"))
                          ? QStringLiteral("it is %1").arg(why)
                          : QStringLiteral("it cannot be opened (%1)").arg(why));
    }
    // Every user's feed comes from here: only root may have written it.
    if (st.st_uid != 0)
        return refuse(QStringLiteral("it is owned by user %1, not root").arg(st.st_uid));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return refuse(QStringLiteral("users other than root may change it (mode %1; group and "
                                     "others must not have write permission)")
                          .arg(QLatin1String(mode)));
    }
    const auto bytes = readAll(fd.get(), static_cast<size_t>(kMaxSystemSettingsBytes));
    if (!bytes) {
        if (errno == EFBIG)
            return refuse(
                QStringLiteral("it is larger than %1 bytes").arg(kMaxSystemSettingsBytes));
        return refuse(QStringLiteral("it cannot be read (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (!isUTF8(*bytes)) return refuse(QStringLiteral("it is not UTF-8 text"));
    bool twice = false;
    QString misplaced;
    const QString value = serverValue(QString::fromStdString(*bytes), &twice, &misplaced);
    if (twice) return refuse(QStringLiteral("it sets server more than once"));
    if (value.isEmpty() && !misplaced.isEmpty())
        return refuse(QStringLiteral("server= stands in the section [%1]; it belongs before "
                                     "any section")
                          .arg(shown(misplaced)));
    if (value.isEmpty()) return result;
    QString problem;
    result.server = serverFrom(value, &problem);
    if (result.server.isEmpty()) return refuse(problem);
    return result;
}

UpdateServer updateServer() { return readUpdateServer(systemSettingsPath()); }

FeedChoice chooseFeed(const UpdateServer& server, const QString& stored) {
    FeedChoice choice;
    if (stored == server.betaFeedURL() && !stored.isEmpty()) {
        choice.kind = FeedChoice::Beta;
    } else if (!stored.isEmpty() && stored != server.stableFeedURL()) {
        // Earlier builds' switch wrote its locations on a placeholder host
        // that never answers: they stand for the switch's choice, not a feed.
        const QUrl url(stored, QUrl::StrictMode);
        const bool placeholder = url.scheme() == QLatin1String("https") &&
                                 url.host() == QLatin1String(kPlaceholderHost) &&
                                 url.port() == -1 && url.userInfo().isEmpty() && !url.hasQuery() &&
                                 !url.hasFragment();
        if (placeholder && url.path() == QLatin1String(kBetaPath)) {
            choice.kind = FeedChoice::Beta;
        } else if (!placeholder || url.path() != QLatin1String(kStablePath)) {
            choice.kind = FeedChoice::ByHand;
            choice.url = stored;
            return choice;
        }
    }
    if (server.server.isEmpty()) {
        choice.problem = !server.problem.isEmpty()
                             ? server.problem
                             : QStringLiteral(
                                   "no update server is configured: the administrator sets one in "
                                   "%1 as server=https://host[:port]")
                                   .arg(shown(systemSettingsPath()));
        return choice;
    }
    choice.url = choice.kind == FeedChoice::Beta ? server.betaFeedURL() : server.stableFeedURL();
    return choice;
}

FeedChoice currentFeed() {
    return chooseFeed(updateServer(), settings()->value(kFeedURL).toString());
}

}  // namespace kit::helperapp
