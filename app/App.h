// The application object that the QML scripts call: the ten helper
// operations, taking and answering plain QML values, and the one rule by
// which the scripts show outside text.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QWindow>

class App : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit App(QObject* parent = nullptr);

    Q_INVOKABLE void animatedResize(QWindow* window, int width, int height);
    Q_INVOKABLE bool pathIsDirectory(const QString& path) const;
    Q_INVOKABLE QStringList contentsOfDirWithProperties(const QString& path, bool exec,
                                                        bool pkg) const;
    Q_INVOKABLE QStringList dimagesInDir(const QString& path) const;
    // Change the JavaScript object given and answer that very object.
    Q_INVOKABLE QJSValue SetValue(const QJSValue& value, const QString& key, QJSValue dict);
    Q_INVOKABLE QJSValue RemoveValueForKey(const QString& key, QJSValue dict);
    Q_INVOKABLE QJSValue NewDict(const QJSValue& value, const QString& key);
    Q_INVOKABLE QStringList returnSortedList(const QStringList& list) const;
    Q_INVOKABLE QStringList cbStatus(const QString& path) const;
    Q_INVOKABLE QVariantList getCurrentModels(const QString& path) const;

    // Outside text as a view shows it, in an item set to plain text: control,
    // direction and separator characters escaped (kit::printable). With
    // `keepLines`, each line of a text area alone, its line feeds kept.
    Q_INVOKABLE QString printable(const QString& text, bool keepLines = false) const;
};
