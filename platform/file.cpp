/*
 * Reads and writes whole files through descriptors owned by UniqueFd. Every write goes through a
 * TempFile, a hidden file beside the target: it is filled, then commit sets its mode, fsyncs it,
 * renames it over the target and fsyncs the folder, and the destructor unlinks it when commit
 * never succeeded. writeFileAtomically and copyFile both create missing folders first, then choose
 * the mode, then fill a TempFile. copyFile tries copy_file_range, then sendfile, then a buffer,
 * each continuing from the descriptors' current offsets. Failures come back as false or an empty
 * optional, with errno turned into text by fail.
 */
#include "platform/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>

#include "platform/path.h"

namespace kit {
namespace {

// Reads errno, so it must run before any call that could change it; always false, so callers can
// return it directly.
bool fail(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + strerror(errno);
    return false;
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path, std::string* error) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        fail(error, path);
        return std::nullopt;
    }
    // SIZE_MAX leaves memory as the only bound; readAll leaves errno set on failure for fail to
    // read.
    auto bytes = readAll(fd.get(), SIZE_MAX);
    if (!bytes) fail(error, path);
    return bytes;
}

UniqueFd openRegularFile(const std::string& path, std::string* error, struct stat* status) {
    auto refused = [error](const struct stat& st) {
        if (error)
            *error = S_ISDIR(st.st_mode) ? "a folder, not a regular file" : "not a regular file";
        return UniqueFd();
    };
    // A device named outright is not even opened: opening some has effects
    // of their own.
    struct stat st {};
    // A failing stat is not refused here: the open below then reports the system's reason.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refused(st);
    // Non-blocking, so that a FIFO put in the file's place since cannot
    // hold the open; no terminal becomes the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        if (error) *error = strerror(errno);
        return UniqueFd();
    }
    if (!S_ISREG(st.st_mode)) return refused(st);
    // A regular file it is: its descriptor goes on as one opened plainly.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Clearing O_NONBLOCK is best effort: when F_GETFL fails, the descriptor is returned as it is.
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (status) *status = st;
    return fd;
}

std::optional<std::string> readAll(int fd, size_t limit) {
    std::string bytes;
    struct stat st {};
    // The reported size is only a hint for the reserve, capped at limit: a 10 MB file with limit 1
    // MB reserves 1 MB and then fails with EFBIG once a chunk passes it.
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), limit));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN on a non-blocking descriptor ends the read with what has arrived so far, as a
        // read of 0 does at the end.
        if (n < 0 && errno != EAGAIN) return std::nullopt;
        if (n <= 0) break;
        // Checked before appending, so the result never exceeds limit: with limit 100 and 90 bytes
        // held, a 20-byte chunk fails.
        if (bytes.size() + static_cast<size_t>(n) > limit) {
            errno = EFBIG;
            return std::nullopt;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

bool makeFolders(const std::string& folder, std::string* error) {
    if (folder.empty()) return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return fail(error, folder);
    }
    const std::string parent = pathFolder(folder);
    // pathFolder of "/" and of "." is the same string, which stops the recursion there; parents
    // are created on the way back down.
    if (parent != folder && !makeFolders(parent, error)) return false;
    // EEXIST is accepted because another process may create the folder between the stat and this
    // mkdir.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return fail(error, folder);
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write of 0 bytes for a non-empty buffer would loop forever, so it ends as EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

TempFile::TempFile(const std::string& folder, std::string_view name)
    // Only the start of a long name goes into the temporary one, which must fit too.
    : folder_(folder), path_(folder + "/." + std::string(name.substr(0, 128)) + ".XXXXXX") {
    // mkostemp replaces the trailing XXXXXX inside path_, so path_ then holds the real name; on
    // failure fd_ stays negative and the destructor touches nothing.
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
}

TempFile::~TempFile() {
    // Saved and restored so that a caller can still read the errno of a failure after this object
    // is destroyed.
    const int saved = errno;
    if (fd_ >= 0) ::close(fd_);
    // After a commit the path names the target, which must stay.
    if (fd_ >= 0 && !committed_) ::unlink(path_.c_str());
    errno = saved;
}

bool TempFile::commit(const std::string& target, mode_t mode) {
    // Mode and data reach the disk before the rename, so the target never names a file whose bytes
    // are not yet written out.
    if (fd_ < 0 || ::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0 ||
        ::rename(path_.c_str(), target.c_str()) != 0)
        return false;
    committed_ = true;
    // A failure to open or fsync the folder is ignored: the rename has happened and the call still
    // succeeds.
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                         std::string* error) {
    const std::string folder = pathFolder(path);
    if (!makeFolders(folder, error)) return false;

    // -1 keeps the existing file's permission bits; 07777 keeps setuid, setgid and sticky bits and
    // drops the file type.
    if (mode == static_cast<mode_t>(-1)) {
        struct stat st {};
        mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    }

    TempFile temp(folder, pathBaseName(path));
    // A failure to create the temporary names its path; later failures name the target.
    if (temp.fd() < 0) return fail(error, temp.path());
    if (!writeAll(temp.fd(), bytes) || !temp.commit(path, mode)) return fail(error, path);
    return true;
}

void removeStaleTemporaries(const std::string& folder, const std::vector<std::string>& names) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        ::close(dir);
        return;
    }
    // The name a TempFile of each gives, up to its random part.
    std::vector<std::string> prefixes;
    // Cut at 128 characters exactly as the TempFile constructor cuts the name, so long names still
    // match.
    for (const std::string& name : names) prefixes.push_back("." + name.substr(0, 128) + ".");
    auto temporary = [&prefixes](std::string_view entry) {
        for (const std::string& prefix : prefixes) {
            // A match is the prefix followed by exactly six letters or digits, the length of the
            // XXXXXX that mkostemp replaces.
            if (entry.size() != prefix.size() + 6 || entry.substr(0, prefix.size()) != prefix)
                continue;
            if (std::all_of(entry.begin() + static_cast<long>(prefix.size()), entry.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
                return true;
        }
        return false;
    };
    // Bounded: a folder of the kit holds few entries, a hostile one may not.
    for (int seen = 0; seen < 1000000; ++seen) {
        const dirent* entry = ::readdir(listing);
        if (!entry) break;
        if (!temporary(entry->d_name)) continue;
        struct stat st {};
        // Without following links, a link is judged as itself, never a regular file, so it is
        // skipped, as are other users' files.
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlinkat(dir, entry->d_name, 0);
    }
    ::closedir(listing);
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// One way of moving what is left of `in` to `out`, both at their offsets:
// the bytes it moved, 0 at the end, -1 with errno.
using Mover = ssize_t (*)(int in, int out);

ssize_t copyRange(int in, int out) {
    // At most 1 GiB per call; moveAll repeats until it returns 0.
    return ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
}

ssize_t sendRange(int in, int out) { return ::sendfile(out, in, nullptr, size_t{1} << 30); }

// Moves bytes with `move` to the end of `in`; true too when `move` cannot
// serve these two files (errno one of `unsupported`), and the next way goes
// on from where it stopped.
bool moveAll(int in, int out, Mover move, std::initializer_list<int> unsupported) {
    for (;;) {
        const ssize_t n = move(in, out);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        if (n == 0) return true;
        // True on an unsupported errno hands over to the next mover at the offset this one
        // reached; any other error ends the copy.
        return std::find(unsupported.begin(), unsupported.end(), errno) != unsupported.end();
    }
}

bool copyThroughBuffer(int in, int out) {
    std::string chunk(size_t{256} << 10, '\0');
    for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 is the end and success; a negative one fails with errno set.
        if (n <= 0) return n == 0;
        if (!writeAll(out, {chunk.data(), static_cast<size_t>(n)})) return false;
    }
}

}  // namespace

bool copyFile(const std::string& from, const std::string& to, mode_t mode, std::string* error) {
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return fail(error, from);
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return fail(error, from);
    }
    const std::string folder = pathFolder(to);
    if (!makeFolders(folder, error)) return false;
    // st is reused for the target: the source's status is no longer needed.
    if (mode == static_cast<mode_t>(-1))
        mode = ::stat(to.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    TempFile copy(folder, pathBaseName(to));
    if (copy.fd() < 0) return fail(error, copy.path());
    // Once a mover reaches the end, the later ones read the end at once and return true, so only
    // the first that works moves bytes.
    const bool copied =
        moveAll(in.get(), copy.fd(), copyRange, {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP}) &&
        moveAll(in.get(), copy.fd(), sendRange, {EINVAL, ENOSYS}) &&
        copyThroughBuffer(in.get(), copy.fd());
    // On failure the TempFile's destructor removes the partial copy, so `to` stays as it was.
    if (!copied || !copy.commit(to, mode)) return fail(error, to);
    return true;
}

}  // namespace kit
