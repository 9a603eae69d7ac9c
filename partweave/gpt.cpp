/*
 * Picks the GPT copy that a BIOS table is built from, and collects what forbids writing that
 * table. load_gpt first reads the entry array named by the primary header through read_copy, which
 * records whether each CRC32 holds. A primary header that holds is kept even when its array cannot
 * be read; only a failed CRC check sends load_gpt to the backup header at the disk's last sector.
 * check_gpt then lists the faults of whichever copy was kept, and describe turns a short_read into
 * the message shown.
 */
#include "partweave/gpt.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "partweave/table.h"

namespace kit::partweave {

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// vsnprintf cuts off output beyond 511 characters rather than writing past the buffer.
std::string format(const char* pattern, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

// Reads the entry array that `copy.header` names and checks both CRC32s.
// Why it could not be read, or nothing.
std::optional<std::string> read_copy(std::FILE* stream, int active, const std::string& device,
                                     gpt_copy& copy) {
    const gpt_header& header = copy.header;
    // array_sound stays false on every early return, so a copy whose array was not read never
    // counts as sound.
    copy.header_sound = header_crc_holds(header);
    copy.array_sound = false;
    // Repeats read_gpt's bounds so that the message names the numbers involved.
    if (header.num_partition_entries > max_gpt_entries)
        return format("The GPT header announces %" PRIu32 " partition entries; more than %" PRIu32
                      " are not read.",
                      header.num_partition_entries, max_gpt_entries);
    if (header.partition_entry_size < gpt_entry_size ||
        header.partition_entry_size > max_gpt_entry_size)
        return format("The GPT header gives its partition entries %" PRIu32
                      " bytes each; entries of %" PRIu32 " to %" PRIu32 " bytes are read.",
                      header.partition_entry_size, gpt_entry_size, max_gpt_entry_size);

    short_read unreachable{
        "the GPT partition entries (sector " + std::to_string(header.partition_entry_lba) + ")", 0};
    // An LBA above off_t's maximum divided by 512 would overflow the byte offset. It is reported
    // as unreadable with error 0, which is shown as the disk ending before it.
    if (header.partition_entry_lba >
        static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) / sector_size)
        return describe(unreachable, device);
    if (::fseeko(stream, static_cast<off_t>(header.partition_entry_lba * sector_size), SEEK_SET) !=
        0) {
        unreachable.error = errno;
        return describe(unreachable, device);
    }
    std::uint32_t crc = 0;
    if (auto failed = read_gpt(stream, copy.target, copy.entries, header, active, &crc))
        return describe(*failed, device);
    // Read errors return first, so only a fully read array has its CRC compared.
    copy.array_sound = crc == header.partition_array_crc32;
    return std::nullopt;
}

// The backup copy at `lba`, when it is sound.
std::optional<gpt_copy> sound_backup(std::FILE* stream, std::uint64_t lba, int active) {
    // Any failure here yields nothing rather than a message; the caller reports only that there is
    // no sound backup.
    if (lba > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) / sector_size ||
        ::fseeko(stream, static_cast<off_t>(lba * sector_size), SEEK_SET) != 0)
        return std::nullopt;
    gpt_copy backup;
    // read_copy seeks on to the array that the backup header names; its message, built with an
    // empty device name, is discarded.
    if (read_gpt_header(stream, backup.header) || !has_gpt_signature(backup.header) ||
        read_copy(stream, active, "", backup) || !backup.header_sound || !backup.array_sound)
        return std::nullopt;
    return backup;
}

}  // namespace

std::string describe(const short_read& failed, const std::string& device) {
    // Error 0 means the read ran out of disk, not that it failed.
    return "Could not read " + failed.what + " from " + device + ": " +
           (failed.error != 0 ? std::strerror(failed.error) : "the disk ends before it") +
           "; nothing was written.";
}

loaded_gpt load_gpt(std::FILE* stream, std::uint64_t disk_sectors, const gpt_header& primary,
                    int active, const std::string& device) {
    loaded_gpt loaded;
    loaded.gpt.header = primary;
    auto failure = read_copy(stream, active, device, loaded.gpt);
    // The primary is kept in two cases: both of its CRCs hold, or its header holds and its array
    // could not be read, in which case that read failure is reported and no backup is sought. A
    // bad header, or a bad array that was read in full, goes on to the backup.
    if (loaded.gpt.header_sound && (failure || loaded.gpt.array_sound)) {
        // A header that holds is believed: what it names is read or reported.
        loaded.failure = std::move(failure);
        if (!loaded.failure) loaded.faults = check_gpt(loaded.gpt, disk_sectors);
        return loaded;
    }

    // As the firmware does: a primary copy that fails its CRC32 gives way to
    // the backup. Only the BIOS table is written; the GPT stays as it is.
    const char* part = loaded.gpt.header_sound ? "partition entry array" : "header";
    // A disk of 1000 sectors puts the backup at sector 999, and zero sectors gives 0. The check
    // below keeps the backup off sectors 0 and 1, the MBR and the primary header.
    const std::uint64_t backup_lba = disk_sectors > 0 ? disk_sectors - 1 : 0;
    if (backup_lba > 1) {
        if (auto backup = sound_backup(stream, backup_lba, active)) {
            loaded.notes.push_back(format(
                "The primary GPT's %s fails its CRC32 check; the backup "
                "GPT at sector %" PRIu64 " is used instead (the GPT itself is not repaired).",
                part, backup_lba));
            loaded.gpt = std::move(*backup);
            loaded.faults = check_gpt(loaded.gpt, disk_sectors);
            return loaded;
        }
    }
    gpt_fault crc{format("The GPT's %s fails its CRC32 check, and there is no sound backup GPT at "
                         "sector %" PRIu64 ".",
                         part, backup_lba),
                  "the GPT fails its CRC32 check."};
    // With an unread array there is nothing to check or write, so the CRC problem becomes a note
    // beside the read failure.
    if (failure) {
        loaded.notes.push_back(std::move(crc.warning));
        loaded.failure = std::move(failure);
        return loaded;
    }
    loaded.faults = check_gpt(loaded.gpt, disk_sectors);
    // Placed first so that write_tables, which refuses with the first fault's refusal, names the
    // CRC failure.
    loaded.faults.insert(loaded.faults.begin(), std::move(crc));
    return loaded;
}

std::vector<gpt_fault> check_gpt(const gpt_copy& gpt, std::uint64_t disk_sectors) {
    std::vector<gpt_fault> faults;
    if (gpt.header.num_partition_entries == 0)
        faults.push_back({"The GPT header announces no partition entries.",
                          "a GPT without partition entries calls for no BIOS partition table."});
    if (gpt.header.partition_entry_size != gpt_entry_size)
        faults.push_back(
            {format("The GPT's partition entries are %" PRIu32 " bytes each, not %" PRIu32 ".",
                    gpt.header.partition_entry_size, gpt_entry_size),
             format("the GPT's partition entries are not %" PRIu32 " bytes each.",
                    gpt_entry_size)});
    // Only the first four entries, the ones a BIOS table is built from, are checked, and each gets
    // at most one fault, tested in this order. With disk_sectors at 1000, an entry ending at
    // sector 1000 is past the end.
    for (std::size_t i = 0; i < gpt.entries.size() && i < 4; ++i) {
        const gpt_entry& entry = gpt.entries[i];
        if (is_empty(entry)) continue;
        const std::uint64_t first = entry.first_lba, last = entry.last_lba;
        if (last < first)
            faults.push_back({format("GPT entry %zu ends at sector %" PRIu64
                                     ", before its first sector %" PRIu64 ".",
                                     i + 1, last, first),
                              format("GPT entry %zu cannot be right.", i + 1)});
        else if (!bios_can_describe(entry))
            faults.push_back(
                {format("GPT entry %zu (sectors %" PRIu64 " to %" PRIu64
                        ") lies beyond what a BIOS partition table can describe.",
                        i + 1, first, last),
                 format("GPT entry %zu cannot be described by a BIOS partition table.", i + 1)});
        else if (last >= disk_sectors)
            faults.push_back({format("GPT entry %zu (sectors %" PRIu64 " to %" PRIu64
                                     ") reaches past the end of the disk (%" PRIu64 " sectors).",
                                     i + 1, first, last, disk_sectors),
                              format("GPT entry %zu cannot be right.", i + 1)});
    }
    return faults;
}

}  // namespace kit::partweave
