#include "pellmarktool/Download.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace kit::pellmarktool {
namespace {

std::string randomSuffix() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Only a name to try; a clash is met by trying again.
        const auto seed =
            static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr));
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> i);
    }
    std::string suffix;
    for (const unsigned char b : bytes) suffix += kLetters[b % (sizeof kLetters - 1)];
    return suffix;
}

void syncFolder(const std::string& folder) {
    const kit::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

}  // namespace

Download::Download(const std::string& folder)
    : folder_(folder), unnamed_(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) {
    if (unnamed_) {
        // The file is read back and linked through its /proc name; without
        // /proc it could be neither.
        path_ = "/proc/self/fd/" + std::to_string(unnamed_.get());
        if (::access(path_.c_str(), R_OK) == 0) return;
        unnamed_ = kit::UniqueFd();
    }
    named_ = std::make_unique<kit::TempFile>(folder, downloadName);
    path_ = named_->path();
}

Download::~Download() {
    // Callers read errno after a download failed and went.
    const int saved = errno;
    unnamed_ = kit::UniqueFd();
    errno = saved;
}

bool Download::commit(const std::string& target, mode_t mode) {
    if (named_) return named_->commit(target, mode);
    if (!unnamed_ || ::fchmod(unnamed_.get(), mode) != 0 || ::fsync(unnamed_.get()) != 0)
        return false;
    // A link cannot replace a file: the unnamed file takes a fresh name
    // first, which a rename then puts in place of the target. A run killed
    // in between leaves that name, and the next run removes it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder_ + "/." + downloadName + "." + randomSuffix();
        if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::rename(name.c_str(), target.c_str()) != 0) {
            const int saved = errno;
            ::unlink(name.c_str());
            errno = saved;
            return false;
        }
        syncFolder(folder_);
        return true;
    }
    errno = EEXIST;
    return false;
}

}  // namespace kit::pellmarktool
