/*
 * Opens a lock file after creating its folders, refusing links and files of other users, and wraps
 * flock so that a signal does not end the wait.
 */
#include "platform/lockfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path.h"

namespace kit {

UniqueFd openLockFile(const std::string& path) {
    if (!makeFolders(pathFolder(path))) return UniqueFd();
    // O_NOFOLLOW makes open fail on a link, so no link's target is created or locked.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EPERM;
        return UniqueFd();
    }
    return fd;
}

bool lockFile(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace kit
