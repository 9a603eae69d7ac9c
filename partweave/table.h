// The BIOS table that a GPT calls for, its comparison with the table on the
// disk, and the sector image that is written.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "partweave/disk.h"

namespace kit::partweave {

// Fills `out`, the target entry at `position` (1 to 4), from the GPT entry of
// the same position. A sector number that the table's 32 bits cannot hold is
// given as 0xFFFFFFFF, never as its low bits (see bios_can_describe).
void synthesize_entry(const gpt_entry& entry, int position, int active, bios_partition& out);

// Whether the BIOS table can describe the entry: its sectors and its size fit
// in 32 bits. Empty entries always fit.
bool bios_can_describe(const gpt_entry& entry);

// 0 when the two tables agree (status aside), -1 after the first entry that
// differs; each difference of that entry is printed to `out`.
int ComparePartitionTables(const std::array<bios_partition, 4>& target,
                           const std::array<bios_partition, 4>& disk, std::FILE* out);

// Sector 0 as it is written: the boot code given (zeros when it is shorter)
// followed by the target's entries and signature.
disk_mbr make_sector_image(const bios_partition_table& target, const std::uint8_t* boot_code,
                           std::size_t boot_code_size);

}  // namespace kit::partweave
