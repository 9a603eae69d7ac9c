#include "partweave/disk.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/partweave/image.h"

using namespace kit::partweave;
using namespace partweave_test;

namespace {

struct chs_case {
    std::uint32_t sector;
    int cylinder, head, sector_number;
};

class PartweaveCalculateChs : public ::testing::TestWithParam<chs_case> {};

TEST_P(PartweaveCalculateChs, FollowsTheGeometryAndCapsOnlyTheCylinder) {
    const chs_case c = GetParam();
    chs out;
    calculate_chs(out, c.sector);
    EXPECT_EQ(out.cylinder, c.cylinder);
    EXPECT_EQ(out.head, c.head);
    EXPECT_EQ(out.sector, c.sector_number);
}

INSTANTIATE_TEST_SUITE_P(
    Sectors, PartweaveCalculateChs,
    ::testing::Values(chs_case{0, 0, 0, 1}, chs_case{1, 0, 0, 2}, chs_case{63, 0, 1, 1},
                      chs_case{16065 - 1, 0, 254, 63}, chs_case{16065, 1, 0, 1},
                      chs_case{1024 * 16065 - 1, 1023, 254, 63}, chs_case{1024 * 16065, 1023, 0, 1},
                      chs_case{2147483648u, 1023, 172, 3}, chs_case{0xFFFFFFFFu, 1023, 89, 4}));

TEST(PartweaveChsWord, UnpacksAndPacksTenBitCylinders) {
    std::uint8_t sector;
    std::uint16_t cylinder;
    unpack_chs(0x0102, sector, cylinder);
    EXPECT_EQ(sector, 2);
    EXPECT_EQ(cylinder, 1);
    unpack_chs(0xFFC1, sector, cylinder);  // the bytes 0xC1, 0xFF
    EXPECT_EQ(sector, 1);
    EXPECT_EQ(cylinder, 1023);
    EXPECT_EQ(pack_chs(1023, 1), 0xFFC1);
    EXPECT_EQ(pack_chs(1, 2), 0x0102);
    EXPECT_EQ(pack_chs(0x2A5, 63), 0xA5BF);
}

TEST(PartweaveGuidText, SwapsTheFirstThreeGroups) {
    char text[37];
    ConvertToGUID(efi_guid, text);
    EXPECT_STREQ(text, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    ConvertToGUID(hfs_guid, text);
    EXPECT_STREQ(text, "48465300-0000-11AA-AA11-00306543ECAC");
}

TEST(PartweaveTypeLookup, KnownTypesAndEverythingElse) {
    EXPECT_EQ(bios_type_for("48465300-0000-11AA-AA11-00306543ECAC"), 0xAF);
    EXPECT_EQ(bios_type_for("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), 0x07);
    EXPECT_EQ(bios_type_for("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), 0xEE);
    EXPECT_EQ(bios_type_for("E6D6D379-F507-44C2-A23C-238F2A3DF928"), 0x8E);
    EXPECT_EQ(bios_type_for("55465300-0000-11AA-AA11-00306543ECAC"), 0xA8);
    EXPECT_EQ(bios_type_for("0FC63DAF-8483-4772-8E79-3D69D8477DE4"), 0x00);
    // Byte for byte: lower case is another text.
    EXPECT_EQ(bios_type_for("48465300-0000-11aa-aa11-00306543ecac"), 0x00);
}

TEST(PartweaveReadBiosPartitionTable, UnpacksEntriesAndLeavesTheStreamAtSector1) {
    std::vector<std::uint8_t> image(1024, 0);
    const std::uint8_t chs[6] = {0xFE, 0xC1, 0xFF, 0x10, 0x02, 0x01};
    put_mbr_entry(image, 3, 0x00, 0x07, 0xFFFFFFF0u, 77, chs);
    image[0] = 0xEB;
    image[510] = 0x55;
    image[511] = 0xAA;
    std::FILE* f = stream_of(image);
    bios_partition_table table;
    int active = 0;
    ASSERT_FALSE(read_bios_partition_table(f, table, active));
    EXPECT_EQ(std::ftell(f), 512);
    std::fclose(f);

    EXPECT_EQ(table.boot_code[0], 0xEB);
    EXPECT_EQ(table.signature, 0xAA55);
    EXPECT_EQ(active, 0);
    const bios_partition& p = table.partitions[2];
    EXPECT_EQ(p.start_head, 0xFE);
    EXPECT_EQ(p.start_sector, 1);
    EXPECT_EQ(p.start_track, 1023);
    EXPECT_EQ(p.type, 0x07);
    EXPECT_EQ(p.end_head, 0x10);
    EXPECT_EQ(p.end_sector, 2);
    EXPECT_EQ(p.end_track, 1);
    EXPECT_EQ(p.lba, 0xFFFFFFF0u);
    EXPECT_EQ(p.lba_size, 77u);
    EXPECT_EQ(table.partitions[0], bios_partition{});
}

TEST(PartweaveReadBiosPartitionTable, ActiveEntryIsTheLastExactly0x80) {
    struct {
        std::uint8_t status[4];
        int before, after;
    } cases[] = {
        {{0x00, 0x80, 0x00, 0x80}, 0, 4},
        {{0x81, 0x00, 0x00, 0x00}, 3, 3},
        {{0x80, 0x00, 0x00, 0x00}, 0, 1},
        {{0x00, 0x00, 0x00, 0x00}, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> image(512, 0);
        for (int n = 0; n < 4; ++n) image[446 + 16 * n] = c.status[n];
        std::FILE* f = stream_of(image);
        bios_partition_table table;
        int active = c.before;
        ASSERT_FALSE(read_bios_partition_table(f, table, active));
        std::fclose(f);
        EXPECT_EQ(active, c.after);
    }
}

TEST(PartweaveReaders, ShortReadsNameWhatIsMissing) {
    std::vector<std::uint8_t> image = gpt_image({{efi_guid, 40, 100}, {hfs_guid, 101, 200}});
    struct {
        std::size_t length;
        const char* what;
    } cases[] = {
        {0, "the BIOS partition table (sector 0)"},
        {511, "the BIOS partition table (sector 0)"},
        {700, "the GPT header (sector 1)"},
        {1024 + 128 + 5, "GPT partition entry 2"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> cut(image.begin(), image.begin() + c.length);
        cut.push_back(0);  // fmemopen needs a buffer; the stream sees only `length` bytes
        std::FILE* f = fmemopen(cut.data(), c.length == 0 ? 1 : c.length, "r");
        if (c.length == 0) std::fgetc(f);
        bios_partition_table disk, target;
        gpt_header header;
        std::vector<gpt_entry> entries;
        int active = 0;
        std::optional<short_read> failed = read_bios_partition_table(f, disk, active);
        if (!failed) failed = read_gpt_header(f, header);
        if (!failed) failed = read_gpt(f, target, entries, header, 0);
        std::fclose(f);
        ASSERT_TRUE(failed) << c.length;
        EXPECT_EQ(failed->what, c.what);
        EXPECT_EQ(failed->error, 0);
        // Nothing half read is kept.
        EXPECT_TRUE(entries.empty());
        EXPECT_EQ(target.partitions[0], bios_partition{});
    }
}

TEST(PartweaveReadGptHeader, TakesEveryFieldLittleEndian) {
    std::vector<std::uint8_t> image = gpt_image({}, 0);
    put(image, 512 + 72, 0x0102030405060708ull, 8);
    put(image, 512 + 84, 256, 4);
    std::FILE* f = stream_of(image);
    std::fseek(f, 512, SEEK_SET);
    gpt_header header;
    ASSERT_FALSE(read_gpt_header(f, header));
    EXPECT_EQ(std::ftell(f), 1024);
    std::fclose(f);
    EXPECT_TRUE(has_gpt_signature(header));
    EXPECT_EQ(signature_value(header), 0x5452415020494645ull);
    EXPECT_EQ(header.revision, 0x00010000u);
    EXPECT_EQ(header.header_size, 92u);
    EXPECT_EQ(header.partition_entry_lba, 0x0102030405060708ull);
    EXPECT_EQ(header.num_partition_entries, 0u);
    EXPECT_EQ(header.partition_entry_size, 256u);
}

// Reads the image's entry array the way a run does.
std::vector<gpt_entry> entries_of(std::vector<std::uint8_t> image, bios_partition_table& target,
                                  int active = 0) {
    std::FILE* f = stream_of(image);
    std::fseek(f, 512, SEEK_SET);
    gpt_header header;
    EXPECT_FALSE(read_gpt_header(f, header));
    std::fseek(f, static_cast<long>(header.partition_entry_lba * 512), SEEK_SET);
    std::vector<gpt_entry> entries;
    EXPECT_FALSE(read_gpt(f, target, entries, header, active));
    std::fclose(f);
    return entries;
}

TEST(PartweaveReadGpt, KeepsEveryEntryInPlaceWithItsTypeText) {
    bios_partition_table target;
    auto entries = entries_of(gpt_image({{efi_guid, 40, 409639},
                                         {nullptr, 0, 0},
                                         {linux_guid, 500000, 600000},
                                         {hfs_guid, 600001, 700000},
                                         {basic_data_guid, 700001, 800000}}),
                              target);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_STREQ(entries[0].type_text, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    EXPECT_TRUE(is_empty(entries[1]));
    EXPECT_EQ(entries[1].unique_guid, (std::array<std::uint8_t, 16>{}));
    EXPECT_STREQ(entries[2].type_text, "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    EXPECT_EQ(entries[2].first_lba, 500000u);
    EXPECT_EQ(entries[2].last_lba, 600000u);
    EXPECT_EQ(entries[2].unique_guid[0], 3);
    EXPECT_EQ(entries[4].first_lba, 700001u);
    // Only the first four reach the target table.
    EXPECT_EQ(target.partitions[3].type, 0xAF);
}

TEST(PartweaveReadGpt, ZeroEntriesReadNothing) {
    bios_partition_table target;
    std::vector<std::uint8_t> image = gpt_image({}, 0);
    image.resize(1024);  // nothing after the header
    EXPECT_TRUE(entries_of(image, target).empty());
    EXPECT_EQ(target.signature, 0xAA55);
}

TEST(PartweaveReadGpt, EntriesLieEntrySizeBytesApart) {
    // Entry 2 of 256-byte entries begins where entry 3 of 128-byte ones would.
    bios_partition_table target;
    auto entries =
        entries_of(gpt_image({{hfs_guid, 100, 199}, {basic_data_guid, 200, 299}}, -1, 256), target);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries[1].type_text, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_EQ(entries[1].first_lba, 200u);
    EXPECT_EQ(target.partitions[1].type, 0x07);
}

TEST(PartweaveCrc32, IsTheCrcOfZlibAndTheGpt) {
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32("", 0), 0u);
    // Over pieces as over the whole.
    EXPECT_EQ(crc32("6789", 4, crc32("12345", 5)), 0xCBF43926u);
}

TEST(PartweaveCrc32, HeaderAndArrayAreCheckedOverWhatTheHeaderSays) {
    const auto image = gpt_image({{hfs_guid, 100, 199}, {basic_data_guid, 200, 299}});
    struct {
        const char* name;
        std::size_t at;      // byte changed (XOR 0x01), 0 for none
        bool header, array;  // whether each CRC32 holds after it
    } cases[] = {
        {"sealed", 0, true, true},
        {"disk GUID", 512 + 56, false, true},
        {"beyond header_size: not covered", 512 + 100, true, true},
        {"header_size", 512 + 12, false, true},
        {"an entry's last sector", 1024 + 128 + 40, true, false},
        {"the array's CRC32 itself", 512 + 88, false, false},
    };
    for (const auto& c : cases) {
        auto changed = image;
        if (c.at != 0) changed[c.at] ^= 0x01;
        std::FILE* f = stream_of(changed);
        std::fseek(f, 512, SEEK_SET);
        gpt_header header;
        ASSERT_FALSE(read_gpt_header(f, header));
        bios_partition_table target;
        std::vector<gpt_entry> entries;
        std::uint32_t crc = 0;
        ASSERT_FALSE(read_gpt(f, target, entries, header, 0, &crc));
        std::fclose(f);
        EXPECT_EQ(header_crc_holds(header), c.header) << c.name;
        EXPECT_EQ(crc == header.partition_array_crc32, c.array) << c.name;
    }
}

TEST(PartweaveReadGpt, RefusesAnAbsurdEntryCountWithoutTakingMemory) {
    std::vector<std::uint8_t> image = gpt_image({{hfs_guid, 100, 199}}, 0xFFFFFFFFll);
    std::FILE* f = stream_of(image);
    gpt_header header;
    std::fseek(f, 512, SEEK_SET);
    ASSERT_FALSE(read_gpt_header(f, header));
    std::fseek(f, 1024, SEEK_SET);
    bios_partition_table target;
    std::vector<gpt_entry> entries;
    auto failed = read_gpt(f, target, entries, header, 0);
    std::fclose(f);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, EINVAL);
    EXPECT_TRUE(entries.empty());
}

}  // namespace
