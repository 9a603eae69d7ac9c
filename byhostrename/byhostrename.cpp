#include "byhostrename/byhostrename.h"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/hostuuid.h"
#include "platform/netif.h"
#include "platform/text.h"

namespace kit::byhostrename {
namespace {

// Below the users folder every step refuses a symbolic link: the folders
// belong to their users, and a link must not lead the walk out of a home.
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A folder's entry names ("." and ".." left out), sorted so that every run
// reports in the same order; the folder stays open for the *at calls.
struct Listing {
    DIR* dir = nullptr;
    std::vector<std::string> names;
    ~Listing() {
        if (dir) closedir(dir);
    }
    int fd() const { return dirfd(dir); }
};

// Fills `listing` from the folder open as `fd`, which it takes over; false
// with errno set when the folder cannot be read.
bool list(UniqueFd fd, Listing& listing) {
    if (!fd) return false;
    listing.dir = fdopendir(fd.get());
    if (!listing.dir) return false;
    fd.release();
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing.dir);
        if (!entry) break;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        listing.names.emplace_back(name);
    }
    if (errno != 0) return false;
    std::sort(listing.names.begin(), listing.names.end());
    return true;
}

// `folder` + "/" + `name`, with one slash whatever `folder` ends with.
std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

// `name` in `parent` could not be taken as a folder. A symbolic link there
// is worth a line when the path through it leads to a ByHost folder; any
// other miss means this home has no ByHost folder, which needs no word.
void passOver(int parent, const char* name, const std::string& byHostPath, FILE* err) {
    struct stat st {};
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return;
    if (::stat(byHostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    fprintf(err, "Skipping %s: its path passes through a symbolic link\n",
            printable(byHostPath).c_str());
}

bool newer(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

struct Move {
    std::string from;
    std::string to;
};

// What one ByHost folder's names call for: the renames, in order of the
// names they take, and the names that already carry the identity.
struct Plan {
    std::vector<Move> moves;
    std::vector<std::string> settled;
};

Plan planRenames(const std::vector<std::string>& names, const std::string& identity) {
    Plan plan;
    for (const std::string& name : names) {
        if (auto to = renamedFileName(name, identity))
            plan.moves.push_back({name, std::move(*to)});
        else if (name.size() > 6 && name.compare(name.size() - 6, 6, ".plist") == 0)
            plan.settled.push_back(name);  // a plist that is not renamed maps to itself
    }
    std::stable_sort(plan.moves.begin(), plan.moves.end(),
                     [](const Move& a, const Move& b) { return a.to < b.to; });
    return plan;
}

timespec modified(int folder, const std::string& name) {
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return timespec{};
    return st.st_mtim;
}

// Which of `rivals`, all bound for one name, takes it: the most recently
// modified (ties go to the file holding it, then to the first by name).
// rivals.size() when the file already at the name (`taken`) keeps it.
size_t newest(int folder, std::span<const Move> rivals, bool taken) {
    size_t winner = taken ? rivals.size() : 0;
    timespec best = modified(folder, taken ? rivals.front().to : rivals.front().from);
    for (size_t i = taken ? 0 : 1; i < rivals.size(); ++i) {
        const timespec when = modified(folder, rivals[i].from);
        if (newer(when, best)) {
            best = when;
            winner = i;
        }
    }
    return winner;
}

// Gives the name `rivals` are bound for to the newest of them, and says
// why each other one keeps its own.
void settleName(int folder, std::span<const Move> rivals, bool taken, const std::string& byHostPath,
                FILE* err) {
    const size_t winner = rivals.size() > 1 || taken ? newest(folder, rivals, taken) : 0;
    const std::string& keeper = winner < rivals.size() ? rivals[winner].from : rivals.front().to;
    for (size_t i = 0; i < rivals.size(); ++i) {
        if (i == winner) continue;
        fprintf(err, "Not renaming %s: %s is more recent\n",
                printable(joined(byHostPath, rivals[i].from)).c_str(),
                printable(joined(byHostPath, keeper)).c_str());
    }
    if (winner < rivals.size() &&
        renameat(folder, rivals[winner].from.c_str(), folder, rivals[winner].to.c_str()) != 0)
        fprintf(err, "Failed to rename %s\n",
                printable(joined(byHostPath, rivals[winner].from)).c_str());
}

// Renames inside one ByHost folder. Renames go through the folder's own
// descriptor, so a link among the files is moved as a link, never followed.
void renameFiles(UniqueFd folder, const std::string& byHostPath, const std::string& identity,
                 FILE* err) {
    Listing listing;
    if (!list(std::move(folder), listing)) return;
    const Plan plan = planRenames(listing.names, identity);
    // Each round settles one name: the moves bound for it leave `rest`.
    for (std::span<const Move> rest(plan.moves); !rest.empty();) {
        const std::string& to = rest.front().to;
        const auto other = std::find_if(rest.begin(), rest.end(),
                                        [&to](const Move& move) { return move.to != to; });
        const auto rivals = rest.first(static_cast<size_t>(other - rest.begin()));
        const bool taken = std::binary_search(plan.settled.begin(), plan.settled.end(), to);
        settleName(listing.fd(), rivals, taken, byHostPath, err);
        rest = rest.subspan(rivals.size());
    }
}

}  // namespace

std::optional<std::string> renamedFileName(std::string_view name, std::string_view identity) {
    const size_t extension = name.rfind('.');
    if (extension == std::string_view::npos || name.substr(extension + 1) != "plist")
        return std::nullopt;
    // The host part runs from the dot before the extension's (or the start) up to it.
    const size_t dot = extension == 0 ? std::string_view::npos : name.rfind('.', extension - 1);
    const size_t host = dot == std::string_view::npos ? 0 : dot + 1;
    if (name.substr(host, extension - host) == identity) return std::nullopt;
    std::string renamed;
    renamed.reserve(host + identity.size() + (name.size() - extension));
    renamed.append(name.substr(0, host)).append(identity).append(name.substr(extension));
    return renamed;
}

std::optional<std::string> macFromListing(std::string_view listing) {
    const size_t last = listing.rfind(' ');
    if (last == std::string_view::npos) return std::nullopt;
    const size_t before = last == 0 ? std::string_view::npos : listing.rfind(' ', last - 1);
    const size_t start = before == std::string_view::npos ? 0 : before + 1;
    const std::string_view word = listing.substr(start, last - start);
    std::string address;
    address.reserve(word.size());
    int colons = 0;
    for (const char c : word) {
        if (c == ':')
            ++colons;
        else
            address += c;
    }
    if (colons != 5) return std::nullopt;
    return address;
}

std::optional<std::string> hostMACAddr(const HostSources& sources, FILE* err) {
    const auto listing = interfaceListing(sources.classNet);
    if (!listing) {
        // The listing stands in for "ifconfig en0 ether", and so does its failure.
        fprintf(err, "%s failed with error %d\n", "/sbin/ifconfig", 1);
        return std::nullopt;
    }
    auto address = macFromListing(*listing);
    if (!address) {
        // The listing's lines stay lines; what a line holds is escaped.
        std::string shown;
        for (const std::string& line : splitAt(*listing, '\n'))
            shown += (shown.empty() ? "" : "\n") + printable(line);
        fprintf(err, "Failed to parse MAC address from ifconfig output: \n%s\n", shown.c_str());
    }
    return address;
}

std::optional<std::string> hostUUID(const HostSources& sources, FILE* out) {
    int error = 0;
    auto uuid = hardwareUUID(sources.productUUID, &error);
    if (!uuid) fprintf(out, "Error getting system UUID: %s\n", strerror(error));
    return uuid;
}

bool renameByHost(const std::string& usersFolder, const std::string& identity, Mode mode, FILE* out,
                  FILE* err) {
    const char* modeName = mode == Mode::systemUUID ? "System UUID" : "MAC address";
    // The users folder is the administrator's own choice: it is followed.
    Listing users;
    if (!list(UniqueFd(::open(usersFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), users)) {
        // A mistyped path must not look like a walk that found nothing to do.
        fprintf(err, "Cannot read the users folder %s: %s\n", printable(usersFolder).c_str(),
                strerror(errno));
        return false;
    }

    for (const std::string& entry : users.names) {
        const std::string home = joined(usersFolder, entry);
        const std::string byHostPath = home + "/Library/Preferences/ByHost";

        const UniqueFd homeFd(openat(users.fd(), entry.c_str(), kStepFlags));
        if (!homeFd) {
            passOver(users.fd(), entry.c_str(), byHostPath, err);
            continue;
        }
        const UniqueFd library(openat(homeFd.get(), "Library", kStepFlags));
        if (!library) {
            passOver(homeFd.get(), "Library", byHostPath, err);
            continue;
        }
        const UniqueFd preferences(openat(library.get(), "Preferences", kStepFlags));
        if (!preferences) {
            passOver(library.get(), "Preferences", byHostPath, err);
            continue;
        }
        struct stat st {};
        if (fstatat(preferences.get(), "ByHost", &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            passOver(preferences.get(), "ByHost", byHostPath, err);
            continue;
        }
        if (faccessat(preferences.get(), "ByHost", W_OK, 0) != 0) {
            fprintf(err, "%s is not writable!\n", printable(byHostPath).c_str());
            continue;
        }
        // A folder that may be written is announced even if it cannot be listed.
        fprintf(out, "Renaming ByHost preferences in %s with substitution string %s [%s]\n",
                printable(home).c_str(), printable(identity).c_str(), modeName);
        UniqueFd byHost(openat(preferences.get(), "ByHost", kListFlags));
        if (!byHost) {
            passOver(preferences.get(), "ByHost", byHostPath, err);
            continue;
        }
        renameFiles(std::move(byHost), byHostPath, identity, err);
    }
    return true;
}

void usage(const char* program, FILE* err) {
    fprintf(err, "Usage: %s [-u | -m] /path/to/Users\n", printable(program).c_str());
    fprintf(err, "\t-m : Use the primary MAC address as the replacement string (default)\n");
    fprintf(err, "\t-u : Use the system UUID as the replacement string\n");
}

int run(int argc, char* argv[], const HostSources& sources, FILE* out, FILE* err) {
    const char* program = argc > 0 && argv[0] ? argv[0] : "byhostrename";
    if (argc < 2) {
        usage(program, err);
        return 1;
    }
    Mode mode = Mode::macAddress;
    optind = 0;  // a full restart of the parser, for callers that run twice
    // "+": options end at the first other argument, as POSIX has it.
    for (int option; (option = getopt(argc, argv, "+mu")) != -1;) {
        switch (option) {
            case 'm':
                mode = Mode::macAddress;
                break;
            case 'u':
                mode = Mode::systemUUID;
                break;
            default:
                usage(program, err);
                return 1;
        }
    }
    // The users folder is the last argument, whatever came before it.
    const std::string usersFolder = argv[argc - 1];
    const auto identity =
        mode == Mode::systemUUID ? hostUUID(sources, out) : hostMACAddr(sources, err);
    if (!identity) return 1;
    return renameByHost(usersFolder, *identity, mode, out, err) ? 0 : 1;
}

}  // namespace kit::byhostrename
