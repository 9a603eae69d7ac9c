/*
 * Writes the tool's printed texts: the usage text, verbose log lines, and listings of the GPT
 * entries and of the four-entry BIOS table. Each routine writes only to the stream it is given,
 * and logger depends on verbose_flag being set for the run.
 */
#include "partweave/report.h"

namespace kit::partweave {

int verbose_flag = 0;

void usage(std::FILE* out) {
    std::fputs(
        "partweave\n"
        "Utility to write out BIOS partition table from information gathered from GPT.  Also can "
        "write out Master Boot Record and active partition\n"
        "\n"
        "usage: partweave [-vwfu] [-m mbr_path] [-a flag_partition] disk\n"
        "\t-v: verbose output\n"
        "\t-w: write out BIOS partition table (does not write out Master Boot Record.  Use -m to "
        "specify Master Boot Record)\n"
        "\t-f: force writing without any warning messages\n"
        "\t-m: write out master boot record at mbr_path with partition table.  Does nothing if -w "
        "is not specified\n"
        "\t-a: flag flag_partition as active partition (flag_partition must be 1, 2, 3, or 4)\n"
        "\t-u: update the FAT/NTFS start sector offset (requires -a)\n"
        "'disk' is of the form /dev/disk0.\n",
        out);
}

void logger(const char* message, std::FILE* out) {
    // Prints nothing unless verbose_flag is nonzero, so callers can log freely and -v alone
    // decides what appears.
    if (verbose_flag) std::fprintf(out, "VERBOSE: %s\n", message);
}

void print_gpt(const std::vector<gpt_entry>& entries, std::FILE* out) {
    std::fputs(
        " -------------------------------------- GPT ----------------------------------\n"
        "      start       size  index  contents\n",
        out);
    // Counts only the entries that are printed, so the numbering has no gaps. For example, if slot
    // 0 is empty and slots 1 and 2 are used, they print as 1 and 2.
    int index = 0;
    // At most the first 128 slots are listed. Any entries beyond that are never shown, even if
    // they are used.
    const std::size_t shown = entries.size() < 128 ? entries.size() : 128;
    for (std::size_t i = 0; i < shown; ++i) {
        const gpt_entry& entry = entries[i];
        if (is_empty(entry)) continue;
        // Unsigned arithmetic, as the entry's own fields: a reversed entry
        // prints the value it wraps to rather than overflowing.
        const std::uint64_t sectors = entry.last_lba - entry.first_lba + 1;
        std::fprintf(out, "%10lli %11lli %6i  GPT part - %s\n",
                     static_cast<long long>(entry.first_lba), static_cast<long long>(sectors),
                     ++index, entry.type_text);
    }
}

void print_bios_partition_table(const bios_partition_table& table, std::FILE* out) {
    std::fputs(
        "\n\n"
        " ----------------------------- BIOS Partition Table--------------------------\n"
        " #: id  cyl  hd sec -  cyl  hd sec [     start -       size]\n"
        "------------------------------------------------------------------------\n",
        out);
    for (int n = 0; n < 4; ++n) {
        const bios_partition& p = table.partitions[n];
        // The high bit of status marks the active partition with a leading '*'. Any other status
        // bits are ignored here.
        std::fputc((p.status & 0x80) ? '*' : ' ', out);
        // Sector numbers print as signed 32-bit values, so an unrepresentable 0xFFFFFFFF shows as
        // -1.
        std::fprintf(out, "%1i: %02X %4li %3i %3i - %4li %3i %3i [%10i - %10i]\n", n + 1, p.type,
                     static_cast<long>(p.start_track), p.start_head, p.start_sector,
                     static_cast<long>(p.end_track), p.end_head, p.end_sector,
                     static_cast<int>(static_cast<std::int32_t>(p.lba)),
                     static_cast<int>(static_cast<std::int32_t>(p.lba_size)));
    }
}

}  // namespace kit::partweave
