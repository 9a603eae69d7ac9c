// Lock files in a folder that every user may write, such as /run/lock.
#pragma once

#include <string>

#include "platform/file.h"

namespace kit {

// Opens the lock file at `path` for flock(2), creating it and its missing
// folders. Refused (an empty descriptor, errno set) where a link stands at
// the path, or anything but a regular file of this user: another user who
// made it first could hold its lock for ever.
UniqueFd openLockFile(const std::string& path);

// flock(2) of `fd` with `operation`, resumed after signals.
bool lockFile(int fd, int operation);

}  // namespace kit
