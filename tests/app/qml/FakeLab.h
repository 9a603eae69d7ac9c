// A test lab for the QML tests: a MdnsBrowser on a back end that the test
// drives (machines appear, resolve, report, go away), and files staged on
// disk for the pages that read folders and status files.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QTemporaryDir>
#include <QVariantMap>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/QmlMdnsBrowser.h"
#include "bonjour/netservice.h"

class FakeLab : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QmlMdnsBrowser* browser READ browser CONSTANT)

  public:
    explicit FakeLab(QObject* parent = nullptr);
    ~FakeLab() override;

    QmlMdnsBrowser* browser() const { return browser_; }

    // Service events, as the back end would report them. Names and TXT
    // texts are kit::app::keyText: "\uDCFF" stands for the byte 0xFF.
    Q_INVOKABLE void find(const QString& name);
    Q_INVOKABLE void resolve(const QString& name, const QString& ip, int port);
    Q_INVOKABLE void setTxt(const QString& name, const QVariantMap& txt);
    Q_INVOKABLE void remove(const QString& name);
    Q_INVOKABLE void fail(const QString& name);
    // What the back end says it cannot see.
    Q_INVOKABLE void shortfall(bool objectsRefused, bool cacheFull);

    // A new empty folder that lives as long as the lab.
    Q_INVOKABLE QString tempFolder();
    // Files in `folder`: name to "exec", "file" or "dir" (a name with "/"
    // makes its folders; "\uDCFF" in a name stands for the byte 0xFF).
    // False when one cannot be made.
    Q_INVOKABLE bool stage(const QString& folder, const QVariantMap& entries);
    // Appends `text` to the file, creating it.
    Q_INVOKABLE bool append(const QString& path, const QString& text);
    Q_INVOKABLE QString readFile(const QString& path) const;

  private:
    kit::NetServicePtr service(const QString& name);

    class Backend;
    QmlMdnsBrowser* browser_;
    Backend* backend_ = nullptr;  // owned by the browser
    kit::BrowserDelegate* delegate_ = nullptr;
    std::string type_ = "_imaging._tcp.", domain_ = "local.";
    std::map<std::string, kit::NetServicePtr> services_;
    std::vector<std::unique_ptr<QTemporaryDir>> folders_;
};
