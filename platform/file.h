// Whole-file reading and atomic whole-file writing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit {

// Reads the whole file; on failure returns nothing and sets `error` to the
// system's reason.
std::optional<std::string> readWholeFile(const std::string& path, std::string* error = nullptr);

// Replaces `path` with `bytes` so that readers see the old file or the new
// one, never a half-written one: a temporary file in the same folder, fsync,
// rename, fsync of the folder. Missing parent folders are created (0755).
// The new file takes `mode`, or with -1 the old file's mode (0644 if none).
bool writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = -1,
                         std::string* error = nullptr);

// Creates `folder` and its missing parents.
bool makeFolders(const std::string& folder, std::string* error = nullptr);

// Owns a file descriptor and closes it when it goes.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) UniqueFd(std::exchange(other.fd_, -1)).swap(*this);
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up to a new owner (fdopendir, fdopen).
    int release() { return std::exchange(fd_, -1); }
    void swap(UniqueFd& other) noexcept { std::swap(fd_, other.fd_); }

  private:
    int fd_;
};

// Owns a stream and closes it when it goes.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens the regular file at `path` (a link is followed) for reading, never
// waiting: a FIFO, device, socket or folder found there is refused, also one
// that took the path's place after any earlier look, since the opened
// descriptor is what is checked. `status` gets that descriptor's fstat. On
// failure the descriptor is empty and `error` says why: "a folder, not a
// regular file", "not a regular file" or the system's reason.
UniqueFd openRegularFile(const std::string& path, std::string* error = nullptr,
                         struct stat* status = nullptr);

// Reads `fd` to its end (a non-blocking one: to what it holds now);
// nothing when it fails (errno tells why) or holds more than `limit` bytes
// (errno EFBIG).
std::optional<std::string> readAll(int fd, size_t limit);

// Writes all of `bytes` to `fd`, resuming after short writes and signals;
// false with errno set otherwise (EIO when the file takes no more).
bool writeAll(int fd, std::string_view bytes);

// A temporary file "FOLDER/.NAME.XXXXXX" that either takes the place of a
// file in the same folder whole, or is removed when the object goes.
class TempFile {
  public:
    // On failure fd() is negative and errno tells why.
    TempFile(const std::string& folder, std::string_view name);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Sets `mode`, flushes the file to the disk and renames it over
    // `target` (in the same folder), then flushes the folder so that the
    // rename lasts too. On failure errno tells why and the file stays
    // temporary.
    bool commit(const std::string& target, mode_t mode);

  private:
    std::string folder_, path_;
    int fd_ = -1;
    bool committed_ = false;
};

// Removes from `folder` the temporary files that a TempFile of one of
// `names` leaves when its process is killed ("FOLDER/.NAME.XXXXXX"): only
// regular files of this user, no link followed. Call it only where no
// live writer of those names can be at work (under the writers' lock).
void removeStaleTemporaries(const std::string& folder, const std::vector<std::string>& names);

// Copies `from` over `to` as writeFileAtomically writes: readers see the old
// file or the whole copy, missing parent folders are created, the copy takes
// `mode` (with -1 the old file's mode, 0644 if none). The bytes move in the
// kernel where it can (sharing blocks within a file system, else page to
// page), else through a buffer; the source is read to its end, whatever its
// size says. On failure `error` names the file and the reason, and `to`
// stays as it was.
bool copyFile(const std::string& from, const std::string& to, mode_t mode = -1,
              std::string* error = nullptr);

}  // namespace kit
