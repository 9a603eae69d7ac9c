// The text forms of the property-list scalars in XML: integers, reals,
// dates and base64 data, read and written.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/plist_internal.h"

namespace kit::plist {
namespace {

// Maps a character of the standard base64 alphabet to its six-bit value, so 'a' gives 26 and '0'
// gives 52; anything else, padding and white space included, gives -1, and decodeBase64 sets those
// aside before it calls.
int8_t base64Digit(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Strips only space, tab, line feed and carriage return, the white space of XML; the result is a
// view of the same characters, so it lives only as long as the text passed in.
std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<Value> parseInteger(std::string_view s) {
    s = trimmed(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // A "0x" or "0X" prefix switches to hexadecimal only when something follows it, so "-0x80"
    // gives -128, while a bare "0x" stays decimal and fails when from_chars stops at the 'x'.
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    if (negative) {
        // A negative number may reach one past INT64_MAX: "-9223372036854775808" has magnitude
        // kMax + 1 and maps straight to INT64_MIN, which negating the cast value could not give.
        if (magnitude > kMax + 1) return std::nullopt;
        return Value(magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                           : -static_cast<int64_t>(magnitude));
    }
    return Value(magnitude);
}

std::optional<double> parseReal(std::string_view s) {
    s = trimmed(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // from_chars accepts a leading '-' of its own, so a second sign is refused here; otherwise
    // "--1" would read as -1 and then be negated back to 1.
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Out of range still gives the nearest value (an infinity or zero).
    if ((ec != std::errc() && ec != std::errc::result_out_of_range) || end != s.data() + s.size())
        return std::nullopt;
    // On result_out_of_range from_chars leaves value as it was, so strtod reads the same sign-less
    // text again to get the nearest result, and the sign is put back on return.
    if (ec == std::errc::result_out_of_range) {
        value = std::strtod(std::string(s).c_str(), nullptr);
    }
    return negative ? -value : value;
}

std::optional<Date> parseDate(std::string_view s) {
    s = trimmed(s);
    if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':' || s[19] != 'Z')
        return std::nullopt;
    // Reads a fixed-width run of digits, such as four at offset 0 for the year, so the year is
    // always 0 to 9999 and any non-digit fails.
    auto number = [&](size_t at, size_t width, unsigned& out) {
        out = 0;
        for (size_t i = at; i < at + width; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + static_cast<unsigned>(s[i] - '0');
        }
        return true;
    };
    unsigned year, month, day, hour, minute, second;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
        !number(14, 2, minute) || !number(17, 2, second))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                           std::chrono::month(month), std::chrono::day(day)};
    // year_month_day::ok checks the month range and that month's length with leap years, so
    // 2000-02-29 passes and 1900-02-29 fails.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const std::chrono::sys_seconds at = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                                        std::chrono::minutes(minute) + std::chrono::seconds(second);
    return Date{static_cast<double>(at.time_since_epoch().count() - kEpoch2001)};
}

std::optional<std::string> decodeBase64(std::string_view s) {
    std::string bytes;
    // White space and padding only shrink the output, so three bytes per four input characters,
    // plus room for a last partial group, is an upper bound and the string never grows again.
    bytes.reserve(s.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    bool padding = false;
    for (unsigned char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int8_t digit = base64Digit(c);
        if (digit < 0 || padding) return std::nullopt;
        bits = bits << 6 | static_cast<uint32_t>(digit);
        if (++count == 4) {
            bytes += static_cast<char>(bits >> 16);
            bytes += static_cast<char>(bits >> 8);
            bytes += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    // Leftover digits after the last full group: one digit's six bits cannot make a byte; two
    // digits hold 12 bits, whose top 8 are one byte (bits >> 4); three hold 18 bits, giving two
    // bytes (bits >> 10 and bits >> 2).
    if (count == 1) return std::nullopt;
    if (count == 2) bytes += static_cast<char>(bits >> 4);
    if (count == 3) {
        bytes += static_cast<char>(bits >> 10);
        bytes += static_cast<char>(bits >> 2);
    }
    bytes.shrink_to_fit();
    return bytes;
}

// to_chars in scientific form with no precision gives the shortest digits that read back exactly;
// the exponent then decides the layout, e.g. 1234.5 comes as "1.2345e+03", exponent 3 and digits
// "12345", written "1234.5", and 100.0 as "1e+02", written "100.0".
std::string formatReal(double r) {
    if (std::isnan(r)) return "nan";
    if (std::isinf(r)) return r < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    const size_t e = sci.find('e');
    int exponent = 0;
    // from_chars for an int takes a '-' but not a '+', so a plus sign after the 'e' is stepped
    // over.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);
    if (exponent < -4 || exponent >= 16) return std::string(sci);
    std::string text;
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c == '-')
            text += c;
        else if (c != '.')
            digits += c;
    }
    if (exponent < 0) {
        text += "0.";
        text.append(static_cast<size_t>(-exponent - 1), '0');
        text += digits;
    } else {
        const size_t whole = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            text += digits;
            text.append(whole - digits.size(), '0');
            text += ".0";
        } else {
            text += digits.substr(0, whole);
            text += '.';
            text += digits.substr(whole);
        }
    }
    return text;
}

std::optional<std::string> dateText(double seconds) {
    // Whole seconds: a fraction is dropped, as the text form has none.
    const double whole = std::floor(seconds);
    constexpr double kFirst = -63113904000.0 - kEpoch2001;  // 0000-01-01
    constexpr double kEnd = 253402300800.0 - kEpoch2001;    // 10000-01-01
    // Written as a negated test so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(whole >= kFirst && whole < kEnd)) return std::nullopt;
    const std::chrono::sys_seconds at(
        std::chrono::seconds(static_cast<int64_t>(whole) + kEpoch2001));
    // floor rounds toward earlier days, so a time before the clock's epoch still lands on its own
    // calendar day and leaves a non-negative time of day for hh_mm_ss.
    const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(at - day);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buf;
}

}  // namespace kit::plist
