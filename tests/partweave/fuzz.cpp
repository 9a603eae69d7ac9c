// libFuzzer target: arbitrary bytes as a disk, through the three readers,
// the choice between the GPT's two copies and its checks, the table
// synthesis, the listings, the comparison and the sector image.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "partweave/disk.h"
#include "partweave/gpt.h"
#include "partweave/report.h"
#include "partweave/table.h"

using namespace kit::partweave;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static std::FILE* sink = std::fopen("/dev/null", "w");
    std::vector<std::uint8_t> bytes(data, data + size);
    std::FILE* disk = fmemopen(bytes.data(), bytes.size(), "r");
    if (disk == nullptr) return 0;

    bios_partition_table disk_table;
    int active = static_cast<int>(size % 6);
    gpt_header header;
    // The signature is not required here, so that every input reaches the entries.
    loaded_gpt loaded;
    if (!read_bios_partition_table(disk, disk_table, active) && !read_gpt_header(disk, header) &&
        !(loaded = load_gpt(disk, size / sector_size, header, active, "disk")).failure) {
        const std::vector<gpt_entry>& entries = loaded.gpt.entries;
        const bios_partition_table& target = loaded.gpt.target;
        // What may be written was checked: every first four entries fits.
        if (loaded.faults.empty()) {
            for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
                if (!is_empty(entries[i]) &&
                    (entries[i].last_lba < entries[i].first_lba ||
                     entries[i].last_lba >= size / sector_size || !bios_can_describe(entries[i])))
                    __builtin_trap();
            }
        }
        print_gpt(entries, sink);
        print_bios_partition_table(disk_table, sink);
        ComparePartitionTables(target.partitions, disk_table.partitions, sink);
        for (const gpt_entry& entry : entries) (void)bios_can_describe(entry);

        // Every synthesized table is written and read back unchanged.
        const disk_mbr image = make_sector_image(target, data, size);
        std::vector<std::uint8_t> sector(reinterpret_cast<const std::uint8_t*>(&image),
                                         reinterpret_cast<const std::uint8_t*>(&image) + 512);
        std::FILE* back = fmemopen(sector.data(), sector.size(), "r");
        bios_partition_table reread;
        int reread_active = 0;
        if (read_bios_partition_table(back, reread, reread_active) ||
            reread.partitions != target.partitions || reread.signature != 0xAA55)
            __builtin_trap();
        std::fclose(back);
    }
    std::fclose(disk);
    return 0;
}
