/*
 * Carries out partweave's writes to a disk or image file, from the consent question to the synced
 * data. agree_to_write only probes the exclusive lock. write_new_gpt and update_start_sector
 * reopen the device through open_for_writing, which falls back to a shared lock only when shared
 * access was agreed, and they hold that descriptor, with its lock, until the data is written and
 * synced. Failures go through report_error, which leaves errno as it found it.
 */
#include "partweave/device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "partweave/table.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kit::partweave {

namespace {

kit::UniqueFd open_locked(const std::string& path, int flags, int lock) {
    kit::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | flags));
    // LOCK_NB turns a lock held elsewhere into an immediate refusal instead of a wait; the flock
    // error is saved because closing the descriptor may change errno.
    if (fd && ::flock(fd.get(), lock | LOCK_NB) != 0) {
        const int saved = errno;
        fd = kit::UniqueFd();
        errno = saved;
    }
    return fd;
}

// Writes all of `size` bytes at `offset`; false with errno set otherwise.
bool write_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0 &&
           kit::writeAll(fd, {static_cast<const char*>(data), size});
}

// Exclusive first; shared only when that was agreed to. Closed, with errno
// set, when refused.
kit::UniqueFd open_for_writing(const std::string& path, write_access access) {
    kit::UniqueFd fd = open_exclusive(path);
    if (fd || access != write_access::shared) return fd;
    return open_shared(path);
}

}  // namespace

void report_error(const console& io, const char* message) {
    // errno is taken before fflush, which may change it, and restored so the caller still sees the
    // cause; out is flushed first so its text comes before the message.
    const int saved = errno;
    std::fflush(io.out);
    std::fprintf(io.err, "%s: %s\n", message, std::strerror(saved));
    std::fflush(io.err);
    errno = saved;
}

bool ask(const console& io, const std::string& question) {
    std::fputs(question.c_str(), io.out);
    std::fflush(io.out);
    int c;
    // Leading white space, including the newline left by an earlier answer, is skipped. End of
    // input counts as no, and only the first character counts, so "yes" is yes and "Y" is no.
    do c = std::getc(io.in);
    while (c != EOF && std::isspace(c));
    return c == 'y';
}

kit::UniqueFd open_exclusive(const std::string& path) { return open_locked(path, O_EXCL, LOCK_EX); }

kit::UniqueFd open_shared(const std::string& path) { return open_locked(path, 0, LOCK_SH); }

unsigned logical_sector_size(std::FILE* device) {
    const int fd = ::fileno(device);
    struct stat st;
    int size = 0;
    // Any failure, a file that is not a block device, or a size that is not positive falls back to
    // sector_size.
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || ::ioctl(fd, BLKSSZGET, &size) != 0 ||
        size <= 0)
        return sector_size;
    return static_cast<unsigned>(size);
}

write_access agree_to_write(bool force, const std::string& path, const console& io) {
    // Forced runs skip both the probe and the question.
    if (force) return write_access::shared;
    // Only a probe: the lock is taken again when the writing begins.
    if (open_exclusive(path)) return write_access::exclusive;
    const std::string question = "Cannot get exclusive access to " + kit::printable(path) +
                                 ".  You'll need to reboot if you choose to continue.  "
                                 "Continue? <y/n> ";
    if (ask(io, question)) return write_access::shared;
    std::fputs("exiting without writing", io.out);
    std::fflush(io.out);
    return write_access::declined;
}

std::optional<std::vector<std::uint8_t>> read_boot_code(const char* mbr_path, const console& io) {
    const kit::UniqueFile file(std::fopen(mbr_path, "r"));
    if (!file) {
        report_error(io, "error opening mbr file.");
        return std::nullopt;
    }
    std::vector<std::uint8_t> code(sizeof(disk_mbr::boot_code));
    // The vector shrinks to what was read, so a short or empty file gives that much boot code
    // rather than an error.
    code.resize(std::fread(code.data(), 1, code.size(), file.get()));
    // A folder or an unreadable file must not become boot code of zeros.
    if (std::ferror(file.get()) != 0) {
        report_error(io, "error reading mbr file.");
        return std::nullopt;
    }
    return code;
}

slice slice_of(const std::string& device, int number, std::uint64_t first_lba) {
    struct stat st;
    // A block device's partitions are devices of their own: /dev/sda with number 1 gives
    // /dev/sda1, and /dev/nvme0n1, which ends in a digit, gives /dev/nvme0n1p1.
    if (::stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        const bool ends_in_digit =
            !device.empty() && std::isdigit(static_cast<unsigned char>(device.back()));
        return {device + (ends_in_digit ? "p" : "") + std::to_string(number), 0};
    }
    // Anything else is taken as an image file: first_lba 2048 gives offset 2048 times sector_size.
    return {device, first_lba * sector_size};
}

int write_new_gpt(const std::string& device, write_access access,
                  const std::vector<std::uint8_t>* boot_code, const bios_partition_table& target,
                  const console& io) {
    // The lock stays with the descriptor until the table is on the disk.
    const kit::UniqueFd held = open_for_writing(device, access);
    if (!held) {
        report_error(io, "error while opening file to write");
        return 255;
    }
    const int fd = held.get();

    const disk_mbr image = boot_code != nullptr
                               ? make_sector_image(target, boot_code->data(), boot_code->size())
                               : make_sector_image(target, nullptr, 0);
    // Without boot code, only the bytes from the partition entries on are written, at offset
    // sizeof boot_code, so the disk's own boot code stays in place.
    const bool written = boot_code != nullptr ? write_at(fd, &image, sizeof image, 0)
                                              : write_at(fd, &image.partitions,
                                                         sizeof image - sizeof image.boot_code,
                                                         sizeof image.boot_code);
    if (!written) {
        report_error(io, "error while writing the partition table");
        return 255;
    }
    // Synced while the lock is still held, so the table is on the disk before the descriptor
    // closes.
    if (::fsync(fd) != 0) {
        report_error(io, "error while flushing the partition table to the disk");
        return 255;
    }
    return 0;
}

int update_start_sector(const slice& where, write_access access, std::uint32_t value,
                        const console& io) {
    const kit::UniqueFd held = open_for_writing(where.path, access);
    const int fd = held.get();
    if (!held) {
        report_error(io, "error while opening file to write (verify that the device is unmounted)");
        return 255;
    }
    std::uint8_t field[4];
    put_le(field, value);
    // A write past the end of an image file would grow it instead of
    // reaching a boot sector; a block device refuses such a write itself.
    struct stat st;
    bool inside = ::fstat(fd, &st) == 0;
    // For example, a boot sector at offset 1048576 needs an image of at least 1048608 bytes, since
    // the field's four bytes end 32 bytes into the sector.
    if (inside && S_ISREG(st.st_mode) &&
        where.offset + 28 + sizeof field > static_cast<std::uint64_t>(st.st_size)) {
        inside = false;
        errno = ENOSPC;
    }
    if (inside && write_at(fd, field, sizeof field, where.offset + 28) && ::fsync(fd) == 0) {
        std::fputs("Successfully updated start sector offset", io.out);
    } else {
        report_error(io, "Failed to write 4 byte start sector");
    }
    return 0;
}

}  // namespace kit::partweave
