// What the QML files need to know about the application itself: the
// kit's version and the file its settings live in.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

class HelperInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString settingsFile READ settingsFile CONSTANT)

  public:
    explicit HelperInfo(QObject* parent = nullptr) : QObject(parent) {}

    static QString version();
    static QString settingsFile();
};
