#include <gtest/gtest.h>

#include "platform/fetch.h"

namespace {

TEST(PellmarkFetch, FileURLsNameLocalFiles) {
    EXPECT_EQ(kit::localPathOfURL("file:///srv/lab.pmk"), "/srv/lab.pmk");
    EXPECT_EQ(kit::localPathOfURL("file:///srv/lab%20one.pmk"), "/srv/lab one.pmk");
    EXPECT_EQ(kit::localPathOfURL("FILE://localhost/srv/lab.pmk"), "/srv/lab.pmk");
    EXPECT_EQ(kit::localPathOfURL("file://fileserver/srv/lab.pmk"), std::nullopt);
    EXPECT_EQ(kit::localPathOfURL("file:///srv/a%00b"), std::nullopt);
    EXPECT_EQ(kit::localPathOfURL("http://127.0.0.1/lab.pmk"), std::nullopt);
    EXPECT_EQ(kit::localPathOfURL("lab.pmk"), std::nullopt);
}

}  // namespace
