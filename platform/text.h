// Small text helpers shared by the programs.
#pragma once

#include <string>
#include <vector>

namespace kit {

// `text` split at every occurrence of `separator`; empty pieces are kept, so
// n separators always give n + 1 pieces.
std::vector<std::string> splitAt(const std::string& text, char separator);

}  // namespace kit
