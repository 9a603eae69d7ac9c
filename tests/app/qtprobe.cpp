// A test peer on the QML types of the Corbel module, running on Qt's event
// loop (with or without GLib, as QT_NO_GLIB says) through the Qt AvahiPoll.
//   qtprobe browse TYPE DOMAIN STATEFILE
//     runs an MdnsBrowser with TXT monitoring and keeps STATEFILE (replaced
//     whole) showing its list and tables: "list KEY", "server KEY\tk=v...",
//     "txt KEY\tk=v...".
//   qtprobe publish TYPE NAME PORT LOGFILE
//     publishes through an MdnsService with the TXT keys state, progress
//     and step, following LOGFILE.
//   qtprobe notifications
//     serves desktop notifications on the session bus and prints each one
//     as it arrived: "notify SUMMARY|BODY", then "urgency LEVEL|SUMMARY"
//     (LEVEL -1 without the hint).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/QmlMdnsBrowser.h"
#include "app/QmlMdnsService.h"
#include "platform/file.h"
#include "tests/app/notification_service.h"
#include "tests/support/browser_state.h"

namespace {}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() == 5 && args[1] == "browse") {
        QmlMdnsBrowser browser;
        browser.initBrowser(args[2], args[3], true);
        const std::string path = args[4].toStdString();
        std::string last;
        QTimer dump;
        QObject::connect(&dump, &QTimer::timeout, [&] {
            const std::string text = kit::test::renderBrowserState(browser.browser());
            if (text != last && kit::writeFileAtomically(path, text)) last = text;
        });
        dump.start(50);
        return application.exec();
    }
    if (args.size() == 6 && args[1] == "publish") {
        QmlMdnsService service;
        QObject::connect(&service, &QmlMdnsService::publishedChanged, [&] {
            std::printf("published %d\n", service.serviceDidPublish());
            std::fflush(stdout);
        });
        if (!service.publishNewService(args[2], "", args[3], args[4].toInt(), args[5],
                                       {"state", "progress", "step"}))
            return 1;
        return application.exec();
    }
    if (args.size() == 2 && args[1] == "notifications") {
        NotificationService service;
        QObject::connect(&service, &NotificationService::notified,
                         [](const QString& summary, const QString& body, int urgency) {
                             std::printf("notify %s|%s\nurgency %d|%s\n",
                                         summary.toUtf8().constData(), body.toUtf8().constData(),
                                         urgency, summary.toUtf8().constData());
                             std::fflush(stdout);
                         });
        if (!service.serve(QDBusConnection::sessionBus())) {
            std::fprintf(stderr, "qtprobe: cannot serve notifications on the session bus\n");
            return 1;
        }
        std::printf("serving\n");
        std::fflush(stdout);
        return application.exec();
    }
    std::fprintf(stderr,
                 "usage: qtprobe browse TYPE DOMAIN STATEFILE\n"
                 "       qtprobe publish TYPE NAME PORT LOGFILE\n"
                 "       qtprobe notifications\n");
    return 2;
}
