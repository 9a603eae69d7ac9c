#include "app/CocoaUtilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/file.h"
#include "platform/plist.h"
#include "platform/tail.h"
#include "platform/text.h"

namespace kit::app {

namespace {

// The folder enumerator: the top-level entries in the order the file system
// gives them, hidden ones included. Entries are taken one at a time, so a
// huge folder costs memory only for what is kept; past `maxEntries` the
// listing stops rather than run on without end.
struct ListingEnd {
    bool truncated = false;
    int error = 0;  // errno of opendir or readdir; 0 when read to its end
};

template <typename Visit>
ListingEnd forEachEntry(const std::string& folder, Visit visit,
                        size_t maxEntries = kMaxFolderEntries) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {false, errno};
    ListingEnd end;
    size_t seen = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            end.error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (seen == maxEntries) {
            end.truncated = true;
            break;
        }
        ++seen;
        visit(name);
    }
    ::closedir(dir);
    return end;
}

// The text after the last "." of the name, empty when there is none.
std::string pathExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

bool pathIsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool isPackageName(const std::string& name) {
    const std::string extension = pathExtension(name);
    return extension == "pkg" || extension == "mpkg";
}

bool isImageName(const std::string& name) {
    const std::string extension = pathExtension(name);
    return extension == "dmg" || extension == "ntfs";
}

bool isScript(const std::string& full, const std::string& name) {
    return !pathIsDirectory(full) && ::access(full.c_str(), X_OK) == 0 && name != ".DS_Store";
}

}  // namespace

std::vector<std::string> contentsOfDirWithProperties(const std::string& path, bool exec, bool pkg) {
    std::vector<std::string> list;
    if (!pkg && !exec) return list;
    const std::string prefix = path + "/";
    forEachEntry(path, [&](const std::string& name) {
        if (pkg) {
            if (isPackageName(name)) list.push_back(name);
            return;
        }
        if (isScript(prefix + name, name)) list.push_back(name);
    });
    return list;
}

std::vector<std::string> dimagesInDir(const std::string& path) {
    std::vector<std::string> list;
    forEachEntry(path, [&](const std::string& name) {
        if (isImageName(name)) list.push_back(path + name);
    });
    return list;
}

FolderListing listFolder(const std::string& path, size_t maxEntries) {
    FolderListing listing;
    const std::string prefix = path + "/";
    const auto add = [](std::vector<std::string>& usable, std::vector<std::string>& unusable,
                        const std::string& name) {
        (isUTF8(name) ? usable : unusable).push_back(name);
    };
    const ListingEnd end = forEachEntry(
        path,
        [&](const std::string& name) {
            if (isImageName(name)) add(listing.images, listing.unusableImages, name);
            if (isPackageName(name)) add(listing.packages, listing.unusablePackages, name);
            if (isScript(prefix + name, name)) add(listing.scripts, listing.unusableScripts, name);
        },
        maxEntries);
    listing.truncated = end.truncated;
    if (end.error != 0) listing.error = std::strerror(end.error);
    for (auto* list :
         {&listing.images, &listing.packages, &listing.scripts, &listing.unusableImages,
          &listing.unusablePackages, &listing.unusableScripts})
        *list = returnSortedList(*list);
    return listing;
}

namespace {

TextUnits unitsFromMark(std::string_view head) {
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    const size_t n = head.size();
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) return {4, false, 4};
    if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) return {4, true, 4};
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return {1, false, 3};
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) return {2, false, 2};
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) return {2, true, 2};
    return {};
}

// The bytes [from, to) of `bytes` in encoding `e` as UTF-8, or nothing when
// they are not well-formed text of that encoding.
std::optional<std::string> decode(const std::string& bytes, size_t from, size_t to,
                                  const TextUnits& e) {
    if (e.unit == 1) {
        std::string_view view(bytes.data() + from, to - from);
        if (!isUTF8(view)) return std::nullopt;
        return std::string(view);
    }
    std::string out;
    for (size_t at = from; at < to; at += e.unit) {
        uint32_t c = unitAt(bytes, at, e);
        if (e.unit == 2 && c >= 0xD800 && c <= 0xDBFF) {
            if (at + 2 >= to) return std::nullopt;
            const uint32_t low = unitAt(bytes, at + 2, e);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            return std::nullopt;
        }
        appendUTF8(out, c);
    }
    return out;
}

// A status line is short: when two line feeds are not found within this
// much of the file's end, the file holds no status line worth reading.
constexpr size_t kTailMax = 16 << 20;

}  // namespace

StatusRead readStatus(const std::string& path) {
    using State = StatusRead::State;
    TailError why;
    const auto tail = readFileTail(path, kTailMax, unitsFromMark, &why);
    if (!tail) {
        if (why.tooLong) return {State::NoStatus, {}, "no complete line within its last 16 MiB"};
        if (why.error == EILSEQ) return {State::NoStatus, {}, "not well-formed text"};
        const bool missing = why.error == ENOENT || why.error == ENOTDIR;
        return {missing ? State::Missing : State::Unreadable, {}, std::strerror(why.error)};
    }
    const TextUnits e = unitsFromMark(tail->head);
    // Offsets into tail->bytes; the text starts after the mark.
    const size_t textStart =
        tail->offset >= e.markSize ? 0 : static_cast<size_t>(e.markSize - tail->offset);
    const size_t end = tail->bytes.size();
    if ((end - std::min(end, textStart)) % e.unit != 0)
        return {State::NoStatus, {}, "not well-formed text"};

    std::optional<size_t> last, before;
    for (size_t at = end; at >= textStart + e.unit;) {
        at -= e.unit;
        if (unitAt(tail->bytes, at, e) != '\n') continue;
        if (!last) {
            last = at;
        } else {
            before = at;
            break;
        }
    }
    if (!last) return {State::NoStatus, {}, "no complete line yet"};  // one piece only
    const size_t start = before ? *before + e.unit : textStart;
    // Only the last two lines are checked: earlier bytes of a long file are
    // never read, and do not spoil its status line.
    const auto line = decode(tail->bytes, start, *last, e);
    if (!line || !decode(tail->bytes, *last + e.unit, end, e))
        return {State::NoStatus, {}, "its last lines are not well-formed text"};
    auto fields = splitAt(*line, ',');
    if (fields.size() != 3)
        return {State::NoStatus,
                {},
                "its last complete line has " + std::to_string(fields.size()) +
                    (fields.size() == 1 ? " field" : " fields") + ", not 3"};
    return {State::Status, std::move(fields), {}};
}

std::vector<std::string> cbStatus(const std::string& path) { return readStatus(path).fields; }

namespace {

// A models file is a short list; a larger file is taken as not one.
constexpr off_t kModelsFileMax = 64 << 20;

}  // namespace

std::vector<std::string> getCurrentModels(const std::string& path) {
    // The window's thread waits for this: the file checked is the one read,
    // and a FIFO put in its place is refused rather than waited on.
    struct stat st {};
    const UniqueFd fd = openRegularFile(path, nullptr, &st);
    if (!fd || st.st_size > kModelsFileMax) return {};
    const auto document = plist::readOpenFile(fd.get());
    const plist::Dict* top = document ? document->dict() : nullptr;
    if (!top) return {};
    std::vector<std::string> models;
    for (const auto& [key, value] : *top) {
        const plist::Array* array = value.array();
        if (!array) continue;
        // Models are named by texts; an element of another kind names none.
        for (const auto& element : *array)
            if (const std::string* text = element.string()) models.push_back(*text);
    }
    return models;
}

std::vector<std::string> returnSortedList(const std::vector<std::string>& list) {
    std::vector<QString> texts;
    texts.reserve(list.size());
    for (const auto& s : list) texts.push_back(QString::fromStdString(s));
    // Indices are sorted, so that each text comes back byte for byte.
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return QString::compare(texts[a], texts[b], Qt::CaseInsensitive) < 0;
    });
    std::vector<std::string> sorted;
    sorted.reserve(list.size());
    for (size_t i : order) sorted.push_back(list[i]);
    return sorted;
}

}  // namespace kit::app
