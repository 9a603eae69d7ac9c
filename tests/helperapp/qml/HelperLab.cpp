#include "tests/helperapp/qml/HelperLab.h"

#include <QFile>

#include "helperapp/UpdateSettings.h"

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
    return kit::helper::settings()->value(key);
}

bool HelperLab::hasSetting(const QString& key) const {
    return kit::helper::settings()->contains(key);
}

void HelperLab::setSetting(const QString& key, const QVariant& value) {
    kit::helper::settings()->setValue(key, value);
}

void HelperLab::clearSettings() { kit::helper::settings()->clear(); }
