/*
 * Backs the update preferences pane: QML connects the updater and two controls as outlets, then
 * calls awakeFromNib to show the stored interval and beta choice. The interval control's title is
 * matched against a day, week and month table, stored as seconds under the interval setting and
 * passed to the updater; the feed switch stores the server's stable or beta location. The feed and
 * server properties are static and look up the settings on each call; feedChanged tells QML to
 * read them again.
 */
#include "helperapp/UpdatePrefs.h"

#include <QMetaMethod>
#include <QVariant>
#include <array>

#include "helperapp/UpdateSettings.h"

namespace {

struct Interval {
    const char* title;
    int seconds;
};
// Titles must equal the controls' texts exactly, case included, for intervalChanged and
// awakeFromNib to match them.
constexpr std::array<Interval, 3> kIntervals{{
    {"day", 86400}, {"week", 604800}, {"month", 2592000},  // 30 days
}};

// A control's title is the text it shows: a ComboBox's displayText, a
// button's text.
QString titleOf(const QObject* control) {
    // A missing control gives an empty title, which no table entry has, so intervalChanged treats
    // it as Never.
    if (!control) return {};
    // A control without displayText gives an invalid QVariant, so a button falls back to its text.
    const QVariant shown = control->property("displayText");
    return shown.isValid() ? shown.toString() : control->property("text").toString();
}

// A ComboBox shows a title by choosing the item that has it.
void setTitle(QObject* control, const QString& title) {
    if (!control) return;
    const QMetaObject* meta = control->metaObject();
    // The signature must match exactly; when find answers -1 for an unknown title, the current
    // index is left as it was.
    if (meta->indexOfMethod("find(QString)") >= 0) {
        int index = -1;
        QMetaObject::invokeMethod(control, "find", Q_RETURN_ARG(int, index), Q_ARG(QString, title));
        if (index >= 0) control->setProperty("currentIndex", index);
        return;
    }
    // Anything without find, such as a button, takes the title as its text.
    control->setProperty("text", title);
}

int stateOf(const QObject* control) {
    // A missing control, or one without checked, counts as off, 0, which toggleFeedURL turns into
    // the stable feed.
    return control && control->property("checked").toBool() ? 1 : 0;
}

}  // namespace

UpdatePrefs::UpdatePrefs(QObject* parent) : QObject(parent) {}

void UpdatePrefs::setUpdater(QObject* updater) {
    if (updater_ == updater) return;
    updater_ = updater;
    emit outletsChanged();
}

void UpdatePrefs::setIntervalButton(QObject* button) {
    if (intervalButton_ == button) return;
    intervalButton_ = button;
    emit outletsChanged();
}

void UpdatePrefs::setFeedURLButton(QObject* button) {
    if (feedURLButton_ == button) return;
    feedURLButton_ = button;
    emit outletsChanged();
}

QString UpdatePrefs::stableFeedURL() { return kit::helperapp::updateServer().stableFeedURL(); }

QString UpdatePrefs::betaFeedURL() { return kit::helperapp::updateServer().betaFeedURL(); }

QString UpdatePrefs::feedURL() { return kit::helperapp::currentFeed().url; }

QString UpdatePrefs::feedProblem() { return kit::helperapp::currentFeed().problem; }

bool UpdatePrefs::feedByHand() {
    return kit::helperapp::currentFeed().kind == kit::helperapp::FeedChoice::ByHand;
}

QString UpdatePrefs::server() { return kit::helperapp::updateServer().server; }

QString UpdatePrefs::serverProblem() { return kit::helperapp::updateServer().problem; }

QString UpdatePrefs::systemSettingsFile() { return kit::helperapp::systemSettingsPath(); }

void UpdatePrefs::awakeFromNib() {
    const auto settings = kit::helperapp::settings();
    // toInt gives 0 for a missing or non-numeric value, which matches no table entry.
    const int seconds = settings->value(kit::helperapp::kCheckInterval).toInt();
    bool shown = false;
    for (const Interval& interval : kIntervals) {
        if (seconds == interval.seconds) {
            setTitle(intervalButton_, QString::fromLatin1(interval.title));
            shown = true;
            break;
        }
    }
    // A stored value of another kind keeps the title the interface file gave.
    if (!shown && !settings->contains(kit::helperapp::kCheckInterval))
        setTitle(intervalButton_, QStringLiteral("Never"));

    // The beta location, also as an earlier build wrote it, turns the switch on.
    if (kit::helperapp::currentFeed().kind == kit::helperapp::FeedChoice::Beta && feedURLButton_)
        feedURLButton_->setProperty("checked", true);
    // Emitted even when nothing changed, so QML reads the feed properties again once the outlets
    // are in place.
    emit feedChanged();
}

void UpdatePrefs::intervalChanged(QObject* sender) {
    const QString title = titleOf(sender);
    const auto settings = kit::helperapp::settings();
    for (const Interval& interval : kIntervals) {
        if (title == QLatin1String(interval.title)) {
            // Example: a control showing week stores 604800 and schedules checks every 604800
            // seconds.
            settings->setValue(kit::helperapp::kCheckInterval, interval.seconds);
            scheduleChecks(interval.seconds);
            return;
        }
    }
    // "Never", and any title not in the table.
    settings->setValue(kit::helperapp::kCheckAtStartup, false);
    // Removing the key rather than storing 0 lets awakeFromNib show Never next time, since it does
    // so only when the key is absent.
    settings->remove(kit::helperapp::kCheckInterval);
    // For the checker, 0 stops its timer, and with the start-up check off no check is made at
    // launch either.
    scheduleChecks(0);
}

void UpdatePrefs::toggleFeedURL(QObject* sender) {
    // A feed set by hand is the user's to remove; without a server there
    // is no location to store.
    const kit::helperapp::UpdateServer machine = kit::helperapp::updateServer();
    const auto settings = kit::helperapp::settings();
    // The stored value decides, not the control, so a by-hand feed is kept while the switch stays
    // where the user flipped it.
    if (machine.server.isEmpty() ||
        kit::helperapp::chooseFeed(machine, settings->value(kit::helperapp::kFeedURL).toString())
                .kind == kit::helperapp::FeedChoice::ByHand)
        return;
    // Example: switch on gives state 1 and stores the beta location; off, or a missing sender,
    // stores the stable one.
    settings->setValue(kit::helperapp::kFeedURL,
                       stateOf(sender) == 0 ? machine.stableFeedURL() : machine.betaFeedURL());
    emit feedChanged();
}

void UpdatePrefs::useServerFeed() {
    const kit::helperapp::UpdateServer machine = kit::helperapp::updateServer();
    // Without a server there is no stable location; nothing is stored and no signal is sent.
    if (machine.server.isEmpty()) return;
    kit::helperapp::settings()->setValue(kit::helperapp::kFeedURL, machine.stableFeedURL());
    // The switch is cleared to match the stable feed just stored.
    if (feedURLButton_) feedURLButton_->setProperty("checked", false);
    emit feedChanged();
}

// The updater is any object with scheduleChecks(seconds): the checker, or
// a QML object whose function takes a plain JavaScript value.
void UpdatePrefs::scheduleChecks(double seconds) const {
    QObject* updater = updater_;
    if (!updater) return;
    const QMetaObject* meta = updater->metaObject();
    // Searching from the last method down finds a scheduleChecks declared in a subclass or QML
    // type before a base class's one of the same name.
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() != "scheduleChecks" || method.parameterCount() != 1) continue;
        // A QML function with an untyped parameter shows it as QVariant, so the number is wrapped
        // for it.
        if (method.parameterType(0) == QMetaType::Double)
            method.invoke(updater, Qt::DirectConnection, Q_ARG(double, seconds));
        else if (method.parameterType(0) == QMetaType::QVariant)
            method.invoke(updater, Qt::DirectConnection, Q_ARG(QVariant, QVariant(seconds)));
        // The search stops at the first one-argument scheduleChecks even when its parameter is
        // neither type, in which case nothing is called.
        return;
    }
}
