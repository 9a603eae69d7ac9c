// Small text helpers shared by the programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// `text` split at every occurrence of `separator`; empty pieces are kept, so
// n separators always give n + 1 pieces.
std::vector<std::string> splitAt(const std::string& text, char separator);

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0
// when it is ill-formed: no overlong forms, no surrogates, nothing past
// U+10FFFF, no sequence cut short.
size_t utf8SequenceLength(std::string_view bytes);

// True when all of `bytes` is well-formed UTF-8.
bool isUTF8(std::string_view bytes);

// Decodes the sequence at the start of `bytes` into `codePoint` and answers
// its length; 0, leaving `codePoint` as it was, when utf8SequenceLength
// refuses it. What a caller does with refused bytes is its own choice; none
// may decode them, so that C0 80 never becomes a NUL.
size_t decodeUTF8(std::string_view bytes, uint32_t& codePoint);

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF, no
// surrogate: callers check).
void appendUTF8(std::string& out, uint32_t c);

// Appends the two lower-case hex digits of `byte`.
void appendHex(std::string& out, unsigned char byte);

// `bytes` made safe to print in a message or a log line: control characters
// become escapes (`\n`, `\t`, `\x07`), as do C1 controls, bytes that are
// not UTF-8, and the invisible characters that turn text around or break
// it (U+202E, U+2028 and their kin, each byte escaped), so that a value
// from a file or a peer can never start a line of its own, drive a
// terminal or pass for other text. Data itself is never escaped, only what
// is shown of it.
std::string printable(std::string_view bytes);

}  // namespace kit
