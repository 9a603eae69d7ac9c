#include "partweave/device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "partweave/table.h"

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

// Exclusive first; shared when that is refused and the user (or -f) agrees.
// -1 after the user declined, -2 when the shared open failed too.
int open_for_writing(bool force, const std::string& path, const console& io) {
    int fd = open_exclusive(path);
    if (fd >= 0) return fd;
    if (!force) {
        const std::string question = "Cannot get exclusive access to " + path +
                                     ".  You'll need to reboot if you choose to continue.  "
                                     "Continue? <y/n> ";
        if (!ask(io, question)) {
            std::fputs("exiting without writing", io.out);
            std::fflush(io.out);
            return -1;
        }
    }
    fd = open_shared(path);
    return fd >= 0 ? fd : -2;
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

slice slice_of(const std::string& device, int number, std::uint64_t first_lba) {
    struct stat st;
    if (::stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        const bool ends_in_digit =
            !device.empty() && std::isdigit(static_cast<unsigned char>(device.back()));
        return {device + (ends_in_digit ? "p" : "") + std::to_string(number), 0};
    }
    return {device, first_lba * sector_size};
}

int write_new_gpt(bool force, const std::string& device, const char* mbr_path,
                  const bios_partition_table& target, const console& io) {
    if (!force && !ask(io, "Are you sure you want to write out a new partition table? <y/n> ")) {
        std::fputs("Exiting without writing", io.out);
        std::fflush(io.out);
        return 255;
    }
    const int fd = open_for_writing(force, device, io);
    if (fd == -1) return 255;
    if (fd == -2) {
        report_error(io, "error while opening file to write");
        return 255;
    }
    // The lock stays with the descriptor until the table is on the disk.
    const descriptor held{fd};

    std::uint8_t boot_code[446] = {};
    std::size_t boot_code_size = 0;
    if (mbr_path != nullptr) {
        std::FILE* file = std::fopen(mbr_path, "r");
        if (file == nullptr) {
            report_error(io, "error opening mbr file.");
            return 255;
        }
        boot_code_size = std::fread(boot_code, 1, sizeof boot_code, file);
        // A folder or an unreadable file must not become boot code of zeros.
        const bool failed = std::ferror(file) != 0;
        const int saved = errno;
        std::fclose(file);
        if (failed) {
            errno = saved;
            report_error(io, "error reading mbr file.");
            return 255;
        }
    }

    const disk_mbr image = make_sector_image(target, boot_code, boot_code_size);
    // Without boot code from a file the disk keeps its own.
    const bool written = mbr_path != nullptr ? write_all(fd, &image, sizeof image, 0)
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

int update_start_sector(bool force, const std::string& device, std::uint32_t value, int partition,
                        std::uint64_t first_lba, const console& io) {
    const slice where = slice_of(device, partition, first_lba);
    const int fd = open_for_writing(force, where.path, io);
    if (fd == -1) return 255;
    if (fd == -2) {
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
