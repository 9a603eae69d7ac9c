/*
 * Splits paths at the last slash without touching the file system.
 */
#include "platform/path.h"

namespace kit {

std::string pathFolder(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    // A path whose only slash is the first keeps "/" as its folder; a trailing slash gives the
    // path before it, so "a/" yields "a".
    return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string pathBaseName(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string withoutPath(std::string_view error, std::string_view path) {
    // The exact path and ": " must both start the text; "p: " with path "p" gives an empty string.
    const bool starts = error.size() >= path.size() + 2 && error.substr(0, path.size()) == path &&
                        error.substr(path.size(), 2) == ": ";
    return std::string(starts ? error.substr(path.size() + 2) : error);
}

}  // namespace kit
