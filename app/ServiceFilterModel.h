// The rows of a ServiceModel as the monitor shows them: filtered by a text,
// with or without the machines that went away, sorted by one column, and
// written out as CSV exactly as shown: escaped as in the view, so that a
// name that is not UTF-8 reads as bad\xff in a spreadsheet too.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QSortFilterProxyModel>
#include <QVariantMap>

#include "app/ServiceModel.h"

class ServiceFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ServiceModel* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(
        QString sortRoleName READ sortRoleName WRITE setSortRoleName NOTIFY sortRoleNameChanged)
    Q_PROPERTY(bool sortDescending READ sortDescending WRITE setSortDescending NOTIFY
                   sortDescendingChanged)
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    Q_PROPERTY(bool showGone READ showGone WRITE setShowGone NOTIFY showGoneChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

  public:
    explicit ServiceFilterModel(QObject* parent = nullptr);

    ServiceModel* source() const { return source_; }
    void setSource(ServiceModel* source);
    QString sortRoleName() const { return sortRoleName_; }
    void setSortRoleName(const QString& name);
    bool sortDescending() const { return sortDescending_; }
    void setSortDescending(bool descending);
    QString filterText() const { return filterText_; }
    void setFilterText(const QString& text);
    bool showGone() const { return showGone_; }
    void setShowGone(bool show);
    int count() const { return rowCount(); }
    QString lastError() const { return lastError_; }

    // The shown row's roles by name; empty for a row not shown.
    Q_INVOKABLE QVariantMap get(int row) const;
    // The service key of a shown row, or "".
    Q_INVOKABLE QString keyAt(int row) const;
    // The shown row of a service key, or -1.
    Q_INVOKABLE int rowOfKey(const QString& key) const;
    // Writes the shown rows, in their order, to `path` (a path or a file
    // URL) as CSV, replacing the file whole. False with lastError on failure.
    Q_INVOKABLE bool exportCsv(const QString& path);

    // The CSV text of the shown rows.
    QByteArray csv() const;

  signals:
    void sourceChanged();
    void sortRoleNameChanged();
    void sortDescendingChanged();
    void filterTextChanged();
    void showGoneChanged();
    void countChanged();
    void lastErrorChanged();

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

  private:
    void applySort();
    void setLastError(const QString& error);

    ServiceModel* source_ = nullptr;
    QString sortRoleName_ = QStringLiteral("name");
    bool sortDescending_ = false;
    QString filterText_;
    bool showGone_ = true;
    QString lastError_;
};
