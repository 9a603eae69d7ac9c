// The Qt Quick Test runner of both desktop applications: their modules from
// the build tree, and the lab type that the test folder registers.
#include <QQmlEngine>
#include <QtQuickTest>

#include "tests/support/qml_lab.h"

class Setup : public QObject {
    Q_OBJECT
  public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral(CORBEL_QML_DIR));
        kit_test::registerLab();
    }
};

QUICK_TEST_MAIN_WITH_SETUP(qml, Setup)

#include "quick_test_main.moc"
