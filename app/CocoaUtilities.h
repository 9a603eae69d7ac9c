// The helper operations that the applications' scripts call, on plain
// values: folder listings, the status line and the models file. They keep
// nothing between calls and report failures only as empty results.
#pragma once

#include <string>
#include <vector>

namespace kit::app {

// True only when something exists at `path` (a link is followed) and it is a folder.
bool pathIsDirectory(const std::string& path);

// Names of the folder's top-level installer packages (pkg true) or of its
// executables that are not folders and not ".DS_Store" (exec true), in the
// order the folder is read. Listings stop after a million entries.
std::vector<std::string> contentsOfDirWithProperties(const std::string& path, bool exec, bool pkg);

// `path` followed directly by each top-level entry whose extension is
// "dmg" or "ntfs".
std::vector<std::string> dimagesInDir(const std::string& path);

// The three fields of the status file's last complete line, or nothing.
// The text is UTF-8, or UTF-16 or UTF-32 after a byte-order mark; only the
// file's end is read and only its last two lines are checked for well-formed
// text. Nothing when two line feeds are not within the last 16 MiB.
std::vector<std::string> cbStatus(const std::string& path);

// The elements of every array at the top of the models file, in order.
// Values that are not arrays and elements that are not texts are skipped;
// a file over 64 MiB gives nothing, and so, at once, does anything but a
// regular file (a link is followed), a FIFO included.
std::vector<std::string> getCurrentModels(const std::string& path);

// A new list sorted ascending without regard to letter case.
std::vector<std::string> returnSortedList(const std::vector<std::string>& list);

}  // namespace kit::app
