#include "partweave/device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "tests/partweave/image.h"

using namespace kit::partweave;

namespace {

// Block device nodes made only to be looked at: slice names come from the
// node's kind and name, and nothing is opened.
TEST(PartweaveSlice, BlockDevicesNameTheirPartitionsTheLinuxWay) {
    const kit_test::ScratchFolder folder;
    const std::string& dir = folder.path();
    struct {
        std::string disk;
        int number;
        std::string slice;
    } cases[] = {
        {"sda", 3, "sda3"},
        {"nvme0n1", 3, "nvme0n1p3"},
        {"loop12", 1, "loop12p1"},
        {"mmcblk0", 2, "mmcblk0p2"},
        {"a-disk-with-a-name-far-longer-than-any-fixed-field", 4,
         "a-disk-with-a-name-far-longer-than-any-fixed-field4"},
    };
    for (const auto& c : cases) {
        const std::string node = dir + "/" + c.disk;
        ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 250)), 0) << node;
        const slice s = slice_of(node, c.number, 123456);
        EXPECT_EQ(s.path, dir + "/" + c.slice);
        EXPECT_EQ(s.offset, 0u);
    }
}

TEST(PartweaveSlice, AnImageFileHoldsThePartitionAtItsFirstSector) {
    partweave_test::temp_file image(std::vector<std::uint8_t>(512, 0));
    const slice s = slice_of(image.path(), 3, 409640);
    EXPECT_EQ(s.path, image.path());
    EXPECT_EQ(s.offset, 409640u * 512);
}

}  // namespace
