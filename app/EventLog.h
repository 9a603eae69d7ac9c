// What the monitor saw happen to the machines, newest first: when, which
// machine, and what (finished, failed, stalled, gone, back), with its text
// as shown. Kept to the newest `limit`; cleared by the user; written as CSV
// by the rules of the rows' CSV. Events added together join the list in
// one insertion, once control returns to the event loop; while they keep
// coming (a lab that all finishes at once, over a few seconds) at most
// four insertions a second, each a redrawn list.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QDateTime>
#include <QElapsedTimer>
#include <deque>
#include <vector>

class EventLog : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

  public:
    enum Role { TimeRole = Qt::UserRole + 1, KindRole, KeyRole, NameRole, TextRole };
    Q_ENUM(Role)

    explicit EventLog(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(events_.size()); }
    int limit() const { return limit_; }
    void setLimit(int limit);
    QString lastError() const { return lastError_; }

    // A new event at the top, timed now, shown from the next pass of the
    // event loop (or a quarter of a second after the last insertion); the
    // oldest go beyond the limit.
    Q_INVOKABLE void add(const QString& kind, const QString& key, const QString& name,
                         const QString& text);
    Q_INVOKABLE void clear();
    // The event's roles by name; empty for a row that does not exist.
    Q_INVOKABLE QVariantMap get(int row) const;
    // Writes the events, newest first, to `path` (a path or a file URL) as
    // CSV, replacing the file whole. False with lastError on failure.
    Q_INVOKABLE bool exportCsv(const QString& path);
    QByteArray csv() const;

  signals:
    void countChanged();
    void limitChanged();
    void lastErrorChanged();

  private:
    struct Event {
        QDateTime time;
        QString kind, key, name, text;
    };
    void trim();
    void insertPending();
    void setLastError(const QString& error);

    std::deque<Event> events_;
    std::vector<Event> pending_;  // oldest first
    QElapsedTimer lastInsert_;
    int limit_ = 1000;
    QString lastError_;
};
