// Writing to a disk: the device locks, the questions, the table write and the
// boot sector's start sector field.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "partweave/disk.h"
#include "platform/file.h"

namespace kit::partweave {

// The streams of one run: answers come from `in`; `err` takes what the C
// library's perror would write.
struct console {
    std::FILE* in;
    std::FILE* out;
    std::FILE* err;
};

// perror onto the console: the message, a colon and the text of errno.
void report_error(const console& io, const char* message);

// Prints the question and takes the next character that is not white space;
// only a lower-case y is yes.
bool ask(const console& io, const std::string& question);

// Read-write descriptors of a device: exclusive (O_EXCL, which a block
// device in use refuses, and flock LOCK_EX) or shared (flock LOCK_SH).
// Closed, with errno set, when refused.
kit::UniqueFd open_exclusive(const std::string& path);
kit::UniqueFd open_shared(const std::string& path);

// The logical sector size of a block device; 512 for a disk image.
unsigned logical_sector_size(std::FILE* device);

// How a device may be opened for writing, settled before anything is
// written: exclusively only, or shared when that cannot be had (the user
// agreed, or -f).
enum class write_access { exclusive, shared, declined };

// Asks, unless forced, when `path` cannot be had exclusively now. After a
// refusal it prints "exiting without writing" and gives `declined`.
write_access agree_to_write(bool force, const std::string& path, const console& io);

// Where the boot sector of partition `number` is: a block device's
// partition device at byte 0, or inside an image file at the partition's
// own first sector.
struct slice {
    std::string path;
    std::uint64_t offset = 0;
};
slice slice_of(const std::string& device, int number, std::uint64_t first_lba);

// The boot code in `mbr_path` (at most 446 bytes), read before anything is
// written; nothing after its failure was reported.
std::optional<std::vector<std::uint8_t>> read_boot_code(const char* mbr_path, const console& io);

// Both end the run with 255 where they return 255; 0 lets it go on. Neither
// asks: the questions were asked before anything was written. Without boot
// code the disk keeps its own.
int write_new_gpt(const std::string& device, write_access access,
                  const std::vector<std::uint8_t>* boot_code, const bios_partition_table& target,
                  const console& io);
int update_start_sector(const slice& where, write_access access, std::uint32_t value,
                        const console& io);

}  // namespace kit::partweave
