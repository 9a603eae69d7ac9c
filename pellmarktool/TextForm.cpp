/*
 * Renders a property-list value as indented text, one line per array element or dictionary entry,
 * four spaces per nesting level. textForm starts the recursive append at level zero; append picks
 * a form by the value's kind and recurses into arrays and dictionaries with the level raised by
 * one. Texts, keys included, pass through appendString, which uses needsQuotes to show them bare
 * or quoted with escapes.
 */
#include "pellmarktool/TextForm.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "platform/text.h"

namespace kit::pellmarktool {
namespace {

using kit::plist::Value;

// An empty text is quoted so that it still shows; otherwise a text stays bare only if every byte
// is a letter, digit, one of _ . $ / : - or at least 0x80. For example, en_US stays bare, while "a
// b" is quoted for its space.
bool needsQuotes(const std::string& text) {
    if (text.empty()) return true;
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '$' || c == '/' ||
                           c == ':' || c == '-' || c >= 0x80;
        if (!plain) return true;
    }
    // Bytes that are not UTF-8, and C1 controls, are shown escaped, in quotes.
    return kit::printable(text) != text;
}

// A text as the form shows it: every control character escaped, so that a
// value can never break the form's lines.
void appendString(const std::string& text, std::string& out) {
    if (!needsQuotes(text)) {
        out += text;
        return;
    }
    // Only quotes and backslashes are escaped here; the remaining control characters and bytes
    // that are not UTF-8 are left to kit::printable.
    std::string quoted;
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    out += '"';
    out += kit::printable(quoted);
    out += '"';
}

void indent(int level, std::string& out) { out.append(static_cast<size_t>(level) * 4, ' '); }

void append(const Value& value, int level, std::string& out) {
    switch (value.kind()) {
        case Value::Kind::String:
            appendString(*value.string(), out);
            break;
        case Value::Kind::Integer:
            out += value.integerText();
            break;
        case Value::Kind::Real: {
            char buffer[64];
            // Without a format, to_chars gives the shortest text that reads back as the same
            // double, so 0.1 shows as 0.1.
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, *value.real()).ptr;
            out.append(buffer, end);
            break;
        }
        case Value::Kind::Boolean:
            out += *value.boolean() ? "1" : "0";
            break;
        case Value::Kind::Date: {
            // Dates count seconds from the 2001 epoch; floor drops the fraction downward, so -0.5
            // shows as one second before the epoch.
            const time_t seconds =
                static_cast<time_t>(std::floor(value.date()->seconds)) + kit::plist::kEpoch2001;
            struct tm utc {};
            gmtime_r(&seconds, &utc);
            char buffer[64];
            std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
            out += buffer;
            break;
        }
        case Value::Kind::Data: {
            out += '<';
            const std::string& bytes = value.data()->bytes;
            for (size_t i = 0; i < bytes.size(); ++i) {
                // Puts a space after every fourth byte; six bytes come out as two groups, four
                // bytes then two.
                if (i > 0 && i % 4 == 0) out += ' ';
                kit::appendHex(out, static_cast<unsigned char>(bytes[i]));
            }
            out += '>';
            break;
        }
        case Value::Kind::Array: {
            const auto& array = *value.array();
            out += "(\n";
            for (size_t i = 0; i < array.size(); ++i) {
                indent(level + 1, out);
                append(array[i], level + 1, out);
                // Every element but the last takes a comma, and the closing parenthesis goes back
                // to the parent's indent.
                out += i + 1 < array.size() ? ",\n" : "\n";
            }
            indent(level, out);
            out += ')';
            break;
        }
        case Value::Kind::UID:
            // As the dictionary that XML holds it as.
            out += "{\n";
            indent(level + 1, out);
            appendString("CF$UID", out);
            out += " = " + std::to_string(value.uid()->value) + ";\n";
            indent(level, out);
            out += '}';
            break;
        case Value::Kind::Dict: {
            out += "{\n";
            // Each entry ends in a semicolon, the last one included, unlike array elements.
            for (const auto& [key, item] : *value.dict()) {
                indent(level + 1, out);
                appendString(key, out);
                out += " = ";
                append(item, level + 1, out);
                out += ";\n";
            }
            indent(level, out);
            out += '}';
            break;
        }
    }
}

}  // namespace

std::string textForm(const kit::plist::Value& value) {
    std::string out;
    append(value, 0, out);
    return out;
}

}  // namespace kit::pellmarktool
