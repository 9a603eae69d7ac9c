// The file a settings document is downloaded into: unnamed while it is
// written, so that a killed run leaves nothing behind, and given its name
// only when it is complete.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/file.h"

namespace kit::pellmarktool {

class Download {
  public:
    // An unnamed file in `folder` (O_TMPFILE) where the file system allows,
    // else a named temporary file ".PellmarkTool.download.XXXXXX" there. On
    // failure fd() is negative and errno tells why.
    explicit Download(const std::string& folder);
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    int fd() const { return named_ ? named_->fd() : unnamed_.get(); }
    const std::string& folder() const { return folder_; }
    // A path that opens the file for reading while this object lives.
    const std::string& path() const { return path_; }
    bool unnamed() const { return !named_; }

    // Sets `mode`, flushes the file to the disk, gives it the name `target`
    // in the same folder (replacing what is there), then flushes the folder.
    bool commit(const std::string& target, mode_t mode);

  private:
    std::string folder_, path_;
    kit::UniqueFd unnamed_;
    std::unique_ptr<kit::TempFile> named_;
};

// The name whose temporary files (kit::TempFile) hold downloads.
inline constexpr const char* downloadName = "PellmarkTool.download";

}  // namespace kit::pellmarktool
