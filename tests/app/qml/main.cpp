// The QML test runner: the Corbel module from the build tree, and FakeLab.
#include <QQmlEngine>
#include <QtQuickTest>

#include "tests/app/qml/FakeLab.h"

class Setup : public QObject {
    Q_OBJECT
  public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral(CORBEL_QML_DIR));
        qmlRegisterType<FakeLab>("CorbelTest", 1, 0, "FakeLab");
    }
};

QUICK_TEST_MAIN_WITH_SETUP(corbel_qml, Setup)

#include "main.moc"
