#include "bonjour/txt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "bonjour/logtail.h"
#include "platform/text.h"

namespace kit {
namespace {

TEST(TXTRecord, EncodesEachEntryAsOneLengthPrefixedString) {
    const auto record = dataFromTXTRecordDictionary({{"K1", "A"}, {"K2", ""}});
    ASSERT_TRUE(record);
    EXPECT_EQ(std::string("\x04K1=A\x03K2=", 9), *record);
}

TEST(TXTRecord, EmptyDictionaryIsOneEmptyString) {
    EXPECT_EQ(std::string(1, '\0'), dataFromTXTRecordDictionary({}));
}

TEST(TXTRecord, RefusesKeysTheRecordCannotCarry) {
    EXPECT_FALSE(dataFromTXTRecordDictionary({{"", "x"}}));
    EXPECT_FALSE(dataFromTXTRecordDictionary({{"a=b", "x"}}));
    EXPECT_FALSE(dataFromTXTRecordDictionary({{std::string(255, 'k'), ""}}));
    EXPECT_TRUE(dataFromTXTRecordDictionary({{std::string(254, 'k'), ""}}));
}

TEST(TXTRecord, LongValueIsCutToFitAndReported) {
    std::vector<std::string> cut;
    const auto record = dataFromTXTRecordDictionary({{"key", std::string(300, 'v')}}, &cut);
    ASSERT_TRUE(record);
    EXPECT_EQ(256u, record->size());
    EXPECT_EQ(255, static_cast<unsigned char>((*record)[0]));
    EXPECT_EQ(std::vector<std::string>{"key"}, cut);
}

TEST(TXTRecord, CutNeverSplitsAUTF8Sequence) {
    // "é" is two bytes: a limit between them cuts before it.
    EXPECT_EQ("ab", cutAtCharacter("ab\xC3\xA9", 3));
    EXPECT_EQ("ab\xC3\xA9", cutAtCharacter("ab\xC3\xA9z", 4));
    EXPECT_EQ("a", cutAtCharacter("a\xF0\x9F\x98\x80", 4));
    // Bytes that are not UTF-8 are characters of their own.
    EXPECT_EQ("ab\xFF", cutAtCharacter("ab\xFF\xFF", 3));
    EXPECT_EQ("abc", cutAtCharacter("abc", 3));
}

TEST(TXTRecord, DecodesKeysAndValues) {
    const auto d =
        dictionaryFromTXTRecordData(std::string("\x04K1=A\x03K2=\x04"
                                                "flag\x00\x04K1=B",
                                                20));
    ASSERT_TRUE(d);
    const std::map<std::string, std::string> expected{{"K1", "A"}, {"K2", ""}, {"flag", ""}};
    EXPECT_EQ(expected, *d);
}

TEST(TXTRecord, InvalidUTF8BecomesReplacementCharacter) {
    // Each byte of a refused sequence is one replacement character; an
    // overlong NUL never becomes a NUL.
    const struct {
        std::string record, value;
    } cases[] = {
        {std::string("\x05k=a\xFF"
                     "b",
                     6),
         "a\xEF\xBF\xBD"
         "b"},
        {std::string("\x05k=a\xC0\x80", 6), "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("\x05k=\xED\xA0\x80", 6), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        const auto d = dictionaryFromTXTRecordData(c.record);
        ASSERT_TRUE(d);
        EXPECT_EQ(c.value, d->at("k"));
    }
}

TEST(TXTRecord, OverrunningLengthDoesNotParse) {
    EXPECT_FALSE(dictionaryFromTXTRecordData(std::string("\x09K1=A", 5)));
}

TEST(SplitAt, KeepsEmptyPieces) {
    EXPECT_EQ((std::vector<std::string>{"a", "", "b", ""}), splitAt("a,,b,", ','));
    EXPECT_EQ((std::vector<std::string>{""}), splitAt("", ','));
}

class LastLine : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/kit-lastline.XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override { unlink(path.c_str()); }
    void write(const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string path;
};

TEST_F(LastLine, IsThePieceSecondFromTheEnd) {
    const struct {
        std::string file;
        std::optional<std::string> line;
    } cases[] = {
        {"A,B,C\n", "A,B,C"},
        {"old\nA,B,C\n", "A,B,C"},
        {"old\nnew being written", "old"},
        {"only line, no feed", std::nullopt},
        {"", std::nullopt},
        {"x\n\n", ""},
        {"\n", ""},
        {"a,b,c\r\n", "a,b,c\r"},
        {"a\nb\nc", "b"},
    };
    for (const auto& c : cases) {
        write(c.file);
        const LogLine read = lastCompleteLine(path);
        EXPECT_EQ(c.line, read.line) << "file: " << c.file;
        EXPECT_FALSE(read.tooLong) << "file: " << c.file;
        EXPECT_EQ(0, read.error) << "file: " << c.file;
    }
}

TEST_F(LastLine, LinesAcrossReadBlocksComeWhole) {
    // Lines longer than the blocks read from the end, feeds on block edges.
    const std::string longLine(10000, 'x');
    for (size_t pad : {0u, 1u, 510u, 511u, 512u, 1534u, 1535u, 1536u, 4096u, 40000u}) {
        write(std::string(pad, 'p') + "\n" + longLine + "\n" + std::string(5000, 'y'));
        EXPECT_EQ(longLine, lastCompleteLine(path).line) << pad;
        write(longLine + "\n" + std::string(pad, 'z') + "\n");
        EXPECT_EQ(std::string(pad, 'z'), lastCompleteLine(path).line) << pad;
    }
}

TEST_F(LastLine, IsLookedForInTheLastSixtyFourKiBOnly) {
    // What has to be read back: the feed before the line, the line, its
    // feed, and the line still being written after it.
    const size_t bound = kLogTailMax;
    const struct {
        size_t before, line, after;
        bool found;
    } cases[] = {
        {1, bound - 2, 0, true},     // exactly the bound
        {1, bound - 1, 0, false},    // one byte more
        {1, bound - 12, 10, true},   // with a line in writing
        {1, bound - 11, 10, false},  //
        {0, bound - 1, 0, true},     // the file's first line: no feed before it
        {0, bound, 0, false},        //
        {1, 10, bound - 11, false},  // a line in writing that never ends
    };
    for (const auto& c : cases) {
        const std::string line(c.line, 'x');
        write((c.before ? std::string(100, 'o') + "\n" : "") + line + "\n" +
              std::string(c.after, 'w'));
        const LogLine read = lastCompleteLine(path);
        EXPECT_EQ(c.found, read.line == line) << c.before << " " << c.line << " " << c.after;
        EXPECT_EQ(!c.found, read.tooLong) << c.before << " " << c.line << " " << c.after;
        EXPECT_EQ(0, read.error);
    }
}

TEST_F(LastLine, HugeSparseFileWithoutAFeedIsTooLong) {
    // A preallocated log: a gigabyte of holes, read back only 64 KiB deep.
    ASSERT_EQ(0, truncate(path.c_str(), off_t{1} << 30));
    const LogLine read = lastCompleteLine(path);
    EXPECT_FALSE(read.line);
    EXPECT_TRUE(read.tooLong);
}

TEST_F(LastLine, BytesComeUnchanged) {
    write(std::string("\xFF\x00\xC3\xA9,b\n", 7));
    EXPECT_EQ(std::string("\xFF\x00\xC3\xA9,b", 6), lastCompleteLine(path).line);
}

TEST(LastLineErrors, GiveTheSystemsReason) {
    const struct {
        const char* path;
        int error;
    } cases[] = {{"/nonexistent/kit/log", ENOENT}, {"/tmp", EISDIR}};
    for (const auto& c : cases) {
        const LogLine read = lastCompleteLine(c.path);
        EXPECT_FALSE(read.line) << c.path;
        EXPECT_EQ(c.error, read.error) << c.path;
    }
}

TEST(LastLineKernelFiles, SizeTheyReportIsNotTheirLength) {
    // procfs says 0 bytes, sysfs 4096: both are read for what they hold.
    for (const char* path : {"/proc/version", "/sys/class/net/lo/address"}) {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty()) << path;
        ASSERT_EQ('\n', text.back()) << path;
        EXPECT_EQ(text.substr(0, text.size() - 1), lastCompleteLine(path).line) << path;
    }
}

TEST(LastLineErrors, EndlessStreamIsTooLong) {
    // A device that never ends must neither hang the event loop nor fill memory.
    const LogLine read = lastCompleteLine("/dev/zero");
    EXPECT_FALSE(read.line);
    EXPECT_TRUE(read.tooLong);
}

}  // namespace
}  // namespace kit
