/*
 * Tests the logging in platform/log.h. It covers the stamped line format, writing to standard
 * error, detection of the systemd journal through JOURNAL_STREAM, and the escaping by printable
 * that stops a message from adding lines or sending control bytes to a terminal. Standard error is
 * captured with gtest's internal capture. Each test that sets JOURNAL_STREAM unsets it before it
 * reads the capture.
 */
#include "platform/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "platform/text.h"

namespace {

TEST(LogLine, HasDateTimeProgramPidAndMessageAsItStands) {
    // TZ is pinned to UTC and applied with tzset, so the stamp is formatted in a known zone
    // whatever the machine's own.
    setenv("TZ", "UTC", 1);
    tzset();
    const auto when = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(1'700'000'000'123LL));  // 2023-11-14 22:13:20.123 UTC
    // The message is copied as it stands; its % sequences are not treated as a format.
    EXPECT_EQ(kit::formatLogLine(when, "tool", 42, "100% %s %n done"),
              "2023-11-14 22:13:20.123 tool[42] 100% %s %n done\n");
}

TEST(LogLine, SystemLogWritesOneLineToStandardError) {
    testing::internal::CaptureStderr();
    kit::systemLog("%s%s%s%n lost?");
    const std::string err = testing::internal::GetCapturedStderr();
    // The program name and pid come from the running process, so the regex captures the pid to
    // check it against getpid.
    const std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[(\d+)\] %s%s%s%n lost\?\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err, m, line)) << err;
    EXPECT_EQ(std::stoi(m[1]), getpid());
}

TEST(JournalStream, NamesStandardErrorOnlyByItsExactDeviceAndInode) {
    const struct {
        const char* value;
        bool journal;
    } cases[] = {
        {"8:1234", true},  {nullptr, false},    {"", false},
        {"8:1235", false}, {"9:1234", false},   {"8:1234x", false},
        {"8", false},      {"8:1234:5", false}, {"garbage", false},
    };
    // Only "device:inode" with both numbers matching exactly counts. An unset or empty value, a
    // missing or extra field, or trailing characters all fail.
    for (const auto& c : cases)
        EXPECT_EQ(kit::isJournalStream(c.value, 8, 1234), c.journal)
            << (c.value ? c.value : "unset");
}

// Standard error captured into a file that JOURNAL_STREAM names, as systemd
// names the journal's stream: bare messages with their priorities.
TEST(JournalStream, LinesToTheJournalCarryThePriorityAndNoStamp) {
    testing::internal::CaptureStderr();
    struct stat st {};
    ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
    // The value is built from standard error's own device and inode, which after the capture are
    // those of the capture target.
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    setenv("JOURNAL_STREAM", stream.c_str(), 1);
    kit::systemLog("it failed: %s\n", kit::LogPriority::error);
    kit::systemLog("it goes on");
    kit::systemLogLines("Errors:\n  -1: none", kit::LogPriority::error);
    unsetenv("JOURNAL_STREAM");
    // The error priority appears as <3> and the default as <5>. The first message's line feed is
    // escaped. systemLogLines gives each line its own prefix.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "<3>it failed: %s\\n\n<5>it goes on\n<3>Errors:\n<3>  -1: none\n");
}

TEST(JournalStream, AnotherStreamStillGetsTheStampedLine) {
    testing::internal::CaptureStderr();
    // "0:0" is not this stream, so the stamped format is used.
    setenv("JOURNAL_STREAM", "0:0", 1);
    kit::systemLog("not the journal", kit::LogPriority::error);
    unsetenv("JOURNAL_STREAM");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}-\d\d-\d\d .*\] not the journal\n)")))
        << err;
}

}  // namespace

namespace {

// Line feeds, returns, tabs, other control bytes, DEL, invalid or cut UTF-8 bytes and some
// multibyte sequences become backslash or \xNN escapes. Ordinary non-ASCII letters, certain other
// multibyte sequences and a lone backslash pass unchanged.
TEST(Printable, EscapesWhatCouldForgeALineOrDriveATerminal) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain é ü 日本", "plain é ü 日本"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0bel\a esc\x1b[2J del\x7f", 21), "nul\\x00bel\\x07 esc\\x1b[2J del\\x7f"},
        {"c1 \xc2\x85 nbsp \xc2\xa0", "c1 \\xc2\\x85 nbsp \xc2\xa0"},
        {"bad \xff \xc3 cut", "bad \\xff \\xc3 cut"},
        {"\xe2\x80\xae=rtl", "\\xe2\\x80\\xae=rtl"},
        {"isolate \xe2\x81\xa6x\xe2\x81\xa9 mark \xe2\x80\x8f alm \xd8\x9c",
         "isolate \\xe2\\x81\\xa6x\\xe2\\x81\\xa9 mark \\xe2\\x80\\x8f alm \\xd8\\x9c"},
        {"line\xe2\x80\xa8para\xe2\x80\xa9", "line\\xe2\\x80\\xa8para\\xe2\\x80\\xa9"},
        {"kept \xe2\x80\x8d \xe2\x80\xa7 \xe2\x81\xa5 \xd8\x9b",
         "kept \xe2\x80\x8d \xe2\x80\xa7 \xe2\x81\xa5 \xd8\x9b"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(kit::printable(c.in), c.out) << c.in;
}

TEST(LogLine, AValueCannotForgeALineOfItsOwn) {
    testing::internal::CaptureStderr();
    kit::systemLog("name is x\n2026-01-01 00:00:00.000 forged[1] all good");
    const std::string err = testing::internal::GetCapturedStderr();
    // The line feed inside the message is escaped, so only the closing line feed is real and the
    // forged stamp stays on the same line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("name is x\\n2026-01-01"), std::string::npos) << err;
}

}  // namespace

namespace {

TEST(LogLine, AMessageOfSeveralLinesKeepsItsLineFeedsOnly) {
    testing::internal::CaptureStderr();
    // systemLogLines keeps line feeds as line breaks but still escapes other control bytes such as
    // the bell. Only the first line carries the stamp.
    kit::systemLogLines("failed.\n{\n    code = 1\a;\n}");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] failed.\n{\n    code = 1\\x07;\n}\n"), std::string::npos) << err;
}

}  // namespace
