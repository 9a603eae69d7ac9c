/*
 * Turns dotted version text into a list of numbers and orders two such lists number by number.
 */
#include "helperapp/Version.h"

#include <QStringList>
#include <algorithm>

namespace kit::helperapp {

std::optional<Version> parseVersion(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() > 8) return std::nullopt;
    Version version;
    for (const QString& part : parts) {
        // Nine digits at most keep each number under 10^9, within a 32-bit unsigned, so the sum
        // below never wraps; an empty part from a leading, trailing or doubled dot rejects the
        // whole text.
        if (part.isEmpty() || part.size() > 9) return std::nullopt;
        unsigned number = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
            number = number * 10 + static_cast<unsigned>(c.unicode() - '0');
        }
        version.push_back(number);
    }
    return version;
}

int compareVersions(const Version& a, const Version& b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned x = i < a.size() ? a[i] : 0;
        const unsigned y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace kit::helperapp
