// Writing to a disk: the device locks, the questions, the table write and the
// boot sector's start sector field.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "partweave/disk.h"

namespace partweave {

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
// -1 when refused.
int open_exclusive(const std::string& path);
int open_shared(const std::string& path);

// Where the boot sector of partition `number` is: a block device's
// partition device at byte 0, or inside an image file at the partition's
// own first sector.
struct slice {
    std::string path;
    std::uint64_t offset = 0;
};
slice slice_of(const std::string& device, int number, std::uint64_t first_lba);

// Both end the run with 255 where they return 255; 0 lets it go on.
int write_new_gpt(bool force, const std::string& device, const char* mbr_path,
                  const bios_partition_table& target, const console& io);
int update_start_sector(bool force, const std::string& device, std::uint32_t value, int partition,
                        std::uint64_t first_lba, const console& io);

}  // namespace partweave
