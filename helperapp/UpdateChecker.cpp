#include "helperapp/UpdateChecker.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <cmath>

#include "helperapp/HelperInfo.h"
#include "helperapp/UpdateFeed.h"
#include "helperapp/UpdateSettings.h"
#include "helperapp/Version.h"

using namespace kit::helperapp;

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent),
      clock_([] { return QDateTime::currentDateTimeUtc(); }),
      currentVersion_(HelperInfo::version()) {
    timer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &UpdateChecker::wake);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &UpdateChecker::overrun);
    // Redirects may not go from https to http.
    network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

UpdateChecker::~UpdateChecker() {
    if (!reply_) return;
    reply_->disconnect(this);
    reply_->abort();
}

QDateTime UpdateChecker::lastCheck() const {
    return QDateTime::fromString(settings()->value(kLastCheck).toString(), Qt::ISODateWithMs);
}

void UpdateChecker::start() {
    const auto stored = settings();
    const int seconds = stored->value(kCheckInterval).toInt();
    scheduleChecks(seconds > 0 ? seconds : 0);
    // Without the setting no check is made at start-up: a new installation
    // stays off the network until its user asks for checks.
    if (stored->value(kCheckAtStartup, false).toBool()) checkNow();
}

void UpdateChecker::scheduleChecks(double seconds) {
    interval_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    emit intervalChanged();
    if (interval_ == 0) {
        timer_.stop();
        return;
    }
    const double wakeMs = std::clamp(interval_ * 1000, 1000.0, double(kMaxWakeMs));
    timer_.start(static_cast<int>(wakeMs));
    wake();
}

bool UpdateChecker::due() const {
    const QDateTime last = lastCheck();
    const QDateTime now = clock_();
    // A last check in the future means the clock was set back: check.
    if (!last.isValid() || last > now) return true;
    return last.msecsTo(now) >= static_cast<qint64>(interval_ * 1000);
}

void UpdateChecker::wake() {
    if (interval_ > 0 && due()) checkNow();
}

void UpdateChecker::checkNow() {
    if (reply_) return;
    // The same choice that Preferences shows; without a feed nothing goes
    // on the network.
    const FeedChoice choice = currentFeed();
    if (choice.url.isEmpty()) {
        feedURL_.clear();
        fail(choice.problem);
        return;
    }
    const QString location = choice.url;
    feedURL_ = QUrl(location, QUrl::StrictMode);
    if (!feedURL_.isValid() || feedURL_.host().isEmpty() ||
        (feedURL_.scheme() != QLatin1String("https") &&
         feedURL_.scheme() != QLatin1String("http"))) {
        fail(QStringLiteral("the feed location is not an http or https address: %1").arg(location));
        return;
    }
    QNetworkRequest request(feedURL_);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(timeoutMs_);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("corbel-helper/%1").arg(currentVersion_));
    body_.clear();
    tooLarge_ = false;
    overran_ = false;
    reply_ = network_.get(request);
    QNetworkReply* reply = reply_;
    // Both the announced and the delivered size are held to the limit.
    auto overLimit = [this, reply](qint64 bytes) {
        if (bytes <= kMaxFeedBytes) return false;
        tooLarge_ = true;
        reply->abort();
        return true;
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, overLimit] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) overLimit(length.toLongLong());
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, overLimit] {
        if (tooLarge_) return;
        body_ += reply->read(kMaxFeedBytes + 1 - body_.size());
        if (!overLimit(body_.size()) && reply->bytesAvailable() > 0)
            overLimit(body_.size() + reply->bytesAvailable());
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
    deadline_.start(deadlineMs_);
    emit checkingChanged();
}

// The fetch took longer than it may: it ends as a failure, and the next
// check is free to start.
void UpdateChecker::overrun() {
    if (!reply_) return;
    overran_ = true;
    reply_->abort();
}

void UpdateChecker::finished(QNetworkReply* reply) {
    reply->deleteLater();
    reply_ = nullptr;
    deadline_.stop();
    emit checkingChanged();
    // Outside text goes in with one multi-argument arg(), so a "%1" in it
    // is never taken for a place holder.
    const QString where = feedURL_.toString();
    const QString tooLarge = QStringLiteral("the feed at %1 is larger than %2 KiB")
                                 .arg(where, QString::number(kMaxFeedBytes / 1024));
    if (tooLarge_) {
        fail(tooLarge);
        return;
    }
    if (overran_) {
        fail(QStringLiteral("the feed at %1 did not arrive within %2 s; the check was given up")
                 .arg(where, QString::number(deadlineMs_ / 1000.0)));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::InsecureRedirectError) {
            fail(QStringLiteral("%1 redirects from https to http, which is refused").arg(where));
        } else if (code >= 400) {
            fail(QStringLiteral("%1 answered HTTP %2 %3")
                     .arg(where, QString::number(code),
                          reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        } else {
            fail(QStringLiteral("could not fetch %1: %2").arg(where, reply->errorString()));
        }
        return;
    }
    body_ += reply->read(kMaxFeedBytes + 1 - body_.size());
    if (body_.size() > kMaxFeedBytes) {
        fail(tooLarge);
        return;
    }
    const Feed feed = parseFeed(body_);
    body_.clear();
    const Release* newest = newestRelease(feed);
    if (!newest) {
        fail(QStringLiteral("the feed at %1 cannot be read: %2").arg(where, feed.error));
        return;
    }
    const std::optional<Version> own = parseVersion(currentVersion_);
    latestVersion_ = newest->version;
    downloadURL_ = newest->link;
    releaseNotes_ = newest->notes;
    status_ = own && compareVersions(newest->number, *own) <= 0 ? UpToDate : UpdateAvailable;
    settings()->setValue(kLastCheck, clock_().toUTC().toString(Qt::ISODateWithMs));
    if (!problem_.isEmpty()) {
        problem_.clear();
        emit problemChanged();
    }
    emit resultChanged();
}

// The window shows one problem at a time; the same one again changes
// nothing, and a failed check is tried again at the next wake.
void UpdateChecker::fail(const QString& problem) {
    if (status_ == Idle) {
        status_ = Failed;
        emit resultChanged();
    }
    if (problem == problem_) return;
    problem_ = problem;
    emit problemChanged();
}
