/*
 * Converts mdnspublish's command line into a PublishArguments record with no checks beyond the
 * count: the port is clamped rather than validated, and the keys are split at single blanks.
 */
#include "mdnspublish/arguments.h"

#include <cstdlib>

#include "platform/text.h"

namespace kit::mdnspublish {

std::string usageText(const char* program) {
    return std::string("Usage: ") + program +
           " service domain service_name port /path/to/logfile \"keys in logfile\"\n";
}

int32_t convertPort(const char* text) {
    // The end pointer is not kept, so trailing text is ignored: "80x" gives 80 and "x" gives 0.
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

std::vector<std::string> splitKeys(const std::string& text) { return splitAt(text, ' '); }

std::optional<PublishArguments> parsePublishArguments(int argc, const char* const* argv) {
    if (argc != 7) return std::nullopt;
    PublishArguments a;
    a.type = argv[1];
    a.domain = argv[2];
    a.name = argv[3];
    a.port = convertPort(argv[4]);
    a.path = argv[5];
    a.keys = splitKeys(argv[6]);
    return a;
}

}  // namespace kit::mdnspublish
