/*
 * Polls a status file on a timer and keeps the state, fields and reason of the last reading,
 * emitting statusChanged only when one of them differs. The constructor starts a one-second timer
 * and queues a first read for after construction. setPath clears everything held for the old file
 * before reading the new one, and setActive reads at once when switched on. percent and failed
 * come from the first and second fields, and only while the state is Status.
 */
#include "app/StatusReader.h"

#include <QRegularExpression>

#include "app/CocoaUtilities.h"
#include "app/OutsideText.h"
#include "app/ServiceModel.h"

StatusReader::StatusReader(QObject* parent) : QObject(parent) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &StatusReader::read);
    timer_.start();
    // The first read once the object's properties are set, not before.
    QTimer::singleShot(0, this, [this] {
        // The timer check skips this read when active was set false during setup, and the state
        // check skips it when setPath has already read.
        if (timer_.isActive() && state_ == NotRead) read();
    });
}

void StatusReader::setPath(const QString& path) {
    if (path == path_) return;
    path_ = path;
    // Another file: nothing of the last one's status holds for it.
    state_ = NotRead;
    fields_.clear();
    reason_.clear();
    // Both times are made invalid, so the next read counts as the first for readingSince_.
    since_ = readingSince_ = {};
    seenChanging_ = false;
    emit pathChanged();
    emit statusChanged();
    if (timer_.isActive()) read();
}

void StatusReader::setActive(bool active) {
    if (active == timer_.isActive()) return;
    if (active) {
        timer_.start();
        read();
    } else {
        timer_.stop();
    }
    emit activeChanged();
}

void StatusReader::setInterval(int interval) {
    // Zero or negative intervals are ignored and the timer keeps its last one.
    if (interval == timer_.interval() || interval <= 0) return;
    timer_.setInterval(interval);
    emit intervalChanged();
}

double StatusReader::percent() const {
    return hasStatus() ? ServiceModel::progressValueOf(fields_[0]) : -1;
}

bool StatusReader::failed() const {
    // The monitor's default rule for a failed phase.
    static const QRegularExpression failure(QStringLiteral("\\b(?:fail|error)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return hasStatus() && failure.match(fields_[1]).hasMatch();
}

void StatusReader::read() {
    const auto result = kit::app::readStatus(filePath().toStdString());
    State state = NoStatus;
    switch (result.state) {
        case kit::app::StatusRead::State::Status:
            state = Status;
            break;
        case kit::app::StatusRead::State::Missing:
            state = Missing;
            break;
        case kit::app::StatusRead::State::Unreadable:
            state = Unreadable;
            break;
        case kit::app::StatusRead::State::NoStatus:
            state = NoStatus;
            break;
    }
    QStringList fields;
    for (const auto& field : result.fields) fields.append(QString::fromStdString(field));
    const QString reason = kit::app::shownText(result.reason);
    // A reading equal in state, fields and reason returns with no signal, so polling every second
    // emits only on change.
    if (state == state_ && fields == fields_ && reason == reason_) return;

    const QDateTime now = QDateTime::currentDateTime();
    // First means the first read since construction or since the last setPath.
    const bool first = state_ == NotRead;
    if (first) readingSince_ = now;
    if (fields != fields_) {
        since_ = now;
        // since_ moves only when the fields differ. On the first read seenChanging_ stays false,
        // since those fields may be older than this reader.
        seenChanging_ = !first;
    }
    state_ = state;
    fields_ = fields;
    reason_ = reason;
    emit statusChanged();
}
