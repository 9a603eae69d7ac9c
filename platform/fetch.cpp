#include "platform/fetch.h"

#include <ctype.h>
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/file.h"

namespace kit {
namespace {

struct Global {
    Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void initOnce() { static Global global; }

// Where the body goes: an open file.
struct Sink {
    long long maxBytes;
    int fd = -1;
    long long received = 0;
    bool tooLarge = false;
    int writeErrno = 0;
};

// The scheme of `url` in lower case, or empty when it has none.
std::string schemeOf(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->received + static_cast<long long>(n) > sink->maxBytes) {
        sink->tooLarge = true;
        return 0;
    }
    sink->received += static_cast<long long>(n);
    if (!writeAll(sink->fd, {data, n})) {
        sink->writeErrno = errno;
        return 0;
    }
    return n;
}

// A file URL, read here rather than by curl, which would wait for ever on
// a FIFO.
bool readLocal(const std::string& url, Sink& sink, const FetchLimits& limits, std::string* error) {
    const auto path = localPathOfURL(url);
    if (!path) {
        if (error) *error = "a file URL must name a file on this computer";
        return false;
    }
    const UniqueFd fd(openLocalDocument(*path, limits.maxBytes, error));
    if (fd.get() < 0) return false;
    // The cap holds also for a file that grew since it was opened.
    auto bytes = readAll(fd.get(), static_cast<size_t>(limits.maxBytes));
    if (!bytes) {
        if (error) *error = errno == EFBIG ? tooLargeReason(limits.maxBytes) : strerror(errno);
        return false;
    }
    if (writeAll(sink.fd, *bytes)) return true;
    if (error) *error = strerror(errno);
    return false;
}

// Why a transfer that curl ended with `result` failed, in the words a reader
// of the log can act on.
std::string failureReason(CURL* c, CURLcode result, const Sink& sink, const FetchLimits& limits,
                          const char* reason) {
    long osErrno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osErrno);
    if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) return tooLargeReason(limits.maxBytes);
    if (sink.writeErrno) return strerror(sink.writeErrno);
    if (result == CURLE_COULDNT_CONNECT && osErrno == ECONNREFUSED) return "connection refused";
    return reason[0] ? reason : curl_easy_strerror(result);
}

bool transfer(const std::string& url, Sink& sink, const FetchLimits& limits, std::string* error) {
    initOnce();
    const std::string asked = schemeOf(url);
    if (asked == "file") return readLocal(url, sink, limits, error);
    if (asked != "http" && asked != "https") {
        if (error) *error = "unsupported scheme \"" + asked + "\" (http, https and file are)";
        return false;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        if (error) *error = "cannot start a transfer";
        return false;
    }
    CURL* c = curl.get();
    sink.maxBytes = limits.maxBytes;
    char reason[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may never undo what https promised.
    const bool secure = strncasecmp(url.c_str(), "https:", 6) == 0;
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.totalSeconds);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, reason);

    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK) {
        if (error) *error = failureReason(c, result, sink, limits, reason);
        return false;
    }
    char* scheme = nullptr;
    curl_easy_getinfo(c, CURLINFO_SCHEME, &scheme);
    if (scheme && (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0)) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            if (error) *error = "HTTP status " + std::to_string(status);
            return false;
        }
    }
    return true;
}

}  // namespace

bool isAbsoluteURL(const std::string& text) {
    initOnce();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return false;
    return curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
           CURLUE_OK;
}

std::optional<std::string> localPathOfURL(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
    const bool file = strcasecmp(scheme, "file") == 0;
    curl_free(scheme);
    if (!file) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const bool local = host[0] == '\0' || strcasecmp(host, "localhost") == 0;
        curl_free(host);
        if (!local) return std::nullopt;
    }
    char* path = nullptr;
    if (curl_url_get(url.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK)
        return std::nullopt;
    std::string result = path;
    curl_free(path);
    // A decoded NUL would cut the path short.
    if (result.find('\0') != std::string::npos || result.empty()) return std::nullopt;
    return result;
}

std::string tooLargeReason(long long maxBytes) {
    return maxBytes % (1024 * 1024) == 0 ? "larger than " + std::to_string(maxBytes >> 20) + " MB"
                                         : "larger than " + std::to_string(maxBytes) + " bytes";
}

int openLocalDocument(const std::string& path, long long maxBytes, std::string* error) {
    auto failed = [error](const std::string& why) {
        if (error) *error = why;
        return -1;
    };
    // A device is not even opened: opening some has effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return failed(S_ISDIR(st.st_mode) ? "a folder, not a regular file" : "not a regular file");
    // Non-blocking, so that a FIFO put in its place since cannot hold the
    // open; no terminal becomes the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0) return failed(strerror(errno));
    if (!S_ISREG(st.st_mode))
        return failed(S_ISDIR(st.st_mode) ? "a folder, not a regular file" : "not a regular file");
    if (st.st_size > maxBytes) return failed(tooLargeReason(maxBytes));
    return fd.release();
}

bool fetchURLToFile(const std::string& url, int fd, const FetchLimits& limits, std::string* error) {
    Sink sink{};
    sink.fd = fd;
    return transfer(url, sink, limits, error);
}

}  // namespace kit
