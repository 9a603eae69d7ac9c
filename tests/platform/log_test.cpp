#include "platform/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace {

TEST(LogLine, HasDateTimeProgramPidAndMessageAsItStands) {
    setenv("TZ", "UTC", 1);
    tzset();
    const auto when = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(1'700'000'000'123LL));  // 2023-11-14 22:13:20.123 UTC
    EXPECT_EQ(kit::formatLogLine(when, "tool", 42, "100% %s %n done"),
              "2023-11-14 22:13:20.123 tool[42] 100% %s %n done\n");
}

TEST(LogLine, SystemLogWritesOneLineToStandardError) {
    testing::internal::CaptureStderr();
    kit::systemLog("%s%s%s%n lost?");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[(\d+)\] %s%s%s%n lost\?\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err, m, line)) << err;
    EXPECT_EQ(std::stoi(m[1]), getpid());
}

}  // namespace
