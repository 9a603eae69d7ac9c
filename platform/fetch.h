// Loading a whole resource by URL (http, https, file) on libcurl.
#pragma once

#include <optional>
#include <string>

namespace kit {

// True when `text` is a well-formed absolute URL (any scheme).
bool isAbsoluteURL(const std::string& text);

// The local path of a "file" URL (on this host), decoded; nothing for
// other URLs.
std::optional<std::string> localPathOfURL(const std::string& text);

struct FetchLimits {
    long connectSeconds = 10;
    long totalSeconds = 60;
    // A larger body is refused rather than filling memory.
    long long maxBytes = 1LL << 30;
};

// The body of the resource at `url`. Redirects are followed; https
// certificates are always verified; any HTTP status other than 2xx, a
// time-out or any transfer error gives nothing, with the reason in `error`.
std::optional<std::string> fetchURL(const std::string& url, const FetchLimits& limits = {},
                                    std::string* error = nullptr);

// The same, written to the open file `fd` as it arrives, so that a large
// body never sits in memory. On failure the file may hold part of a body.
bool fetchURLToFile(const std::string& url, int fd, const FetchLimits& limits = {},
                    std::string* error = nullptr);

}  // namespace kit
