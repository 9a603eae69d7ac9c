#include "platform/efivars.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <vector>

namespace kit {
namespace {

// The vendor GUID under which the firmware keeps its options.
constexpr const char* kOptionsGuid = "-7C436110-AB2A-4BBB-A880-FE41995C9F82";
constexpr long kEfivarfsMagic = 0xde5e81e4;

// efivarfs marks variables immutable; clearing the flag is what a refusal
// for lack of rights shows up as. File systems without flags are fine.
int clearImmutable(int fd) {
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL) ? 0 : errno;
    if (!(flags & FS_IMMUTABLE_FL)) return 0;
    flags &= ~FS_IMMUTABLE_FL;
    return ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
}

}  // namespace

uint32_t statusFromErrno(int error) {
    switch (error) {
        case 0:
            return kStatusSuccess;
        case EPERM:
        case EACCES:
            return kStatusNotPrivileged;
        case ENOENT:
            return kStatusNotFound;
        case EINVAL:
            return kStatusBadArgument;
        case ENOSPC:
            return kStatusNoSpace;
        case ENOMEM:
            return kStatusNoMemory;
        default:
            return kStatusError;
    }
}

FirmwareOptions::FirmwareOptions(std::string folder) : folder_(std::move(folder)) {}

bool FirmwareOptions::exists() const {
    struct stat st {};
    return ::stat(folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FirmwareOptions::variablePath(std::string_view name) const {
    return folder_ + "/" + std::string(name) + kOptionsGuid;
}

uint32_t FirmwareOptions::setVariable(std::string_view name, std::span<const uint8_t> value) const {
    if (!exists()) return kStatusNotFound;
    const std::string path = variablePath(name);

    std::vector<uint8_t> record{0x07, 0x00, 0x00, 0x00};
    record.insert(record.end(), value.begin(), value.end());

    // An existing variable must be made writable before it can be opened.
    const int existing = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (existing >= 0) {
        const int error = clearImmutable(existing);
        ::close(existing);
        if (error) return statusFromErrno(error);
    } else if (errno != ENOENT) {
        return statusFromErrno(errno);
    }

    // efivarfs takes each write as the variable's whole new value and cannot
    // truncate; anywhere else a shorter value must not leave old bytes behind.
    struct statfs fs {};
    const bool efivarfs = ::statfs(folder_.c_str(), &fs) == 0 && fs.f_type == kEfivarfsMagic;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (efivarfs ? 0 : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return statusFromErrno(errno);
    ssize_t n;
    do {
        n = ::write(fd, record.data(), record.size());
    } while (n < 0 && errno == EINTR);
    const int writeError = n < 0 ? errno : (static_cast<size_t>(n) != record.size() ? EIO : 0);
    const int closeError = ::close(fd) != 0 ? errno : 0;
    return statusFromErrno(writeError ? writeError : closeError);
}

}  // namespace kit
