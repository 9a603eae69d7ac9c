#include "app/QtAvahiPoll.h"

#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>
#include <poll.h>
#include <sys/time.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>

// Avahi frees a watch or a timeout from inside its own callback (when the
// bus goes away, the client and all it made are freed there). Each object
// therefore knows when it is being dispatched: a free then only marks it
// dead, and the dispatch frees it once the callback has returned. Its Qt
// objects are then disconnected at once and deleted by the event loop, since
// Qt is still inside their signal.

struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent wanted = static_cast<AvahiWatchEvent>(0);
    AvahiWatchEvent fired = static_cast<AvahiWatchEvent>(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    int dispatching = 0;
    bool dead = false;
};

struct AvahiTimeout {
    QTimer* timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    int dispatching = 0;
    bool dead = false;
};

namespace {

void dropLater(QObject* object) {
    QObject::disconnect(object, nullptr, nullptr, nullptr);
    object->deleteLater();
}

void destroyWatch(AvahiWatch* w, bool insideSignal) {
    for (QSocketNotifier* n : {w->read, w->write}) {
        n->setEnabled(false);
        if (insideSignal)
            dropLater(n);
        else
            delete n;
    }
    delete w;
}

void destroyTimeout(AvahiTimeout* t, bool insideSignal) {
    t->timer->stop();
    if (insideSignal)
        dropLater(t->timer);
    else
        delete t->timer;
    delete t;
}

// What the descriptor has now of what the watch waits for, errors and
// hang-ups always included, as poll(2) reports them to Avahi's own loop.
AvahiWatchEvent pending(const AvahiWatch* w) {
    pollfd p{w->fd, 0, 0};
    if (w->wanted & AVAHI_WATCH_IN) p.events |= POLLIN;
    if (w->wanted & AVAHI_WATCH_OUT) p.events |= POLLOUT;
    int n;
    do n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return static_cast<AvahiWatchEvent>(0);
    int events = 0;
    if (p.revents & POLLIN) events |= AVAHI_WATCH_IN;
    if (p.revents & POLLOUT) events |= AVAHI_WATCH_OUT;
    if (p.revents & (POLLERR | POLLNVAL)) events |= AVAHI_WATCH_ERR;
    if (p.revents & POLLHUP) events |= AVAHI_WATCH_HUP;
    return static_cast<AvahiWatchEvent>(events);
}

void dispatchWatch(AvahiWatch* w) {
    if (w->dead) return;
    const AvahiWatchEvent events = pending(w);
    if (!events) return;  // another callback took it meanwhile
    w->fired = events;
    ++w->dispatching;
    w->callback(w, w->fd, events, w->userdata);
    --w->dispatching;
    if (w->dead) {
        if (w->dispatching == 0) destroyWatch(w, true);
        return;
    }
    w->fired = static_cast<AvahiWatchEvent>(0);
}

void setWanted(AvahiWatch* w, AvahiWatchEvent events) {
    w->wanted = events;
    // Errors and hang-ups wake the read or write notifier anyway; a watch
    // for them alone is one Avahi never makes.
    w->read->setEnabled(events & AVAHI_WATCH_IN);
    w->write->setEnabled(events & AVAHI_WATCH_OUT);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void* userdata) {
    auto* w = new AvahiWatch;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    w->read = new QSocketNotifier(fd, QSocketNotifier::Read);
    w->write = new QSocketNotifier(fd, QSocketNotifier::Write);
    for (QSocketNotifier* n : {w->read, w->write})
        QObject::connect(n, &QSocketNotifier::activated, n, [w] { dispatchWatch(w); });
    setWanted(w, events);
    return w;
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent events) {
    if (!w->dead) setWanted(w, events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w) { return w->fired; }

void watchFree(AvahiWatch* w) {
    if (w->dispatching > 0) {
        w->dead = true;
        w->read->setEnabled(false);
        w->write->setEnabled(false);
        return;
    }
    destroyWatch(w, false);
}

// Avahi's deadlines are wall-clock times of gettimeofday(2); a timer that
// fired a millisecond early would find its deadline not yet passed.
void arm(AvahiTimeout* t, const struct timeval* tv) {
    if (!tv) {
        t->timer->stop();
        return;
    }
    const AvahiUsec left = -avahi_age(tv);
    const AvahiUsec ms = left <= 0 ? 0 : (left + 999) / 1000;
    t->timer->start(static_cast<int>(std::min<AvahiUsec>(ms, INT32_MAX)));
}

void dispatchTimeout(AvahiTimeout* t) {
    if (t->dead) return;
    ++t->dispatching;
    t->callback(t, t->userdata);
    --t->dispatching;
    if (t->dead && t->dispatching == 0) destroyTimeout(t, true);
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->timer = new QTimer;
    t->timer->setSingleShot(true);
    t->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(t->timer, &QTimer::timeout, t->timer, [t] { dispatchTimeout(t); });
    arm(t, tv);
    return t;
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv) {
    if (!t->dead) arm(t, tv);
}

void timeoutFree(AvahiTimeout* t) {
    if (t->dispatching > 0) {
        t->dead = true;
        t->timer->stop();
        return;
    }
    destroyTimeout(t, false);
}

const AvahiPoll kPoll = {
    nullptr,   watchNew,   watchUpdate,   watchGetEvents,
    watchFree, timeoutNew, timeoutUpdate, timeoutFree,
};

}  // namespace

namespace kit::app {

const AvahiPoll* qtAvahiPoll() { return &kPoll; }

}  // namespace kit::app
