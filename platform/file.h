// Whole-file reading and atomic whole-file writing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace kit
