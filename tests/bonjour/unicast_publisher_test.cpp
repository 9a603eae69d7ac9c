#include "bonjour/unicast_publisher.h"

#include <avahi-common/simple-watch.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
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

// One machine, one mark, whatever service or run asks; another machine,
// another mark; the identity itself never shows; a file without one gives
// no mark and says why.
TEST(HostMark, OneMarkAMachineThatHidesItsIdentity) {
    char folder[] = "/tmp/hostmark.XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string dir = folder;
    const auto file = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    };
    const std::string id = "3d1219c7c4c5404aaa1f6d2a48adfda4";
    std::string why;
    const auto mark = unicast::hostMark(file("a", id + "\n"), &why);
    ASSERT_TRUE(mark) << why;
    EXPECT_EQ(41u, mark->size());
    EXPECT_EQ(0u, mark->find("kit-host="));
    EXPECT_EQ(std::string::npos, mark->find(id.substr(0, 8)));
    EXPECT_EQ(mark, unicast::hostMark(file("upper", "3D1219C7C4C5404AAA1F6D2A48ADFDA4"), &why));
    EXPECT_NE(mark, unicast::hostMark(file("b", "3d1219c7c4c5404aaa1f6d2a48adfda5\n"), &why));

    for (const std::string& bad : {std::string("uninitialized\n"), std::string(),
                                   id.substr(1) + "\n", id + "0\n", std::string(100, 'a')}) {
        why.clear();
        EXPECT_FALSE(unicast::hostMark(file("bad", bad), &why)) << bad;
        EXPECT_NE(std::string::npos, why.find(dir + "/bad")) << why;
    }
    EXPECT_FALSE(unicast::hostMark(dir + "/missing", &why));
    EXPECT_NE(std::string::npos, why.find("cannot be opened")) << why;
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace kit
