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
        bus->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1"),
                    QStringLiteral("--address=unix:dir=") + folder->path()});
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
        auto connection = QDBusConnection::connectToBus(address, QStringLiteral("service"));
        ASSERT_TRUE(service.serve(connection)) << connection.lastError().message().toStdString();
    }

    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("service")); }

    // What the service received for one notification.
    NotificationService::Received sent(const QString& summary, const QString& body) {
        Notifier notifier;
        const qsizetype before = service.received().size();
        EXPECT_TRUE(notifier.notify(summary, body));
        const QDeadlineTimer deadline(10000);
        while (service.received().size() == before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (service.received().size() == before) {
            ADD_FAILURE() << "the service received nothing";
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

}  // namespace
