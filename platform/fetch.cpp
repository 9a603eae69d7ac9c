#include "platform/fetch.h"

#include <curl/curl.h>
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <memory>

#include "platform/file.h"

namespace kit {
namespace {

struct Global {
    Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void initOnce() { static Global global; }

// Where the body goes: a string in memory, or an open file.
struct Sink {
    CURL* curl;
    long long maxBytes;
    std::string* body = nullptr;
    int fd = -1;
    long long received = 0;
    bool sized = false;
    int writeErrno = 0;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->received + static_cast<long long>(n) > sink->maxBytes) return 0;
    sink->received += static_cast<long long>(n);
    if (sink->body) {
        if (!sink->sized) {
            // One allocation for the whole body when the server says its size.
            sink->sized = true;
            curl_off_t length = -1;
            if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length > 0 && length <= sink->maxBytes)
                sink->body->reserve(static_cast<size_t>(length));
        }
        sink->body->append(data, n);
        return n;
    }
    if (!writeAll(sink->fd, {data, n})) {
        sink->writeErrno = errno;
        return 0;
    }
    return n;
}

bool transfer(const std::string& url, Sink& sink, const FetchLimits& limits, std::string* error) {
    initOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        if (error) *error = "cannot start a transfer";
        return false;
    }
    CURL* c = curl.get();
    sink.curl = c;
    sink.maxBytes = limits.maxBytes;
    char reason[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,file");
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
        if (error) {
            if (sink.writeErrno)
                *error = strerror(sink.writeErrno);
            else
                *error = reason[0] ? reason : curl_easy_strerror(result);
        }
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

std::optional<std::string> fetchURL(const std::string& url, const FetchLimits& limits,
                                    std::string* error) {
    std::string body;
    Sink sink{};
    sink.body = &body;
    if (!transfer(url, sink, limits, error)) return std::nullopt;
    return body;
}

bool fetchURLToFile(const std::string& url, int fd, const FetchLimits& limits, std::string* error) {
    Sink sink{};
    sink.fd = fd;
    return transfer(url, sink, limits, error);
}

}  // namespace kit
