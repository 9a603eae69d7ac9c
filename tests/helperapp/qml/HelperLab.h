// What the QML tests of corbel-helper stage: status files that grow, and
// the application's settings, read and written as the application does.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>
#include <vector>

class HelperLab : public QObject {
    Q_OBJECT
    QML_ELEMENT

  public:
    using QObject::QObject;

    // A new empty folder that lives as long as the lab.
    Q_INVOKABLE QString tempFolder();
    // Appends `text` to the file, creating it.
    Q_INVOKABLE bool append(const QString& path, const QString& text);

    // The settings of corbel-helper; `undefined` for an absent one.
    Q_INVOKABLE QVariant setting(const QString& key) const;
    Q_INVOKABLE bool hasSetting(const QString& key) const;
    Q_INVOKABLE void setSetting(const QString& key, const QVariant& value);
    Q_INVOKABLE void clearSettings();
    // The machine's file: `text` in a file of root's with mode 0644, which
    // the application is pointed to; with `undefined`, no file at all.
    Q_INVOKABLE void setSystemFile(const QVariant& text);

  private:
    std::vector<std::unique_ptr<QTemporaryDir>> folders_;
    QString systemFolder_;
};
