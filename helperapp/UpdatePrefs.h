// The controller of the update preferences: keeps the interval control and
// the beta-feed switch in step with the update settings, and tells the
// updater how often to look for updates.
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
    Q_PROPERTY(QString stableFeedURL READ stableFeedURL CONSTANT)
    Q_PROPERTY(QString betaFeedURL READ betaFeedURL CONSTANT)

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

    // Called once the interface file has connected the outlets.
    Q_INVOKABLE void awakeFromNib();
    // The actions of the interval control and of the feed switch.
    Q_INVOKABLE void intervalChanged(QObject* sender);
    Q_INVOKABLE void toggleFeedURL(QObject* sender);

  signals:
    void outletsChanged();

  private:
    void scheduleChecks(double seconds) const;

    QPointer<QObject> updater_;
    QPointer<QObject> intervalButton_;
    QPointer<QObject> feedURLButton_;
};
