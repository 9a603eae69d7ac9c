// Binary property lists ("bplist00"), written from values.
//
// The objects are numbered in the order they are met, each container
// before its children, and written in that order; equal texts, dictionary
// keys above all, are written once and shared.
#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/plist_internal.h"
#include "platform/text.h"

namespace kit::plist {
namespace {

// Writes the low `width` bytes of `v`, most significant first, and drops any higher bytes; for
// example 0x1234 with width 2 gives 0x12 then 0x34.
void appendBigEndian(std::string& out, uint64_t v, size_t width) {
    for (size_t i = width; i-- > 0;) out += static_cast<char>(v >> (8 * i));
}

// The fewest of 1, 2, 4 or 8 bytes that hold `v`.
size_t widthOf(uint64_t v) {
    if (v < (uint64_t{1} << 8)) return 1;
    if (v < (uint64_t{1} << 16)) return 2;
    if (v < (uint64_t{1} << 32)) return 4;
    return 8;
}

void appendInteger(std::string& out, uint64_t v) {
    const size_t width = widthOf(v);
    // The low bits hold log2 of the width, so widths 1, 2, 4 and 8 give markers 0x10, 0x11, 0x12
    // and 0x13.
    out += static_cast<char>(0x10 | std::countr_zero(width));
    appendBigEndian(out, v, width);
}

// A marker with its length: in its low four bits, or in an integer after it.
void appendMarker(std::string& out, unsigned kind, uint64_t length) {
    // Lengths 0 to 14 fit in the marker itself, and 15 means an integer follows; for example a
    // 20-byte ASCII text gets 0x5F, then 0x10 0x14.
    if (length < 15) {
        out += static_cast<char>(kind << 4 | length);
        return;
    }
    out += static_cast<char>(kind << 4 | 0xF);
    appendInteger(out, length);
}

// Numbering has to finish before anything is written, because the reference width depends on the
// final object count.
class Writer {
  public:
    // Holds the first text-decoding complaint and stays empty if there is none; the output is
    // produced either way.
    std::string problem;

    std::string document(const Value& root) {
        number(root);
        // The largest reference is the last index, so 300 objects (index 299) need 2-byte
        // references. The root always adds an object, so the subtraction cannot wrap.
        const size_t refSize = widthOf(objects_.size() - 1);
        std::string out(kBinaryMagic);
        std::vector<uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& o : objects_) {
            offsets.push_back(out.size());
            write(o, refSize, out);
        }
        const uint64_t table = out.size();
        // Offsets only grow, so the last one is the largest.
        const size_t offsetSize = widthOf(offsets.empty() ? 0 : offsets.back());
        for (uint64_t at : offsets) appendBigEndian(out, at, offsetSize);
        // The trailer is 32 bytes: six zero bytes, the offset width, the reference width, then
        // three 8-byte fields.
        out.append(6, '\0');  // unused, and no sort version
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(refSize);
        appendBigEndian(out, objects_.size(), 8);
        appendBigEndian(out, 0, 8);  // the root is the first object
        appendBigEndian(out, table, 8);
        return out;
    }

  private:
    // A value, or a text on its own (a dictionary key); a container's
    // references start at `refs` in refs_.
    struct Object {
        // Exactly one of `value` and `text` is set. Both point into the caller's tree, which must
        // outlive the writer.
        const Value* value;
        const std::string* text;
        size_t refs;
    };

    uint64_t number(const Value& v) {
        // Strings go through text() so that equal strings, whether values or keys, share one
        // object.
        if (const std::string* s = v.string()) return text(*s);
        const uint64_t index = objects_.size();
        objects_.push_back({&v, nullptr, refs_.size()});
        if (const Array* a = v.array()) {
            const size_t first = refs_.size();
            // The slots are reserved before recursing, so nested containers append their
            // references after this range and it stays contiguous. The slots are addressed by
            // index, which survives reallocation.
            refs_.resize(first + a->size());
            for (size_t i = 0; i < a->size(); ++i) refs_[first + i] = number((*a)[i]);
        } else if (const Dict* d = v.dict()) {
            const size_t first = refs_.size(), count = d->size();
            refs_.resize(first + 2 * count);
            size_t i = 0;
            // All keys come before all values, as the format's dictionary layout needs, so key
            // objects are numbered ahead of the value subtrees.
            for (const auto& [key, item] : *d) refs_[first + i++] = text(key);
            i = 0;
            for (const auto& [key, item] : *d) refs_[first + count + i++] = number(item);
        }
        return index;
    }

    uint64_t text(const std::string& s) {
        // On a repeat, the existing index is returned and no object is added.
        auto [it, added] = texts_.try_emplace(s, objects_.size());
        if (added) objects_.push_back({nullptr, &s, 0});
        return it->second;
    }

    void write(const Object& o, size_t refSize, std::string& out) {
        if (o.text) return writeText(*o.text, out);
        const Value& v = *o.value;
        switch (v.kind()) {
            case Value::Kind::String:
                return writeText(*v.string(), out);
            case Value::Kind::Integer:
                // A negative value is written as 0x13 with eight two's-complement bytes; for
                // example -1 becomes eight 0xFF bytes.
                if (auto i = v.integer(); i && *i < 0) {
                    out += '\x13';
                    appendBigEndian(out, static_cast<uint64_t>(*i), 8);
                } else if (*v.unsignedInteger() > static_cast<uint64_t>(INT64_MAX)) {
                    // Eight bytes would read back as negative: sixteen, as writers do.
                    out += '\x14';
                    // The high eight bytes are zero, and the value fills the low eight.
                    appendBigEndian(out, 0, 8);
                    appendBigEndian(out, *v.unsignedInteger(), 8);
                } else {
                    // Values from zero up to INT64_MAX take the fewest bytes.
                    appendInteger(out, *v.unsignedInteger());
                }
                return;
            case Value::Kind::Real:
                out += '\x23';
                // Eight bytes of the double's bit pattern.
                appendBigEndian(out, std::bit_cast<uint64_t>(*v.real()), 8);
                return;
            case Value::Kind::Boolean:
                out += *v.boolean() ? '\x09' : '\x08';
                return;
            case Value::Kind::Date:
                out += '\x33';
                // Writes the bit pattern of `seconds` after the 0x33 marker.
                appendBigEndian(out, std::bit_cast<uint64_t>(v.date()->seconds), 8);
                return;
            case Value::Kind::Data:
                appendMarker(out, 0x4, v.data()->bytes.size());
                out += v.data()->bytes;
                return;
            case Value::Kind::Array:
                appendMarker(out, 0xA, v.array()->size());
                // Containers leave the switch so that their references can be written below.
                break;
            case Value::Kind::UID: {
                const uint64_t uid = v.uid()->value;
                const size_t width = widthOf(uid);
                // The low nibble is the width minus one, so widths 1, 2, 4 and 8 give 0, 1, 3 and
                // 7.
                out += static_cast<char>(0x80 | (width - 1));
                appendBigEndian(out, uid, width);
                return;
            }
            case Value::Kind::Dict:
                appendMarker(out, 0xD, v.dict()->size());
                break;
        }
        // A dictionary has twice its size in references: keys, then values.
        const size_t count = v.array() ? v.array()->size() : 2 * v.dict()->size();
        for (size_t i = 0; i < count; ++i) appendBigEndian(out, refs_[o.refs + i], refSize);
    }

    // ASCII as it is; anything else in UTF-16, big-endian.
    void writeText(std::string_view s, std::string& out) {
        bool ascii = true;
        for (const char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        if (ascii) {
            appendMarker(out, 0x5, s.size());
            out += s;
            return;
        }
        // The buffer is reused between texts.
        units_.clear();
        for (size_t i = 0; i < s.size();) {
            uint32_t cp = 0;
            size_t n = decodeUTF8(s.substr(i), cp);
            // An undecodable byte becomes U+FFFD. Only the first complaint is kept, and the loop
            // advances one byte so it always progresses.
            if (n == 0) {
                if (problem.empty()) problem = "text is not UTF-8";
                cp = 0xFFFD;
                n = 1;
            }
            // Surrogate pair: U+1F600 leaves 0xF600, whose top bits give 0xD83D and low ten bits
            // give 0xDE00.
            if (cp >= 0x10000) {
                units_.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                units_.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                units_.push_back(static_cast<uint16_t>(cp));
            }
            i += n;
        }
        // The length counts UTF-16 units, not bytes or code points.
        appendMarker(out, 0x6, units_.size());
        for (uint16_t u : units_) appendBigEndian(out, u, 2);
    }

    std::vector<Object> objects_;
    std::vector<uint64_t> refs_;
    std::unordered_map<std::string_view, uint64_t> texts_;
    std::vector<uint16_t> units_;
};

}  // namespace

std::string emitBinary(const Value& value, std::string* problem) {
    Writer w;
    std::string out = w.document(value);
    // The complaint is reported only when the caller asks for it.
    if (problem) *problem = std::move(w.problem);
    return out;
}

// Any decoding complaint is discarded.
std::string toBinary(const Value& value) { return emitBinary(value, nullptr); }

}  // namespace kit::plist
