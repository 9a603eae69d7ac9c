// Text from the network and from files as the views take it: shown with
// kit::printable's escapes (set in plain-text items, never as markup), and
// service keys carried through QString without losing a byte.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kit::app {

// `bytes` as a view shows them: control, direction and separator characters
// and bytes that are not UTF-8 escaped (kit::printable).
QString shownText(std::string_view bytes);
QString shownText(const QString& text);

// A key whose bytes need not be UTF-8, as a QString that keyBytes turns
// back into the very same bytes: well-formed UTF-8 decodes as usual, and
// each byte that is not becomes the lone surrogate U+DC00 + byte, which no
// UTF-8 text decodes to. Two keys differ as QStrings exactly when their
// bytes differ.
QString keyText(std::string_view bytes);
std::string keyBytes(const QString& text);

}  // namespace kit::app
