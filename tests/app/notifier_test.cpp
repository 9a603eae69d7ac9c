// Notifier against a notification service on a private session bus of the
// test's own: what the service receives is what a desktop would show.
#include "app/Notifier.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "tests/app/notification_service.h"

namespace {

// One dbus-daemon serves the suite from a socket in a temporary folder, and each test gets a
// NotificationService on its own named connection to it.
class NotifierOnABus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "corbel_notifier_test";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        folder = std::make_unique<QTemporaryDir>();
        bus = std::make_unique<QProcess>();
        // --print-address=1 writes the bus address to standard output, where it is read just
        // below, and --nofork keeps the daemon as the child that TearDownTestSuite kills.
        bus->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1"),
                    QStringLiteral("--address=unix:dir=") + folder->path()});
        // When the daemon fails to start or prints nothing within 10 seconds, address stays empty
        // and every test's SetUp fails with "no private session bus".
        if (!bus->waitForStarted(10000) || !bus->waitForReadyRead(10000)) return;
        address = QString::fromUtf8(bus->readLine()).trimmed();
        // Read by QDBusConnection::sessionBus() at its first use, which is Notifier's.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }

    static void TearDownTestSuite() {
        bus->kill();
        bus->waitForFinished();
    }

    void SetUp() override {
        ASSERT_FALSE(address.isEmpty()) << "no private session bus";
        // A separate connection named "service" keeps the service apart from the session-bus
        // connection Notifier uses, so every message crosses the daemon.
        auto connection = QDBusConnection::connectToBus(address, QStringLiteral("service"));
        ASSERT_TRUE(service.serve(connection)) << connection.lastError().message().toStdString();
    }

    // Disconnecting the named connection releases org.freedesktop.Notifications, so the next
    // test's service can claim it again.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("service")); }

    // Waits until the service has received `count` notifications in all,
    // then a little longer, so that one too many would show.
    QList<NotificationService::Received> receivedAll(qsizetype count) {
        // The wait for the count allows up to 10 seconds, in turns of up to 50 ms each.
        const QDeadlineTimer deadline(10000);
        while (service.received().size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const QDeadlineTimer settle(300);
        while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return service.received();
    }

    // What the service received for one notification.
    NotificationService::Received sent(const QString& summary, const QString& body) {
        Notifier notifier;
        const qsizetype before = service.received().size();
        // Success from notify is only the send; the loop below then waits until the service's
        // count grows past its size before the call.
        EXPECT_TRUE(notifier.notify(summary, body));
        const QDeadlineTimer deadline(10000);
        while (service.received().size() == before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (service.received().size() == before) {
            ADD_FAILURE() << "the service received nothing";
            // An empty Received, with urgency -1, is returned so that the caller's comparisons
            // fail rather than reading a missing last entry.
            return {};
        }
        return service.received().back();
    }

    static inline std::unique_ptr<QTemporaryDir> folder;
    static inline std::unique_ptr<QProcess> bus;
    static inline QString address;
    NotificationService service;
};

TEST_F(NotifierOnABus, SummaryAndBodyGoOutAsTextNeverAsMarkup) {
    // Each text is sent as both summary and body. The service claims to render markup, so <, >, &
    // and " must arrive escaped, even in text already escaped, where &lt; becomes &amp;lt;.
    const struct {
        QString text, sent;
    } cases[] = {
        {"lab-01 finished", "lab-01 finished"},
        {"<img src=\"http://10.0.0.1/name.png\"> failed",
         "&lt;img src=&quot;http://10.0.0.1/name.png&quot;&gt; failed"},
        {"<a href=http://10.0.0.1/>click</a> & <b>99</b>",
         "&lt;a href=http://10.0.0.1/&gt;click&lt;/a&gt; &amp; &lt;b&gt;99&lt;/b&gt;"},
        {"already &lt; escaped", "already &amp;lt; escaped"},
    };
    for (const auto& c : cases) {
        const auto received = sent(c.text, c.text);
        EXPECT_EQ(received.summary, c.sent) << c.text.toStdString();
        EXPECT_EQ(received.body, c.sent) << c.text.toStdString();
    }
}

TEST_F(NotifierOnABus, MachinesAnnouncedTogetherGoOutAsOneSummaryPerKind) {
    // Announcements made within one batch interval become one notification per kind. Failures come
    // before finishes and are critical, each failed name gets a "name: reason" line when it has a
    // reason, and kinds other than finished and failed are dropped.
    const struct {
        const char* what;
        QList<QStringList> announced;  // kind, name, reason
        QList<NotificationService::Received> sent;
    } cases[] = {
        {"one finished",
         {{"finished", "lab-01", ""}},
         {{"lab-01 finished", "Imaging is complete.", Notifier::Normal}}},
        {"one failed, critical",
         {{"failed", "lab-02", "disk0: write error"}},
         {{"lab-02 failed", "disk0: write error", Notifier::Critical}}},
        {"three finished in one second",
         {{"finished", "lab-01", ""}, {"finished", "lab-02", ""}, {"finished", "lab-03", ""}},
         {{"3 machines finished", "lab-01, lab-02, lab-03", Notifier::Normal}}},
        {"failures first, each with its reason",
         {{"finished", "lab-01", ""}, {"failed", "lab-02", "disk full"}, {"failed", "lab-03", ""}},
         {{"2 machines failed", "lab-02: disk full\nlab-03", Notifier::Critical},
          {"lab-01 finished", "Imaging is complete.", Notifier::Normal}}},
        {"what is neither is not announced",
         {{"stalled", "lab-04", ""}, {"gone", "lab-05", ""}},
         {}},
    };
    for (const auto& c : cases) {
        Notifier notifier;
        // 200 ms keeps all of one case's announcements in a single batch.
        notifier.setBatchInterval(200);
        const qsizetype before = service.received().size();
        for (const QStringList& a : c.announced) notifier.announce(a[0], a[1], a[2]);
        // mid(before) drops what earlier cases left with the shared service, and the settle time
        // in receivedAll lets an extra notification show up in the size check.
        const auto received = receivedAll(before + c.sent.size()).mid(before);
        ASSERT_EQ(received.size(), c.sent.size()) << c.what;
        for (qsizetype i = 0; i < received.size(); ++i) {
            EXPECT_EQ(received[i].summary, c.sent[i].summary) << c.what;
            EXPECT_EQ(received[i].body, c.sent[i].body) << c.what;
            EXPECT_EQ(received[i].urgency, c.sent[i].urgency) << c.what;
        }
    }
}

TEST_F(NotifierOnABus, ABatchEndsAfterItsInterval) {
    Notifier notifier;
    notifier.setBatchInterval(100);
    const qsizetype before = service.received().size();
    notifier.announce(QStringLiteral("finished"), QStringLiteral("lab-01"), {});
    // The first batch is awaited before the second announce, so its interval has ended and lab-02
    // goes out on its own.
    receivedAll(before + 1);
    notifier.announce(QStringLiteral("finished"), QStringLiteral("lab-02"), {});
    const auto received = receivedAll(before + 2).mid(before);
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0].summary, QStringLiteral("lab-01 finished"));
    EXPECT_EQ(received[1].summary, QStringLiteral("lab-02 finished"));
}

TEST_F(NotifierOnABus, ABatchListsTenNamesAndCountsTheRest) {
    Notifier notifier;
    notifier.setBatchInterval(100);
    const qsizetype before = service.received().size();
    QStringList names;
    // Thirteen names exceed the ten listed, so the body names m1 to m10 and ends with ", and 3
    // more".
    for (int i = 1; i <= 13; ++i) {
        names << QStringLiteral("m%1").arg(i);
        notifier.announce(QStringLiteral("finished"), names.back(), {});
    }
    const auto received = receivedAll(before + 1).mid(before);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].summary, QStringLiteral("13 machines finished"));
    EXPECT_EQ(received[0].body,
              names.mid(0, 10).join(QStringLiteral(", ")) + QStringLiteral(", and 3 more"));
}

}  // namespace
