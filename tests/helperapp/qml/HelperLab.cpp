#include "tests/helperapp/qml/HelperLab.h"

#include <QFile>
#include <QQmlEngine>

#include "helperapp/UpdateSettings.h"
#include "tests/support/qml_lab.h"

QString HelperLab::tempFolder() {
    folders_.push_back(std::make_unique<QTemporaryDir>());
    return folders_.back()->isValid() ? folders_.back()->path() : QString();
}

bool HelperLab::append(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::Append)) return false;
    return file.write(text.toUtf8()) >= 0;
}

QVariant HelperLab::setting(const QString& key) const {
    return kit::helperapp::settings()->value(key);
}

bool HelperLab::hasSetting(const QString& key) const {
    return kit::helperapp::settings()->contains(key);
}

void HelperLab::setSetting(const QString& key, const QVariant& value) {
    kit::helperapp::settings()->setValue(key, value);
}

void HelperLab::clearSettings() { kit::helperapp::settings()->clear(); }

void HelperLab::setSystemFile(const QVariant& text) {
    if (systemFolder_.isEmpty()) systemFolder_ = tempFolder();
    const QString path = systemFolder_ + QStringLiteral("/corbel-helper.conf");
    QFile::remove(path);
    if (text.isValid() && !text.isNull()) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(text.toString().toUtf8());
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                            QFile::ReadOther);
    }
    qputenv("KIT_CORBEL_HELPER_CONF", path.toLocal8Bit());
}

void kit_test::registerLab() { qmlRegisterType<HelperLab>("CorbelHelperTest", 1, 0, "HelperLab"); }
