/*
 * Records the helper's version, then runs the shared application on the helper's QML main file.
 */
#include <QCoreApplication>

#include "app/Application.h"
#include "helperapp/HelperInfo.h"

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationVersion(HelperInfo::version());
    return kit::app::runApplication(argc, argv,
                                    QStringLiteral("qrc:/qt/qml/CorbelHelper/qml/Main.qml"));
}
