/*
 * Drives one run of the tool. parse_options fills settings, run refuses any user who is not root,
 * read_disk reads sector 0, sector 1 and the chosen GPT copy into a disk_state, report prints the
 * tables and whether they agree, and with -w write_tables writes the BIOS table built from the
 * GPT. Each step returns an exit status when the run must stop there, 255 for the failures decided
 * in this file, and an empty optional to go on. The device is opened read-only here; writing goes
 * through the device path again.
 */
#include "partweave/partweave.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "partweave/device.h"
#include "partweave/disk.h"
#include "partweave/gpt.h"
#include "partweave/report.h"
#include "partweave/table.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kit::partweave {

namespace {

// partition_to_flag is 0 when -a was not given or was out of range, and 1 to 4 otherwise.
struct settings {
    bool write = false, force = false, update = false;
    int partition_to_flag = 0;
    const char* mbr_path = nullptr;
};

// What a run read of the disk.
struct disk_state {
    bios_partition_table disk_table;
    gpt_header primary;
    loaded_gpt gpt;
};

// Stdout is flushed first so that a warning does not appear ahead of listing text that is still
// buffered.
void warn(const console& io, const char* lead, const std::string& text) {
    std::fflush(io.out);
    std::fprintf(io.err, "%s%s\n", lead, text.c_str());
}

// Parses the command line into `s`; the exit status when the run ends here.
std::optional<int> parse_options(int argc, char** argv, const console& io, settings& s) {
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
                // An out-of-range value, such as the 0 that strtol gives for text that is not a
                // number, is reported and ignored, and the run goes on.
                if (value >= 1 && value <= 4)
                    s.partition_to_flag = value;
                else
                    std::fprintf(io.out,
                                 "You're attempting to flag an unsupported partition (%d)!\n",
                                 value);
                break;
            }
            case 'm':
                s.mbr_path = optarg;
                break;
            case 'v':
                verbose_flag = 1;
                break;
            case 'w':
                s.write = true;
                break;
            case 'f':
                s.force = true;
                break;
            case 'u':
                s.update = true;
                break;
            default:  // -h, an unknown option, a missing argument
                usage(io.out);
                return 255;
        }
    }
    // No operand; or a start sector update without the partition it goes to.
    if (optind >= argc || (s.update && s.write && s.partition_to_flag == 0)) {
        usage(io.out);
        return 255;
    }
    return std::nullopt;
}

// Reads both tables; the exit status when the run ends here.
std::optional<int> read_disk(const std::string& device, const settings& s, const console& io,
                             disk_state& disk) {
    const std::string shown = kit::printable(device);
    logger("Opening device", io.out);
    // Opened for reading only; writing later goes through the device path.
    const kit::UniqueFile stream(std::fopen(device.c_str(), "r"));
    if (!stream) {
        report_error(io, "Error while opening file");
        return 255;
    }
    // A GPT of 4096-byte sectors lies elsewhere: say so, rather than that
    // there is none.
    if (const unsigned size = logical_sector_size(stream.get()); size != sector_size) {
        warn(io, "",
             shown + " has " + std::to_string(size) +
                 "-byte logical sectors; only disks with 512-byte sectors are supported. Nothing "
                 "was written.");
        return 255;
    }
    // The size comes from seeking to the end. A failed seek or tell is treated as a failure to
    // open, and the stream is put back at byte 0 for the sector reads.
    off_t end = -1;
    if (::fseeko(stream.get(), 0, SEEK_END) == 0) end = ::ftello(stream.get());
    if (end < 0 || ::fseeko(stream.get(), 0, SEEK_SET) != 0) {
        report_error(io, "Error while opening file");
        return 255;
    }
    // Bytes past the last whole sector are ignored: 1000000100 bytes give 1953125 sectors.
    const std::uint64_t disk_sectors = static_cast<std::uint64_t>(end) / sector_size;

    logger("Reading BIOS partition table", io.out);
    int active = 0;
    // Reading sector 0 leaves the stream at byte 512, so the header read next needs no seek; this
    // order must be kept.
    if (auto failed = read_bios_partition_table(stream.get(), disk.disk_table, active)) {
        warn(io, "", describe(*failed, shown));
        return 255;
    }

    logger("Reading GPT Header", io.out);
    if (auto failed = read_gpt_header(stream.get(), disk.primary)) {
        warn(io, "", describe(*failed, shown));
        return 255;
    }
    if (!has_gpt_signature(disk.primary)) {
        std::fprintf(
            io.out,
            "Invalid GPT signature. Make sure this disk uses the GPT partitioning scheme.  "
            "Signature: %08llx\n",
            static_cast<unsigned long long>(signature_value(disk.primary)));
        return 255;
    }

    logger("Reading GPT", io.out);
    // -a takes effect here, before the GPT is read, because read_gpt passes `active` on as it
    // builds the target table.
    if (s.partition_to_flag != 0) active = s.partition_to_flag;
    disk.gpt = load_gpt(stream.get(), disk_sectors, disk.primary, active, shown);
    if (disk.gpt.failure) {
        // Notes are printed ahead of the failure that ends the run.
        for (const std::string& note : disk.gpt.notes) warn(io, "Warning: ", note);
        warn(io, "", *disk.gpt.failure);
        return 255;
    }
    return std::nullopt;
}

// The listings, the warnings and the verdict.
void report(const disk_state& disk, const console& io) {
    logger("printing GPT", io.out);
    print_gpt(disk.gpt.gpt.entries, io.out);
    for (const std::string& note : disk.gpt.notes) warn(io, "Warning: ", note);
    for (const gpt_fault& fault : disk.gpt.faults) warn(io, "Warning: ", fault.warning);

    logger("printing bios header", io.out);
    print_bios_partition_table(disk.disk_table, io.out);

    logger("comparing bios partition with what it should be", io.out);
    const int compared =
        ComparePartitionTables(disk.gpt.gpt.target.partitions, disk.disk_table.partitions, io.out);
    // Notes do not affect the verdict, but any fault makes it inconsistent even when the tables
    // match.
    if (compared == 0 && disk.gpt.faults.empty())
        std::fputs("The GPT and BIOS partitions appear to be consistent with each other.\n",
                   io.out);
    else
        std::fputs("The GPT and BIOS partitions appear to be inconsistent with each other!\n",
                   io.out);
}

// Where the start sector goes, when -u may write it; the exit status when
// the run ends here.
std::optional<int> boot_sector_of(const std::string& device, const disk_state& disk, int partition,
                                  const console& io, std::optional<slice>& where) {
    const std::vector<gpt_entry>& entries = disk.gpt.gpt.entries;
    // partition comes from -a and is 1 to 4; a 0 would wrap to the largest size_t and fail the
    // range check as if the entry were empty.
    const std::size_t index = static_cast<std::size_t>(partition) - 1;
    if (index >= entries.size() || is_empty(entries[index])) {
        warn(io, "",
             "update_start_sector: GPT entry " + std::to_string(partition) +
                 " is empty; there is no boot sector to update.");
        return 255;
    }
    // A partition said to begin on the tables' own sectors would have them
    // overwritten as its boot sector.
    const gpt_header& header = disk.gpt.gpt.header;
    const std::uint64_t first = entries[index].first_lba;
    // The entry array's length, rounded up to whole sectors. For example, 128 entries of 128 bytes
    // are 16384 bytes, or 32 sectors. With the array at sector 2, a partition starting at sectors
    // 2 to 33, or at 0 or 1, is refused.
    const std::uint64_t array_sectors =
        (std::uint64_t{header.num_partition_entries} * header.partition_entry_size + sector_size -
         1) /
        sector_size;
    if (first <= 1 || (first >= header.partition_entry_lba &&
                       first - header.partition_entry_lba < array_sectors)) {
        warn(io, "",
             "update_start_sector: GPT entry " + std::to_string(partition) + " begins at sector " +
                 std::to_string(first) +
                 ", inside the partition tables; there is no boot sector to update.");
        return 255;
    }
    where = slice_of(device, partition, first);
    return std::nullopt;
}

// -w: every question is asked, and the boot code read, before anything is
// written, so that a "no" or a failure leaves the disk as it was.
int write_tables(const std::string& device, const disk_state& disk, const settings& s,
                 const console& io) {
    // Faults are checked before any question is asked, and only the first fault's refusal is
    // shown.
    if (!disk.gpt.faults.empty()) {
        warn(io, "Not writing: ", disk.gpt.faults.front().refusal);
        return 255;
    }
    std::optional<slice> boot_sector;
    if (s.update) {
        if (auto status = boot_sector_of(device, disk, s.partition_to_flag, io, boot_sector))
            return *status;
    }
    const bios_partition_table& target = disk.gpt.gpt.target;
    logger("writing bios", io.out);
    std::fputs(
        "\n\n---------------------------------------------------------------\n"
        "-----------------New Partition Table to write------------------\n"
        "---------------------------------------------------------------\n",
        io.out);
    print_bios_partition_table(target, io.out);

    if (!s.force && !ask(io, "Are you sure you want to write out a new partition table? <y/n> ")) {
        std::fputs("Exiting without writing", io.out);
        std::fflush(io.out);
        return 255;
    }
    write_access slice_access = write_access::exclusive;
    if (boot_sector) {
        // Agreement for the slice is asked before the disk's, and both come before the boot code
        // is read, so a decline or a read failure leaves everything unwritten.
        slice_access = agree_to_write(s.force, boot_sector->path, io);
        if (slice_access == write_access::declined) return 255;
    }
    const write_access disk_access = agree_to_write(s.force, device, io);
    if (disk_access == write_access::declined) return 255;
    std::optional<std::vector<std::uint8_t>> boot_code;
    if (s.mbr_path != nullptr && !(boot_code = read_boot_code(s.mbr_path, io))) return 255;

    if (boot_sector) {
        // The start sector written is the 32-bit LBA of the synthesized BIOS slot, not the GPT's
        // 64-bit first_lba.
        const std::uint32_t lba =
            target.partitions[static_cast<std::size_t>(s.partition_to_flag) - 1].lba;
        if (update_start_sector(*boot_sector, slice_access, lba, io) != 0) return 255;
    }
    // The start sector is written before the table; if that write fails, the table is not written.
    return write_new_gpt(device, disk_access, boot_code ? &*boot_code : nullptr, target, io);
}

}  // namespace

int run(int argc, char** argv, std::FILE* in, uid_t euid, std::FILE* out, std::FILE* err) {
    const console io{in, out, err};
    // Reset on each call so that a -v from an earlier run does not carry over.
    verbose_flag = 0;
    settings s;
    if (auto status = parse_options(argc, argv, io, s)) return *status;
    // Checked after parsing, so usage errors and -h are answered without root.
    if (euid != 0) {
        std::fprintf(io.out, "%s must be run as root\n", kit::printable(argv[0]).c_str());
        return 255;
    }

    // getopt, told by "+" to stop at the first operand, leaves optind on the device name.
    const std::string device = argv[optind];
    disk_state disk;
    if (auto status = read_disk(device, s, io, disk)) return *status;
    report(disk, io);
    if (s.write) {
        // A zero status from writing falls through to the final newline and exit 0.
        if (const int status = write_tables(device, disk, s, io); status != 0) return status;
    }
    std::fputs("\n", io.out);
    std::fflush(io.out);
    return 0;
}

}  // namespace kit::partweave
