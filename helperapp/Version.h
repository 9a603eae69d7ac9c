// Release versions of the dotted-number form, compared number by number.
#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace kit::helperapp {

using Version = std::vector<unsigned>;

// "1.10.2" -> {1, 10, 2}; nothing unless 1 to 8 numbers of 1 to 9 digits
// joined by single dots.
std::optional<Version> parseVersion(const QString& text);

// Negative, zero or positive as a is older than, the same as or newer than
// b; missing numbers count as 0, so 1.2 and 1.2.0 are the same.
int compareVersions(const Version& a, const Version& b);

}  // namespace kit::helperapp
