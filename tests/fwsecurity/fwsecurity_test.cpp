/*
 * Runs the fwsecurity command line in process against a scratch options folder and checks the
 * variable files it leaves there. The fixture's run() adds the program name, gives the command a
 * temporary file as standard input and an in-memory stream as standard output, and returns status
 * and output together; variable() reads a stored file back. Accepted runs store a fixed four-byte
 * prefix followed by the mode name, or by the password XORed byte by byte with 0xAA. Refused runs
 * return 1, print one line and write nothing.
 */
#include "fwsecurity/fwsecurity.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// A staged options folder, and the command line run against it.
class FwSecurity : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directory(efivars_); }

    struct Run {
        int status;
        std::string output;
    };

    // An empty folder means the staged efivars_ one; a path that does not exist lets a test see a
    // missing options folder.
    Run run(std::vector<std::string> args, const std::string& folder = "",
            const std::string& input = "") {
        args.insert(args.begin(), "fwsecurity");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char* text = nullptr;
        size_t size = 0;
        // open_memstream sets text and size when the stream is closed, so the output string is
        // built only after fclose, and the buffer is freed after that.
        FILE* out = open_memstream(&text, &size);
        FILE* in = tmpfile();
        fwrite(input.data(), 1, input.size(), in);
        // Rewind so the command reads the input from its start, not from where fwrite left the
        // position.
        rewind(in);
        const int status = kit::fwsecurity::run(
            static_cast<int>(args.size()), argv.data(),
            kit::FirmwareOptions(folder.empty() ? efivars_ : folder), in, out, stderr);
        fclose(in);
        fclose(out);
        Run r{status, std::string(text, size)};
        free(text);
        return r;
    }

    std::string variable(const std::string& name) {
        auto bytes = kit::readWholeFile(kit::FirmwareOptions(efivars_).variablePath(name));
        return bytes ? *bytes : "<missing>";
    }

    kit_test::ScratchFolder scratch_;
    const std::string root_ = scratch_.path();
    const std::string efivars_ = root_ + "/efivars";
};

// Built with an explicit length because the bytes include zeros, at which a plain string literal
// would end.
const std::string kAttributes("\x07\x00\x00\x00", 4);

TEST_F(FwSecurity, ModesWriteTheirNames) {
    const struct {
        const char* arg;
        const char* stored;
    } cases[] = {{"0", "none"}, {"1", "command"}, {"2", "full"}};
    for (const auto& c : cases) {
        const Run r = run({"-mode", c.arg});
        EXPECT_EQ(r.status, 0) << c.arg;
        EXPECT_EQ(r.output, "") << c.arg;
        EXPECT_EQ(variable("security-mode"), kAttributes + c.stored) << c.arg;
    }
}

// A shorter value must replace the file whole: written over "command" without truncation, "none"
// would leave "nonend".
TEST_F(FwSecurity, ShorterValueReplacesLongerOne) {
    ASSERT_EQ(run({"-mode", "1"}).status, 0);
    ASSERT_EQ(run({"-mode", "0"}).status, 0);
    EXPECT_EQ(variable("security-mode"), kAttributes + "none");
}

// 'a' is 0x61, and 0x61 ^ 0xAA is 0xCB. A 0xAA byte in the password stores as zero, so that
// expected value is built with its length; 254 bytes is the longest password accepted.
TEST_F(FwSecurity, PasswordIsStoredXoredWithAA) {
    const struct {
        std::string password;
        std::string stored;
    } cases[] = {
        {"abc", "\xcb\xc8\xc9"},
        {"", ""},
        {std::string("a\xaa"
                     "b"),
         std::string("\xcb\x00\xc8", 3)},
        {std::string(254, 'x'), std::string(254, static_cast<char>('x' ^ 0xAA))},
    };
    for (const auto& c : cases) {
        const Run r = run({"-pass", c.password});
        EXPECT_EQ(r.status, 0) << c.password.size();
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(variable("security-password"), kAttributes + c.stored) << c.password.size();
    }
}

// A missing value is reported as bad arguments. A flag that is not exactly "-mode" or "-pass"
// gives one code, and a bad value gives another. Mode values must be exactly "0", "1" or "2", and
// a password of 255 bytes is too long.
TEST_F(FwSecurity, RefusalsWriteNothingAndFail) {
    const struct {
        std::vector<std::string> args;
        const char* output;
    } cases[] = {
        {{}, "bad arguments\n"},
        {{"-mode"}, "bad arguments\n"},
        {{"-MODE", "1"}, "failed! err = 4294967295\n"},
        {{"-Pass", "x"}, "failed! err = 4294967295\n"},
        {{"mode", "1"}, "failed! err = 4294967295\n"},
        {{"-mode", "3"}, "failed! err = 3758097090\n"},
        {{"-mode", "-1"}, "failed! err = 3758097090\n"},
        {{"-mode", "99999999999"}, "failed! err = 3758097090\n"},
        // Only the digits themselves: anything read as a number by atoi is not.
        {{"-mode", "full"}, "failed! err = 3758097090\n"},
        {{"-mode", ""}, "failed! err = 3758097090\n"},
        {{"-mode", " +2"}, "failed! err = 3758097090\n"},
        {{"-mode", "1abc"}, "failed! err = 3758097090\n"},
        {{"-mode", "01"}, "failed! err = 3758097090\n"},
        {{"-mode", "2\n"}, "failed! err = 3758097090\n"},
        {{"-pass", std::string(255, 'x')}, "failed! err = 3758097090\n"},
    };
    for (const auto& c : cases) {
        const Run r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, c.output);
    }
    EXPECT_TRUE(fs::is_empty(efivars_));
}

// With "-" the password is read from standard input. Only one final line feed is dropped; other
// line feeds stay and are stored as 0x0A ^ 0xAA = 0xA0. The 254-byte limit applies after the drop,
// and a zero byte is refused.
TEST_F(FwSecurity, PasswordFromStandardInput) {
    const struct {
        std::string input;
        std::string stored;  // "<missing>" when refused
    } cases[] = {
        {"abc\n", "\xcb\xc8\xc9"},
        {"abc", "\xcb\xc8\xc9"},
        {"abc\n\n", "\xcb\xc8\xc9\xa0"},  // only the final line feed goes
        {"a\nb", "\xcb\xa0\xc8"},
        {"\n", ""},
        {"", ""},
        {std::string(254, 'x') + "\n", std::string(254, static_cast<char>('x' ^ 0xAA))},
        {std::string(255, 'x'), "<missing>"},
        {std::string(254, 'x') + "\n\n", "<missing>"},
        {std::string(100000, 'x'), "<missing>"},
        {std::string("a\0b", 3), "<missing>"},
    };
    for (const auto& c : cases) {
        // Clear the previous row's file so that a refusal shows as "<missing>".
        fs::remove(kit::FirmwareOptions(efivars_).variablePath("security-password"));
        const Run r = run({"-pass", "-"}, "", c.input);
        const bool refused = c.stored == "<missing>";
        EXPECT_EQ(r.status, refused ? 1 : 0) << c.input.size();
        EXPECT_EQ(r.output, refused ? "failed! err = 3758097090\n" : "") << c.input.size();
        EXPECT_EQ(variable("security-password"), refused ? c.stored : kAttributes + c.stored)
            << c.input.size();
    }
}

// Only the first flag and its value are acted on; the password given later is not stored.
TEST_F(FwSecurity, ExtraArgumentsAreIgnored) {
    const Run r = run({"-mode", "2", "-pass", "secret", "more"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(variable("security-mode"), kAttributes + "full");
    EXPECT_EQ(variable("security-password"), "<missing>");
}

TEST_F(FwSecurity, MissingOptionsNodeIsAFailure) {
    const Run r = run({"-mode", "1"}, root_ + "/no-such-folder");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "failed! err = 3758097136\n");
    EXPECT_FALSE(fs::exists(root_ + "/no-such-folder"));
}

TEST_F(FwSecurity, VariableThatCannotBeReplacedIsRefused) {
    // A folder where the variable's file should be cannot be opened for writing.
    fs::create_directory(kit::FirmwareOptions(efivars_).variablePath("security-mode"));
    const Run r = run({"-mode", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "failed! err = 3758097084\n");
}

// Each of the first count bytes is XORed with 0xAA, so 0xFF becomes 0x55, and the byte past count
// is left as it was.
TEST(XORBlockNoKey, TouchesOnlyCountBytes) {
    uint8_t block[4] = {0x00, 0xAA, 0xFF, 0x12};
    kit::fwsecurity::XORBlockNoKey(3, block);
    EXPECT_EQ(block[0], 0xAA);
    EXPECT_EQ(block[1], 0x00);
    EXPECT_EQ(block[2], 0x55);
    EXPECT_EQ(block[3], 0x12);
}

}  // namespace
