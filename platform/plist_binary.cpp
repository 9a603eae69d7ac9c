// Binary property lists, read through libplist.
#include <plist/plist.h>

#include <cstdlib>
#include <limits>

#include "platform/plist_internal.h"

namespace kit::plist {
namespace {

uint64_t bigEndian(const unsigned char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// What libplist would get wrong, found by a walk over the object table:
// it hands out only the low 64 bits of a 16-byte integer, and cuts text at
// a NUL character (or stops the program on one in a key). Such a document
// is refused instead of being read as something else.
const char* unreadable(std::string_view bytes) {
    constexpr size_t kTrailer = 32;
    if (bytes.size() < 8 + kTrailer) return nullptr;  // libplist refuses it
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t end = bytes.size() - kTrailer;
    const unsigned char* trailer = data + end;
    const size_t offsetSize = trailer[6];
    const uint64_t objects = bigEndian(trailer + 8, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || table > end || objects > (end - table) / offsetSize)
        return nullptr;
    for (uint64_t i = 0; i < objects; ++i) {
        const uint64_t at = bigEndian(data + table + i * offsetSize, offsetSize);
        if (at >= end) continue;
        const unsigned marker = data[at];
        if (marker == 0x14) {
            if (at + 17 > end) continue;
            const uint64_t high = bigEndian(data + at + 1, 8);
            const uint64_t low = bigEndian(data + at + 9, 8);
            if (!((high == 0 && low >> 63 == 0) || (high == ~uint64_t{0} && low >> 63 == 1)))
                return "binary property list with an integer beyond 64 bits";
            continue;
        }
        const unsigned kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6) continue;  // ASCII and UTF-16 text
        uint64_t count = marker & 0xF, first = at + 1;
        if (count == 0xF) {  // the length follows as an integer object
            if (first >= end || (data[first] & 0xF0) != 0x10) continue;
            const size_t width = size_t{1} << (data[first] & 0x3);
            if (first + 1 + width > end) continue;
            count = bigEndian(data + first + 1, width);
            first += 1 + width;
        }
        const uint64_t unit = kind == 0x5 ? 1 : 2;
        if (first > end || count > (end - first) / unit) continue;
        for (uint64_t c = 0; c < count; ++c) {
            const unsigned char* u = data + first + c * unit;
            if (u[0] == 0 && (unit == 1 || u[1] == 0))
                return "binary property list with a NUL character in text";
        }
    }
    return nullptr;
}

struct Converter {
    std::string error;

    std::optional<Value> convert(plist_t node, size_t depth) {
        switch (plist_get_node_type(node)) {
            case PLIST_BOOLEAN: {
                uint8_t b = 0;
                plist_get_bool_val(node, &b);
                return Value(b != 0);
            }
            case PLIST_UINT: {
                // Eight-byte integers are signed in the format: the bits as given.
                uint64_t u = 0;
                plist_get_uint_val(node, &u);
                return Value(static_cast<int64_t>(u));
            }
            case PLIST_REAL: {
                double r = 0;
                plist_get_real_val(node, &r);
                return Value(r);
            }
            case PLIST_STRING: {
                uint64_t length = 0;
                const char* s = plist_get_string_ptr(node, &length);
                return Value(std::string(s ? s : "", s ? length : 0));
            }
            case PLIST_DATE: {
                int32_t sec = 0, usec = 0;
                plist_get_date_val(node, &sec, &usec);
                return Value(Date{sec + usec / 1e6});
            }
            case PLIST_DATA: {
                char* bytes = nullptr;
                uint64_t length = 0;
                plist_get_data_val(node, &bytes, &length);
                Data data{std::string(bytes ? bytes : "", bytes ? length : 0)};
                std::free(bytes);
                return Value(std::move(data));
            }
            case PLIST_UID: {
                // Written in XML as a one-key dictionary: keep that form.
                uint64_t uid = 0;
                plist_get_uid_val(node, &uid);
                Dict dict;
                dict.set("CF$UID", Value(static_cast<int64_t>(uid)));
                return Value(std::move(dict));
            }
            case PLIST_ARRAY: {
                if (!deeper(depth)) return std::nullopt;
                Array array;
                array.reserve(plist_array_get_size(node));
                // An item by its index is a walk along the list in libplist.
                plist_array_iter it = nullptr;
                plist_array_new_iter(node, &it);
                for (;;) {
                    plist_t item = nullptr;
                    plist_array_next_item(node, it, &item);
                    if (!item) break;
                    auto value = convert(item, depth + 1);
                    if (!value) {
                        std::free(it);
                        return std::nullopt;
                    }
                    array.push_back(std::move(*value));
                }
                std::free(it);
                return Value(std::move(array));
            }
            case PLIST_DICT: {
                if (!deeper(depth)) return std::nullopt;
                const uint32_t count = plist_dict_get_size(node);
                std::vector<std::string> keys;
                std::vector<Value> values;
                keys.reserve(count);
                values.reserve(count);
                plist_dict_iter it = nullptr;
                plist_dict_new_iter(node, &it);
                for (;;) {
                    char* key = nullptr;
                    plist_t item = nullptr;
                    plist_dict_next_item(node, it, &key, &item);
                    if (!item) {
                        std::free(key);
                        break;
                    }
                    keys.emplace_back(key ? key : "");
                    std::free(key);
                    auto value = convert(item, depth + 1);
                    if (!value) {
                        std::free(it);
                        return std::nullopt;
                    }
                    values.push_back(std::move(*value));
                }
                std::free(it);
                return Value(DictBuilder::build(keys.data(), values.data(), values.size()));
            }
            default:
                error = "binary property list with an unknown kind of value";
                return std::nullopt;
        }
    }

    bool deeper(size_t depth) {
        if (depth < kMaxNesting) return true;
        error = "values nested deeper than " + std::to_string(kMaxNesting) + " levels";
        return false;
    }
};

}  // namespace

std::optional<Value> parseBinary(std::string_view bytes, std::string* error) {
    auto failed = [&](std::string why) -> std::optional<Value> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        return failed("binary property list larger than 4 GB");
    if (const char* why = unreadable(bytes)) return failed(why);
    plist_t root = nullptr;
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return failed("malformed binary property list");
    Converter converter;
    auto value = converter.convert(root, 0);
    plist_free(root);
    if (!value) return failed(converter.error);
    return value;
}

}  // namespace kit::plist
