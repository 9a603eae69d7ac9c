/*
 * A list model for QML whose rows sit in a deque, newest at the front. add queues events in
 * pending_ and arms one single-shot timer only when that queue was empty, so events that arrive
 * together wait for a single insertPending, which moves them to the front in one insertion and
 * then trims to limit_. setLimit and clear change the deque through the matching begin and end row
 * calls; csv reads it as it stands, without events still pending.
 */
#include "app/EventLog.h"

#include <QTimer>
#include <algorithm>

#include "app/Csv.h"

EventLog::EventLog(QObject* parent) : QAbstractListModel(parent) {}

int EventLog::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant EventLog::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Event& event = events_[size_t(index.row())];
    switch (role) {
        case TimeRole:
            return event.time;
        case KindRole:
            return event.kind;
        case KeyRole:
            return event.key;
        // The display role shows the machine's name.
        case Qt::DisplayRole:
        case NameRole:
            return event.name;
        case TextRole:
            return event.text;
        default:
            return {};
    }
}

QHash<int, QByteArray> EventLog::roleNames() const {
    return {{TimeRole, "time"},
            {KindRole, "kind"},
            {KeyRole, "key"},
            {NameRole, "name"},
            {TextRole, "text"}};
}

void EventLog::setLimit(int limit) {
    // A limit of 0 or less becomes 1.
    limit = std::max(1, limit);
    if (limit == limit_) return;
    limit_ = limit;
    trim();
    emit limitChanged();
}

void EventLog::add(const QString& kind, const QString& key, const QString& name,
                   const QString& text) {
    if (pending_.empty()) {
        constexpr qint64 kGapMs = 250;
        // Example: an insertion 100 ms ago arms the timer for 150 ms; none yet, or one 400 ms ago,
        // arms it for 0 ms, the next pass of the event loop.
        const qint64 since = lastInsert_.isValid() ? lastInsert_.elapsed() : kGapMs;
        QTimer::singleShot(int(std::max<qint64>(0, kGapMs - since)), this,
                           &EventLog::insertPending);
    }
    pending_.push_back({QDateTime::currentDateTime(), kind, key, name, text});
}

void EventLog::insertPending() {
    if (pending_.empty()) return;
    lastInsert_.start();
    // Only the newest that the list can keep.
    const size_t kept = std::min(pending_.size(), size_t(limit_));
    beginInsertRows({}, 0, int(kept) - 1);
    // Going from older to newer and pushing each to the front leaves the newest at row 0.
    for (auto it = pending_.end() - qsizetype(kept); it != pending_.end(); ++it)
        events_.push_front(std::move(*it));
    pending_.clear();
    endInsertRows();
    // Older rows now beyond the limit are removed from the bottom.
    trim();
    emit countChanged();
}

void EventLog::trim() {
    if (count() <= limit_) return;
    beginRemoveRows({}, limit_, count() - 1);
    events_.resize(size_t(limit_));
    endRemoveRows();
    emit countChanged();
}

void EventLog::clear() {
    // Pending events are dropped too; the timer still fires, and insertPending then finds nothing
    // to insert.
    pending_.clear();
    if (events_.empty()) return;
    beginRemoveRows({}, 0, count() - 1);
    events_.clear();
    endRemoveRows();
    emit countChanged();
}

QVariantMap EventLog::get(int row) const {
    QVariantMap map;
    if (row < 0 || row >= count()) return map;
    const QModelIndex at = index(row);
    const auto roles = roleNames();
    for (auto it = roles.begin(); it != roles.end(); ++it)
        map.insert(QString::fromLatin1(it.value()), data(at, it.key()));
    return map;
}

QByteArray EventLog::csv() const {
    QList<QStringList> lines{{QStringLiteral("time"), QStringLiteral("machine"),
                              QStringLiteral("event"), QStringLiteral("detail")}};
    for (const Event& event : events_)
        lines << QStringList{event.time.toString(Qt::ISODate), event.name, event.kind, event.text};
    return kit::app::csvText(lines);
}

bool EventLog::exportCsv(const QString& path) {
    QString error;
    const bool written = kit::app::writeCsv(path, csv(), &error);
    // On success error is still empty, so any earlier lastError is cleared.
    setLastError(error);
    return written;
}

void EventLog::setLastError(const QString& error) {
    if (error == lastError_) return;
    lastError_ = error;
    emit lastErrorChanged();
}
