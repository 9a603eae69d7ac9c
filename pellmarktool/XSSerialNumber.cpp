#include "pellmarktool/XSSerialNumber.h"

#include <cctype>
#include <vector>

#include "platform/text.h"

namespace kit::pellmarktool {
namespace {

std::string pick(const std::string& text, std::initializer_list<size_t> positions, size_t width) {
    std::string out;
    for (size_t at : positions) out += text.substr(at, width);
    return out;
}

}  // namespace

bool XSSerialNumber::propertyText(const std::string& listing, std::string& text) {
    const size_t first = listing.find('=');
    if (first == std::string::npos) return false;
    const size_t second = listing.find('=', first + 1);
    text = listing.substr(first + 1,
                          second == std::string::npos ? std::string::npos : second - first - 1);
    return true;
}

std::string XSSerialNumber::getSerialNum(const std::string& listing,
                                         const std::function<void(std::string_view)>& systemLog) {
    std::string text;
    if (!propertyText(listing, text)) return fallbackSerial;
    const size_t length = text.size();
    if (length == 43) return tesselCube(text);
    if (length == 73) {
        systemLog("setting string for unknown ioreg output");
        return fallbackSerial;
    }
    if (length >= 27 && length <= 29) {
        std::string serial;
        return oldStyle(text, serial) ? serial : fallbackSerial;
    }
    if (length >= 30 && length <= 49) return newStyle1(text);
    if (length >= 51) return newStyle2(text);
    return fallbackSerial;
}

std::string XSSerialNumber::newStyle2(const std::string& text) {
    return convertStringChars(pick(text, {28, 30, 32, 34, 36, 38, 40, 42, 2, 4, 6}, 2));
}

std::string XSSerialNumber::newStyle1(const std::string& text) {
    return pick(text, {18, 19, 20, 21, 22, 23, 24, 25, 5, 6, 7}, 1);
}

std::string XSSerialNumber::tesselCube(const std::string& text) {
    return pick(text, {16, 17, 18, 19, 20, 21, 22, 23, 3, 4, 5}, 1);
}

bool XSSerialNumber::oldStyle(const std::string& text, std::string& serial) {
    const std::vector<std::string> pieces = kit::splitAt(text, '"');
    if (pieces.size() < 4 || pieces[1].size() < 3) return false;
    serial = pieces[3] + pieces[1].substr(0, 3);
    return true;
}

std::string XSSerialNumber::convertStringChars(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int value = convert(static_cast<signed char>(text[i])) * 16 +
                          convert(static_cast<signed char>(text[i + 1]));
        // A zero byte is padding of the registry block, not a character.
        if (value == 0) continue;
        if (value < 0x80) {
            out += static_cast<char>(value);
        } else {
            // Bytes above 127 are taken as Latin-1, so the result stays UTF-8.
            out += static_cast<char>(0xc0 | (value >> 6));
            out += static_cast<char>(0x80 | (value & 0x3f));
        }
    }
    return out;
}

int XSSerialNumber::convert(signed char c) {
    if (c < 0) return 0;
    const int l = std::tolower(static_cast<unsigned char>(c));
    if (l < '0') return 0;
    if (l <= '9') return c - 48;
    if (l >= 'a' && l <= 'f') return l - 87;
    return 0;
}

}  // namespace kit::pellmarktool
