#include "pellmarktool/SettingsSources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

#include "pellmarktool/Download.h"
#include "pellmarktool/PellmarkTool.h"
#include "pellmarktool/TextForm.h"
#include "platform/fetch.h"
#include "platform/file.h"
#include "platform/path.h"

namespace kit::pellmarktool {

using kit::plist::ReadError;
using kit::plist::Value;

struct SettingsSources::Answer {
    std::optional<Value> document;
    // As reported; empty when there is nothing to say.
    std::string whyNot;
    bool tooLarge = false;
    // The file could not be read as a settings document.
    bool unreadable = false;
    // The bytes the document was read from, open until they are cached: a
    // local file, or the server's download.
    kit::UniqueFd file;
    std::unique_ptr<Download> download;

    int fd() const { return download ? download->fd() : file.get(); }
};

namespace {

using Answer = SettingsSources::Answer;

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The name through which an open file is opened again, while it is open;
// nothing without /proc.
std::optional<std::string> procName(int fd) {
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    if (::access(name.c_str(), R_OK) != 0) return std::nullopt;
    return name;
}

// Local time as "2026-12-20 03:37:51 UTC".
std::string localTimeText(time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char text[64];
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local) ? text : "?";
}

// "cacheExpires" as a signed 32-bit whole number of days, a fraction cut
// toward zero; nothing when it is missing or not a number.
std::optional<int64_t> cacheExpiresOf(const Value& settings) {
    const Value* value = settings.dict() ? settings.dict()->find("cacheExpires") : nullptr;
    if (!value) return std::nullopt;
    int64_t days = 0;
    switch (value->kind()) {
        case Value::Kind::Integer:
            // Beyond int64_t only unsigned values remain, all above INT32_MAX.
            days = value->integer().value_or(INT64_MAX);
            break;
        case Value::Kind::Boolean:
            days = *value->boolean() ? 1 : 0;
            break;
        case Value::Kind::Real: {
            const double real = *value->real();
            if (std::isnan(real))
                days = 0;
            else if (real >= static_cast<double>(INT32_MAX))
                days = INT32_MAX;
            else if (real <= static_cast<double>(INT32_MIN))
                days = INT32_MIN;
            else
                days = static_cast<int64_t>(std::trunc(real));
            break;
        }
        default:
            return std::nullopt;
    }
    if (days > INT32_MAX) days = INT32_MAX;
    if (days < INT32_MIN) days = INT32_MIN;
    return days;
}

// A reason from fetching or opening the document. The fetch tells a body
// beyond the cap only by its words: such a document is refused for its size.
ReadError transferError(std::string why) {
    const bool tooLarge = why == kit::tooLargeReason(kit::kMaxDocumentBytes);
    return {tooLarge ? ReadError::Kind::TooLarge : ReadError::Kind::Unreadable, std::move(why)};
}

// The settings document in the open regular file `fd`, read from its start.
// It streams through the file's /proc name, so that a large document never
// sits whole in memory; without /proc it is read whole, within the cap.
std::optional<Value> readDocument(int fd, ReadError* error, const kit::plist::Pruning* pruning) {
    ReadError why;
    std::optional<Value> value;
    if (const auto name = procName(fd)) {
        value = kit::plist::readFile(*name, &why, nullptr, pruning);
        why.message = kit::withoutPath(why.message, *name);
    } else {
        errno = 0;
        auto bytes = ::lseek(fd, 0, SEEK_SET) == 0
                         ? kit::readAll(fd, static_cast<size_t>(kit::kMaxDocumentBytes))
                         : std::nullopt;
        if (bytes)
            value = kit::plist::parse(*bytes, &why, pruning);
        else
            why = {ReadError::Kind::Unreadable,
                   errno ? strerror(errno) : kit::tooLargeReason(kit::kMaxDocumentBytes)};
    }
    if (value && !value->dict()) {
        value.reset();
        why = {ReadError::Kind::Malformed, "the top level is not a dictionary"};
    } else if (!value) {
        why.message = "not a property list: " + why.message;
    }
    if (!value && error) *error = why;
    return value;
}

// No document from `source`, for `why`.
Answer failed(Answer answer, const std::string& source, const ReadError& why) {
    answer.document.reset();
    answer.whyNot = "no settings from " + source + ": " + why.message;
    answer.tooLarge = why.kind == ReadError::Kind::TooLarge;
    answer.unreadable = true;
    return answer;
}

// A read document that is not used, for `why`.
Answer unused(Answer answer, const std::string& whyNot) {
    answer.document.reset();
    answer.whyNot = whyNot;
    return answer;
}

// Copies the open file `fd` over `to`, atomically, within the cap: a
// document's bytes as they were read.
bool copyBytes(int fd, const std::string& to) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size > kit::kMaxDocumentBytes) return false;
    if (const auto name = procName(fd)) return kit::copyFile(*name, to, 0644);
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    const auto bytes = kit::readAll(fd, static_cast<size_t>(kit::kMaxDocumentBytes));
    return bytes && kit::writeFileAtomically(to, *bytes, 0644);
}

}  // namespace

SettingsSources::SettingsSources(PellmarkTool& tool, System& system, const Paths& paths)
    : tool_(tool), system_(system), paths_(paths) {}

Loaded SettingsSources::loadSettings() {
    const bool ignore = tool_.ignoreCache();
    const bool localExists = fileExists(paths_.localFile);
    const bool cacheExists = fileExists(paths_.cacheFile);

    Loaded loaded;
    Answer answer;
    if (ignore && !tool_.serverURL()) {
        tool_.debug("Error: ignore cache (-i) specified with no valid URL (-u).");
        answer = refusedURL();
    } else if (ignore || (!localExists && !cacheExists)) {
        loaded.origin = Loaded::Origin::server;
        answer = loadSettingsFromServer();
    } else if (localExists) {
        loaded.origin = Loaded::Origin::localFile;
        answer = loadSettingsFromLocalPref();
    } else {
        loaded.origin = Loaded::Origin::cache;
        answer = loadSettingsFromCache();
        // A cache that cannot be read back would stand in for the server
        // in every run: it goes, and the server is asked now.
        if (answer.unreadable) {
            tool_.report(answer.whyNot + (removeCacheFile() ? "; removed"
                                                            : "; cannot be removed: " +
                                                                  std::string(strerror(errno))));
            loaded.origin = Loaded::Origin::server;
            answer = loadSettingsFromServer();
        }
    }
    if (!answer.document) {
        if (!answer.whyNot.empty()) tool_.report(answer.whyNot);
        loaded.whyNot = std::move(answer.whyNot);
        loaded.tooLarge = answer.tooLarge;
        return loaded;
    }
    const auto expires = cacheExpiresOf(*answer.document);
    if (expires && *expires != 0 && !saveCacheFile(answer)) tool_.debug("Error saving cache file.");
    if (loaded.origin == Loaded::Origin::cache) reportCacheUse(expires.value_or(0));
    loaded.document = std::move(answer.document);
    return loaded;
}

// Says in verbose mode that the cache stood in for the server, and until
// when: its date was just renewed by the write above, where that worked.
void SettingsSources::reportCacheUse(int64_t expires) {
    std::string use = "Using the cached settings";
    if (tool_.serverURL()) use += " instead of " + *tool_.serverURL();
    struct stat st {};
    if (::stat(paths_.cacheFile.c_str(), &st) == 0)
        use += ", valid until " +
               localTimeText(st.st_mtim.tv_sec + static_cast<time_t>(expires) * 86400);
    tool_.verbose(use);
}

Answer SettingsSources::refusedURL() {
    Answer answer;
    if (tool_.refusedURL())
        answer.whyNot = "no settings: \"" + *tool_.refusedURL() + "\" is not a URL";
    return answer;
}

// The document in the regular file at `path`, refused without blocking when
// it is no regular file or beyond the cap; the file stays open in the answer,
// so that the bytes checked are the bytes read and then cached.
Answer SettingsSources::readFromFile(const std::string& path, const std::string& source) {
    Answer answer;
    std::string why;
    answer.file = kit::UniqueFd(kit::openLocalDocument(path, kit::kMaxDocumentBytes, &why));
    if (!answer.file) return failed(std::move(answer), source, transferError(std::move(why)));
    ReadError error;
    const auto pruning = tool_.recordPruning();
    answer.document = readDocument(answer.file.get(), &error, pruning ? &*pruning : nullptr);
    if (!answer.document) return failed(std::move(answer), source, error);
    return answer;
}

Answer SettingsSources::loadSettingsFromLocalPref() {
    tool_.debug(
        "-[PellmarkTool loadSettingsFromLocalPref] Loading settings from local preference file: " +
        paths_.localFile);
    return readFromFile(paths_.localFile, paths_.localFile);
}

Answer SettingsSources::loadSettingsFromServer() {
    tool_.debug("Loading settings from server file: " + orAbsent(tool_.serverURL()));
    if (!tool_.serverURL()) return refusedURL();
    const std::string& url = *tool_.serverURL();
    // A file URL is read in place.
    if (const auto path = system_.localPath(url)) return readFromFile(*path, url);
    return download(url);
}

// The document lands in a file beside the cache (else in the temporary
// folder) and is read from there, so that only its values take memory; the
// file has no name until it becomes the cache.
Answer SettingsSources::download(const std::string& url) {
    Answer answer;
    for (const std::string& place : {kit::pathFolder(paths_.cacheFile), paths_.tmpFolder}) {
        if (!kit::makeFolders(place)) continue;
        answer.download = std::make_unique<Download>(place);
        if (answer.download->fd() >= 0) break;
    }
    if (!answer.download || answer.download->fd() < 0) {
        answer.whyNot =
            "no settings from " + url + ": no room for the download: " + strerror(errno);
        return answer;
    }
    if (std::string failure; !system_.fetch(url, answer.download->fd(), &failure))
        return failed(std::move(answer), url, transferError(std::move(failure)));
    ReadError why;
    const auto pruning = tool_.recordPruning();
    answer.document = readDocument(answer.download->fd(), &why, pruning ? &*pruning : nullptr);
    if (!answer.document) return failed(std::move(answer), url, why);
    return answer;
}

Answer SettingsSources::loadSettingsFromCache() {
    const std::string& cache = paths_.cacheFile;
    tool_.debug("Loading settings from cached preference file: " + cache);
    Answer answer = readFromFile(cache, cache);
    if (!answer.document) return answer;
    const auto expires = cacheExpiresOf(*answer.document);
    if (!expires)
        return unused(std::move(answer),
                      "no settings from " + cache + ": it holds no \"cacheExpires\"");
    const std::string next =
        tool_.serverURL() ? "; " + *tool_.serverURL() + " is asked on the next run" : "";
    if (*expires == 0) {
        verboseRemoveCacheFile();
        return unused(std::move(answer),
                      "no settings from " + cache + ": its \"cacheExpires\" is 0" + next);
    }
    struct stat st {};
    if (::stat(cache.c_str(), &st) != 0) {
        tool_.debug("Error getting file attributes for cache file. Invalidating cached file.");
        return unused(std::move(answer), "no settings from " + cache + ": " + strerror(errno));
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double nowSeconds = std::chrono::duration<double>(now).count();
    const double modified =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    // Days times seconds a day, in 64 bits: no period wraps around.
    const int64_t period = *expires * 86400;
    if (nowSeconds - modified > static_cast<double>(period)) {
        verboseRemoveCacheFile();
        return unused(std::move(answer),
                      "no settings from " + cache + ": expired on " +
                          localTimeText(st.st_mtim.tv_sec + static_cast<time_t>(period)) + next);
    }
    return answer;
}

// The cache keeps the very bytes the document was read from: its own form
// (binary stays binary, shared values stay shared) and its size, so that the
// reader takes the cache back as it took the source.
bool SettingsSources::saveCacheFile(const Answer& answer) {
    // Beside the cache already: it only has to reach the disk and take its name.
    if (answer.download && answer.download->folder() == kit::pathFolder(paths_.cacheFile))
        return answer.download->commit(paths_.cacheFile, 0644);
    return copyBytes(answer.fd(), paths_.cacheFile);
}

bool SettingsSources::removeCacheFile() { return ::unlink(paths_.cacheFile.c_str()) == 0; }

void SettingsSources::verboseRemoveCacheFile() {
    tool_.debug("Removing expired cache file.");
    if (!removeCacheFile()) tool_.verbose("Error removing cache file:" + paths_.cacheFile);
}

}  // namespace kit::pellmarktool
