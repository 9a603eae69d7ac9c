/*
 * Starts the shared application with this program's root QML document.
 */
#include "app/Application.h"

int main(int argc, char* argv[]) {
    return kit::app::runApplication(argc, argv, QStringLiteral("qrc:/qt/qml/Corbel/qml/Main.qml"));
}
