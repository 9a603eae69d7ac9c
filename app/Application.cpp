#include "app/Application.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>

namespace kit::app {

int runApplication(int argc, char* argv[], const QString& mainFile) {
    // Tables, text and bars: Qt Quick's software renderer draws them with
    // about a third of the memory OpenGL takes, and a machine without a GPU
    // (a VM, Xvfb) would otherwise render through llvmpipe at 100 MB more.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    // Qt 6.4 does not yet look for modules in the resources by default.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(mainFile));
    if (engine.rootObjects().isEmpty()) return 1;
    return application.exec();
}

}  // namespace kit::app
