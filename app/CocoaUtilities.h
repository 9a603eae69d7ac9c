// The helper operations that the applications' scripts call, on plain
// values: folder listings, the status line and the models file. They keep
// nothing between calls and report failures only as empty results; the
// pages' fuller readers (listFolder, readStatus) also say why.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kit::app {

// A folder listing stops after this many entries rather than run on without end.
inline constexpr size_t kMaxFolderEntries = 1'000'000;

// True only when something exists at `path` (a link is followed) and it is a folder.
bool pathIsDirectory(const std::string& path);

// Names of the folder's top-level installer packages (pkg true) or of its
// executables that are not folders and not ".DS_Store" (exec true), in the
// order the folder is read. Listings stop after a million entries.
std::vector<std::string> contentsOfDirWithProperties(const std::string& path, bool exec, bool pkg);

// `path` followed directly by each top-level entry whose extension is
// "dmg" or "ntfs".
std::vector<std::string> dimagesInDir(const std::string& path);

// A source folder as the workflow page lists it: the names that
// dimagesInDir and contentsOfDirWithProperties would give, each sorted
// ascending without regard to case. A name that is not UTF-8 text goes to
// the `unusable` lists instead, as read: a workflow record, which is UTF-8
// text, cannot name that file.
struct FolderListing {
    std::vector<std::string> images, packages, scripts;
    std::vector<std::string> unusableImages, unusablePackages, unusableScripts;
    bool truncated = false;  // stopped at maxEntries: the lists may miss names
    std::string error;       // why the folder could not be read, or read whole
};
FolderListing listFolder(const std::string& path, size_t maxEntries = kMaxFolderEntries);

// The three fields of the status file's last complete line, or nothing.
// The text is UTF-8, or UTF-16 or UTF-32 after a byte-order mark; only the
// file's end is read and only its last two lines are checked for well-formed
// text. Nothing when two line feeds are not within the last 16 MiB.
std::vector<std::string> cbStatus(const std::string& path);

// cbStatus with the reason when there is no status: the file is missing
// (no such file or folder on the way), unreadable (any other failure to
// read it, a folder included), or read but without a status line.
struct StatusRead {
    enum class State { Status, Missing, Unreadable, NoStatus };
    State state = State::NoStatus;
    std::vector<std::string> fields;  // three of them with State::Status
    std::string reason;               // otherwise why, for example "No such file or directory"
};
StatusRead readStatus(const std::string& path);

// The elements of every array at the top of the models file, in order.
// Values that are not arrays and elements that are not texts are skipped;
// a file over 64 MiB gives nothing, and so, at once, does anything but a
// regular file (a link is followed), a FIFO included.
std::vector<std::string> getCurrentModels(const std::string& path);

// A new list sorted ascending without regard to letter case.
std::vector<std::string> returnSortedList(const std::vector<std::string>& list);

}  // namespace kit::app
