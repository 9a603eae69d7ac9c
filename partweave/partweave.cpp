#include "partweave/partweave.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "partweave/disk.h"
#include "partweave/report.h"
#include "partweave/table.h"

namespace partweave {

namespace {

struct file_closer {
    std::FILE* file;
    ~file_closer() {
        if (file != nullptr) std::fclose(file);
    }
};

int report_short_read(const console& io, const std::string& device, const short_read& failed) {
    std::fflush(io.out);
    std::fprintf(io.err, "Could not read %s from %s: %s; nothing was written.\n",
                 failed.what.c_str(), device.c_str(),
                 failed.error != 0 ? std::strerror(failed.error) : "the disk ends before it");
    return 255;
}

}  // namespace

int run(int argc, char** argv, const console& io, uid_t euid) {
    verbose_flag = 0;
    bool write_option = false, force_option = false, update_option = false;
    int partition_to_flag = 0;
    const char* mbr_path = nullptr;

    // "+": the options end at the first operand. optind 0 starts getopt afresh.
    optind = 0;
    int option;
    while ((option = ::getopt(argc, argv, "+a:m:hvwfu")) != -1) {
        switch (option) {
            case 'a': {
                // atoi's conversion, without its undefined overflow: a number
                // beyond an int saturates instead of wrapping round to 1 to 4.
                const long number = std::strtol(optarg, nullptr, 10);
                const int value = static_cast<int>(std::clamp<long>(
                    number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
                if (value >= 1 && value <= 4)
                    partition_to_flag = value;
                else
                    std::fprintf(io.out,
                                 "You're attempting to flag an unsupported partition (%d)!\n",
                                 value);
                break;
            }
            case 'm':
                mbr_path = optarg;
                break;
            case 'v':
                verbose_flag = 1;
                break;
            case 'w':
                write_option = true;
                break;
            case 'f':
                force_option = true;
                break;
            case 'u':
                update_option = true;
                break;
            default:  // -h, an unknown option, a missing argument
                usage(io.out);
                return 255;
        }
    }
    if (optind >= argc) {
        usage(io.out);
        return 255;
    }
    // A start sector update needs the partition it goes to.
    if (update_option && write_option && partition_to_flag == 0) {
        usage(io.out);
        return 255;
    }
    if (euid != 0) {
        std::fprintf(io.out, "%s must be run as root\n", argv[0]);
        return 255;
    }

    const std::string device = argv[optind];
    logger("Opening device", io.out);
    file_closer stream{std::fopen(device.c_str(), "r")};
    if (stream.file == nullptr) {
        report_error(io, "Error while opening file");
        return 255;
    }

    logger("Reading BIOS partition table", io.out);
    int active = 0;
    bios_partition_table disk_table;
    if (auto failed = read_bios_partition_table(stream.file, disk_table, active))
        return report_short_read(io, device, *failed);

    logger("Reading GPT Header", io.out);
    gpt_header header;
    if (auto failed = read_gpt_header(stream.file, header))
        return report_short_read(io, device, *failed);
    if (!has_gpt_signature(header)) {
        std::fprintf(
            io.out,
            "Invalid GPT signature. Make sure this disk uses the GPT partitioning scheme.  "
            "Signature: %08llx\n",
            static_cast<unsigned long long>(signature_value(header)));
        return 255;
    }
    if (header.num_partition_entries > max_gpt_entries) {
        std::fflush(io.out);
        std::fprintf(io.err,
                     "The GPT header announces %" PRIu32 " partition entries; more than %" PRIu32
                     " are not read.\n",
                     header.num_partition_entries, max_gpt_entries);
        return 255;
    }

    const short_read entries_unreachable{
        "the GPT partition entries (sector " + std::to_string(header.partition_entry_lba) + ")", 0};
    if (header.partition_entry_lba >
        static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) / sector_size)
        return report_short_read(io, device, entries_unreachable);
    if (::fseeko(stream.file, static_cast<off_t>(header.partition_entry_lba * sector_size),
                 SEEK_SET) != 0) {
        short_read failed = entries_unreachable;
        failed.error = errno;
        return report_short_read(io, device, failed);
    }

    logger("Reading GPT", io.out);
    if (partition_to_flag != 0) active = partition_to_flag;
    bios_partition_table target;
    std::vector<gpt_entry> entries;
    if (auto failed = read_gpt(stream.file, target, entries, header, active))
        return report_short_read(io, device, *failed);
    std::fclose(stream.file);
    stream.file = nullptr;

    logger("printing GPT", io.out);
    print_gpt(entries, io.out);

    // Entries the BIOS table cannot hold are shown, warned about, and never
    // written as anything else.
    int beyond = 0;
    for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
        if (bios_can_describe(entries[i])) continue;
        if (beyond == 0) beyond = static_cast<int>(i) + 1;
        std::fflush(io.out);
        std::fprintf(io.err,
                     "Warning: GPT entry %zu (sectors %" PRIu64 " to %" PRIu64
                     ") lies beyond what a BIOS partition table can describe.\n",
                     i + 1, entries[i].first_lba, entries[i].last_lba);
    }

    logger("printing bios header", io.out);
    print_bios_partition_table(disk_table, io.out);

    logger("comparing bios partition with what it should be", io.out);
    const int compared = ComparePartitionTables(target.partitions, disk_table.partitions, io.out);
    if (compared == 0 && beyond == 0)
        std::fputs("The GPT and BIOS partitions appear to be consistent with each other.\n",
                   io.out);
    else
        std::fputs("The GPT and BIOS partitions appear to be inconsistent with each other!\n",
                   io.out);

    if (write_option) {
        if (beyond != 0) {
            std::fflush(io.out);
            std::fprintf(io.err,
                         "Not writing: GPT entry %d cannot be described by a BIOS partition "
                         "table.\n",
                         beyond);
            return 255;
        }
        if (update_option) {
            const std::size_t index = static_cast<std::size_t>(partition_to_flag) - 1;
            if (index >= entries.size() || is_empty(entries[index])) {
                std::fflush(io.out);
                std::fprintf(io.err,
                             "update_start_sector: GPT entry %d is empty; there is no boot sector "
                             "to update.\n",
                             partition_to_flag);
                return 255;
            }
            // A partition said to begin on the tables' own sectors would have
            // them overwritten as its boot sector.
            const std::uint64_t first = entries[index].first_lba;
            const std::uint64_t array_sectors =
                (std::uint64_t{header.num_partition_entries} * 128 + sector_size - 1) / sector_size;
            if (first <= 1 || (first >= header.partition_entry_lba &&
                               first - header.partition_entry_lba < array_sectors)) {
                std::fflush(io.out);
                std::fprintf(io.err,
                             "update_start_sector: GPT entry %d begins at sector %" PRIu64
                             ", inside the partition tables; there is no boot sector to "
                             "update.\n",
                             partition_to_flag, first);
                return 255;
            }
            if (update_start_sector(force_option, device, target.partitions[index].lba,
                                    partition_to_flag, entries[index].first_lba, io) != 0)
                return 255;
        }
        logger("writing bios", io.out);
        std::fputs(
            "\n\n---------------------------------------------------------------\n"
            "-----------------New Partition Table to write------------------\n"
            "---------------------------------------------------------------\n",
            io.out);
        print_bios_partition_table(target, io.out);
        if (write_new_gpt(force_option, device, mbr_path, target, io) != 0) return 255;
    }

    std::fputs("\n", io.out);
    std::fflush(io.out);
    return 0;
}

}  // namespace partweave
