/*
 * Tests hardwareUUID, which reads a UUID from the file it is given. On success it returns the UUID
 * in lowercase hyphenated form; on failure it returns nullopt with an errno value. The fixture's
 * stage writes text into product_uuid in a scratch folder and returns that path.
 */
#include "platform/hostuuid.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/scratch.h"

namespace kit {
namespace {

class HardwareUUID : public testing::Test {
  protected:
    std::string stage(const std::string& text) {
        std::string path = folder_ + "/product_uuid";
        // The temporary ofstream is closed at the end of the statement, so the file is complete
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    kit_test::ScratchFolder scratch_;
    const std::string folder_ = scratch_.path();
};

TEST_F(HardwareUUID, IsWrittenInLibuuidsForm) {
    // Firmware reports upper or lower case; uuid_unparse decides the output's.
    int error = 0;
    EXPECT_EQ(hardwareUUID(stage("1B4E28BA-2FA1-11D2-883F-0016D3CCA427\n"), &error),
              "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    EXPECT_EQ(hardwareUUID(stage("4c4c4544-0046-3510-8052-b4c04f564433"), &error),
              "4c4c4544-0046-3510-8052-b4c04f564433");
}

TEST_F(HardwareUUID, FailsWithTheReason) {
    struct Case {
        const char* text;  // nullptr: no file at all
        int error;
    };
    // A missing file gives ENOENT. Empty text, a bare line feed, text that is not a UUID, and
    // UUIDs two hex digits short or two long all give EINVAL.
    const Case cases[] = {
        {nullptr, ENOENT},
        {"", EINVAL},
        {"\n", EINVAL},
        {"not a uuid\n", EINVAL},
        {"1b4e28ba-2fa1-11d2-883f-0016d3cca4\n", EINVAL},
        {"1b4e28ba-2fa1-11d2-883f-0016d3cca42700\n", EINVAL},
    };
    for (const Case& c : cases) {
        const std::string path = c.text ? stage(c.text) : folder_ + "/missing";
        int error = 0;
        EXPECT_EQ(hardwareUUID(path, &error), std::nullopt) << (c.text ? c.text : "(none)");
        EXPECT_EQ(error, c.error) << (c.text ? c.text : "(none)");
    }
}

}  // namespace
}  // namespace kit
