#include "app/App.h"

#include <QQmlEngine>
#include <QWindow>

#include "app/CocoaUtilities.h"

App::App(QObject* parent) : QObject(parent) {}

void App::animatedResize(QWindow*, int, int) {}
bool App::pathIsDirectory(const QString&) const { return false; }
QStringList App::contentsOfDirWithProperties(const QString&, bool, bool) const { return {}; }
QStringList App::dimagesInDir(const QString&) const { return {}; }
QJSValue App::SetValue(const QJSValue&, const QString&, QJSValue dict) { return dict; }
QJSValue App::RemoveValueForKey(const QString&, QJSValue dict) { return dict; }
QJSValue App::NewDict(const QJSValue&, const QString&) { return {}; }
QStringList App::returnSortedList(const QStringList& list) const { return list; }
QStringList App::cbStatus(const QString&) const { return {}; }
QVariantList App::getCurrentModels(const QString&) const { return {}; }
