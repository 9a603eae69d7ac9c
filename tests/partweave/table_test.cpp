/*
 * Checks the partweave code that turns GPT entries into four-slot BIOS partition entries, compares
 * two such tables, and packs a table into a 512-byte sector image. The helpers build a gpt_entry
 * from a type GUID and a sector range, then run synthesize_entry on an output whose lba is already
 * set, so each test also sees what synthesis clears. Expected CHS values use 16065 sectors per
 * track, which the tests treat as heads 0 to 254 of 63 sectors each. The last test writes a sector
 * image and reads it back through read_bios_partition_table, so both directions are checked
 * against each other.
 */
#include "partweave/table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/partweave/image.h"

using namespace kit::partweave;
using namespace partweave_test;

namespace {

// The type text is rebuilt from the GUID bytes whether or not a type was given, so the two always
// agree; with a null type the GUID keeps its default-constructed value.
gpt_entry entry(const std::uint8_t* type, std::uint64_t first, std::uint64_t last) {
    gpt_entry e;
    if (type != nullptr) std::memcpy(e.type_guid.data(), type, 16);
    ConvertToGUID(e.type_guid.data(), e.type_text);
    e.first_lba = first;
    e.last_lba = last;
    return e;
}

// The defaults are position 1 and active 0, so the entry is marked active only when a test passes
// two equal values.
bios_partition synthesized(const gpt_entry& e, int position = 1, int active = 0) {
    bios_partition out;
    out.lba = 12345;  // whatever was there is cleared
    synthesize_entry(e, position, active, out);
    return out;
}

TEST(PartweaveSynthesis, EfiSystemPartitionStartsAtSector1) {
    // Traced: LBA 1 is track 0, head 0, sector 1 % 63 + 1 = 2. The end 409639 leaves 8014 after 25
    // tracks, and 8014 = 127 * 63 + 13 gives head 127 and sector 14. The size equals the last LBA
    // because the entry is moved to start at 1: 409639 - 1 + 1.
    const bios_partition p = synthesized(entry(efi_guid, 40, 409639), 2);
    EXPECT_EQ(p.type, 0xEE);
    EXPECT_EQ(p.lba, 1u);
    EXPECT_EQ(p.lba_size, 409639u);
    EXPECT_EQ(p.start_track, 0);
    EXPECT_EQ(p.start_head, 0);
    EXPECT_EQ(p.start_sector, 2);
    EXPECT_EQ(p.end_track, 25);  // 409639 = 25 * 16065 + 8014
    EXPECT_EQ(p.end_head, 127);
    EXPECT_EQ(p.end_sector, 14);
    // Status is 0 because active 0 does not equal position 2.
    EXPECT_EQ(p.status, 0);
}

TEST(PartweaveSynthesis, OtherTypesKeepTheirSectorsAndMapTheirType) {
    struct {
        const std::uint8_t* type;
        std::uint8_t code;
    } cases[] = {{hfs_guid, 0xAF}, {basic_data_guid, 0x07}, {linux_guid, 0x00}};
    for (const auto& c : cases) {
        // 409640 is one past 409639, so 25 tracks leave 8015 = 127 * 63 + 14, giving head 127 and
        // sector 15; 1000000 holds 62 whole tracks of 16065 (996030), hence end_track 62.
        const bios_partition p = synthesized(entry(c.type, 409640, 1000000));
        EXPECT_EQ(p.type, c.code);
        EXPECT_EQ(p.lba, 409640u);
        // Both ends count: 1000000 - 409640 + 1 = 590361 sectors.
        EXPECT_EQ(p.lba_size, 1000000u - 409640u + 1);
        EXPECT_EQ(p.start_track, 25);
        EXPECT_EQ(p.start_head, 127);
        EXPECT_EQ(p.start_sector, 15);
        EXPECT_EQ(p.end_track, 62);
    }
}

TEST(PartweaveSynthesis, EmptyEntryLeavesAGapEvenWhenFlagged) {
    // On a real entry, position 2 with active 2 would set 0x80; equality with a value-initialized
    // bios_partition shows the empty entry also clears status and the 12345 put in lba.
    EXPECT_EQ(synthesized(entry(nullptr, 0, 0), 2, 2), bios_partition{});
}

TEST(PartweaveSynthesis, ActiveFlagFollowsThePosition) {
    // Status becomes 0x80 only when active equals position.
    EXPECT_EQ(synthesized(entry(hfs_guid, 100, 200), 3, 3).status, 0x80);
    EXPECT_EQ(synthesized(entry(hfs_guid, 100, 200), 3, 2).status, 0x00);
}

TEST(PartweaveSynthesis, EndBeyondCylinder1023KeepsHeadAndSectorOfTheRealSector) {
    // Cylinder 1024 does not fit the 10 bits that CHS gives it, so the track is clamped to 1023,
    // while 100 = 1 * 63 + 37 still yields head 1 and sector 38.
    const std::uint32_t last = 1024u * 16065 + 100;
    const bios_partition p = synthesized(entry(hfs_guid, 2048, last));
    EXPECT_EQ(p.end_track, 1023);
    EXPECT_EQ(p.end_head, 1);
    EXPECT_EQ(p.end_sector, 38);
}

TEST(PartweaveSynthesis, SectorsBeyond32BitsAreNeverCutToTheirLowBits) {
    // The low 32 bits of 2^32 + 2048 equal 2048, so a plain cast would give 2048; lba saturates at
    // 0xFFFFFFFF instead.
    const std::uint64_t big = (std::uint64_t{1} << 32) + 2048;
    const gpt_entry beyond = entry(basic_data_guid, big, big + 1000);
    EXPECT_FALSE(bios_can_describe(beyond));
    const bios_partition p = synthesized(beyond);
    EXPECT_EQ(p.lba, 0xFFFFFFFFu);
    EXPECT_NE(p.lba, 2048u);

    // The start fits but the end does not; the end is clamped to 0xFFFFFFFF, giving 0xFFFFFFFF -
    // 2048 + 1 sectors.
    const gpt_entry straddles = entry(basic_data_guid, 2048, big);
    EXPECT_FALSE(bios_can_describe(straddles));
    EXPECT_EQ(synthesized(straddles).lba_size, 0xFFFFFFFFu - 2048 + 1);

    // 0xFFFFFFFF itself still fits, for an ordinary type and for the EFI type, and an empty entry
    // counts as describable.
    EXPECT_TRUE(bios_can_describe(entry(basic_data_guid, 2048, 0xFFFFFFFFu)));
    EXPECT_TRUE(bios_can_describe(entry(efi_guid, 40, 0xFFFFFFFFu)));
    EXPECT_FALSE(bios_can_describe(entry(efi_guid, 40, big)));
    EXPECT_TRUE(bios_can_describe(entry(nullptr, 0, 0)));
}

// Entry 0 is a protective 0xEE slot at LBA 1, entries 1 and 2 come from the arguments, and entry 3
// stays zero.
std::array<bios_partition, 4> table_with(std::uint32_t lba2, std::uint8_t type2,
                                         std::uint32_t lba3) {
    std::array<bios_partition, 4> t{};
    t[0].lba = 1;
    t[0].type = 0xEE;
    t[1].lba = lba2;
    t[1].type = type2;
    t[2].lba = lba3;
    return t;
}

TEST(PartweaveCompare, StopsAtTheFirstEntryThatDiffers) {
    captured out;
    // The tables differ in entry 1 (lba and type) and in entry 2 (lba). Only entry 1's two lines
    // appear, so every differing field of the first differing entry is printed and nothing after
    // it is reported. Type prints as two lowercase hex digits.
    const int result = ComparePartitionTables(table_with(2048, 0xAF, 9000),
                                              table_with(4096, 0x07, 9999), out.stream());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out.text(), "lba is different: 2048 4096\ntype is different: af 07\n");
}

TEST(PartweaveCompare, IgnoresStatusAndPrintsNothingWhenEqual) {
    auto target = table_with(2048, 0xAF, 9000);
    auto disk = target;
    // Status differs here, but it is not part of the comparison.
    disk[1].status = 0x80;
    captured out;
    EXPECT_EQ(ComparePartitionTables(target, disk, out.stream()), 0);
    EXPECT_EQ(out.text(), "");
}

TEST(PartweaveCompare, PrintsEveryFieldInOrderAsSigned) {
    std::array<bios_partition, 4> target{}, disk{};
    // Brace order fills status, start_head, start_sector, start_track, type, end_head, end_sector,
    // end_track, lba and lba_size; status is 0 on both sides, so it gives no line.
    target[0] = {0, 1, 2, 3, 0xEE, 5, 6, 7, 0x80000000u, 9};
    disk[0] = {0, 11, 12, 13, 0x0B, 15, 16, 17, 18, 19};
    captured out;
    EXPECT_EQ(ComparePartitionTables(target, disk, out.stream()), -1);
    // 0x80000000 prints as -2147483648, so lba is written as a signed 32-bit value. The printed
    // order differs from the brace order: lba and lba_size come first and type comes last.
    EXPECT_EQ(out.text(),
              "lba is different: -2147483648 18\n"
              "lba_size is different: 9 19\n"
              "start_head is different: 1 11\n"
              "start_sector is different: 2 12\n"
              "start_track is different: 3 13\n"
              "end_head is different: 5 15\n"
              "end_sector is different: 6 16\n"
              "end_track is different: 7 17\n"
              "type is different: ee 0b\n");
}

TEST(PartweaveSectorImage, PacksEntriesInDiskLayoutAfterTheBootCode) {
    bios_partition_table target;
    // Head 254, sector 63 and cylinder 1023 pack in MBR form: the head byte is 0xFE, the sector
    // byte holds 63 in its low six bits and cylinder bits 8 and 9 in its top two (0xC0 | 0x3F =
    // 0xFF), and the next byte holds the low eight cylinder bits (0xFF).
    target.partitions[1] = {0x80, 254, 63, 1023, 0xAF, 254, 63, 1023, 0x01020304u, 0xA0B0C0D0u};
    const std::uint8_t code[3] = {0xFA, 0x31, 0xC0};
    // Only the three code bytes are copied and bytes 3 to 445 stay zero. The 16-byte entries start
    // at 446, so partitions[1] sits at 462, and the sector ends with the 0x55 0xAA signature.
    const disk_mbr image = make_sector_image(target, code, sizeof code);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&image);
    EXPECT_EQ(bytes[0], 0xFA);
    EXPECT_EQ(bytes[2], 0xC0);
    EXPECT_EQ(bytes[3], 0x00);
    EXPECT_EQ(bytes[445], 0x00);
    // lba and lba_size are stored little-endian, hence 04 03 02 01 and D0 C0 B0 A0.
    const std::uint8_t entry2[16] = {0x80, 0xFE, 0xFF, 0xFF, 0xAF, 0xFE, 0xFF, 0xFF,
                                     0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0};
    EXPECT_EQ(std::memcmp(bytes + 462, entry2, 16), 0);
    EXPECT_EQ(bytes[510], 0x55);
    EXPECT_EQ(bytes[511], 0xAA);

    // What is written reads back as the same table.
    std::vector<std::uint8_t> sector(bytes, bytes + 512);
    std::FILE* f = stream_of(sector);
    bios_partition_table back;
    int active = 0;
    // On this valid sector the reader returns a false value and gives the active entry by its
    // 1-based position: partitions[1] carries 0x80, so active is 2.
    ASSERT_FALSE(read_bios_partition_table(f, back, active));
    std::fclose(f);
    EXPECT_EQ(back.partitions, target.partitions);
    EXPECT_EQ(active, 2);
}

}  // namespace
