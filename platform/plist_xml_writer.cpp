// XML property lists: the writer, whole or in pieces.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/plist_internal.h"
#include "platform/text.h"

namespace kit::plist {

namespace {

// Every document begins with this header: emitXML and streamXML both place it in out before the
// root value, and append the closing plist tag after it.
constexpr char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// Length of the well-formed UTF-8 sequence at s[i] of a character that XML
// may carry, or 0.
size_t xmlCharLength(std::string_view s, size_t i) {
    uint32_t cp = 0;
    const size_t n = decodeUTF8(s.substr(i), cp);
    // Below U+0020, only tab, line feed and carriage return are allowed, and U+FFFE and U+FFFF are
    // refused. When decodeUTF8 consumes nothing (n of 0), the result is 0 whatever cp holds.
    const bool carried =
        cp >= 0x20 ? cp != 0xFFFE && cp != 0xFFFF : cp == '\t' || cp == '\n' || cp == '\r';
    return n > 0 && carried ? n : 0;
}

// Builds the XML text in out by walking a Value recursively, one tab of indentation per nesting
// level. Bad text or dates do not stop the walk: escape writes a character reference instead,
// formatDate writes a fixed date, and only the first such problem is kept.
class Emitter {
  public:
    std::string out;
    // Holds only the first problem met. Once it is set, flush stops handing pieces to the sink.
    std::string problem;
    // Takes the text in pieces, when set; false stops the writing.
    const std::function<bool(std::string_view)>* sink = nullptr;
    // Set the first time the sink returns false. From then on, flush only clears out.
    bool sinkFailed = false;

    // Hands what is gathered to the sink once it is a piece's worth; once
    // a problem is met, the rest is of no use and is dropped.
    void flush(size_t atLeast) {
        // With no sink, as in emitXML, nothing is ever cleared and the whole document stays in
        // out. With a sink, out is handed over only once it holds at least atLeast bytes.
        if (!sink || out.size() < atLeast) return;
        if (!sinkFailed && problem.empty() && !(*sink)(out)) sinkFailed = true;
        out.clear();
    }

    void value(const Value& v, int depth) {
        // Flushing happens only at the start of a value. A piece is therefore kPiece plus whatever
        // one value adds, and a single large string or data value still goes out in one piece.
        flush(kPiece);
        switch (v.kind()) {
            case Value::Kind::String:
                return textElement("string", *v.string(), depth);
            case Value::Kind::Integer:
                // Integer and real text goes through element, which does not escape it.
                return element("integer", v.integerText(), depth);
            case Value::Kind::Real:
                return element("real", formatReal(*v.real()), depth);
            case Value::Kind::Boolean:
                indent(depth);
                out += *v.boolean() ? "<true/>\n" : "<false/>\n";
                return;
            case Value::Kind::Date:
                return element("date", formatDate(v.date()->seconds), depth);
            case Value::Kind::Data:
                return data(v.data()->bytes, depth);
            case Value::Kind::Array: {
                const Array& array = *v.array();
                indent(depth);
                if (array.empty()) {
                    out += "<array/>\n";
                    return;
                }
                out += "<array>\n";
                for (const Value& item : array) value(item, depth + 1);
                indent(depth);
                out += "</array>\n";
                return;
            }
            // A UID is written as a one-entry dict whose CF$UID key maps to the UID as an integer.
            case Value::Kind::UID:
                indent(depth);
                out += "<dict>\n";
                element("key", "CF$UID", depth + 1);
                element("integer", std::to_string(v.uid()->value), depth + 1);
                indent(depth);
                out += "</dict>\n";
                return;
            case Value::Kind::Dict: {
                const Dict& dict = *v.dict();
                indent(depth);
                if (dict.empty()) {
                    out += "<dict/>\n";
                    return;
                }
                out += "<dict>\n";
                for (const auto& [key, item] : dict) {
                    // Keys are escaped like strings. Each value is written at the same depth as
                    // its key.
                    textElement("key", key, depth + 1);
                    value(item, depth + 1);
                }
                indent(depth);
                out += "</dict>\n";
                return;
            }
        }
    }

  private:
    // 1 MiB.
    static constexpr size_t kPiece = size_t{1} << 20;

    void indent(int depth) { out.append(static_cast<size_t>(depth), '\t'); }

    // Appends text unescaped, so it is used only for numbers, dates and the fixed CF$UID key.
    void element(const char* name, std::string_view text, int depth) {
        indent(depth);
        out += '<';
        out += name;
        out += '>';
        out += text;
        out += "</";
        out += name;
        out += ">\n";
    }

    void textElement(const char* name, std::string_view text, int depth) {
        indent(depth);
        out += '<';
        out += name;
        out += '>';
        escape(text);
        out += "</";
        out += name;
        out += ">\n";
    }

    // Copies runs of plain text in one append each and inserts a replacement only where needed.
    // Example: for "a<b", the run "a" is copied, "&lt;" is added, plain becomes 2, and "b" is
    // copied at the end.
    void escape(std::string_view s) {
        size_t plain = 0;  // start of the run not yet copied
        for (size_t i = 0; i < s.size();) {
            const char c = s[i];
            const char* replacement = nullptr;
            char ref[8];
            switch (c) {
                case '&':
                    replacement = "&amp;";
                    break;
                case '<':
                    replacement = "&lt;";
                    break;
                case '>':
                    replacement = "&gt;";
                    break;
                // A bare carriage return would read back as a line feed.
                case '\r':
                    replacement = "&#13;";
                    break;
                default:
                    break;
            }
            // A replaced byte counts as 1. Otherwise n is the full length of a valid character, so
            // a multi-byte sequence is passed over whole.
            size_t n = replacement ? 1 : xmlCharLength(s, i);
            if (n == 0) {
                const auto byte = static_cast<unsigned char>(c);
                if (problem.empty())
                    problem = byte < 0x80 ? "text holds control character " + std::to_string(byte) +
                                                ", which XML cannot carry"
                                          : "text is not UTF-8";
                // A byte that cannot be carried becomes a decimal reference, for example byte 1
                // becomes "&#1;". The longest, "&#255;", is six characters plus the terminator,
                // which fits in ref.
                std::snprintf(ref, sizeof ref, "&#%u;", byte);
                replacement = ref;
                n = 1;
            }
            if (replacement) {
                out.append(s.substr(plain, i - plain));
                out += replacement;
                plain = i + n;
            }
            i += n;
        }
        out.append(s.substr(plain));
    }

    // Lines as long as fit in 76 columns after the indentation (a tab
    // counting eight), as the usual writers wrap them.
    void data(const std::string& bytes, int depth) {
        static constexpr char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        indent(depth);
        out += "<data>\n";
        // Lines are a multiple of 3 bytes, so only the last line is padded. At depth 0, 76/4*3
        // gives 57 bytes (76 digits). At depth 2, 60/4*3 gives 45 bytes. From depth 8 on, the
        // floor of 16 gives 12 bytes.
        const size_t width = std::max(16, 76 - 8 * depth) / 4 * 3;  // bytes per line
        for (size_t at = 0; at < bytes.size(); at += width) {
            indent(depth);
            const size_t end = std::min(bytes.size(), at + width);
            size_t i = at;
            // Three bytes form 24 bits, which are read as four 6-bit digits, high bits first.
            for (; i + 3 <= end; i += 3) {
                const uint32_t b =
                    static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                    static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                    static_cast<unsigned char>(bytes[i + 2]);
                out += kDigits[b >> 18];
                out += kDigits[b >> 12 & 63];
                out += kDigits[b >> 6 & 63];
                out += kDigits[b & 63];
            }
            // One leftover byte gives two digits and "=="; two leftover bytes give three digits
            // and "=". Empty data writes only the opening and closing tags.
            if (i < end) {
                uint32_t b = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
                if (i + 1 < end)
                    b |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
                out += kDigits[b >> 18];
                out += kDigits[b >> 12 & 63];
                out += i + 1 < end ? kDigits[b >> 6 & 63] : '=';
                out += '=';
            }
            out += '\n';
        }
        indent(depth);
        out += "</data>\n";
    }

    std::string formatDate(double seconds) {
        // When dateText gives nothing, the problem is recorded and the fixed earliest date below
        // is written, so the document still parses.
        if (auto text = dateText(seconds)) return *std::move(text);
        if (problem.empty()) problem = "date beyond the years 0 to 9999";
        return "0000-01-01T00:00:00Z";
    }
};

}  // namespace

// The full text is returned even when a problem is set, so callers must check problem to know
// whether the output is faithful.
std::string emitXML(const Value& value, std::string* problem) {
    Emitter e;
    e.out = kHeader;
    e.value(value, 0);
    e.out += "</plist>\n";
    if (problem) *problem = std::move(e.problem);
    return std::move(e.out);
}

// Returns false only when the sink refused a piece; problems are reported separately through
// problem. After a problem, no further pieces are delivered, so the sink may hold only the first
// part of the document.
bool streamXML(const Value& value, std::string* problem,
               const std::function<bool(std::string_view)>& sink) {
    Emitter e;
    e.sink = &sink;
    e.out = kHeader;
    e.value(value, 0);
    e.out += "</plist>\n";
    // The final flush(0) hands over whatever remains, which always includes the closing tag.
    e.flush(0);
    if (problem) *problem = std::move(e.problem);
    return !e.sinkFailed;
}

// Any problem is discarded.
std::string toXML(const Value& value) { return emitXML(value, nullptr); }

}  // namespace kit::plist
