#include "mdnspublish/arguments.h"

#include <gtest/gtest.h>

namespace kit::mdnspublish {
namespace {

TEST(PublishArguments, PortIsReadAsStrtolReadsIt) {
    const struct {
        const char* text;
        int32_t port;
    } cases[] = {
        {"548", 548},
        {"548abc", 548},
        {"abc", 0},
        {"-5", -5},
        {"70000", 70000},
        {"  +80", 80},
        {"", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"0x10", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.port, convertPort(c.text)) << c.text;
}

TEST(PublishArguments, KeysSplitAtEverySingleBlank) {
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), splitKeys("a b c"));
    EXPECT_EQ((std::vector<std::string>{"a", "", "b", "", "c"}), splitKeys("a  b  c"));
    EXPECT_EQ((std::vector<std::string>{"", "a", "b", ""}), splitKeys(" a b "));
    EXPECT_EQ((std::vector<std::string>{""}), splitKeys(""));
}

TEST(PublishArguments, SixArgumentsInTheirOrder) {
    const char* argv[] = {"mdnspublish", "_kit._tcp",  "",        "Lab 12",
                          "548abc",      "/var/log/x", "K1 K2 K3"};
    const auto a = parsePublishArguments(7, argv);
    ASSERT_TRUE(a);
    EXPECT_EQ("_kit._tcp", a->type);
    EXPECT_EQ("", a->domain);
    EXPECT_EQ("Lab 12", a->name);
    EXPECT_EQ(548, a->port);
    EXPECT_EQ("/var/log/x", a->path);
    EXPECT_EQ((std::vector<std::string>{"K1", "K2", "K3"}), a->keys);
    EXPECT_FALSE(parsePublishArguments(6, argv));
    EXPECT_FALSE(parsePublishArguments(1, argv));
}

TEST(PublishArguments, UsageTextNamesTheProgramAsInvoked) {
    EXPECT_EQ(
        "Usage: ./bin/mdnspublish service domain service_name port /path/to/logfile \"keys in "
        "logfile\"\n",
        usageText("./bin/mdnspublish"));
}

}  // namespace
}  // namespace kit::mdnspublish
