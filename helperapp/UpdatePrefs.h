// The controller of the update preferences: keeps the interval control and
// the beta-feed switch in step with the update settings, and tells the
// updater how often to look for updates. It also says which feed a check
// fetches, from the machine's server and the user's settings, read anew
// at every look.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>

class UpdatePrefs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Outlets, connected by the interface file; the controller owns none of them.
    Q_PROPERTY(QObject* updater READ updater WRITE setUpdater NOTIFY outletsChanged)
    Q_PROPERTY(
        QObject* intervalButton READ intervalButton WRITE setIntervalButton NOTIFY outletsChanged)
    Q_PROPERTY(
        QObject* feedURLButton READ feedURLButton WRITE setFeedURLButton NOTIFY outletsChanged)
    // Empty while the machine has no update server.
    Q_PROPERTY(QString stableFeedURL READ stableFeedURL NOTIFY feedChanged)
    Q_PROPERTY(QString betaFeedURL READ betaFeedURL NOTIFY feedChanged)
    // The feed a check fetches now; empty, with feedProblem saying why, when none.
    Q_PROPERTY(QString feedURL READ feedURL NOTIFY feedChanged)
    Q_PROPERTY(QString feedProblem READ feedProblem NOTIFY feedChanged)
    // A feedURL set by hand: fetched as it stands, and the switch leaves it be.
    Q_PROPERTY(bool feedByHand READ feedByHand NOTIFY feedChanged)
    // The machine's server, or why its file is not used.
    Q_PROPERTY(QString server READ server NOTIFY feedChanged)
    Q_PROPERTY(QString serverProblem READ serverProblem NOTIFY feedChanged)
    Q_PROPERTY(QString systemSettingsFile READ systemSettingsFile CONSTANT)

  public:
    explicit UpdatePrefs(QObject* parent = nullptr);

    QObject* updater() const { return updater_; }
    void setUpdater(QObject* updater);
    QObject* intervalButton() const { return intervalButton_; }
    void setIntervalButton(QObject* button);
    QObject* feedURLButton() const { return feedURLButton_; }
    void setFeedURLButton(QObject* button);
    static QString stableFeedURL();
    static QString betaFeedURL();
    static QString feedURL();
    static QString feedProblem();
    static bool feedByHand();
    static QString server();
    static QString serverProblem();
    static QString systemSettingsFile();

    // Called once the interface file has connected the outlets.
    Q_INVOKABLE void awakeFromNib();
    // The actions of the interval control and of the feed switch.
    Q_INVOKABLE void intervalChanged(QObject* sender);
    Q_INVOKABLE void toggleFeedURL(QObject* sender);
    // Reads the files again, for a window shown anew.
    Q_INVOKABLE void refresh() { emit feedChanged(); }
    // Gives up a feed set by hand for the machine's stable feed.
    Q_INVOKABLE void useServerFeed();

  signals:
    void outletsChanged();
    void feedChanged();

  private:
    void scheduleChecks(double seconds) const;

    QPointer<QObject> updater_;
    QPointer<QObject> intervalButton_;
    QPointer<QObject> feedURLButton_;
};
