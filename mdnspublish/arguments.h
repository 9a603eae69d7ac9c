// The command line of mdnspublish: six arguments, converted as they stand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit::mdnspublish {

struct PublishArguments {
    std::string type;
    std::string domain;
    std::string name;
    int32_t port = 0;
    std::string path;
    std::vector<std::string> keys;
};

// The usage line, with `program` as invoked.
std::string usageText(const char* program);

// strtol's reading in base 10 (leading blanks and a sign taken, the rest after
// the digits ignored, no digits giving 0), clamped to the 32-bit range.
int32_t convertPort(const char* text);

// Split at every single blank: two blanks in a row give an empty name.
std::vector<std::string> splitKeys(const std::string& text);

// Nothing unless there are exactly six arguments after the program's name.
std::optional<PublishArguments> parsePublishArguments(int argc, const char* const* argv);

}  // namespace kit::mdnspublish
