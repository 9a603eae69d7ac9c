// The helper operations that the applications' scripts call, on plain
// values: folder listings, the status line and the models file. They keep
// nothing between calls and report failures only as empty results.
#pragma once

#include <string>
#include <vector>

namespace kit {

// True only when something exists at `path` (a link is followed) and it is a folder.
bool pathIsDirectory(const std::string& path);

// Names of the folder's top-level installer packages (pkg true) or of its
// executables that are not folders and not ".DS_Store" (exec true).
std::vector<std::string> contentsOfDirWithProperties(const std::string& path, bool exec, bool pkg);

// `path` followed directly by each top-level entry whose extension is
// "dmg" or "ntfs".
std::vector<std::string> dimagesInDir(const std::string& path);

// The three fields of the status file's last complete line, or nothing.
std::vector<std::string> cbStatus(const std::string& path);

// The elements of every array at the top of the models file, in order.
std::vector<std::string> getCurrentModels(const std::string& path);

// A new list sorted ascending without regard to letter case.
std::vector<std::string> returnSortedList(const std::vector<std::string>& list);

}  // namespace kit
