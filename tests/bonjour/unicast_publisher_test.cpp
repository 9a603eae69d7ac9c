#include "bonjour/unicast_publisher.h"

#include <avahi-common/simple-watch.h>
#include <gtest/gtest.h>

#include <vector>

namespace kit {
namespace {

struct Loop {
    Loop() : poll(avahi_simple_poll_new()) {}
    ~Loop() { avahi_simple_poll_free(poll); }
    AvahiSimplePoll* poll;
};

// Many services of one loop share the turns: never more than the limit in
// flight, the others in the order they asked, one that leaves never runs.
TEST(UpdateTurns, AtMostTheLimitInFlightAndTheRestInOrder) {
    Loop loop;
    UnicastPublisherBackend backend(avahi_simple_poll_get(loop.poll), "/nonexistent",
                                    "/nonexistent");
    const size_t limit = UnicastPublisherBackend::kUpdatesInFlightMax;
    std::vector<int> who(limit + 3);
    std::vector<size_t> started;
    for (size_t i = 0; i < who.size(); ++i)
        backend.queueUpdate(&who[i], [&started, i] { started.push_back(i); });
    ASSERT_EQ(limit, started.size());

    backend.updateDone(&who[limit + 1]);  // leaves while waiting
    backend.updateDone(&who[0]);
    backend.updateDone(&who[0]);  // twice: frees one turn only
    ASSERT_EQ(limit + 1, started.size());
    EXPECT_EQ(limit, started.back());

    backend.updateDone(&who[1]);
    ASSERT_EQ(limit + 2, started.size());
    EXPECT_EQ(limit + 2, started.back()) << "the one that left is skipped";

    // A turn that ends at once (a failure met while sending) hands it on.
    for (size_t i = 2; i < limit + 3; ++i) backend.updateDone(&who[i]);
    std::vector<int> holders(limit);
    for (auto& h : holders) backend.queueUpdate(&h, [] {});
    int failing = 0, next = 0;
    bool nextRan = false;
    backend.queueUpdate(&failing, [&] { backend.updateDone(&failing); });
    backend.queueUpdate(&next, [&] { nextRan = true; });
    backend.updateDone(&holders[0]);
    EXPECT_TRUE(nextRan);
}

}  // namespace
}  // namespace kit
