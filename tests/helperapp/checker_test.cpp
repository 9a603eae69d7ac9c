// The update checker against feeds served by a real HTTP(S) server on
// 127.0.0.1 (feed_server.py), with the settings in a private folder and
// the checker's clock in the test's hand.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "helperapp/UpdateChecker.h"
#include "helperapp/UpdateSettings.h"

namespace {

using kit::helperapp::settings;

// Runs the event loop until `done` holds, for at most `ms`: a bound for
// a loaded machine, not a measure of speed.
bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Each round lets queued events, including network replies and the checker's signals, run
        // for up to 50 ms; done() is asked again after every round.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

class FeedServer {
  public:
    // Starts the feed server script under python3 and blocks until its first output line arrives
    // or it exits; with a certificate and key it is started with them for TLS.
    FeedServer(const QString& root, const QString& cert = {}, const QString& key = {}) {
        QStringList args{QStringLiteral(FEED_SERVER), QStringLiteral("--root"), root,
                         QStringLiteral("--lifetime"), QStringLiteral("300")};
        if (!cert.isEmpty())
            args << QStringLiteral("--cert") << cert << QStringLiteral("--key") << key;
        process_.start(QStringLiteral("python3"), args);
        waitFor([this] {
            process_.waitForReadyRead(50);
            log_ += process_.readAllStandardOutput();
            return log_.contains('\n') || process_.state() == QProcess::NotRunning;
        });
        // The first line is expected to read "port N". On any other line port_ stays 0, which
        // SetUp reports as a server that did not start.
        const QList<QByteArray> first = log_.left(log_.indexOf('\n')).split(' ');
        if (first.size() == 2 && first[0] == "port") port_ = first[1].toInt();
    }
    // Kill the process and wait up to 5 s for it to end, so no server outlives its owner.
    ~FeedServer() {
        process_.kill();
        process_.waitForFinished(5000);
    }

    int port() const { return port_; }
    QString url(const QString& path) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(port_)
            .arg(path);
    }
    void setTls(bool tls) { tls_ = tls; }
    // How often PATH was asked for since the last forget().
    int requests(const QString& path) {
        // Give the server up to 100 ms to write log lines, then add what it wrote. A request
        // counts as "GET " plus the exact path and a line feed, so the stable feed's path does not
        // match the beta feed's.
        process_.waitForReadyRead(100);
        log_ += process_.readAllStandardOutput();
        return log_.count("GET " + path.toUtf8() + "\n");
    }
    // Drain what the server has written so far before clearing, so requests made earlier cannot
    // turn up in later counts.
    void forget() {
        requests({});
        log_.clear();
    }

  private:
    QProcess process_;
    QByteArray log_;
    int port_ = 0;
    bool tls_ = false;
};

// Builds an RSS feed with one item per version, in the order given. Each item has a title, release
// notes of "Notes of" plus the version, and an enclosure that carries the version and points at
// link.
QByteArray feedWith(const QStringList& versions, const QString& link) {
    QByteArray items;
    for (const QString& v : versions)
        items += "<item><title>Corbel kit " + v.toUtf8() + "</title><description>Notes of " +
                 v.toUtf8() + "</description><enclosure url=\"" + link.toUtf8() + "\" version=\"" +
                 v.toUtf8() + "\" length=\"10\" type=\"application/gzip\"/></item>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>"
           "<title>Corbel releases</title>\n" +
           items + "</channel></rss>\n";
}

// The fixed time the injected clock reads until a test moves now.
const QDateTime kStart(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
constexpr qint64 kDay = 86400;
// Thirty days of seconds: 30 × 86400 = 2592000.
constexpr int kMonth = 2592000;

class HelperChecker : public ::testing::Test {
  protected:
    // One server for the suite: starting Python is the slow part of a test.
    static void SetUpTestSuite() {
        // A QCoreApplication is needed for the event loop and networking. argc and argv are static
        // because the application keeps using them for its lifetime.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "helper_checker_test";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        // The served folder and the server are heap objects shared by every test of the suite and
        // deleted in TearDownTestSuite.
        www = new QTemporaryDir;
        QDir(www->path()).mkpath(QStringLiteral("software/updates"));
        server = new FeedServer(www->path());
    }
    static void TearDownTestSuite() {
        delete server;
        delete www;
        server = nullptr;
        www = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(config.isValid() && www->isValid());
        // Each test gets a fresh config folder, and settings() is expected to land there through
        // XDG_CONFIG_HOME. The machine file variable is cleared so that only the test that sets it
        // uses it.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qunsetenv("KIT_CORBEL_HELPER_CONF");
        ASSERT_GT(server->port(), 0) << "the feed server did not start";
        // Request counts start at zero for each test.
        server->forget();
    }

    // Writes content to path under the served folder, replacing what an earlier row served there.
    void serve(const QString& path, const QByteArray& content) {
        QFile file(www->path() + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    void setFeedLocation(const QString& url) {
        settings()->setValue(kit::helperapp::kFeedURL, url);
    }

    // own is the version the checker compares the feed's releases against.
    std::unique_ptr<UpdateChecker> makeChecker(const QString& own = QStringLiteral("0.1.0")) {
        auto checker = std::make_unique<UpdateChecker>();
        checker->setCurrentVersion(own);
        // The clock returns the fixture's now at each call, so a test moves time for checkers
        // already made just by assigning now.
        checker->setClock([this] { return now; });
        return checker;
    }

    // A check at once, run to its end.
    void check(UpdateChecker& checker) {
        checker.checkNow();
        // An ASSERT in this helper ends only the helper; the calling test goes on.
        ASSERT_TRUE(waitFor([&] { return !checker.checking(); })) << "the check never ended";
    }

    static inline QTemporaryDir* www = nullptr;
    static inline FeedServer* server = nullptr;
    QTemporaryDir config;
    QDateTime now = kStart;
};

TEST_F(HelperChecker, ComparesTheFeedsNewestReleaseWithItsOwnVersion) {
    struct Case {
        const char* what;
        QString own;
        QStringList listed;
        UpdateChecker::Status status;
        QString latest;
    };
    // Versions compare number by number, so 1.10 comes after both 1.9 and 1.9.5. latestVersion is
    // the feed's highest in whatever order it is listed, even when the checker's own version is
    // higher still.
    const Case cases[] = {
        {"a newer release", "0.1.0", {"0.1.0", "0.2.0"}, UpdateChecker::UpdateAvailable, "0.2.0"},
        {"the same release", "0.2.0", {"0.2.0", "0.1.0"}, UpdateChecker::UpToDate, "0.2.0"},
        {"an older release", "0.3.1", {"0.2.0", "0.3.0"}, UpdateChecker::UpToDate, "0.3.0"},
        {"1.10 after 1.9", "1.9", {"1.9", "1.10", "1.9.5"}, UpdateChecker::UpdateAvailable, "1.10"},
        {"1.9 before 1.10", "1.10", {"1.9", "1.9.12"}, UpdateChecker::UpToDate, "1.9.12"},
    };
    const QString link = server->url(QStringLiteral("/corbel-kit.tar.gz"));
    // The release file is served so that a download, had one been made, would show in the request
    // count below.
    serve(QStringLiteral("/corbel-kit.tar.gz"), "not to be fetched");
    setFeedLocation(server->url(QStringLiteral("/software/updates/corbel.xml")));
    for (const Case& c : cases) {
        serve(QStringLiteral("/software/updates/corbel.xml"), feedWith(c.listed, link));
        auto checker = makeChecker(c.own);
        check(*checker);
        EXPECT_EQ(checker->status(), c.status) << c.what;
        EXPECT_EQ(checker->latestVersion(), c.latest) << c.what;
        EXPECT_EQ(checker->downloadURL().toString(), link) << c.what;
        EXPECT_EQ(checker->releaseNotes(), "Notes of " + c.latest) << c.what;
        EXPECT_EQ(checker->problem(), "") << c.what;
        EXPECT_EQ(checker->lastCheck(), now) << c.what;
    }
    // One feed request per row, and the release itself is never fetched.
    EXPECT_EQ(server->requests(QStringLiteral("/software/updates/corbel.xml")), 5);
    EXPECT_EQ(server->requests(QStringLiteral("/corbel-kit.tar.gz")), 0) << "downloaded a release";
}

TEST_F(HelperChecker, AFeedThatCannotBeHadIsAProblemNotAResult) {
    serve(QStringLiteral("/software/updates/corbel.xml"), feedWith({"9.0"}, "https://h/a"));
    serve(QStringLiteral("/malformed.xml"), "<rss version=\"2.0\"><channel><item><enclosure url=");
    // One byte over kMaxFeedBytes, so the feed is refused for its size.
    serve(QStringLiteral("/big.xml"), QByteArray(UpdateChecker::kMaxFeedBytes + 1, ' '));
    // Listening and then closing yields a port on which nothing listens, so the fetch fails to
    // connect.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString nobody = QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(closed.serverPort());
    closed.close();
    struct Case {
        QString location;
        const char* problem;
    };
    const Case cases[] = {
        {nobody, "could not fetch"},
        {server->url(QStringLiteral("/software/updates/missing.xml")), "answered HTTP 404"},
        {server->url(QStringLiteral("/malformed.xml")), "not well-formed XML"},
        {server->url(QStringLiteral("/big.xml")), "larger than 1024 KiB"},
        {server->url(QStringLiteral("/endless")), "larger than 1024 KiB"},
        {QStringLiteral("file:///etc/passwd"), "not an http or https address"},
    };
    for (const Case& c : cases) {
        // Each row makes a new checker, so its problemChanged count starts fresh.
        setFeedLocation(c.location);
        auto checker = makeChecker();
        QSignalSpy problems(checker.get(), &UpdateChecker::problemChanged);
        check(*checker);
        EXPECT_EQ(checker->status(), UpdateChecker::Failed) << c.location.toStdString();
        EXPECT_TRUE(checker->problem().contains(QLatin1String(c.problem)))
            << c.location.toStdString() << ": " << checker->problem().toStdString();
        EXPECT_EQ(checker->latestVersion(), "");
        EXPECT_FALSE(checker->lastCheck().isValid()) << "a failed check counted as made";
        // The same failure again is not reported again.
        check(*checker);
        EXPECT_EQ(problems.count(), 1) << c.location.toStdString();
    }
}

TEST_F(HelperChecker, AFeedThatStallsEndsAtTheTimeout) {
    setFeedLocation(server->url(QStringLiteral("/stall")));
    auto checker = makeChecker();
    // A 300 ms timeout lets the /stall fetch fail quickly as a fetch that could not be made.
    checker->setTimeout(300);
    check(*checker);
    EXPECT_EQ(checker->status(), UpdateChecker::Failed);
    EXPECT_TRUE(checker->problem().contains(QLatin1String("could not fetch")));
}

// Bytes that come in often enough for no stall to be seen: the whole fetch
// has its deadline, after which the next scheduled check runs as usual.
TEST_F(HelperChecker, AFeedThatTricklesEndsAtTheDeadline) {
    serve(QStringLiteral("/software/updates/corbel.xml"), feedWith({"0.2.0"}, "https://h/a"));
    const QString trickle = server->url(QStringLiteral("/trickle?every=0.2"));
    setFeedLocation(trickle);
    auto checker = makeChecker();
    // The timeout is kept far above the 0.2 s between bytes, so only the 2000 ms deadline can end
    // the fetch; the problem text gives that deadline in seconds.
    checker->setTimeout(30000);
    checker->setDeadline(2000);
    check(*checker);
    EXPECT_EQ(checker->status(), UpdateChecker::Failed);
    EXPECT_EQ(checker->problem(),
              "the feed at " + trickle + " did not arrive within 2 s; the check was given up");
    EXPECT_FALSE(checker->lastCheck().isValid()) << "a check given up counted as made";

    setFeedLocation(server->url(QStringLiteral("/software/updates/corbel.xml")));
    checker->scheduleChecks(kDay);  // never checked: due at once
    // scheduleChecks starts a due check before returning, so checking() is already true here.
    EXPECT_TRUE(checker->checking()) << "the check given up still held the next one back";
    ASSERT_TRUE(waitFor([&] { return !checker->checking(); })) << "the next check never ended";
    EXPECT_EQ(checker->status(), UpdateChecker::UpdateAvailable);
    EXPECT_EQ(checker->problem(), "");
    // The given-up trickle was not fetched again.
    EXPECT_EQ(server->requests(QStringLiteral("/trickle?every=0.2")), 1);
}

TEST_F(HelperChecker, AResultOutlivesALaterFailure) {
    serve(QStringLiteral("/software/updates/corbel.xml"), feedWith({"0.5"}, "https://h/a"));
    setFeedLocation(server->url(QStringLiteral("/software/updates/corbel.xml")));
    auto checker = makeChecker();
    check(*checker);
    ASSERT_EQ(checker->status(), UpdateChecker::UpdateAvailable);
    // A broken feed after a good result keeps the status and latest version and only sets problem;
    // the next good check clears problem.
    serve(QStringLiteral("/software/updates/corbel.xml"), "<rss");
    check(*checker);
    EXPECT_EQ(checker->status(), UpdateChecker::UpdateAvailable);
    EXPECT_EQ(checker->latestVersion(), "0.5");
    EXPECT_FALSE(checker->problem().isEmpty());
    serve(QStringLiteral("/software/updates/corbel.xml"), feedWith({"0.1.0"}, "https://h/a"));
    check(*checker);
    EXPECT_EQ(checker->status(), UpdateChecker::UpToDate);
    EXPECT_EQ(checker->problem(), "");
}

// Over TLS: the server's self-signed certificate is trusted only where the
// test adds it to the process's default configuration, as a system CA would be.
class HelperTlsChecker : public HelperChecker {
  protected:
    static void SetUpTestSuite() {
        HelperChecker::SetUpTestSuite();
        keys = new QTemporaryDir;
        const QString cert = keys->filePath(QStringLiteral("cert.pem"));
        const QString key = keys->filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) return;
        tlsServer = new FeedServer(www->path(), cert, key);
        tlsServer->setTls(true);
        // plain keeps the process default as it was; trusting is a copy that also trusts the new
        // certificate.
        plain = new QSslConfiguration(QSslConfiguration::defaultConfiguration());
        trusting = new QSslConfiguration(*plain);
        trusting->addCaCertificates(QSslCertificate::fromPath(cert));
    }
    // The TLS parts go first, then the base teardown removes the plain server and folder.
    static void TearDownTestSuite() {
        delete tlsServer;
        delete keys;
        delete trusting;
        delete plain;
        tlsServer = nullptr;
        keys = nullptr;
        trusting = plain = nullptr;
        HelperChecker::TearDownTestSuite();
    }

    void SetUp() override {
        HelperChecker::SetUp();
        // Stop if the base SetUp failed, since its ASSERT only returned from that function.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(tlsServer && tlsServer->port() > 0) << "no certificate or no TLS server";
        tlsServer->forget();
        // The default configuration is process-wide, so each test starts from the untrusting copy
        // whatever an earlier test set.
        QSslConfiguration::setDefaultConfiguration(*plain);
    }

    static inline QTemporaryDir* keys = nullptr;
    static inline FeedServer* tlsServer = nullptr;
    static inline QSslConfiguration* plain = nullptr;
    static inline QSslConfiguration* trusting = nullptr;
};

TEST_F(HelperTlsChecker, VerifiesTheServersCertificate) {
    serve(QStringLiteral("/software/updates/corbel.xml"), feedWith({"0.2.0"}, "https://h/a"));
    setFeedLocation(tlsServer->url(QStringLiteral("/software/updates/corbel.xml")));
    {
        // Under the untrusting default, the self-signed certificate must make the fetch fail.
        auto checker = makeChecker();
        check(*checker);
        EXPECT_EQ(checker->status(), UpdateChecker::Failed)
            << "an unknown certificate was accepted";
        EXPECT_TRUE(checker->problem().contains(QLatin1String("could not fetch")));
    }
    QSslConfiguration::setDefaultConfiguration(*trusting);
    auto checker = makeChecker();
    check(*checker);
    EXPECT_EQ(checker->status(), UpdateChecker::UpdateAvailable)
        << checker->problem().toStdString();
    EXPECT_EQ(checker->latestVersion(), "0.2.0");
}

TEST_F(HelperTlsChecker, FollowsRedirectsButNeverFromHttpsToHttp) {
    QSslConfiguration::setDefaultConfiguration(*trusting);
    serve(QStringLiteral("/software/updates/corbel.xml"), feedWith({"0.2.0"}, "https://h/a"));
    const QString httpFeed = server->url(QStringLiteral("/software/updates/corbel.xml"));
    const QString httpsFeed = tlsServer->url(QStringLiteral("/software/updates/corbel.xml"));

    // A redirect from https to https is followed.
    setFeedLocation(tlsServer->url(QStringLiteral("/moved?to=") + httpsFeed));
    auto checker = makeChecker();
    check(*checker);
    EXPECT_EQ(checker->status(), UpdateChecker::UpdateAvailable)
        << checker->problem().toStdString();

    // A redirect from https to http is refused, and the plain server must not see the feed
    // requested.
    setFeedLocation(tlsServer->url(QStringLiteral("/moved?to=") + httpFeed));
    checker = makeChecker();
    check(*checker);
    EXPECT_EQ(checker->status(), UpdateChecker::Failed);
    EXPECT_TRUE(checker->problem().contains(QLatin1String("redirects from https to http")))
        << checker->problem().toStdString();
    EXPECT_EQ(server->requests(QStringLiteral("/software/updates/corbel.xml")), 0)
        << "the redirect to http was followed";
}

// Worked through: the first check at kStart sets lastCheck, and with a 30-day interval the next
// check is due at kStart plus 30 days. The restart on day 21 and the wake 60 s before day 30 fetch
// nothing. The wake at day 30 exactly fetches again, so the lastCheck read back from settings
// carries the interval over the restart.
TEST_F(HelperChecker, AMonthsIntervalSurvivesARestart) {
    serve(QStringLiteral("/software/updates/corbel.xml"), feedWith({"0.2.0"}, "https://h/a"));
    setFeedLocation(server->url(QStringLiteral("/software/updates/corbel.xml")));
    settings()->setValue(kit::helperapp::kCheckInterval, kMonth);
    const auto fetches = [this] {
        return server->requests(QStringLiteral("/software/updates/corbel.xml"));
    };
    {
        auto checker = makeChecker();
        checker->start();  // never checked before: due at once
        ASSERT_TRUE(waitFor([&] { return checker->lastCheck().isValid(); }));
        // A month far exceeds the hourly wake, so wakes are capped at kMaxWakeMs.
        EXPECT_EQ(checker->wakeInterval(), UpdateChecker::kMaxWakeMs);
        EXPECT_EQ(fetches(), 1);
        now = kStart.addSecs(20 * kDay);
        checker->wake();
    }
    // A restart 20 days on, then the hourly wakes.
    now = kStart.addSecs(21 * kDay);
    auto checker = makeChecker();
    checker->start();
    EXPECT_FALSE(checker->checking());
    now = kStart.addSecs(30 * kDay - 60);
    checker->wake();
    EXPECT_FALSE(checker->checking());
    EXPECT_EQ(fetches(), 1);
    now = kStart.addSecs(30 * kDay);
    checker->wake();
    ASSERT_TRUE(waitFor([&] { return checker->lastCheck() == now; }));
    EXPECT_EQ(fetches(), 2);
}

TEST_F(HelperChecker, StartsAsTheSettingsSay) {
    serve(QStringLiteral("/software/updates/corbel.xml"), feedWith({"0.2.0"}, "https://h/a"));
    const QString feed = server->url(QStringLiteral("/software/updates/corbel.xml"));
    const QString recent = kStart.addSecs(-60).toString(Qt::ISODateWithMs);
    struct Case {
        const char* what;
        QVariant interval, atStartup, lastCheck;
        bool checks;
        int wakeMs;
    };
    // With nothing set there is no check and no wake timer, and a start-up check alone checks
    // without waking. With an interval the wake is hourly, or the interval itself when shorter:
    // 120 s gives 120000 ms. A last check exactly one interval ago is due, as is one in the
    // future.
    const Case cases[] = {
        {"nothing set: off the network", {}, {}, {}, false, 0},
        {"check at start-up", {}, true, recent, true, 0},
        {"start-up check off, interval not yet over", 604800, false, recent, false, 3600000},
        {"interval over", 86400, false, kStart.addSecs(-kDay).toString(Qt::ISODateWithMs), true,
         3600000},
        {"last check in the future: the clock was set back",
         86400,
         {},
         kStart.addSecs(kDay).toString(Qt::ISODateWithMs),
         true,
         3600000},
        {"an interval shorter than the hourly wake", 120, {}, recent, false, 120000},
    };
    for (const Case& c : cases) {
        const auto stored = settings();
        stored->clear();
        stored->setValue(kit::helperapp::kFeedURL, feed);
        if (c.interval.isValid()) stored->setValue(kit::helperapp::kCheckInterval, c.interval);
        if (c.atStartup.isValid()) stored->setValue(kit::helperapp::kCheckAtStartup, c.atStartup);
        if (c.lastCheck.isValid()) stored->setValue(kit::helperapp::kLastCheck, c.lastCheck);
        auto checker = makeChecker();
        checker->start();
        EXPECT_EQ(checker->checking(), c.checks) << c.what;
        EXPECT_EQ(checker->wakeInterval(), c.wakeMs) << c.what;
        // Each row's check is run to its end before the settings are cleared for the next row.
        ASSERT_TRUE(waitFor([&] { return !checker->checking(); })) << c.what << ": never ended";
    }
}

// The machine's file names the server of both feeds; without it, a check
// asked for goes nowhere and says why.
TEST_F(HelperChecker, FetchesFromTheMachinesServerAndWithoutOneNothing) {
    serve(QStringLiteral("/software/updates/corbel.xml"), feedWith({"0.2.0"}, "https://h/a"));
    serve(QStringLiteral("/software/updates/corbel-beta.xml"), feedWith({"0.3.0"}, "https://h/a"));
    // The machine file names the server, and the environment variable set below points the checker
    // at it.
    const QString machine = config.filePath(QStringLiteral("machine.conf"));
    {
        QFile file(machine);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("server=http://127.0.0.1:%1\n").arg(server->port()).toUtf8());
    }
    qputenv("KIT_CORBEL_HELPER_CONF", machine.toUtf8());
    struct Case {
        const char* what;
        QString stored;
        const char* fetched;
        const char* latest;
    };
    // In each row the feed's path is fetched from the machine file's server, even where the stored
    // location names another host, as the third row's does.
    const Case cases[] = {
        {"nothing stored: the stable feed", {}, "/software/updates/corbel.xml", "0.2.0"},
        {"the beta switch's choice", server->url("/software/updates/corbel-beta.xml"),
         "/software/updates/corbel-beta.xml", "0.3.0"},
        {"the placeholder's beta location",
         "https://updates.invalid/software/updates/corbel-beta.xml",
         "/software/updates/corbel-beta.xml", "0.3.0"},
    };
    for (const Case& c : cases) {
        settings()->clear();
        if (!c.stored.isEmpty()) setFeedLocation(c.stored);
        server->forget();
        auto checker = makeChecker();
        check(*checker);
        EXPECT_EQ(checker->latestVersion(), c.latest)
            << c.what << ": " << checker->problem().toStdString();
        EXPECT_EQ(checker->feedURL(), QUrl(server->url(c.fetched))) << c.what;
        EXPECT_EQ(server->requests(c.fetched), 1) << c.what;
    }

    // With the named file gone, a check asked for ends at once: it is Failed, its problem is
    // stated and feedURL is empty.
    QFile::remove(machine);
    server->forget();
    settings()->setValue(kit::helperapp::kCheckAtStartup, true);
    auto checker = makeChecker();
    checker->start();
    checker->checkNow();
    EXPECT_FALSE(checker->checking()) << "a check went on the network";
    EXPECT_EQ(checker->status(), UpdateChecker::Failed);
    EXPECT_TRUE(checker->problem().startsWith("no update server is configured"))
        << checker->problem().toStdString();
    EXPECT_TRUE(checker->feedURL().isEmpty());
    // Run the event loop for half a second so that a late request would reach the server's log.
    waitFor([] { return false; }, 500);
    EXPECT_EQ(server->requests(QStringLiteral("/software/updates/corbel.xml")) +
                  server->requests(QStringLiteral("/software/updates/corbel-beta.xml")),
              0)
        << "a feed was fetched";
}

TEST_F(HelperChecker, ScheduleZeroStopsTheChecks) {
    settings()->setValue(kit::helperapp::kLastCheck, kStart.toString(Qt::ISODateWithMs));
    auto checker = makeChecker();
    // A week's interval with a recent last check, so wakes are capped at kMaxWakeMs.
    checker->scheduleChecks(604800);
    EXPECT_EQ(checker->interval(), 604800);
    EXPECT_EQ(checker->wakeInterval(), UpdateChecker::kMaxWakeMs);
    checker->scheduleChecks(0);
    EXPECT_EQ(checker->wakeInterval(), 0);
    // Four hundred days on, a wake after scheduleChecks(0) still starts nothing.
    now = kStart.addSecs(400 * kDay);
    checker->wake();
    EXPECT_FALSE(checker->checking());
}

}  // namespace
