// The update checker behind UpdatePrefs' updater outlet: fetches the feed
// that the machine's server and the user's settings name (currentFeed), compares its newest release
// with this build and says what it found. It never downloads or runs a release.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QTimer>
#include <QUrl>
#include <functional>

class UpdateChecker : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(Status status READ status NOTIFY resultChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY resultChanged)
    Q_PROPERTY(QUrl downloadURL READ downloadURL NOTIFY resultChanged)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY resultChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
    Q_PROPERTY(QUrl feedURL READ feedURL NOTIFY resultChanged)
    Q_PROPERTY(QDateTime lastCheck READ lastCheck NOTIFY resultChanged)
    Q_PROPERTY(double interval READ interval NOTIFY intervalChanged)

  public:
    // The last result; a failure after a result keeps that result.
    enum Status { Idle, UpToDate, UpdateAvailable, Failed };
    Q_ENUM(Status)

    // Feeds beyond this size are refused.
    static constexpr qint64 kMaxFeedBytes = 1 << 20;
    // A whole fetch, redirects included, ends after this long: a feed that
    // trickles in never stalls, yet would hold every later check back.
    static constexpr int kDeadlineMs = 60 * 1000;
    // QTimer counts milliseconds in an int, which a month overflows: the
    // checker wakes at least this often and looks at the last check's time.
    static constexpr int kMaxWakeMs = 3600 * 1000;

    explicit UpdateChecker(QObject* parent = nullptr);
    ~UpdateChecker() override;

    QString currentVersion() const { return currentVersion_; }
    Status status() const { return status_; }
    bool checking() const { return reply_ != nullptr; }
    QString latestVersion() const { return latestVersion_; }
    QUrl downloadURL() const { return downloadURL_; }
    QString releaseNotes() const { return releaseNotes_; }
    QString problem() const { return problem_; }
    QUrl feedURL() const { return feedURL_; }
    QDateTime lastCheck() const;
    double interval() const { return interval_; }

    // Checks from now on every `seconds` (0: none), counted from the last
    // successful check, which is kept in the settings.
    Q_INVOKABLE void scheduleChecks(double seconds);
    // A check at once, whatever the schedule.
    Q_INVOKABLE void checkNow();
    // Takes up the schedule and the start-up check that the settings ask for.
    Q_INVOKABLE void start();

    // For tests: the clock, the version of this build, the time a fetch may
    // stall, the time it may take in all, and the timer's period.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    void setCurrentVersion(const QString& version) { currentVersion_ = version; }
    void setTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
    void setDeadline(int milliseconds) { deadlineMs_ = milliseconds; }
    int wakeInterval() const { return timer_.isActive() ? timer_.interval() : 0; }

    void classBegin() override {}
    void componentComplete() override { start(); }

  public slots:
    // The timer's tick: checks when the interval has passed since the last check.
    void wake();

  signals:
    void resultChanged();
    void checkingChanged();
    void problemChanged();
    void intervalChanged();

  private:
    bool due() const;
    void finished(QNetworkReply* reply);
    void overrun();
    void fail(const QString& problem);

    QNetworkAccessManager network_;
    QTimer timer_;
    QTimer deadline_;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;
    bool tooLarge_ = false;
    bool overran_ = false;
    std::function<QDateTime()> clock_;
    QString currentVersion_;
    int timeoutMs_ = 30000;
    int deadlineMs_ = kDeadlineMs;
    double interval_ = 0;
    Status status_ = Idle;
    QString latestVersion_;
    QUrl downloadURL_;
    QString releaseNotes_;
    QString problem_;
    QUrl feedURL_;
};
