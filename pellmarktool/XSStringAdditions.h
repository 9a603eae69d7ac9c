// Removing single characters from a text, and the letter-case helpers that
// the tool compares and cleans names with. Texts are UTF-8; a "character" is
// one code point (a malformed byte counts as one character of its own).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit::pellmarktool {

// Every character of `text` that equals, as a one-character text, some
// element of `list` is left out; longer elements remove nothing.
std::string stringByRemovingStringsInArray(const std::string& text,
                                           const std::vector<std::string>& list);
std::optional<std::string> stringByRemovingStringsInArray(const std::optional<std::string>& text,
                                                          const std::vector<std::string>& list);

// Removes every occurrence of the single character `s`.
std::string stringByRemovingString(const std::string& text, const std::string& s);

// Every letter in lower case (full Unicode mapping of single code points).
std::string lowercaseString(const std::string& text);

// Equal but for letter case.
bool caseInsensitiveEqual(std::string_view a, std::string_view b);

}  // namespace kit::pellmarktool
