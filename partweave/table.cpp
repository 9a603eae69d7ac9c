/*
 * Turns GPT entries into BIOS partition entries, checks whether an entry fits the 32-bit table,
 * compares two tables, and builds the sector-0 image. synthesize_entry fills each target entry
 * from the GPT. ComparePartitionTables checks that target against the table read from disk.
 * make_sector_image packs the target into the little-endian on-disk layout with the boot code in
 * front.
 */
#include "partweave/table.h"

#include <algorithm>
#include <cstring>

namespace kit::partweave {

namespace {

std::uint32_t bios_sector(std::uint64_t sector) {
    // Any sector at or beyond bios_sector_limit becomes 0xFFFFFFFF instead of being truncated.
    return sector >= bios_sector_limit ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sector);
}

bool is_efi_system(const gpt_entry& entry) {
    return std::strcmp(entry.type_text, efi_system_type_text) == 0;
}

}  // namespace

void synthesize_entry(const gpt_entry& entry, int position, int active, bios_partition& out) {
    // Resets every field first, so an empty GPT entry yields an all-zero BIOS entry.
    out = bios_partition{};
    if (is_empty(entry)) return;

    // Only the entry whose position equals active is marked. An active value outside 1 to 4 marks
    // none.
    if (active == position) out.status = 0x80;
    const std::uint32_t last = bios_sector(entry.last_lba);
    out.lba = bios_sector(entry.first_lba);
    // Uses 32-bit unsigned arithmetic. For example, first 40 and last 409639 give a size of
    // 409600.
    out.lba_size = last - out.lba + 1;
    // The EFI system partition's entry also covers the GPT itself, from sector 1.
    if (is_efi_system(entry)) {
        // Start moves to 1 and the size is recomputed from the same last sector. With last 409639,
        // the size becomes 409639.
        out.lba = 1;
        out.lba_size = last - out.lba + 1;
    }
    out.type = bios_type_for(entry.type_text);

    chs at;
    // CHS values are taken from the final start (after the EFI override) and from last. The casts
    // then cut them to the field widths.
    calculate_chs(at, out.lba);
    out.start_track = static_cast<std::uint16_t>(at.cylinder);
    out.start_head = static_cast<std::uint8_t>(at.head);
    out.start_sector = static_cast<std::uint8_t>(at.sector);
    calculate_chs(at, last);
    out.end_track = static_cast<std::uint16_t>(at.cylinder);
    out.end_head = static_cast<std::uint8_t>(at.head);
    out.end_sector = static_cast<std::uint8_t>(at.sector);
}

bool bios_can_describe(const gpt_entry& entry) {
    if (is_empty(entry)) return true;
    if (entry.first_lba >= bios_sector_limit || entry.last_lba >= bios_sector_limit) return false;
    const std::uint64_t start = is_efi_system(entry) ? 1 : entry.first_lba;
    // A reversed range passes unchecked. Otherwise the sector count from start through last must
    // also stay below the limit.
    return entry.last_lba < start || entry.last_lba - start + 1 < bios_sector_limit;
}

int ComparePartitionTables(const std::array<bios_partition, 4>& target,
                           const std::array<bios_partition, 4>& disk, std::FILE* out) {
    for (std::size_t n = 0; n < 4; ++n) {
        const bios_partition& t = target[n];
        const bios_partition& d = disk[n];
        bool differs = false;
        // Every pair is printed with %i, so wider fields appear as int.
        auto check = [&](const char* format, long long a, long long b) {
            if (a == b) return;
            std::fprintf(out, format, static_cast<int>(a), static_cast<int>(b));
            differs = true;
        };
        // Sector numbers show as signed 32-bit values.
        check("lba is different: %i %i\n", static_cast<std::int32_t>(t.lba),
              static_cast<std::int32_t>(d.lba));
        check("lba_size is different: %i %i\n", static_cast<std::int32_t>(t.lba_size),
              static_cast<std::int32_t>(d.lba_size));
        check("start_head is different: %i %i\n", t.start_head, d.start_head);
        check("start_sector is different: %i %i\n", t.start_sector, d.start_sector);
        check("start_track is different: %i %i\n", t.start_track, d.start_track);
        check("end_head is different: %i %i\n", t.end_head, d.end_head);
        check("end_sector is different: %i %i\n", t.end_sector, d.end_sector);
        check("end_track is different: %i %i\n", t.end_track, d.end_track);
        if (t.type != d.type) {
            std::fprintf(out, "type is different: %02x %02x\n", t.type, d.type);
            differs = true;
        }
        // Stops at the first entry with any difference, so later entries are neither compared nor
        // printed. Status is never compared.
        if (differs) return -1;
    }
    return 0;
}

disk_mbr make_sector_image(const bios_partition_table& target, const std::uint8_t* boot_code,
                           std::size_t boot_code_size) {
    disk_mbr image;
    // Zero-fills the image, so boot code shorter than its field leaves zeros behind it.
    std::memset(&image, 0, sizeof image);
    if (boot_code != nullptr)
        std::memcpy(image.boot_code, boot_code, std::min(boot_code_size, sizeof image.boot_code));
    for (std::size_t n = 0; n < 4; ++n) {
        const bios_partition& in = target.partitions[n];
        disk_mbr_entry& out = image.partitions[n];
        out.status = in.status;
        out.start_head = in.start_head;
        // Track and sector share one packed CHS word, stored little-endian like every multi-byte
        // field here.
        put_le(out.start_chs, pack_chs(in.start_track, in.start_sector));
        out.type = in.type;
        out.end_head = in.end_head;
        put_le(out.end_chs, pack_chs(in.end_track, in.end_sector));
        put_le(out.lba, in.lba);
        put_le(out.lba_size, in.lba_size);
    }
    put_le(image.signature, target.signature);
    return image;
}

}  // namespace kit::partweave
