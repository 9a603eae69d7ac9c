/*
 * Builds the hardware-address line of the interface chosen from a sysfs-style folder, reading the
 * first line of each attribute file through readWholeFile.
 */
#include "platform/netif.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/file.h"

namespace kit {
namespace {

std::optional<std::string> firstLine(const std::string& path) {
    auto text = readWholeFile(path);
    if (!text) return std::nullopt;
    const size_t end = text->find('\n');
    if (end != std::string::npos) text->resize(end);
    return text;
}

bool allZeros(const std::string& address) {
    // True for an address of only zeros and colons, and for an empty one.
    return address.find_first_not_of("0:") == std::string::npos;
}

}  // namespace

std::optional<std::string> interfaceListing(const std::string& classNet) {
    std::optional<std::string> address;
    struct stat st {};
    if (::stat((classNet + "/en0").c_str(), &st) == 0) {
        // en0 names this computer even when its address cannot be read.
        address = firstLine(classNet + "/en0/address");
    } else {
        DIR* dir = opendir(classNet.c_str());
        if (!dir) return std::nullopt;
        long best = LONG_MAX;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string base = classNet;
            base.append("/").append(name);
            const auto type = firstLine(base + "/type");
            const auto index = firstLine(base + "/ifindex");
            auto candidate = firstLine(base + "/address");
            // An interface is skipped when its type, ifindex or address cannot be read, when its
            // type is not "1", or when its address is empty or all zeros.
            if (!type || *type != "1" || !index || !candidate || candidate->empty() ||
                allZeros(*candidate))
                continue;
            const long ifindex = std::strtol(index->c_str(), nullptr, 10);
            // best starts at LONG_MAX so the first qualifying interface is taken; a later one
            // replaces it only with a strictly lower ifindex, so a tie keeps the one readdir
            // listed first.
            if (ifindex < best) {
                best = ifindex;
                address = std::move(candidate);
            }
        }
        closedir(dir);
    }
    if (!address) return std::nullopt;
    return "\tether " + *address + " \n";
}

}  // namespace kit
