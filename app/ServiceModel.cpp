/*
 * Gathers the services reported by one main mDNS browser and any number of other browsers into one
 * flat list model, one row per service key. Browser signals enter through connectBrowser and reach
 * onFound, onResolved, onTxt and onRemoved; each finds or creates the row through ensureRow and
 * the key-to-row map index_, updates fields, and reports only the changed roles through announce.
 * TXT values are read by the configured progress, phase and detail keys, then reclassify marks the
 * row failed or finished by the phase patterns. Insertions and removals keep rows_, index_, the
 * per-phase counts and goneCount_ in step. Two timers drive stall checks and the end of each
 * browser's first listing, which decides whether a row's first status counts as a change.
 */
#include "app/ServiceModel.h"

#include <algorithm>

#include "app/OutsideText.h"

namespace {

using kit::app::keyBytes;
using kit::app::shownText;

// An absent key and a key with an empty value both read as an empty string.
std::string entryText(const kit::mdnsBrowser::Entry& entry, const std::string& key) {
    const auto found = entry.find(key);
    return found == entry.end() ? std::string() : found->second;
}

}  // namespace

// Both patterns are compiled from the stored texts here, so reclassify can match before any setter
// runs.
ServiceModel::ServiceModel(QObject* parent)
    : QAbstractListModel(parent),
      failurePattern_(phasePattern(failureText_)),
      finishedPattern_(phasePattern(finishedText_)) {
    // One timer for all rows: a stalled machine is one whose fields stopped
    // changing, which no browser signal tells.
    connect(&stallTimer_, &QTimer::timeout, this, &ServiceModel::checkStalled);
    // Called with the current value, this only starts the stall timer at the derived interval; no
    // check runs and no signal is sent.
    setStalledAfter(stalledAfter_);
    // The listing timer stays idle until beginListing starts it.
    connect(&listingTimer_, &QTimer::timeout, this, &ServiceModel::checkListings);
}

int ServiceModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ServiceModel::data(const QModelIndex& index, int role) const {
    // Rows outside the list give an empty value for every role.
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Row& row = rows_[size_t(index.row())];
    switch (role) {
        // Plain views asking for the display text get the name.
        case Qt::DisplayRole:
        case NameRole:
            return row.name;
        case KeyRole:
            return row.keyText;
        case AddressRole:
            return row.address;
        case PortRole:
            return row.port;
        case DomainRole:
            return row.domain;
        case ServiceTypeRole:
            return row.serviceType;
        case ResolvedRole:
            return row.resolved;
        case ProgressRole:
            return row.progress;
        case ProgressValueRole:
            return row.progressValue;
        case PhaseRole:
            return row.phase;
        case DetailRole:
            return row.detail;
        case LastChangedRole:
            return row.lastChanged;
        case GoneRole:
            return row.gone;
        case StalledRole:
            return row.stalled;
        case FailedRole:
            return row.failed;
        case FinishedRole:
            return row.finished;
        case TxtRole:
            return row.txt;
        case FirstSeenRole:
            return row.firstSeen;
        case SeenAtStartRole:
            return row.seenAtStart;
        case HasStatusKeysRole:
            return row.hasStatusKeys;
        case ShownDetailRole:
            // Computed on each call from failed, hasStatusKeys, detail and phase, never stored, so
            // every change to those also reports ShownDetailRole.
            return shownDetail(row);
        default:
            return {};
    }
}

QHash<int, QByteArray> ServiceModel::roleNames() const {
    // get() builds its map from this table, so a role missing here is never in get's result.
    return {{KeyRole, "key"},
            {NameRole, "name"},
            {AddressRole, "address"},
            {PortRole, "port"},
            {DomainRole, "domain"},
            {ServiceTypeRole, "serviceType"},
            {ResolvedRole, "resolved"},
            {ProgressRole, "progress"},
            {ProgressValueRole, "progressValue"},
            {PhaseRole, "phase"},
            {DetailRole, "detail"},
            {LastChangedRole, "lastChanged"},
            {GoneRole, "gone"},
            {StalledRole, "stalled"},
            {FailedRole, "failed"},
            {FinishedRole, "finished"},
            {TxtRole, "txt"},
            {FirstSeenRole, "firstSeen"},
            {SeenAtStartRole, "seenAtStart"},
            {HasStatusKeysRole, "hasStatusKeys"},
            {ShownDetailRole, "shownDetail"}};
}

// Replacing the main browser rebuilds every row: all are cleared, then the new main and every
// other browser are read again, in that order.
void ServiceModel::setBrowser(QmlMdnsBrowser* browser) {
    if (browser == browser_) return;
    // This also drops the old browser's destroyed handler, so its destruction no longer touches
    // the rows.
    if (browser_) disconnect(browser_, nullptr, this, nullptr);
    browser_ = browser;
    connectBrowser(browser_);
    clearRows();
    loadFromBrowser(browser_);
    for (const auto& other : std::as_const(others_)) loadFromBrowser(other);
    emit browserChanged();
}

void ServiceModel::addBrowser(QmlMdnsBrowser* browser) {
    // Null, the main browser and a browser already added are ignored.
    if (!browser || browser == browser_ || others_.contains(browser)) return;
    others_.append(browser);
    connectBrowser(browser);
    loadFromBrowser(browser);
}

void ServiceModel::removeBrowser(QmlMdnsBrowser* browser) {
    // Only added browsers can be removed here; the main browser is changed through setBrowser.
    if (!browser || !others_.removeOne(browser)) return;
    disconnect(browser, nullptr, this, nullptr);
    removeRowsOf(browser);
}

// A started browser begins its listing at once; one not yet started begins it on the first
// startedChanged that finds it started. Each found, resolved or TXT signal restarts the listing's
// quiet clock before it is handled.
void ServiceModel::connectBrowser(QmlMdnsBrowser* b) {
    if (!b) return;
    if (b->started())
        beginListing(b);
    else
        connect(b, &QmlMdnsBrowser::startedChanged, this, [this, b] {
            // The listings_ check keeps a browser that stops and starts again from opening a
            // second first listing.
            if (b->started() && !listings_.count(b)) beginListing(b);
        });
    connect(b, &QmlMdnsBrowser::serviceFound, this,
            [this, b](const QString& key, const QString& name) {
                heardFrom(b);
                onFound(b, keyBytes(key), keyBytes(name));
            });
    connect(b, &QmlMdnsBrowser::serviceResolved, this, [this, b](const QString& key) {
        heardFrom(b);
        onResolved(b, keyBytes(key));
    });
    connect(b, &QmlMdnsBrowser::txtUpdated, this, [this, b](const QString& key) {
        heardFrom(b);
        onTxt(b, keyBytes(key));
    });
    // A service that could not be resolved was dropped by the browser; its
    // row stays as a machine that went away.
    for (auto signal : {&QmlMdnsBrowser::serviceNotResolved, &QmlMdnsBrowser::serviceRemoved})
        connect(b, signal, this, [this](const QString& key) { onRemoved(keyBytes(key)); });
    // A browser that goes (its domain taken off the list) takes its rows along.
    connect(b, &QObject::destroyed, this, [this, b] {
        listings_.erase(b);
        // Rows go only when the browser was among the added ones; the destroyed main browser
        // leaves its rows in place.
        if (others_.removeAll(nullptr) + others_.removeAll(b) > 0) removeRowsOf(b);
    });
}

void ServiceModel::setListingQuiet(int ms) {
    if (ms == listingQuiet_) return;
    listingQuiet_ = std::max(0, ms);
    // Polls at a quarter of the quiet time, between 10 and 250 ms: 200 ms quiet polls every 50 ms,
    // 2000 ms every 250 ms.
    if (listingTimer_.isActive()) listingTimer_.start(std::clamp(listingQuiet_ / 4, 10, 250));
    emit listingChanged();
}

bool ServiceModel::listing() const {
    // True while any browser's first listing is still open.
    return std::any_of(listings_.begin(), listings_.end(),
                       [](const auto& entry) { return !entry.second.done; });
}

void ServiceModel::beginListing(const QmlMdnsBrowser* source) {
    // operator[] creates the entry or resets an existing one; both clocks run from now.
    Listing& listing = listings_[source];
    listing.began.start();
    listing.lastHeard.start();
    listing.done = false;
    if (!listingTimer_.isActive()) listingTimer_.start(std::clamp(listingQuiet_ / 4, 10, 250));
    emit listingChanged();
}

void ServiceModel::heardFrom(const QmlMdnsBrowser* source) {
    const auto found = listings_.find(source);
    // Only an open listing is extended; traffic after it ended does not reopen it.
    if (found != listings_.end() && !found->second.done) found->second.lastHeard.restart();
}

bool ServiceModel::isListing(const QmlMdnsBrowser* source) const {
    const auto found = listings_.find(source);
    return found != listings_.end() && !found->second.done;
}

void ServiceModel::checkListings() {
    // A large lab keeps a browser busy for long: its listing ends at the latest
    // after 30 s, whatever still comes.
    constexpr qint64 kLongestListingMs = 30000;
    bool ended = false, open = false;
    for (auto& [source, listing] : listings_) {
        if (listing.done) continue;
        // With 1000 ms quiet, a browser silent for a second ends its listing, while a steadily
        // busy one ends at 30 s.
        if (listing.lastHeard.elapsed() >= listingQuiet_ ||
            listing.began.elapsed() >= kLongestListingMs) {
            listing.done = true;
            ended = true;
        } else {
            open = true;
        }
    }
    // With no listing open, polling stops until the next beginListing.
    if (!open) listingTimer_.stop();
    if (ended) emit listingChanged();
}

void ServiceModel::setProgressKey(const QString& key) {
    if (key == progressKey_) return;
    progressKey_ = key;
    // Every row is read again with the new key as no live change, so no events fire and no
    // lastChanged moves.
    refreshAll();
    emit keysChanged();
}

void ServiceModel::setPhaseKey(const QString& key) {
    if (key == phaseKey_) return;
    phaseKey_ = key;
    // Same rereading as for the progress key.
    refreshAll();
    emit keysChanged();
}

void ServiceModel::setDetailKey(const QString& key) {
    if (key == detailKey_) return;
    detailKey_ = key;
    // Same rereading as for the progress key.
    refreshAll();
    emit keysChanged();
}

void ServiceModel::setStalledAfter(double seconds) {
    const bool changed = seconds != stalledAfter_;
    // Negative limits become 0, which makes every unfinished, present row stalled at once.
    stalledAfter_ = std::max(0.0, seconds);
    // Often enough to mark a row within a quarter of the limit, never more
    // than every 5 s: each tick looks at every row.
    stallTimer_.start(int(std::clamp(stalledAfter_ * 250.0, 200.0, 5000.0)));
    if (changed) {
        checkStalled();
        emit stalledAfterChanged();
    }
}

QRegularExpression ServiceModel::phasePattern(const QString& text) {
    // A phase word counts at the start of a word only: "complete" is not "incomplete".
    if (text.isEmpty()) return {};
    // The text is used as a regular expression, so alternatives work inside the group:
    // "fail|error" becomes \b(?:fail|error). An empty text gives an empty pattern, and an invalid
    // one fails isValid; reclassify treats both as never matching.
    return QRegularExpression(QStringLiteral("\\b(?:%1)").arg(text),
                              QRegularExpression::CaseInsensitiveOption);
}

void ServiceModel::setFailurePattern(const QString& pattern) {
    if (pattern == failureText_) return;
    failureText_ = pattern;
    failurePattern_ = phasePattern(pattern);
    // Rows are reread so their failed and finished flags follow the new pattern.
    refreshAll();
    emit patternsChanged();
}

void ServiceModel::setFinishedPattern(const QString& pattern) {
    if (pattern == finishedText_) return;
    finishedText_ = pattern;
    finishedPattern_ = phasePattern(pattern);
    refreshAll();
    emit patternsChanged();
}

QVariantMap ServiceModel::phaseCounts() const {
    QVariantMap map;
    // Keys are the lowercased phases counted by countPhase.
    for (auto it = phaseCounts_.begin(); it != phaseCounts_.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

int ServiceModel::rowOfKey(const QString& key) const { return rowOf(keyBytes(key)); }

// Looks up the byte key in index_; -1 when unknown.
int ServiceModel::rowOf(const std::string& key) const {
    const auto found = index_.find(key);
    return found == index_.end() ? -1 : found->second;
}

QVariantMap ServiceModel::get(int row) const {
    QVariantMap map;
    // A row outside the list gives an empty map.
    if (row < 0 || row >= count()) return map;
    const QModelIndex at = index(row);
    const auto roles = roleNames();
    for (auto it = roles.begin(); it != roles.end(); ++it)
        map.insert(QString::fromLatin1(it.value()), data(at, it.key()));
    return map;
}

double ServiceModel::progressValueOf(const QString& text) {
    // Accepts one to three digits, optional decimals and an optional percent sign, with spaces
    // around: " 42.5 % " gives 42.5, "100%" gives 100, "150" gives -1 as over 100, "1000" and
    // "abc" give -1 as no match.
    static const QRegularExpression percent(
        QStringLiteral("^\\s*(\\d{1,3}(?:\\.\\d+)?)\\s*%?\\s*$"));
    const auto match = percent.match(text);
    if (!match.hasMatch()) return -1;
    const double value = match.captured(1).toDouble();
    return value <= 100 ? value : -1;
}

int ServiceModel::ensureRow(const QmlMdnsBrowser* source, const std::string& key,
                            const std::string& name) {
    // A key already present keeps its row, its source and its name, whichever browser reports it
    // again.
    if (const int found = rowOf(key); found >= 0) return found;
    const int at = count();
    Row row;
    row.source = source;
    row.key = key;
    row.keyText = kit::app::keyText(key);
    row.name = shownText(name);
    // Known before the service resolves: the domain column is never blank.
    row.domain = source ? source->domain() : QString();
    row.firstSeen = QDateTime::currentDateTime();
    // A machine in the first listing was there before this console: when it
    // last changed is not known. One that comes later is new, seen now.
    row.seenAtStart = isListing(source);
    // A row seen at start keeps lastChanged invalid, so isStalled counts from firstSeen.
    if (!row.seenAtStart) row.lastChanged = row.firstSeen;
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(row));
    // New rows always go at the end, so only this key's index entry is added.
    index_.emplace(key, at);
    countPhase(rows_.back(), +1);
    endInsertRows();
    emit countChanged();
    return at;
}

void ServiceModel::onFound(QmlMdnsBrowser* source, const std::string& key,
                           const std::string& name) {
    const int at = ensureRow(source, key, name);
    QList<int> roles;
    // A service found again after removal is no longer gone.
    setGone(at, false, roles);
    announce(at, roles);
}

void ServiceModel::onResolved(QmlMdnsBrowser* source, const std::string& key) {
    // Reads the browser's table of resolved servers; a key not in it changes nothing.
    if (!source || !source->started()) return;
    const auto& servers = source->browser().getServers();
    const auto entry = servers.find(key);
    if (entry == servers.end()) return;
    const auto& server = entry->second;
    const std::string name = entryText(server, "comp_name");
    const int at = ensureRow(source, key, name);
    Row& row = rows_[size_t(at)];
    QList<int> roles;
    // Assigns only a differing value and records its role, so unchanged fields send no update.
    const auto set = [&roles](auto& field, const auto& value, int role) {
        if (field == value) return;
        field = value;
        roles << role;
    };
    set(row.address, shownText(entryText(server, "ip_address")), AddressRole);
    bool portOk = false;
    const int port = QString::fromStdString(entryText(server, "port")).toInt(&portOk);
    set(row.port, portOk ? port : -1, PortRole);
    set(row.domain, shownText(entryText(server, "domain")), DomainRole);
    set(row.serviceType, shownText(entryText(server, "service")), ServiceTypeRole);
    // An empty computer name keeps the name the row already has.
    if (!name.empty()) set(row.name, shownText(name), NameRole);
    set(row.resolved, true, ResolvedRole);
    setGone(at, false, roles);
    announce(at, roles);
}

void ServiceModel::onTxt(QmlMdnsBrowser* source, const std::string& key) {
    if (!source || !source->started()) return;
    const int at = rowOf(key);
    // A key missing from the table clears every TXT value of the row, and with them its progress,
    // phase and detail.
    if (at < 0) return;  // TXT monitoring starts only after a find
    const auto* table = source->browser().getServersTXT();
    if (!table) return;
    const auto entry = table->find(key);
    Row& row = rows_[size_t(at)];
    const bool wasFinished = row.finished, wasFailed = row.failed;
    // The first status of a machine of the first listing is how it was
    // found, not a change.
    const bool live = row.txtRead || !row.seenAtStart;
    row.txtRead = true;
    // rawTxt keeps the sent bytes for key lookup and pattern matching; txt holds the shown text
    // for the view.
    row.rawTxt = entry == table->end() ? kit::mdnsBrowser::Entry{} : entry->second;
    row.txt.clear();
    for (const auto& [name, value] : row.rawTxt) row.txt.insert(shownText(name), shownText(value));
    QList<int> roles{TxtRole};
    roles << readFields(row, live);
    setGone(at, false, roles);
    announce(at, roles);
    // Events fire after the row is updated and announced, and only on a change into finished or
    // failed.
    if (!live) return;
    if (row.finished && !wasFinished) {
        emit machineFinished(row.keyText, row.name);
        emitEvent(QStringLiteral("finished"), row, row.detail);
    }
    if (row.failed && !wasFailed) {
        emit machineFailed(row.keyText, row.name, row.detail);
        // A failure without detail is reported with its phase.
        emitEvent(QStringLiteral("failed"), row, row.detail.isEmpty() ? row.phase : row.detail);
    }
}

void ServiceModel::emitEvent(const QString& kind, const Row& row, const QString& text) {
    emit machineEvent(kind, row.keyText, row.name, text);
}

QString ServiceModel::shownDetail(const Row& row) const {
    // Failure outranks a missing status key, which outranks the plain detail.
    if (row.failed) return tr("Failed: %1").arg(row.detail.isEmpty() ? row.phase : row.detail);
    if (!row.hasStatusKeys) return tr("no status keys: see details");
    return row.detail;
}

QVariantMap ServiceModel::details(const QString& key) const {
    const int at = rowOfKey(key);
    if (at < 0) return {};
    const Row& row = rows_[size_t(at)];
    QVariantList txt;
    for (auto it = row.txt.begin(); it != row.txt.end(); ++it)
        txt << QVariantMap{{QStringLiteral("key"), it.key()},
                           {QStringLiteral("value"), it.value()}};
    QVariantList phases;
    for (const auto& phase : row.phases)
        phases << QVariantMap{{QStringLiteral("phase"), phase.phase},
                              {QStringLiteral("since"), phase.since},
                              {QStringLiteral("seenAtStart"), phase.seenAtStart}};
    // goneAt and stalledAt are given only while the row is gone or stalled; backAt is always
    // given.
    return {{QStringLiteral("txt"), txt},
            {QStringLiteral("phases"), phases},
            {QStringLiteral("firstSeen"), row.firstSeen},
            {QStringLiteral("goneAt"), row.gone ? row.goneAt : QDateTime()},
            {QStringLiteral("backAt"), row.backAt},
            {QStringLiteral("stalledAt"), row.stalled ? row.stalledAt : QDateTime()}};
}

void ServiceModel::onRemoved(const std::string& key) {
    const int at = rowOf(key);
    if (at < 0) return;
    QList<int> roles;
    // The row stays in the list, marked gone, until clearGone or its browser removes it.
    setGone(at, true, roles);
    announce(at, roles);
}

QList<int> ServiceModel::readFields(Row& row, bool live) {
    QList<int> roles;
    const std::string progressBytes = keyBytes(progressKey_), phaseBytes = keyBytes(phaseKey_),
                      detailBytes = keyBytes(detailKey_);
    // Before any TXT read a row counts as having status keys, so a new row is not shown as lacking
    // them.
    const bool hasStatusKeys = !row.txtRead || row.rawTxt.count(progressBytes) ||
                               row.rawTxt.count(phaseBytes) || row.rawTxt.count(detailBytes);
    if (hasStatusKeys != row.hasStatusKeys) {
        row.hasStatusKeys = hasStatusKeys;
        roles << HasStatusKeysRole << ShownDetailRole;
    }
    const std::string progressSent = entryText(row.rawTxt, progressBytes);
    const std::string phaseSent = entryText(row.rawTxt, phaseBytes);
    const QString progress = shownText(progressSent);
    const QString phase = shownText(phaseSent);
    const QString detail = shownText(entryText(row.rawTxt, detailBytes));
    // Pattern matching uses the sent bytes read as UTF-8, not the shown text.
    row.phaseValue = QString::fromStdString(phaseSent);
    if (progress != row.progress) {
        row.progress = progress;
        roles << ProgressRole;
        // The numeric value is recomputed only when the shown progress changes.
        const double value = progressValueOf(QString::fromStdString(progressSent));
        if (value != row.progressValue) {
            row.progressValue = value;
            roles << ProgressValueRole;
        }
    }
    const QDateTime now = QDateTime::currentDateTime();
    if (phase != row.phase) {
        countPhase(row, -1);
        row.phase = phase;
        countPhase(row, +1);
        roles << PhaseRole << ShownDetailRole;
        // A live change is stamped now; a reread keeps history out except for a row with none,
        // whose first phase is stamped with its first sight. The oldest entry is dropped beyond
        // kPhasesKept.
        if (live || row.phases.empty()) {
            if (row.phases.size() >= kPhasesKept) row.phases.erase(row.phases.begin());
            row.phases.push_back({phase, live ? now : row.firstSeen, !live && row.seenAtStart});
        }
    }
    if (detail != row.detail) {
        row.detail = detail;
        roles << DetailRole << ShownDetailRole;
    }
    // Only a live change of any field, status-key presence included, resets the stall clock.
    if (!roles.isEmpty() && live) {
        row.lastChanged = now;
        roles << LastChangedRole;
    }
    roles << reclassify(row);
    return roles;
}

QList<int> ServiceModel::reclassify(Row& row) {
    QList<int> roles;
    const auto matches = [&row](const QRegularExpression& re) {
        return re.isValid() && !re.pattern().isEmpty() && re.match(row.phaseValue).hasMatch();
    };
    // A phase matching both patterns is failed only.
    const bool failed = matches(failurePattern_);
    const bool finished = !failed && matches(finishedPattern_);
    if (failed != row.failed) {
        row.failed = failed;
        roles << FailedRole << ShownDetailRole;
    }
    if (finished != row.finished) {
        row.finished = finished;
        roles << FinishedRole;
    }
    // Reported by the caller, which knows the row's index.
    if (!isStalled(row, QDateTime::currentDateTime()) && row.stalled) {
        row.stalled = false;
        roles << StalledRole;
    }
    return roles;
}

bool ServiceModel::isStalled(const Row& row, const QDateTime& now) const {
    // Without a change seen, the clock runs from the first sight.
    const QDateTime& since = row.lastChanged.isValid() ? row.lastChanged : row.firstSeen;
    if (row.gone || row.finished || row.failed || !since.isValid()) return false;
    // With a 60 s limit, a row last changed at 10:00:00 is stalled from 10:01:00 exactly.
    return since.msecsTo(now) >= qint64(stalledAfter_ * 1000.0);
}

void ServiceModel::setStalled(int index, bool stalled, QList<int>& roles) {
    Row& row = rows_[size_t(index)];
    // Only a change of state goes on; becoming stalled sets stalledAt and sends an event, becoming
    // unstalled is silent.
    if (stalled == row.stalled) return;
    row.stalled = stalled;
    roles << StalledRole;
    if (!stalled) return;
    row.stalledAt = QDateTime::currentDateTime();
    const QString text =
        row.lastChanged.isValid()
            ? tr("no change since %1").arg(row.lastChanged.toString(QStringLiteral("HH:mm")))
            : tr("no change seen since first seen at %1")
                  .arg(row.firstSeen.toString(QStringLiteral("HH:mm")));
    emitEvent(QStringLiteral("stalled"), row, text);
}

void ServiceModel::setGone(int index, bool gone, QList<int>& roles) {
    Row& row = rows_[size_t(index)];
    if (row.gone == gone) return;
    // countPhase skips gone rows, so taking the count out before the flip and back after moves the
    // row out of or into the phase counts.
    countPhase(row, -1);
    row.gone = gone;
    countPhase(row, +1);
    roles << GoneRole;
    goneCount_ += gone ? 1 : -1;
    // Back again, its status unchanged, it keeps the time of its last change.
    (gone ? row.goneAt : row.backAt) = QDateTime::currentDateTime();
    emitEvent(gone ? QStringLiteral("gone") : QStringLiteral("back"), row, {});
    // A gone row is never stalled; a row coming back with an old lastChanged can be stalled at
    // once.
    setStalled(index, isStalled(row, QDateTime::currentDateTime()), roles);
    emit goneCountChanged();
}

void ServiceModel::announce(int index, const QList<int>& roles) {
    // No roles means no dataChanged signal.
    if (roles.isEmpty()) return;
    const QModelIndex at = this->index(index);
    emit dataChanged(at, at, roles);
}

void ServiceModel::countPhase(const Row& row, int delta) {
    if (row.gone || row.phase.isEmpty()) return;
    // "Failed" and "failed" are one phase.
    const QString phase = row.phase.toLower();
    auto it = phaseCounts_.find(phase);
    if (it == phaseCounts_.end()) it = phaseCounts_.insert(phase, 0);
    *it += delta;
    // A count that falls to zero drops its entry, so no phase is listed with zero rows.
    if (*it <= 0) phaseCounts_.erase(it);
    schedulePhaseCounts();
}

void ServiceModel::schedulePhaseCounts() {
    // Many TXT changes arrive together, over many passes of the event loop
    // (a lab that all finishes at once): the chips, rebuilt at each update,
    // are updated at most four times a second.
    if (phaseCountsPending_) return;
    phaseCountsPending_ = true;
    QTimer::singleShot(250, this, [this] {
        phaseCountsPending_ = false;
        emit phaseCountsChanged();
    });
}

void ServiceModel::checkStalled() {
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < count(); ++i) {
        QList<int> roles;
        // Each row is announced only if its stall state changed.
        setStalled(i, isStalled(rows_[size_t(i)], now), roles);
        announce(i, roles);
    }
}

void ServiceModel::clearGone() {
    if (goneCount_ == 0) return;
    // From the end, one removal per run of gone rows, so indices before it stay valid.
    for (int last = count() - 1; last >= 0;) {
        if (!rows_[size_t(last)].gone) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && rows_[size_t(first - 1)].gone) --first;
        beginRemoveRows({}, first, last);
        // Gone rows are not in the phase counts, so only the index needs their keys erased.
        for (int i = first; i <= last; ++i) index_.erase(rows_[size_t(i)].key);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        // Rows after the removed run moved down; their index entries are corrected before the
        // views learn of the removal.
        rebuildIndex(first);
        endRemoveRows();
        last = first - 1;
    }
    goneCount_ = 0;
    emit goneCountChanged();
    emit countChanged();
}

void ServiceModel::rebuildIndex(int from) {
    // Sets each row from `from` on to its current position in index_.
    for (int i = from; i < count(); ++i) index_[rows_[size_t(i)].key] = i;
}

void ServiceModel::refreshAll() {
    if (rows_.empty()) return;
    // Other keys read are no change of the machines.
    for (Row& row : rows_) readFields(row, false);
    emit dataChanged(index(0), index(count() - 1));
}

void ServiceModel::clearRows() {
    if (rows_.empty()) return;
    beginRemoveRows({}, 0, count() - 1);
    rows_.clear();
    index_.clear();
    // With no rows left, every per-row count restarts at zero.
    phaseCounts_.clear();
    goneCount_ = 0;
    endRemoveRows();
    emit countChanged();
    emit goneCountChanged();
    schedulePhaseCounts();
}

void ServiceModel::loadFromBrowser(QmlMdnsBrowser* source) {
    if (!source || !source->started()) return;
    auto& browser = source->browser();
    // Replays the browser's current state as its signals would: found, then resolved, then TXT, so
    // rows exist before onTxt, which skips unknown keys.
    for (const auto& service : browser.services())
        onFound(source, kit::serviceKey(*service), service->name);
    // A server resolved but not listed as a service still gets a row through onResolved.
    for (const auto& [key, entry] : browser.getServers()) onResolved(source, key);
    if (const auto* table = browser.getServersTXT())
        for (const auto& [key, entry] : *table) onTxt(source, key);
}

void ServiceModel::removeRowsOf(const QmlMdnsBrowser* source) {
    // From the end, one removal per run of its rows, so indices before it stay valid.
    bool any = false;
    for (int last = count() - 1; last >= 0;) {
        // Rows of one browser need not be contiguous; each run is removed separately, working back
        // from the end.
        if (rows_[size_t(last)].source != source) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && rows_[size_t(first - 1)].source == source) --first;
        beginRemoveRows({}, first, last);
        for (int i = first; i <= last; ++i) {
            const Row& row = rows_[size_t(i)];
            // Rows may be gone or counted in a phase, so both tallies are lowered row by row
            // before removal.
            countPhase(row, -1);
            if (row.gone) --goneCount_;
            index_.erase(row.key);
        }
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        rebuildIndex(first);
        endRemoveRows();
        last = first - 1;
        any = true;
    }
    // Without a row of this browser no signal is sent.
    if (!any) return;
    emit goneCountChanged();
    emit countChanged();
}
