// This machine's own imaging status as both applications show it: the
// status file read again and again, its three fields, the percentage and
// failure they tell, and why there is no status when there is none.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class StatusReader : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The file to read; empty stands for defaultPath.
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QString filePath READ filePath NOTIFY pathChanged)
    Q_PROPERTY(QString defaultPath READ defaultPath CONSTANT)
    // Read every `interval` ms while active, and at once when the path changes.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)

    Q_PROPERTY(State state READ state NOTIFY statusChanged)
    Q_PROPERTY(QStringList fields READ fields NOTIFY statusChanged)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY statusChanged)
    // The first field as a percentage from 0 to 100, else -1.
    Q_PROPERTY(double percent READ percent NOTIFY statusChanged)
    // The phase starts a word with "fail" or "error", in any case.
    Q_PROPERTY(bool failed READ failed NOTIFY statusChanged)
    // Why there is no status ("No such file or directory"); empty with one.
    Q_PROPERTY(QString reason READ reason NOTIFY statusChanged)
    // When this reader first saw the fields it holds; seenChanging is false
    // while they are those of its first read, which may be older.
    Q_PROPERTY(QDateTime since READ since NOTIFY statusChanged)
    Q_PROPERTY(bool seenChanging READ seenChanging NOTIFY statusChanged)
    // When this reader began reading the file.
    Q_PROPERTY(QDateTime readingSince READ readingSince NOTIFY statusChanged)

  public:
    enum State { NotRead, Status, Missing, Unreadable, NoStatus };
    Q_ENUM(State)

    explicit StatusReader(QObject* parent = nullptr);

    static QString defaultPath() { return QStringLiteral("/var/log/imaging.log"); }

    QString path() const { return path_; }
    void setPath(const QString& path);
    QString filePath() const { return path_.isEmpty() ? defaultPath() : path_; }
    bool active() const { return timer_.isActive(); }
    void setActive(bool active);
    int interval() const { return timer_.interval(); }
    void setInterval(int interval);

    State state() const { return state_; }
    QStringList fields() const { return fields_; }
    bool hasStatus() const { return state_ == Status; }
    double percent() const;
    bool failed() const;
    QString reason() const { return reason_; }
    QDateTime since() const { return since_; }
    bool seenChanging() const { return seenChanging_; }
    QDateTime readingSince() const { return readingSince_; }

    // Reads the file now.
    Q_INVOKABLE void read();

  signals:
    void pathChanged();
    void activeChanged();
    void intervalChanged();
    void statusChanged();

  private:
    QString path_;
    QTimer timer_;
    State state_ = NotRead;
    QStringList fields_;
    QString reason_;
    QDateTime since_, readingSince_;
    bool seenChanging_ = false;
};
