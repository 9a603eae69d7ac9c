// Which copy of the GPT the target table is built from, and what in it
// forbids writing a BIOS table from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "partweave/disk.h"

namespace kit::partweave {

// One copy of the GPT as read, and whether its two CRC32s hold.
struct gpt_copy {
    gpt_header header;
    std::vector<gpt_entry> entries;
    bios_partition_table target;
    bool header_sound = false;
    bool array_sound = false;
};

// A reason not to write: a warning beside the listing, and the refusal when
// writing is asked for.
struct gpt_fault {
    std::string warning;
    std::string refusal;
};

struct loaded_gpt {
    gpt_copy gpt;                        // what is listed, compared and written from
    std::vector<std::string> notes;      // warnings that do not forbid writing
    std::vector<gpt_fault> faults;       // each forbids writing
    std::optional<std::string> failure;  // nothing could be read to list: why
};

// "Could not read WHAT from DEVICE: WHY; nothing was written."
std::string describe(const short_read& failed, const std::string& device);

// The GPT of a disk of `disk_sectors` sectors whose primary header (with
// the GPT signature) is `primary`: the primary copy when both its CRC32s
// hold, else the backup at the disk's last sector when that one is sound.
// `device` is the name that messages show.
loaded_gpt load_gpt(std::FILE* stream, std::uint64_t disk_sectors, const gpt_header& primary,
                    int active, const std::string& device);

// What forbids writing from a copy that was read: no entries, entries that
// are not 128 bytes, and among the first four an entry that ends before it
// begins, lies beyond 2^32 or reaches past the disk's end.
std::vector<gpt_fault> check_gpt(const gpt_copy& gpt, std::uint64_t disk_sectors);

}  // namespace kit::partweave
