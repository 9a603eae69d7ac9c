#include "pellmarktool/XSStringAdditions.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "platform/text.h"

namespace kit::pellmarktool {
namespace {

// Length in bytes of the UTF-8 character at `i`; 1 for a malformed byte.
size_t characterLength(const std::string& text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    if (i + n > text.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 1;
    return n;
}

locale_t utf8Locale() {
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        return l ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
    }();
    return locale;
}

}  // namespace

std::string stringByRemovingStringsInArray(const std::string& text,
                                           const std::vector<std::string>& list) {
    // Removing ASCII characters only: a byte filter will do, since no byte
    // of a multi-byte character is ASCII.
    bool ascii = true;
    bool drop[128] = {};
    for (const std::string& item : list) {
        if (item.size() == 1 && static_cast<unsigned char>(item[0]) < 0x80)
            drop[static_cast<unsigned char>(item[0])] = true;
        else if (item.size() == 1 || characterLength(item, 0) == item.size())
            ascii = false;
    }
    if (ascii) {
        std::string out = text;
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](char c) {
                                     const auto b = static_cast<unsigned char>(c);
                                     return b < 0x80 && drop[b];
                                 }),
                  out.end());
        return out;
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = characterLength(text, i);
        const std::string_view character(text.data() + i, n);
        if (std::find(list.begin(), list.end(), character) == list.end()) out.append(character);
        i += n;
    }
    return out;
}

std::optional<std::string> stringByRemovingStringsInArray(const std::optional<std::string>& text,
                                                          const std::vector<std::string>& list) {
    if (!text) return std::nullopt;
    return stringByRemovingStringsInArray(*text, list);
}

std::string stringByRemovingString(const std::string& text, const std::string& s) {
    return stringByRemovingStringsInArray(text, std::vector<std::string>{s});
}

std::string lowercaseString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::string_view rest(text);
    while (!rest.empty()) {
        uint32_t c = 0;
        const size_t n = kit::decodeUTF8(rest, c);
        if (n == 0)
            out += rest.front();  // a byte that is not UTF-8 stays as it was
        else if (c < 0x80)
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        else
            kit::appendUTF8(
                out, static_cast<uint32_t>(towlower_l(static_cast<wint_t>(c), utf8Locale())));
        rest.remove_prefix(std::max<size_t>(n, 1));
    }
    return out;
}

bool caseInsensitiveEqual(std::string_view a, std::string_view b) {
    const auto ascii = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(a) && ascii(b)) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    }
    return lowercaseString(std::string(a)) == lowercaseString(std::string(b));
}

}  // namespace kit::pellmarktool
