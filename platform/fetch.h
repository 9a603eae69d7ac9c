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

// The largest document a settings run takes, from a server or a file: a
// real settings document is a few MB.
inline constexpr long long kMaxDocumentBytes = 64LL * 1024 * 1024;

struct FetchLimits {
    long connectSeconds = 10;
    long totalSeconds = 60;
    // A larger body is refused rather than filling memory or the disk.
    long long maxBytes = kMaxDocumentBytes;
};

// "larger than 64 MB", the reason given for a body beyond `maxBytes`.
std::string tooLargeReason(long long maxBytes);

// Writes the body of the resource at `url` (http, https or file) to the
// open file `fd` as it arrives, so that a large body never sits in memory.
// Redirects are followed; https certificates are always verified; any HTTP
// status other than 2xx, a time-out, a body beyond the cap or any transfer
// error fails, with a one-line reason in `error` ("HTTP status 404",
// "connection refused", "unsupported scheme \"htp\"", curl's own words for
// certificate problems). On failure the file may hold part of a body.
bool fetchURLToFile(const std::string& url, int fd, const FetchLimits& limits = {},
                    std::string* error = nullptr);

// Opens the local file that a "file" URL names for reading, refusing
// without blocking anything that is not a regular file (a FIFO, a device,
// a folder) or is larger than `maxBytes`. The descriptor, or -1 with the
// reason in `error`.
int openLocalDocument(const std::string& path, long long maxBytes = kMaxDocumentBytes,
                      std::string* error = nullptr);

}  // namespace kit
