// The AvahiPoll on Qt's event loop, with socket pairs and timers.
#include "app/QtAvahiPoll.h"

#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>
#include <vector>

namespace {

class QtAvahiPoll : public ::testing::Test {
  protected:
    // One QCoreApplication serves every test in the process. argc and argv are static because Qt
    // requires them to stay valid as long as the application lives.
    static void SetUpTestSuite() {
        if (QCoreApplication::instance()) return;
        static int argc = 1;
        static char name[] = "corbel_poll_test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        // Two socket pairs per test: a byte written to a[1] or b[1] makes a[0] or b[0] readable.
        for (int* pair : {a, b}) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    }
    void TearDown() override {
        // A test that closes an end sets it to -1, so it is not closed twice here.
        for (int fd : {a[0], a[1], b[0], b[1]})
            if (fd >= 0) ::close(fd);
    }

    // Runs the loop until `done` holds, for at most 10 seconds.
    static bool waitFor(const std::function<bool()>& done) {
        QDeadlineTimer deadline(10000);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            // Each round handles pending events for at most 20 ms, then checks the condition
            // again.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // Runs the loop until a timeout `ms` from now has fired: whatever was
    // ready before it has had its turn.
    void settle(int ms = 50) {
        bool fired = false;
        struct timeval tv {};
        // The timeout is made through the poll under test, so settle itself depends on its
        // timeouts firing.
        avahi_elapse_time(&tv, ms, 0);
        AvahiTimeout* t = api->timeout_new(
            api, &tv, [](AvahiTimeout*, void* flag) { *static_cast<bool*>(flag) = true; }, &fired);
        EXPECT_TRUE(waitFor([&] { return fired; }));
        api->timeout_free(t);
    }

    const AvahiPoll* api = kit::app::qtAvahiPoll();
    int a[2] = {-1, -1}, b[2] = {-1, -1};
};

// What one watch saw: the events of each call and what get_events said then.
struct Seen {
    const AvahiPoll* api;
    std::vector<int> events, reported;
    std::function<void(AvahiWatch*, int fd)> then;
};

// Stores the events passed in next to what watch_get_events reports during the same callback. It
// then runs the test's follow-up, which may read, update or free the watch.
void record(AvahiWatch* w, int fd, AvahiWatchEvent events, void* userdata) {
    auto* seen = static_cast<Seen*>(userdata);
    seen->events.push_back(events);
    seen->reported.push_back(seen->api->watch_get_events(w));
    if (seen->then) seen->then(w, fd);
}

TEST_F(QtAvahiPoll, WatchesReportTheEventsThatFired) {
    // Reading the byte drains the socket, so each write brings one call instead of one on every
    // round.
    Seen seen{api, {}, {}, [](AvahiWatch*, int fd) {
                  char c;
                  (void)::read(fd, &c, 1);
              }};
    AvahiWatch* w = api->watch_new(api, a[0], AVAHI_WATCH_IN, record, &seen);
    settle();
    EXPECT_TRUE(seen.events.empty());  // nothing to read yet
    ASSERT_EQ(::write(a[1], "x", 1), 1);
    ASSERT_TRUE(waitFor([&] { return !seen.events.empty(); }));
    EXPECT_EQ(seen.events, std::vector<int>{AVAHI_WATCH_IN});
    EXPECT_EQ(seen.reported, std::vector<int>{AVAHI_WATCH_IN});

    // The peer hangs up: the watch hears it with the end of the data.
    seen.events.clear();
    seen.reported.clear();
    ::close(a[1]);
    a[1] = -1;
    ASSERT_TRUE(waitFor([&] { return !seen.events.empty(); }));
    EXPECT_EQ(seen.events[0], AVAHI_WATCH_IN | AVAHI_WATCH_HUP);
    EXPECT_EQ(seen.reported[0], seen.events[0]);
    api->watch_free(w);
}

TEST_F(QtAvahiPoll, UpdateChangesWhatAWatchWaitsFor) {
    Seen seen{api, {}, {}, nullptr};
    // Switches the watch off from inside its own callback; the settle after the first call checks
    // that this holds.
    seen.then = [&](AvahiWatch* w, int) { api->watch_update(w, static_cast<AvahiWatchEvent>(0)); };
    ASSERT_EQ(::write(a[1], "x", 1), 1);
    // The byte is already waiting, but an empty mask must report nothing.
    AvahiWatch* w = api->watch_new(api, a[0], static_cast<AvahiWatchEvent>(0), record, &seen);
    settle();
    EXPECT_TRUE(seen.events.empty());

    // The socket is writable at once, so asking for OUT alone fires right away.
    api->watch_update(w, AVAHI_WATCH_OUT);
    ASSERT_TRUE(waitFor([&] { return !seen.events.empty(); }));
    EXPECT_EQ(seen.events[0], AVAHI_WATCH_OUT);  // readable too, but not asked for
    settle();
    EXPECT_EQ(seen.events.size(), 1u);  // switched off in its callback

    api->watch_update(w, AVAHI_WATCH_IN);
    // Asking for IN again delivers the byte that was never read.
    ASSERT_TRUE(waitFor([&] { return seen.events.size() == 2; }));
    EXPECT_EQ(seen.events[1], AVAHI_WATCH_IN);
    api->watch_free(w);
}

TEST_F(QtAvahiPoll, AWatchFreedInItsOwnCallbackIsNeverCalledAgain) {
    Seen seen{api, {}, {}, nullptr};
    seen.then = [&](AvahiWatch* w, int) { api->watch_free(w); };
    ASSERT_EQ(::write(a[1], "x", 1), 1);  // stays unread: the fd stays ready
    api->watch_new(api, a[0], AVAHI_WATCH_IN, record, &seen);
    ASSERT_TRUE(waitFor([&] { return !seen.events.empty(); }));
    settle();
    // The byte stays unread, so only the free inside the callback prevents a second call.
    EXPECT_EQ(seen.events.size(), 1u);
}

TEST_F(QtAvahiPoll, AWatchFreedByAnotherCallbackIsNotCalled) {
    // Both are ready in the same round: whichever runs first frees the other.
    AvahiWatch* watches[2] = {};
    int calls = 0;
    struct Pair {
        const AvahiPoll* api;
        AvahiWatch** watches;
        int* calls;
    } pair{api, watches, &calls};
    auto callback = [](AvahiWatch* w, int, AvahiWatchEvent, void* userdata) {
        auto* p = static_cast<Pair*>(userdata);
        ++*p->calls;
        // The called watch finds the other by comparing with watches[0]. It frees both and nulls
        // both slots, so the other watch, freed before its turn, must not run and calls stays at
        // 1.
        AvahiWatch*& other = p->watches[0] == w ? p->watches[1] : p->watches[0];
        AvahiWatch*& self = p->watches[0] == w ? p->watches[0] : p->watches[1];
        p->api->watch_free(other);
        p->api->watch_free(self);
        other = self = nullptr;
    };
    ASSERT_EQ(::write(a[1], "x", 1), 1);
    ASSERT_EQ(::write(b[1], "x", 1), 1);
    watches[0] = api->watch_new(api, a[0], AVAHI_WATCH_IN, callback, &pair);
    watches[1] = api->watch_new(api, b[0], AVAHI_WATCH_IN, callback, &pair);
    ASSERT_TRUE(waitFor([&] { return calls > 0; }));
    settle();
    EXPECT_EQ(calls, 1);
}

struct Fired {
    const AvahiPoll* api;
    std::vector<AvahiUsec> lateness;  // how far past its deadline each call came
    struct timeval deadline {};
    std::function<void(AvahiTimeout*)> then;
};

void fired(AvahiTimeout* t, void* userdata) {
    auto* f = static_cast<Fired*>(userdata);
    // avahi_age gives microseconds since the deadline; a negative value would mean the timeout
    // fired early.
    f->lateness.push_back(avahi_age(&f->deadline));
    if (f->then) f->then(t);
}

TEST_F(QtAvahiPoll, TimeoutsFireOnceAtTheirDeadlineNeverBefore) {
    Fired f{api, {}, {}, nullptr};
    avahi_elapse_time(&f.deadline, 30, 0);
    AvahiTimeout* t = api->timeout_new(api, &f.deadline, fired, &f);
    ASSERT_TRUE(waitFor([&] { return !f.lateness.empty(); }));
    settle();
    ASSERT_EQ(f.lateness.size(), 1u);
    EXPECT_GE(f.lateness[0], 0);
    api->timeout_free(t);
}

TEST_F(QtAvahiPoll, TimeoutsAreUpdatedAndCancelled) {
    Fired f{api, {}, {}, nullptr};
    // Made without a deadline: it waits for one.
    AvahiTimeout* t = api->timeout_new(api, nullptr, fired, &f);
    settle();
    EXPECT_TRUE(f.lateness.empty());

    // A deadline of now is already due, so the update fires on the next round.
    gettimeofday(&f.deadline, nullptr);
    api->timeout_update(t, &f.deadline);
    ASSERT_TRUE(waitFor([&] { return f.lateness.size() == 1; }));

    avahi_elapse_time(&f.deadline, 20, 0);
    api->timeout_update(t, &f.deadline);
    // nullptr disarms the timeout. Settling 150 ms, well past the 20 ms deadline, shows the
    // earlier update left nothing armed.
    api->timeout_update(t, nullptr);
    settle(150);
    EXPECT_EQ(f.lateness.size(), 1u);
    api->timeout_free(t);
}

TEST_F(QtAvahiPoll, ATimeoutRearmsOrFreesItselfInItsCallback) {
    Fired f{api, {}, {}, nullptr};
    f.then = [&](AvahiTimeout* t) {
        // The first two calls rearm it 5 ms ahead and the third frees it; the settle afterwards
        // checks that no fourth call comes.
        if (f.lateness.size() < 3) {
            avahi_elapse_time(&f.deadline, 5, 0);
            api->timeout_update(t, &f.deadline);
        } else {
            api->timeout_free(t);
        }
    };
    gettimeofday(&f.deadline, nullptr);
    api->timeout_new(api, &f.deadline, fired, &f);
    ASSERT_TRUE(waitFor([&] { return f.lateness.size() == 3; }));
    settle();
    EXPECT_EQ(f.lateness.size(), 3u);
}

TEST_F(QtAvahiPoll, ATimeoutFreesAReadyWatchAndItself) {
    // As Avahi does when the bus goes away: everything freed from a callback.
    struct State {
        const AvahiPoll* api;
        AvahiWatch* watch = nullptr;
        bool freed = false;
        int callsAfterFree = 0;
    } state{api};
    ASSERT_EQ(::write(a[1], "x", 1), 1);  // stays unread: the fd stays ready
    state.watch = api->watch_new(
        api, a[0], AVAHI_WATCH_IN,
        [](AvahiWatch*, int, AvahiWatchEvent, void* userdata) {
            // Adding the bool counts a call only after freed is set, which happens right after
            // watch_free.
            static_cast<State*>(userdata)->callsAfterFree += static_cast<State*>(userdata)->freed;
        },
        &state);
    struct timeval now {};
    // Already due, so it fires in the same rounds in which the watch is ready.
    gettimeofday(&now, nullptr);
    api->timeout_new(
        api, &now,
        [](AvahiTimeout* t, void* userdata) {
            auto* s = static_cast<State*>(userdata);
            s->api->watch_free(s->watch);
            s->api->timeout_free(t);
            s->freed = true;
        },
        &state);
    ASSERT_TRUE(waitFor([&] { return state.freed; }));
    settle();
    EXPECT_EQ(state.callsAfterFree, 0);
}

}  // namespace
