// The application object that the QML scripts call: the ten helper
// operations, taking and answering plain QML values, the one rule by
// which the scripts show outside text, and the pages' shared places.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QJSValue>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QWindow>

class App : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // corbel's settings file, ~/.config/corbel.conf ($XDG_CONFIG_HOME).
    Q_PROPERTY(QString settingsFile READ settingsFile CONSTANT)

  public:
    explicit App(QObject* parent = nullptr);

    static QString settingsFile();

    // The window's content area grows or shrinks to width x height, its
    // top-left corner kept; it never grows past its screen's available
    // area (a window already past it does not grow). Answers the size it
    // takes.
    Q_INVOKABLE QSize animatedResize(QWindow* window, int width, int height);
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

    // kit::app::listFolder for the workflow page: "images", "packages",
    // "scripts" and "unusableImages", "unusablePackages", "unusableScripts"
    // (names as kit::app::keyText, so that printable shows their bytes),
    // "truncated" and "error" (shown text). A maxEntries of 0 or less is
    // the listing's own bound, a million entries.
    Q_INVOKABLE QVariantMap folderListing(const QString& path, int maxEntries = 0) const;
    // The folder a "Browse…" dialog starts in, as a file URL: the field's
    // folder (or, for a file, the folder holding it), else the nearest
    // folder above it that exists, else the home folder.
    Q_INVOKABLE QUrl startFolder(const QString& path, bool isFolder) const;

    // Outside text as a view shows it, in an item set to plain text: control,
    // direction and separator characters escaped (kit::printable). With
    // `keepLines`, each line of a text area alone, its line feeds kept.
    Q_INVOKABLE QString printable(const QString& text, bool keepLines = false) const;
};
