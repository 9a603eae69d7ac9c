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
#include "platform/text.h"

namespace partweave {

namespace {

struct descriptor {
    int fd;
    ~descriptor() { ::close(fd); }
};

int open_locked(const std::string& path, int flags, int lock) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | flags);
    if (fd < 0) return -1;
    if (::flock(fd, lock | LOCK_NB) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Writes all of `size` bytes at `offset`; false with errno set otherwise.
bool write_all(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Exclusive first; shared only when that was agreed to. -1 with errno set.
int open_for_writing(const std::string& path, write_access access) {
    const int fd = open_exclusive(path);
    if (fd >= 0 || access != write_access::shared) return fd;
    return open_shared(path);
}

}  // namespace

void report_error(const console& io, const char* message) {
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
    do c = std::getc(io.in);
    while (c != EOF && std::isspace(c));
    return c == 'y';
}

int open_exclusive(const std::string& path) { return open_locked(path, O_EXCL, LOCK_EX); }

int open_shared(const std::string& path) { return open_locked(path, 0, LOCK_SH); }

unsigned logical_sector_size(std::FILE* device) {
    const int fd = ::fileno(device);
    struct stat st;
    int size = 0;
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || ::ioctl(fd, BLKSSZGET, &size) != 0 ||
        size <= 0)
        return sector_size;
    return static_cast<unsigned>(size);
}

write_access agree_to_write(bool force, const std::string& path, const console& io) {
    if (force) return write_access::shared;
    // Only a probe: the lock is taken again when the writing begins.
    const int fd = open_exclusive(path);
    if (fd >= 0) {
        ::close(fd);
        return write_access::exclusive;
    }
    const std::string question = "Cannot get exclusive access to " + kit::printable(path) +
                                 ".  You'll need to reboot if you choose to continue.  "
                                 "Continue? <y/n> ";
    if (ask(io, question)) return write_access::shared;
    std::fputs("exiting without writing", io.out);
    std::fflush(io.out);
    return write_access::declined;
}

std::optional<std::vector<std::uint8_t>> read_boot_code(const char* mbr_path, const console& io) {
    std::FILE* file = std::fopen(mbr_path, "r");
    if (file == nullptr) {
        report_error(io, "error opening mbr file.");
        return std::nullopt;
    }
    std::vector<std::uint8_t> code(sizeof(disk_mbr::boot_code));
    code.resize(std::fread(code.data(), 1, code.size(), file));
    // A folder or an unreadable file must not become boot code of zeros.
    const bool failed = std::ferror(file) != 0;
    const int saved = errno;
    std::fclose(file);
    if (failed) {
        errno = saved;
        report_error(io, "error reading mbr file.");
        return std::nullopt;
    }
    return code;
}

slice slice_of(const std::string& device, int number, std::uint64_t first_lba) {
    struct stat st;
    if (::stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        const bool ends_in_digit =
            !device.empty() && std::isdigit(static_cast<unsigned char>(device.back()));
        return {device + (ends_in_digit ? "p" : "") + std::to_string(number), 0};
    }
    return {device, first_lba * sector_size};
}

int write_new_gpt(const std::string& device, write_access access,
                  const std::vector<std::uint8_t>* boot_code, const bios_partition_table& target,
                  const console& io) {
    const int fd = open_for_writing(device, access);
    if (fd < 0) {
        report_error(io, "error while opening file to write");
        return 255;
    }
    // The lock stays with the descriptor until the table is on the disk.
    const descriptor held{fd};

    const disk_mbr image = boot_code != nullptr
                               ? make_sector_image(target, boot_code->data(), boot_code->size())
                               : make_sector_image(target, nullptr, 0);
    const bool written = boot_code != nullptr ? write_all(fd, &image, sizeof image, 0)
                                              : write_all(fd, &image.partitions,
                                                          sizeof image - sizeof image.boot_code,
                                                          sizeof image.boot_code);
    if (!written) {
        report_error(io, "error while writing the partition table");
        return 255;
    }
    if (::fsync(fd) != 0) {
        report_error(io, "error while flushing the partition table to the disk");
        return 255;
    }
    return 0;
}

int update_start_sector(const slice& where, write_access access, std::uint32_t value,
                        const console& io) {
    const int fd = open_for_writing(where.path, access);
    if (fd < 0) {
        report_error(io, "error while opening file to write (verify that the device is unmounted)");
        return 255;
    }
    std::uint8_t field[4];
    put_le(field, value);
    // A write past the end of an image file would grow it instead of
    // reaching a boot sector; a block device refuses such a write itself.
    struct stat st;
    bool inside = ::fstat(fd, &st) == 0;
    if (inside && S_ISREG(st.st_mode) &&
        where.offset + 28 + sizeof field > static_cast<std::uint64_t>(st.st_size)) {
        inside = false;
        errno = ENOSPC;
    }
    if (inside && write_all(fd, field, sizeof field, where.offset + 28) && ::fsync(fd) == 0) {
        std::fputs("Successfully updated start sector offset", io.out);
    } else {
        report_error(io, "Failed to write 4 byte start sector");
    }
    ::close(fd);
    return 0;
}

}  // namespace partweave
