#include "platform/fetch.h"

#include <curl/curl.h>

#include <memory>

namespace kit {
namespace {

struct Global {
    Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void initOnce() { static Global global; }

struct Sink {
    CURL* curl;
    std::string body;
    long long maxBytes;
    bool sized = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (!sink->sized) {
        // One allocation for the whole body when the server says its size.
        sink->sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0 && length <= sink->maxBytes)
            sink->body.reserve(static_cast<size_t>(length));
    }
    if (static_cast<long long>(sink->body.size() + n) > sink->maxBytes) return 0;
    sink->body.append(data, n);
    return n;
}

}  // namespace

bool isAbsoluteURL(const std::string& text) {
    initOnce();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return false;
    return curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
           CURLUE_OK;
}

std::optional<std::string> fetchURL(const std::string& url, const FetchLimits& limits,
                                    std::string* error) {
    initOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        if (error) *error = "cannot start a transfer";
        return std::nullopt;
    }
    Sink sink{curl.get(), {}, limits.maxBytes};
    char reason[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.totalSeconds);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, reason);

    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK) {
        if (error) *error = reason[0] ? reason : curl_easy_strerror(result);
        return std::nullopt;
    }
    char* scheme = nullptr;
    curl_easy_getinfo(c, CURLINFO_SCHEME, &scheme);
    const std::string used = scheme ? scheme : "";
    if (used == "HTTP" || used == "HTTPS" || used == "http" || used == "https") {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            if (error) *error = "HTTP status " + std::to_string(status);
            return std::nullopt;
        }
    }
    return std::move(sink.body);
}

}  // namespace kit
