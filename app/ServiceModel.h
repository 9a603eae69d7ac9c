// The services that MdnsBrowsers see (one per domain: local. and any
// number of unicast domains), one row per service key, with the
// three status fields of each machine's TXT record and what they mean
// (finished, failed, stalled). Rows are announced one by one, never by a
// reset, so that views keep their place while the lab updates all day.
// Rows are keyed by the library's service key byte for byte; every text
// role is the escaped text to show (kit::app::shownText), the key role its
// lossless kit::app::keyText.
//
// Times are what this console saw: a machine found in a browser's first
// listing has no known last change (seenAtStart) until one is seen, and its
// stalled clock runs from its first sight. Only what happens after that
// listing is announced as an event.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QVariantMap>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/QmlMdnsBrowser.h"

class ServiceModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QmlMdnsBrowser* browser READ browser WRITE setBrowser NOTIFY browserChanged)
    Q_PROPERTY(QString progressKey READ progressKey WRITE setProgressKey NOTIFY keysChanged)
    Q_PROPERTY(QString phaseKey READ phaseKey WRITE setPhaseKey NOTIFY keysChanged)
    Q_PROPERTY(QString detailKey READ detailKey WRITE setDetailKey NOTIFY keysChanged)
    Q_PROPERTY(
        double stalledAfter READ stalledAfter WRITE setStalledAfter NOTIFY stalledAfterChanged)
    Q_PROPERTY(
        QString failurePattern READ failurePattern WRITE setFailurePattern NOTIFY patternsChanged)
    Q_PROPERTY(QString finishedPattern READ finishedPattern WRITE setFinishedPattern NOTIFY
                   patternsChanged)
    Q_PROPERTY(QVariantMap phaseCounts READ phaseCounts NOTIFY phaseCountsChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int goneCount READ goneCount NOTIFY goneCountChanged)
    // A browser's first listing ends when it has told nothing new for this
    // long (milliseconds), and 30 s after it began at the latest.
    Q_PROPERTY(int listingQuiet READ listingQuiet WRITE setListingQuiet NOTIFY listingChanged)
    // True while some browser is in its first listing.
    Q_PROPERTY(bool listing READ listing NOTIFY listingChanged)

  public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        NameRole,
        AddressRole,
        PortRole,
        DomainRole,
        ServiceTypeRole,
        ResolvedRole,
        ProgressRole,
        ProgressValueRole,
        PhaseRole,
        DetailRole,
        LastChangedRole,
        GoneRole,
        StalledRole,
        FailedRole,
        FinishedRole,
        TxtRole,
        FirstSeenRole,
        SeenAtStartRole,
        HasStatusKeysRole,
        ShownDetailRole,
    };
    Q_ENUM(Role)

    explicit ServiceModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QmlMdnsBrowser* browser() const { return browser_; }
    void setBrowser(QmlMdnsBrowser* browser);
    QString progressKey() const { return progressKey_; }
    void setProgressKey(const QString& key);
    QString phaseKey() const { return phaseKey_; }
    void setPhaseKey(const QString& key);
    QString detailKey() const { return detailKey_; }
    void setDetailKey(const QString& key);
    double stalledAfter() const { return stalledAfter_; }
    void setStalledAfter(double seconds);
    QString failurePattern() const { return failureText_; }
    void setFailurePattern(const QString& pattern);
    QString finishedPattern() const { return finishedText_; }
    void setFinishedPattern(const QString& pattern);
    QVariantMap phaseCounts() const;
    int count() const { return int(rows_.size()); }
    int goneCount() const { return goneCount_; }
    int listingQuiet() const { return listingQuiet_; }
    void setListingQuiet(int ms);
    bool listing() const;

    // Further browsers, each of its own domain, whose services join the
    // rows; removing one drops its rows.
    Q_INVOKABLE void addBrowser(QmlMdnsBrowser* browser);
    Q_INVOKABLE void removeBrowser(QmlMdnsBrowser* browser);

    // The row of a service key (kit::app::keyText), or -1.
    Q_INVOKABLE int rowOfKey(const QString& key) const;
    // The row's roles by name; empty for a row that does not exist.
    Q_INVOKABLE QVariantMap get(int row) const;
    // Drops the rows of machines that went away.
    Q_INVOKABLE void clearGone();
    // Marks rows stalled now rather than at the next timer tick.
    Q_INVOKABLE void checkStalled();
    // What this console knows of one machine: "txt" (a list of {key,
    // value}, as shown), "phases" (a list of {phase, since, seenAtStart}:
    // each phase seen, from when; the first one since before its first
    // sight when seenAtStart), "firstSeen", "goneAt", "backAt",
    // "stalledAt" (invalid dates when not so). Empty for no such key.
    Q_INVOKABLE QVariantMap details(const QString& key) const;

    // A percentage such as "57%" or "57" as 0 to 100, else -1.
    static double progressValueOf(const QString& text);

  signals:
    void browserChanged();
    void keysChanged();
    void stalledAfterChanged();
    void patternsChanged();
    void phaseCountsChanged();
    void countChanged();
    void goneCountChanged();
    void machineFinished(const QString& key, const QString& name);
    void machineFailed(const QString& key, const QString& name, const QString& reason);
    // Each change seen after the first listing: kind "finished", "failed",
    // "stalled", "gone" or "back", with what it is about as text.
    void machineEvent(const QString& kind, const QString& key, const QString& name,
                      const QString& text);
    void listingChanged();

  private:
    struct Row {
        const QmlMdnsBrowser* source = nullptr;  // the browser that found it
        std::string key;                         // the library's, byte for byte
        QString keyText;
        QString name, address, domain, serviceType;  // shown
        int port = -1;
        bool resolved = false;
        kit::mdnsBrowser::Entry rawTxt;
        QVariantMap txt;                  // shown keys to shown values
        QString progress, phase, detail;  // shown
        QString phaseValue;               // as sent, for the patterns
        double progressValue = -1;
        QDateTime firstSeen;
        QDateTime lastChanged;     // invalid: no change seen yet
        bool seenAtStart = false;  // found in its browser's first listing
        bool txtRead = false, hasStatusKeys = true;
        struct Phase {
            QString phase;
            QDateTime since;
            bool seenAtStart;
        };
        std::vector<Phase> phases;  // the newest kPhasesKept
        QDateTime goneAt, backAt, stalledAt;
        bool gone = false, stalled = false, failed = false, finished = false;
    };
    struct Listing {
        QElapsedTimer began, lastHeard;
        bool done = false;
    };
    static constexpr size_t kPhasesKept = 32;

    void connectBrowser(QmlMdnsBrowser* browser);
    void onFound(QmlMdnsBrowser* source, const std::string& key, const std::string& name);
    void onResolved(QmlMdnsBrowser* source, const std::string& key);
    void onTxt(QmlMdnsBrowser* source, const std::string& key);
    void onRemoved(const std::string& key);
    void clearRows();
    void loadFromBrowser(QmlMdnsBrowser* source);
    void removeRowsOf(const QmlMdnsBrowser* source);

    // The row for `key`, appended when there is none.
    int ensureRow(const QmlMdnsBrowser* source, const std::string& key, const std::string& name);
    int rowOf(const std::string& key) const;
    // Takes the status fields from the row's TXT entry; answers the roles that changed.
    // A reading that is not `live` (the first of a machine found at start,
    // another key set) changes no time.
    QList<int> readFields(Row& row, bool live);
    QList<int> reclassify(Row& row);
    static QRegularExpression phasePattern(const QString& text);
    void setGone(int index, bool gone, QList<int>& roles);
    void announce(int index, const QList<int>& roles);
    void countPhase(const Row& row, int delta);
    void schedulePhaseCounts();
    void rebuildIndex(int from);
    void refreshAll();
    bool isStalled(const Row& row, const QDateTime& now) const;
    void setStalled(int index, bool stalled, QList<int>& roles);
    QString shownDetail(const Row& row) const;
    void emitEvent(const QString& kind, const Row& row, const QString& text);
    // A browser's first listing: begun when it starts, heard from at each event.
    void beginListing(const QmlMdnsBrowser* source);
    void heardFrom(const QmlMdnsBrowser* source);
    bool isListing(const QmlMdnsBrowser* source) const;
    void checkListings();

    QPointer<QmlMdnsBrowser> browser_;
    QList<QPointer<QmlMdnsBrowser>> others_;
    QString progressKey_ = QStringLiteral("progress");
    QString phaseKey_ = QStringLiteral("phase");
    QString detailKey_ = QStringLiteral("detail");
    double stalledAfter_ = 600;
    QString failureText_ = QStringLiteral("fail|error");
    QString finishedText_ = QStringLiteral("done|finished|complete");
    QRegularExpression failurePattern_, finishedPattern_;
    std::vector<Row> rows_;
    std::unordered_map<std::string, int> index_;
    QHash<QString, int> phaseCounts_;  // rows not gone, by phase
    int goneCount_ = 0;
    QTimer stallTimer_;
    bool phaseCountsPending_ = false;
    std::unordered_map<const QmlMdnsBrowser*, Listing> listings_;
    QTimer listingTimer_;
    int listingQuiet_ = 3000;
};
