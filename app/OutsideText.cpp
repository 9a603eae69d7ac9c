/*
 * Maps service keys between raw bytes and QString without loss, and makes text printable for
 * views. keyText decodes UTF-8 one code point at a time, turning each byte that starts no valid
 * sequence into U+DC00 + byte; keyBytes reverses this by re-encoding real code points and turning
 * U+DC80 to U+DCFF back into their single byte.
 */
#include "app/OutsideText.h"

#include "platform/text.h"

namespace kit::app {

QString shownText(std::string_view bytes) { return QString::fromStdString(kit::printable(bytes)); }

// Goes through keyBytes first, so a key made by keyText is shown from its original bytes,
// undecodable ones included.
QString shownText(const QString& text) { return shownText(keyBytes(text)); }

QString keyText(std::string_view bytes) {
    QString text;
    text.reserve(qsizetype(bytes.size()));
    while (!bytes.empty()) {
        uint32_t c = 0;
        const size_t length = kit::decodeUTF8(bytes, c);
        if (length == 0) {
            // A length of 0 means the front byte could not be decoded: byte 0xFF becomes U+DCFF,
            // and only that one byte is consumed before decoding resumes.
            text += QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes.front())));
            bytes.remove_prefix(1);
            continue;
        }
        const char32_t point = c;
        text += QString::fromUcs4(&point, 1);
        bytes.remove_prefix(length);
    }
    return text;
}

std::string keyBytes(const QString& text) {
    std::string bytes;
    bytes.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            kit::appendUTF8(bytes, QChar::surrogateToUcs4(unit, text[++i].unicode()));
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            bytes += char(unit - 0xDC00);  // a byte that was not UTF-8
        } else if (QChar::isSurrogate(unit)) {
            kit::appendUTF8(bytes, 0xFFFD);  // no key decodes to it
        } else {
            kit::appendUTF8(bytes, unit);
        }
    }
    return bytes;
}

}  // namespace kit::app
