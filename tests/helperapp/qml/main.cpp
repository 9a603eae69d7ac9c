// The QML test runner of corbel-helper: the modules Corbel and CorbelHelper
// from the build tree, and HelperLab.
#include <QQmlEngine>
#include <QtQuickTest>

#include "tests/helperapp/qml/HelperLab.h"

class Setup : public QObject {
    Q_OBJECT
  public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral(CORBEL_QML_DIR));
        qmlRegisterType<HelperLab>("CorbelHelperTest", 1, 0, "HelperLab");
    }
};

QUICK_TEST_MAIN_WITH_SETUP(corbel_helper_qml, Setup)

#include "main.moc"
