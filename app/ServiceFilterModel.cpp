/*
 * A proxy over ServiceModel that filters and sorts its rows for views and exports the visible rows
 * as CSV. Setters store their state, then either re-sort through applySort (sort role name and
 * direction) or re-filter (filter text and showGone). filterAcceptsRow matches the text against
 * the columns as they are shown. lessThan compares by the sort role's type and breaks ties by
 * name, then key, so that live updates keep the order. countChanged follows inserts, removals,
 * resets and layout changes.
 */
#include "app/ServiceFilterModel.h"

#include <QHostAddress>

#include "app/Csv.h"

namespace {

// IPv4 addresses in numeric order; anything else after them, as text.
quint64 addressOrder(const QString& address) {
    bool ok = false;
    const quint32 v4 = QHostAddress(address).toIPv4Address(&ok);
    return ok ? v4 : (quint64(1) << 32);
}

}  // namespace

ServiceFilterModel::ServiceFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    // Dynamic sorting and filtering keep rows in place as the source's data changes.
    setDynamicSortFilter(true);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(this, signal, this, &ServiceFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ServiceFilterModel::countChanged);
    // countChanged is emitted for any of these signals, whether or not the count moved.
    connect(this, &QAbstractItemModel::layoutChanged, this, &ServiceFilterModel::countChanged);
}

void ServiceFilterModel::setSource(ServiceModel* source) {
    if (source == source_) return;
    source_ = source;
    // The source model is set before applySort, which reads roleNames from source_ and does
    // nothing without one.
    setSourceModel(source);
    applySort();
    emit sourceChanged();
    emit countChanged();
}

void ServiceFilterModel::setSortRoleName(const QString& name) {
    if (name == sortRoleName_) return;
    sortRoleName_ = name;
    applySort();
    emit sortRoleNameChanged();
}

void ServiceFilterModel::setSortDescending(bool descending) {
    if (descending == sortDescending_) return;
    sortDescending_ = descending;
    applySort();
    emit sortDescendingChanged();
}

void ServiceFilterModel::setFilterText(const QString& text) {
    if (text == filterText_) return;
    filterText_ = text;
    // Only the rows are re-filtered; the sort is left as it is.
    invalidateRowsFilter();
    emit filterTextChanged();
}

void ServiceFilterModel::setShowGone(bool show) {
    if (show == showGone_) return;
    showGone_ = show;
    invalidateRowsFilter();
    emit showGoneChanged();
}

void ServiceFilterModel::applySort() {
    if (!source_) return;
    // "progress" sorts by its number, so that 9% comes before 57%.
    const QString name = sortRoleName_ == QLatin1String("progress")
                             ? QStringLiteral("progressValue")
                             : sortRoleName_;
    // The role is looked up by its name, and an unknown name falls back to NameRole. For example,
    // "progress" becomes "progressValue", which gives ProgressValueRole.
    const int role = source_->roleNames().key(name.toUtf8(), ServiceModel::NameRole);
    setSortRole(role);
    sort(0, sortDescending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}

bool ServiceFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex at = sourceModel()->index(sourceRow, 0, sourceParent);
    // Gone rows are hidden before any text matching.
    if (!showGone_ && at.data(ServiceModel::GoneRole).toBool()) return false;
    if (filterText_.isEmpty()) return true;
    // Every column as it is shown: the address with its port, the detail
    // with its "Failed:" and its badge.
    const auto has = [this](const QString& text) {
        return text.contains(filterText_, Qt::CaseInsensitive);
    };
    const int port = at.data(ServiceModel::PortRole).toInt();
    const QString address = at.data(ServiceModel::AddressRole).toString();
    if (has(port >= 0 ? address + u':' + QString::number(port) : address)) return true;
    for (int role : {ServiceModel::NameRole, ServiceModel::DomainRole, ServiceModel::ProgressRole,
                     ServiceModel::PhaseRole, ServiceModel::ShownDetailRole})
        if (has(at.data(role).toString())) return true;
    // A gone row matches only its "gone" badge; the "stalled" word is tried only for rows still
    // present.
    if (at.data(ServiceModel::GoneRole).toBool()) return has(tr("gone"));
    return at.data(ServiceModel::StalledRole).toBool() && has(tr("stalled"));
}

bool ServiceFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const int role = sortRole();
    const QVariant a = left.data(role), b = right.data(role);
    int order = 0;
    switch (role) {
        case ServiceModel::ProgressValueRole:
        case ServiceModel::PortRole:
            // Compared as numbers, so progress 9 comes before 57.
            order = a.toDouble() < b.toDouble() ? -1 : (a.toDouble() > b.toDouble() ? 1 : 0);
            break;
        case ServiceModel::LastChangedRole: {
            const QDateTime x = a.toDateTime(), y = b.toDateTime();
            order = x < y ? -1 : (x > y ? 1 : 0);
            break;
        }
        case ServiceModel::AddressRole: {
            const quint64 x = addressOrder(a.toString()), y = addressOrder(b.toString());
            // Two addresses that are not IPv4 share 2^32 and fall back to a case-sensitive text
            // comparison.
            order = x < y ? -1 : (x > y ? 1 : a.toString().compare(b.toString()));
            break;
        }
        case ServiceModel::GoneRole:
        case ServiceModel::StalledRole:
        case ServiceModel::FailedRole:
        case ServiceModel::FinishedRole:
        case ServiceModel::ResolvedRole:
            // false sorts before true in ascending order: 0 - 1 gives -1.
            order = int(a.toBool()) - int(b.toBool());
            break;
        default:
            order = a.toString().compare(b.toString(), Qt::CaseInsensitive);
            break;
    }
    if (order != 0) return order < 0;
    // Equal rows keep a fixed order, so that live updates never swap them.
    const int byName =
        left.data(ServiceModel::NameRole)
            .toString()
            .compare(right.data(ServiceModel::NameRole).toString(), Qt::CaseInsensitive);
    if (byName != 0) return byName < 0;
    // The keys are the last tie-break, compared case-sensitively.
    return left.data(ServiceModel::KeyRole).toString() <
           right.data(ServiceModel::KeyRole).toString();
}

QVariantMap ServiceFilterModel::get(int row) const {
    if (!source_ || row < 0 || row >= rowCount()) return {};
    // source_->get takes source rows, so the proxy row is mapped first.
    return source_->get(mapToSource(index(row, 0)).row());
}

QString ServiceFilterModel::keyAt(int row) const {
    // An out-of-range row gives an invalid index, whose data is an empty string.
    return index(row, 0).data(ServiceModel::KeyRole).toString();
}

int ServiceFilterModel::rowOfKey(const QString& key) const {
    if (!source_) return -1;
    const int sourceRow = source_->rowOfKey(key);
    if (sourceRow < 0) return -1;
    // A key whose row is filtered out maps to an invalid index, whose row is -1.
    return mapFromSource(source_->index(sourceRow)).row();
}

QByteArray ServiceFilterModel::csv() const {
    // The export takes DetailRole, where the filter matches ShownDetailRole.
    static const QList<QPair<const char*, int>> columns = {
        {"name", ServiceModel::NameRole},         {"domain", ServiceModel::DomainRole},
        {"address", ServiceModel::AddressRole},   {"port", ServiceModel::PortRole},
        {"progress", ServiceModel::ProgressRole}, {"phase", ServiceModel::PhaseRole},
        {"detail", ServiceModel::DetailRole},     {"last changed", ServiceModel::LastChangedRole},
        {"gone", ServiceModel::GoneRole},         {"stalled", ServiceModel::StalledRole},
        {"failed", ServiceModel::FailedRole},     {"finished", ServiceModel::FinishedRole}};
    QList<QStringList> lines;
    QStringList header;
    for (const auto& column : columns) header << QString::fromLatin1(column.first);
    lines << header;
    // Only rows that pass the filter are written, in their current sort order.
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex at = index(row, 0);
        QStringList fields;
        for (const auto& column : columns) {
            const QVariant value = at.data(column.second);
            // An invalid date gives an empty field.
            if (column.second == ServiceModel::LastChangedRole)
                fields << value.toDateTime().toString(Qt::ISODate);
            else if (column.second == ServiceModel::PortRole)
                fields << (value.toInt() >= 0 ? value.toString() : QString());
            else
                fields << value.toString();
        }
        lines << fields;
    }
    return kit::app::csvText(lines);
}

bool ServiceFilterModel::exportCsv(const QString& path) {
    QString error;
    if (!kit::app::writeCsv(path, csv(), &error)) {
        setLastError(error);
        return false;
    }
    // A success clears the error, so lastError tells only of the latest export.
    setLastError({});
    return true;
}

void ServiceFilterModel::setLastError(const QString& error) {
    if (error == lastError_) return;
    lastError_ = error;
    emit lastErrorChanged();
}
