#include "pellmarktool/PellmarkTool.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "pellmarktool/TextForm.h"
#include "pellmarktool/XSSerialNumber.h"
#include "pellmarktool/XSStringAdditions.h"
#include "platform/fetch.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/serial.h"
#include "platform/text.h"

namespace kit::pellmarktool {
namespace {

using kit::plist::Dict;
using kit::plist::ReadError;
using kit::plist::Value;

constexpr const char* clientName = "PellmarkTool";

const char* const MACAddrKey = "MAC";
const char* const serialNumKey = "Serial#";
const char* const computerNameKey = "Computer Name";
const char* const rendezvousNameKey = "Rendezvous Name";
const char* const text1Key = "Text1";
const char* const text2Key = "Text2";
const char* const text3Key = "Text3";
const char* const text4Key = "Text4";

const std::vector<std::string> badCharArray = {
    ":", ";", "'", "\"", "]", "[", "}", "{", "/", "?", ".", ">", ",", "<", "\\", "|",
    "=", "+", "_", ")",  "(", "*", "&", "^", "%", "$", "#", "@", "!", "`", "~"};

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Nothing at `path`, not even something that cannot be read.
bool absent(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The property list at `path` when its top level is a dictionary.
std::optional<Value> readDictionary(const std::string& path) {
    auto value = kit::plist::readFile(path);
    if (!value || !value->dict()) return std::nullopt;
    return value;
}

// Whether the file at `path` starts as a binary property list.
bool startsAsBinary(const std::string& path) {
    const kit::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char head[kit::plist::kBinaryMagic.size()] = {};
    return fd.get() >= 0 && ::read(fd.get(), head, sizeof head) == ssize_t{sizeof head} &&
           std::string_view(head, sizeof head) == kit::plist::kBinaryMagic;
}

// A reason from fetching or opening the document. The fetch tells a body
// beyond the cap only by its words: such a document is refused for its size.
ReadError transferError(std::string why) {
    const bool tooLarge = why == kit::tooLargeReason(kit::kMaxDocumentBytes);
    return {tooLarge ? ReadError::Kind::TooLarge : ReadError::Kind::Unreadable, std::move(why)};
}

// The regular file at `path`, opened without blocking and within the cap.
int openDocument(const std::string& path, ReadError* error) {
    std::string why;
    const int fd = kit::openLocalDocument(path, kit::kMaxDocumentBytes, &why);
    if (fd < 0 && error) *error = transferError(std::move(why));
    return fd;
}

// The reason in a reader's error, without the path that starts it.
std::string withoutPath(const std::string& error, const std::string& path) {
    return error.compare(0, path.size() + 2, path + ": ") == 0 ? error.substr(path.size() + 2)
                                                               : error;
}

// Local time as "2026-12-20 03:37:51 UTC".
std::string localTimeText(time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char text[64];
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local) ? text : "?";
}

std::string orAbsent(const std::optional<std::string>& text) {
    return text ? *text : std::string(absentText);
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

// Every ":" and every " " of an address taken out, into `out`, whose room
// is reused from record to record.
void removeSeparators(std::string_view address, std::string& out) {
    out.clear();
    for (const char c : address)
        if (c != ':' && c != ' ') out += c;
}

// Two addresses without separators: equal, or equal but for one line feed
// that ends the longer one.
bool sameBareAddress(std::string_view first, std::string_view second) {
    const auto plusLineFeed = [](std::string_view longer, std::string_view shorter) {
        return longer.size() == shorter.size() + 1 && longer.back() == '\n' &&
               caseInsensitiveEqual(longer.substr(0, shorter.size()), shorter);
    };
    return caseInsensitiveEqual(first, second) || plusLineFeed(second, first) ||
           plusLineFeed(first, second);
}

// Why a record cannot be used, or nothing when its kinds are right.
std::optional<std::string> kindProblem(const Dict& record) {
    for (const auto& [key, value] : record) {
        if (value.string()) continue;
        for (const char* known : {MACAddrKey, serialNumKey, computerNameKey, rendezvousNameKey,
                                  text2Key, text3Key, text4Key})
            if (key == known) return "\"" + key + "\" is not a text";
    }
    return std::nullopt;
}

// Why a record's texts for the Remote Desktop file cannot go there in
// `format`, or nothing: a binary document can hold texts (control
// characters) that the XML form of the file cannot carry.
std::optional<std::string> carryProblem(const Dict& record, kit::plist::Format format) {
    for (const char* key : {serialNumKey, text2Key, text3Key, text4Key}) {
        const Value* value = record.find(key);
        if (!value) continue;
        const auto back =
            kit::plist::parse(format == kit::plist::Format::Binary ? kit::plist::toBinary(*value)
                                                                   : kit::plist::toXML(*value));
        if (!back || !back->string() || *back->string() != *value->string())
            return "\"" + std::string(key) +
                   "\" holds a character that a property list cannot carry";
    }
    return std::nullopt;
}

// The system's reason at the end of a file error, without the paths.
std::string lastReason(const std::string& error) {
    const size_t colon = error.rfind(": ");
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

// The reason of a file error, without the path that starts it.
std::string reasonOf(const std::string& error, const std::string& path) {
    return error.compare(0, path.size() + 2, path + ": ") == 0 ? error.substr(path.size() + 2)
                                                               : error;
}

}  // namespace

// ---- The operating-system facilities ----

std::string System::interfaceListing() { return kit::interfaceListing().value_or(""); }

std::string System::registryListing() { return kit::registryListing(); }

bool System::fetch(const std::string& url, int fd, std::string* error) {
    return kit::fetchURLToFile(url, fd, {}, error);
}

std::optional<std::string> System::localPath(const std::string& url) {
    return kit::localPathOfURL(url);
}

std::unique_ptr<kit::ConfigStore> System::openStore(const std::string& client) {
    return kit::openConfigStore(client);
}

void System::systemLog(std::string_view line) { kit::systemLog(line); }

void System::systemLogLines(std::string_view message) { kit::systemLogLines(message); }

void System::handOver(kit::plist::Value document) {
    const Value gone = std::move(document);  // freed here
}

// ---- The tool object ----

PellmarkTool::PellmarkTool(std::FILE* out, std::FILE* err, System& system, Paths paths)
    : out_(out), err_(err), system_(system), paths_(std::move(paths)) {}

PellmarkTool::~PellmarkTool() = default;

void PellmarkTool::setURL(const std::optional<std::string>& text) {
    if (!text || !kit::isAbsoluteURL(*text)) {
        _serverURL.reset();
        refusedURL_ = text;
        return;
    }
    refusedURL_.reset();
    if (_serverURL != text) _serverURL = text;
}

void PellmarkTool::setSerial(const std::optional<std::string>& serial) {
    _serial = serial;
    debug("-[PellmarkTool setSerial:] " + orAbsent(_serial));
}

void PellmarkTool::setMACAddress(const std::optional<std::string>& address) {
    _macAddress = address;
    debug("-[PellmarkTool setMACAddress:]  " + orAbsent(_macAddress));
}

void PellmarkTool::writeLine(std::string_view prefix, std::string_view message) {
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message) += '\n';
    std::fwrite(line.data(), 1, line.size(), out_);
}

// Messages carry values from documents, file names and arguments: their
// control characters are escaped, so that no value can start a line of its
// own, on standard output or in the log.
void PellmarkTool::debug(std::string_view message) {
    if (!_debug) return;
    // Keeps the log line and the output line in the order they are made.
    std::fflush(out_);
    const std::string text = kit::printable(message);
    system_.systemLog("debug: " + text);
    writeLine("debug: ", text);
}

void PellmarkTool::verbose(std::string_view message) {
    if (!_verbose) return;
    const std::string text = kit::printable(message);
    if (_debug) {
        std::fflush(out_);
        system_.systemLog("verbose: " + text);
        writeLine("verbose: ", text);
    } else {
        writeLine("", text);
    }
}

// A debug message of several lines: the text form of a value, whose own
// texts are escaped there, so that only its layout breaks lines.
void PellmarkTool::debugForm(std::string_view label, const Value& value) {
    if (!_debug) return;
    std::fflush(out_);
    std::string text(label);
    text += textForm(value);
    system_.systemLogLines("debug: " + text);
    writeLine("debug: ", text);
}

// One line on standard error: why the run could not do what it was asked.
void PellmarkTool::report(std::string_view message) {
    std::fflush(out_);
    const std::string line = "PellmarkTool: " + kit::printable(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), err_);
    std::fflush(err_);
}

std::string PellmarkTool::macAddressFromListing(const std::string& listing) {
    // Drops the label before the first blank, then every blank.
    std::string joined;
    const size_t first = listing.find(' ');
    if (first != std::string::npos) joined = stringByRemovingString(listing.substr(first + 1), " ");
    return stringByRemovingString(stringByRemovingString(joined, ":"), "\n");
}

std::string PellmarkTool::getMACAddress() {
    return macAddressFromListing(system_.interfaceListing());
}

bool PellmarkTool::MACAddressMatches(const std::string& a, const std::string& b) {
    std::string first, second;
    removeSeparators(a, first);
    removeSeparators(b, second);
    return sameBareAddress(first, second);
}

std::string PellmarkTool::getSerialNum() {
    return XSSerialNumber::getSerialNum(system_.registryListing(),
                                        [this](std::string_view line) { system_.systemLog(line); });
}

// ---- Settings sources and cache ----

std::optional<Value> PellmarkTool::loadSettings() {
    const bool ignore = _ignoreCache;
    const bool localExists = fileExists(paths_.localFile);
    const bool cacheExists = fileExists(paths_.cacheFile);

    documentFile_.reset();
    const bool wanted = _serverURL || refusedURL_;
    std::optional<Value> settings;
    bool fromCache = false;
    if (ignore) {
        if (!_serverURL) {
            debug("Error: ignore cache (-i) specified with no valid URL (-u).");
            if (refusedURL_) report("no settings: \"" + *refusedURL_ + "\" is not a URL");
            missingDocument_ = wanted;
            return std::nullopt;
        }
        settings = loadSettingsFromServer();
    } else if (localExists) {
        settings = loadSettingsFromLocalPref();
    } else if (cacheExists) {
        settings = loadSettingsFromCache();
        fromCache = settings.has_value();
    } else {
        settings = loadSettingsFromServer();
    }
    missingDocument_ = wanted && !settings;

    if (settings) {
        const auto expires = cacheExpiresOf(*settings);
        // The document's own XML bytes make the cache when there are such:
        // no second text of a large document is built.
        if (expires && *expires != 0 &&
            !((documentFile_ && copyToCache(*documentFile_)) || saveCacheFile(&*settings)))
            debug("Error saving cache file.");
    }
    if (fromCache) reportCacheUse(cacheExpiresOf(*settings).value_or(0));
    documentFile_.reset();
    download_.reset();
    documentFd_.reset();
    return settings;
}

// Says in verbose mode that the cache stood in for the server, and until
// when: its date was just renewed by the write above, where that worked.
void PellmarkTool::reportCacheUse(int64_t expires) {
    if (!_verbose) return;
    std::string use = "Using the cached settings";
    if (_serverURL) use += " instead of " + *_serverURL;
    struct stat st {};
    if (::stat(paths_.cacheFile.c_str(), &st) == 0)
        use += ", valid until " +
               localTimeText(st.st_mtim.tv_sec + static_cast<time_t>(expires) * 86400);
    verbose(use);
}

bool PellmarkTool::copyToCache(const std::string& source) {
    if (startsAsBinary(source)) return false;  // the cache is always written as XML
    const std::string folder = paths_.cacheFile.substr(0, paths_.cacheFile.find_last_of('/'));
    // Beside the cache already: it only has to reach the disk and take its name.
    if (download_ && source == download_->path() && download_->folder() == folder)
        return download_->commit(paths_.cacheFile, 0644);
    return kit::copyFile(source, paths_.cacheFile, 0644);
}

// Says why `source` gave no document, and notes a refusal for its size.
void PellmarkTool::noSettings(const std::string& source, const ReadError& why) {
    report("no settings from " + source + ": " + why.message);
    if (why.kind == ReadError::Kind::TooLarge) tooLarge_ = true;
}

std::optional<Value> PellmarkTool::loadSettingsFromLocalPref() {
    debug(
        "-[PellmarkTool loadSettingsFromLocalPref] Loading settings from local preference file: " +
        paths_.localFile);
    ReadError why;
    auto settings = readDocumentFile(paths_.localFile, &why);
    if (settings)
        documentFile_ = paths_.localFile;
    else
        noSettings(paths_.localFile, why);
    return settings;
}

std::optional<Value> PellmarkTool::loadSettingsFromServer() {
    debug("Loading settings from server file: " + orAbsent(_serverURL));
    if (!_serverURL) {
        if (refusedURL_) report("no settings: \"" + *refusedURL_ + "\" is not a URL");
        return std::nullopt;
    }
    const std::string& url = *_serverURL;
    ReadError why;
    if (const auto path = system_.localPath(url)) {
        // Read in place, through a descriptor that stays open until the
        // document is cached, so that the file checked is the file read.
        const int fd = openDocument(*path, &why);
        std::optional<Value> settings;
        if (fd >= 0) {
            documentFd_ = std::make_unique<kit::UniqueFd>(fd);
            settings = readDocument(fd, &why);
        }
        if (!settings) {
            noSettings(url, why);
            return std::nullopt;
        }
        const std::string name = "/proc/self/fd/" + std::to_string(fd);
        if (::access(name.c_str(), R_OK) == 0) documentFile_ = name;
        return settings;
    }
    // The document lands in a file beside the cache (else in the temporary
    // folder) and is read from there, so that only its values take memory;
    // the file has no name until it becomes the cache.
    std::unique_ptr<Download> download;
    const std::string folder = paths_.cacheFile.substr(0, paths_.cacheFile.find_last_of('/'));
    for (const std::string& place : {folder, paths_.tmpFolder}) {
        if (!kit::makeFolders(place)) continue;
        download = std::make_unique<Download>(place);
        if (download->fd() >= 0) break;
    }
    if (!download || download->fd() < 0) {
        report("no settings from " + url + ": no room for the download: " + strerror(errno));
        return std::nullopt;
    }
    if (std::string failure; !system_.fetch(url, download->fd(), &failure)) {
        noSettings(url, transferError(std::move(failure)));
        return std::nullopt;
    }
    std::optional<Value> settings = readDocument(download->fd(), &why);
    if (!settings) {
        noSettings(url, why);
        return std::nullopt;
    }
    documentFile_ = download->path();
    download_ = std::move(download);
    return settings;
}

// The settings document in the open regular file `fd`, read from its start.
// It streams through the file's /proc name, so that a large document never
// sits whole in memory; without /proc it is read whole, within the cap.
std::optional<Value> PellmarkTool::readDocument(int fd, ReadError* error) {
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    ReadError why;
    std::optional<Value> value;
    if (::access(name.c_str(), R_OK) == 0) {
        value = kit::plist::readFile(name, &why);
        why.message = withoutPath(why.message, name);
    } else {
        errno = 0;
        auto bytes = ::lseek(fd, 0, SEEK_SET) == 0
                         ? kit::readAll(fd, static_cast<size_t>(kit::kMaxDocumentBytes))
                         : std::nullopt;
        if (bytes)
            value = kit::plist::parse(*bytes, &why);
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

// The settings document at `path`, refused without blocking when it is no
// regular file or beyond the cap.
std::optional<Value> PellmarkTool::readDocumentFile(const std::string& path, ReadError* error) {
    const kit::UniqueFd fd(openDocument(path, error));
    if (fd.get() < 0) return std::nullopt;
    return readDocument(fd.get(), error);
}

std::optional<Value> PellmarkTool::loadSettingsFromCache() {
    debug("Loading settings from cached preference file: " + paths_.cacheFile);
    ReadError why;
    std::optional<Value> settings = readDocumentFile(paths_.cacheFile, &why);
    if (!settings) {
        noSettings(paths_.cacheFile, why);
        return std::nullopt;
    }
    const auto expires = cacheExpiresOf(*settings);
    if (!expires) {
        report("no settings from " + paths_.cacheFile + ": it holds no \"cacheExpires\"");
        return std::nullopt;
    }
    const std::string next = _serverURL ? "; " + *_serverURL + " is asked on the next run" : "";
    if (*expires == 0) {
        verboseRemoveCacheFile();
        report("no settings from " + paths_.cacheFile + ": its \"cacheExpires\" is 0" + next);
        return std::nullopt;
    }
    struct stat st {};
    if (::stat(paths_.cacheFile.c_str(), &st) != 0) {
        debug("Error getting file attributes for cache file. Invalidating cached file.");
        report("no settings from " + paths_.cacheFile + ": " + strerror(errno));
        return std::nullopt;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double nowSeconds = std::chrono::duration<double>(now).count();
    const double modified =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    // Days times seconds a day, in 64 bits: no period wraps around.
    const int64_t period = *expires * 86400;
    if (nowSeconds - modified > static_cast<double>(period)) {
        verboseRemoveCacheFile();
        report("no settings from " + paths_.cacheFile + ": expired on " +
               localTimeText(st.st_mtim.tv_sec + static_cast<time_t>(period)) + next);
        return std::nullopt;
    }
    documentFile_ = paths_.cacheFile;
    return settings;
}

bool PellmarkTool::saveCacheFile(const Value* settings) {
    if (!settings) return false;
    // Refuses a document that its XML form cannot carry, rather than leave
    // a cache file that no reader takes.
    return kit::plist::writeFile(paths_.cacheFile, *settings);
}

bool PellmarkTool::removeCacheFile() { return ::unlink(paths_.cacheFile.c_str()) == 0; }

void PellmarkTool::verboseRemoveCacheFile() {
    debug("Removing expired cache file.");
    if (!removeCacheFile()) verbose("Error removing cache file:" + paths_.cacheFile);
}

// ---- Names ----

void PellmarkTool::setComputerName(const std::optional<std::string>& computerName,
                                   const std::optional<std::string>& rendezvousName) {
    debug("-[PellmarkTool setComputerName:rendezvousName:] creating scprefs");
    const std::unique_ptr<kit::ConfigStore> store = system_.openStore(clientName);
    if (!store->lock(true)) verbose("could not obtain lock on scpreferences");
    if (computerName && !computerName->empty()) _setComputerName(*computerName, *store);
    if (rendezvousName && !rendezvousName->empty()) _setRendezvousName(*rendezvousName, *store);
    if (!store->commitChanges())
        verbose("Could not commit changes to scpreferences. Ensure you have admin privs.");
    if (!store->applyChanges())
        verbose("Could not apply changes to scpreferences. Ensure you have admin privs.");
    if (!store->unlock())
        verbose("Could not close lock on scpreferences. Ensure you have admin privs.");
}

void PellmarkTool::_setComputerName(const std::string& name, kit::ConfigStore& store) {
    if (!store.setComputerName(name))
        verbose("-[PellmarkTool _setComputerName:scPref:] Could not set computer name to: " + name +
                ". Ensure you have admin privs.");
}

void PellmarkTool::_setRendezvousName(const std::string& name, kit::ConfigStore& store) {
    if (!store.setLocalHostName(name))
        verbose("-[PellmarkTool _setRendezvousName:scPref:] Could not set rendezvous name to: " +
                name + ". Ensure you have admin privs.");
}

std::optional<std::string> PellmarkTool::cleanupRendezvousName(
    const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    return lowercaseString(stringByRemovingStringsInArray(*name, badCharArray));
}

// ---- The settings run ----

int PellmarkTool::begin() {
    removeLeftovers();
    const int status = applySettings();
    // The run went on without a document as it always has, but a server
    // that was named and gave nothing is a failure to be seen.
    return status == 0 && missingDocument_ ? 1 : status;
}

void PellmarkTool::removeLeftovers() {
    const std::string lockFolder = paths_.runLock.substr(0, paths_.runLock.find_last_of('/'));
    if (!kit::makeFolders(lockFolder)) return;
    // A link planted in a folder that everyone may write is not followed.
    const int fd = ::open(paths_.runLock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    runLock_ = std::make_unique<kit::UniqueFd>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    // Every live run holds the lock shared, so the run that has it alone
    // knows that every temporary file is a leftover.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        auto split = [](const std::string& path) {
            const size_t slash = path.find_last_of('/');
            return std::pair(path.substr(0, slash), path.substr(slash + 1));
        };
        const auto [cacheFolder, cacheName] = split(paths_.cacheFile);
        const auto [ardFolder, ardName] = split(paths_.ardPrefFile);
        // "PellmarkTool.cache" named the copies of earlier versions.
        kit::removeStaleTemporaries(cacheFolder, {downloadName, "PellmarkTool.cache", cacheName});
        kit::removeStaleTemporaries(ardFolder, {ardName});
        kit::removeStaleTemporaries(paths_.tmpFolder, {downloadName});
    }
    ::flock(fd, LOCK_SH | LOCK_NB);
}

int PellmarkTool::applySettings() {
    readServerURLPreference();
    setMACAddress(getMACAddress());
    if (!_macAddress || _macAddress->empty()) return 0;

    kit::plist::Format ardFormat = kit::plist::Format::XML;
    std::optional<Value> ard = readRemoteDesktopFile(ardFormat);
    const bool ardReadable = ard.has_value();
    std::optional<Value> settings = loadSettings();
    debugSources(settings);
    // A document refused for its size changes nothing, not even Text1.
    if (tooLarge_) return 1;

    Value ardFields = ard ? std::move(*ard) : Value(Dict{});
    Dict& fields = *ardFields.dict();
    setSerial(getSerialNum());
    const bool matchFound = settings && applyRecords(*settings, ardFormat, fields);
    if (settings) system_.handOver(std::move(*settings));
    if (!matchFound) serialAsTextOne(fields);

    if (!ardReadable) return 1;  // reported when it was read
    return writeRemoteDesktopFile(ardFields, ardFormat);
}

void PellmarkTool::readServerURLPreference() {
    if (_serverURL || !fileExists(paths_.pmkPrefFile)) return;
    const auto prefs = readDictionary(paths_.pmkPrefFile);
    const Value* url = prefs ? prefs->dict()->find("serverURL") : nullptr;
    if (url && url->string()) setURL(*url->string());
}

// The Remote Desktop file, every key it holds, and its form; an empty
// dictionary when there is no file. A file that is there but cannot be read
// gives nothing and is reported: it must be left as it is, never replaced
// by one that holds only the fields of this run.
std::optional<Value> PellmarkTool::readRemoteDesktopFile(kit::plist::Format& format) {
    const std::string& path = paths_.ardPrefFile;
    ReadError error;
    std::optional<Value> ard = kit::plist::readFile(path, &error, &format);
    if (ard && !ard->dict()) {
        ard.reset();
        error.message = path + ": top level is not a dictionary";
    }
    if (ard) return ard;
    if (absent(path)) return Value(Dict{});
    report("cannot read " + path + ": " + reasonOf(error.message, path));
    return std::nullopt;
}

void PellmarkTool::debugSources(const std::optional<Value>& settings) {
    debug("serverurl:" + orAbsent(_serverURL));
    if (settings)
        debugForm("settings:", *settings);
    else
        debug("settings:" + std::string(absentText));
}

// Applies every record of the document's "map" whose address is this
// computer's, in turn; whether one was.
bool PellmarkTool::applyRecords(const Value& settings, kit::plist::Format ardFormat, Dict& fields) {
    const Value* map = settings.dict()->find("map");
    if (!map) return false;
    if (!map->array()) {
        verbose("ignoring \"map\": not a list of records");
        return false;
    }
    bool matchFound = false;
    const kit::plist::Array& records = *map->array();
    std::string address;
    for (size_t index = 0; index < records.size(); ++index) {
        const Dict* record = comparableRecord(records[index], index);
        if (!record) continue;
        removeSeparators(*record->find(MACAddrKey)->string(), address);
        if (_verbose) verbose("comparing " + *_macAddress + " to " + address);
        if (!MACAddressMatches(address, *_macAddress)) continue;
        if (const auto problem = carryProblem(*record, ardFormat)) {
            verbose("skipping map item " + std::to_string(index) + ": " + *problem);
            continue;
        }
        applyRecord(*record, fields);
        matchFound = true;
    }
    return matchFound;
}

// The map item at `index` when it is a record to compare: a dictionary with
// "MAC" whose known keys hold texts. Others are skipped, said in verbose
// mode but for empty records and those without "MAC".
const Dict* PellmarkTool::comparableRecord(const Value& item, size_t index) {
    const Dict* record = item.dict();
    if (!record) {
        verbose("skipping map item " + std::to_string(index) + ": not a dictionary");
        return nullptr;
    }
    if (record->empty() || !record->find(MACAddrKey)) return nullptr;
    if (const auto problem = kindProblem(*record)) {
        verbose("skipping map item " + std::to_string(index) + ": " + *problem);
        return nullptr;
    }
    return record;
}

void PellmarkTool::applyRecord(const Dict& record, Dict& fields) {
    verbose("match found");
    verbose("setting text 1");
    if (const Value* serial = record.find(serialNumKey))
        fields.set(text1Key, *serial->string());
    else if (_serial)
        fields.set(text1Key, *_serial);

    const Value* computerName = record.find(computerNameKey);
    const Value* rendezvousName = record.find(rendezvousNameKey);
    if (computerName || rendezvousName) {
        verbose("setting computer and rendezvous name");
        const auto text = [](const Value* value) {
            return value ? std::optional<std::string>(*value->string()) : std::nullopt;
        };
        setComputerName(text(computerName), cleanupRendezvousName(text(rendezvousName)));
    }

    const char* const textKeys[] = {text2Key, text3Key, text4Key};
    for (int n = 0; n < 3; ++n) {
        const Value* text = record.find(textKeys[n]);
        if (!text) continue;
        verbose("setting text " + std::to_string(n + 2));
        if (!text->string()->empty()) fields.set(textKeys[n], *text->string());
    }
}

void PellmarkTool::serialAsTextOne(Dict& fields) {
    verbose("No match found.");
    if (_serial) {
        verbose("setting text 1 to serial: " + *_serial);
        fields.set(text1Key, *_serial);
    } else {
        verbose("Local serial number not found");
    }
}

int PellmarkTool::writeRemoteDesktopFile(const Value& fields, kit::plist::Format format) {
    debugForm("writing ard pref file: ", fields);
    std::string error;
    // A dictionary that the file's form cannot carry is refused: the old
    // file stays.
    if (!kit::plist::writeFile(paths_.ardPrefFile, fields, &error, format)) {
        report("cannot write " + paths_.ardPrefFile + ": " + lastReason(error));
        return 1;
    }
    return 0;
}

// ---- The command line ----

void printVersion(std::FILE* out) { std::fprintf(out, "PellmarkTool: version %s\n", version); }

void usage(std::FILE* out) {
    std::fputs(
        "Usage: PellmarkTool [-dhivV] [-u <URL>]\n"
        "       -d Debug operation mode\n"
        "       -h Print this usage statement and exit\n"
        "       -i Ignore cached server file if there is one. Will also ignore local "
        "preference file if there is one. This will ensure that the latest version of the "
        "server file specified with the -u option is downloaded and used.\n"
        "       -m Print local system's MAC address and exit\n"
        "       -s Print local system's serial number and exit\n"
        "       -u <URL> Location of .pmk file saved from PellmarkSetup app\n\n"
        "       -v Print PellmarkTool version information and exit\n"
        "       -V Verbose operation mode\n",
        out);
    printVersion(out);
}

namespace {

// A fact printed as it is, never as a format.
void printLine(std::FILE* out, std::string text) {
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

int run(int argc, char** argv, System& system, const Paths& paths, std::FILE* out, std::FILE* err) {
    PellmarkTool tool(out, err, system, paths);
    opterr = 0;
    optind = 0;  // a fresh scan, also when called more than once
    // "+": options end at the first operand; ":": a missing operand is told apart.
    int option;
    while ((option = getopt(argc, argv, "+:dhimsu:vV")) != -1) {
        switch (option) {
            case 'd':
                tool.setDebug(true);
                tool.setVerbose(true);
                tool.debug("option -d");
                break;
            case 'V':
                tool.setVerbose(true);
                tool.debug("option -V");
                break;
            case 'i':
                tool.setIgnoreCache(true);
                tool.debug("option -i");
                break;
            case 'u':
                tool.debug("option -u with value '" + std::string(optarg) + "'");
                tool.setURL(std::string(optarg));
                break;
            case 'v':
                tool.debug("option -v");
                printVersion(out);
                return 0;
            case 'h':
                tool.debug("option -h");
                usage(out);
                return 0;
            case 'm':
                tool.debug("option -m");
                printLine(out, tool.getMACAddress());
                return 0;
            case 's':
                tool.debug("option -s");
                printLine(out, tool.getSerialNum());
                return 0;
            case ':':
                std::fprintf(out, "Option -%c requires an operand\n", optopt);
                usage(out);
                return -50;
            default:
                usage(out);
                return -50;
        }
    }
    return tool.begin();
}

}  // namespace kit::pellmarktool
