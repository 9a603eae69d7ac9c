// The text form in which the tool's debug lines show a property-list value:
// the old-style property-list notation, nested levels indented by four blanks.
#pragma once

#include <optional>
#include <string>

#include "platform/plist.h"

namespace kit::pellmarktool {

std::string textForm(const kit::plist::Value& value);

// The text form of a missing value.
inline constexpr const char* absentText = "(null)";

// A text that may be missing, as a message shows it.
inline std::string orAbsent(const std::optional<std::string>& text) {
    return text ? *text : std::string(absentText);
}

}  // namespace kit::pellmarktool
