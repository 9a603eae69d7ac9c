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

// libplist hands out the low 64 bits of a 16-byte integer as if that were
// all of it; find any such integer that a 64-bit one cannot hold, so that it
// is refused rather than read as a different number.
bool hasWideInteger(std::string_view bytes) {
    constexpr size_t kTrailer = 32;
    if (bytes.size() < 8 + kTrailer) return false;  // libplist refuses it
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t end = bytes.size() - kTrailer;
    const unsigned char* trailer = data + end;
    const size_t offsetSize = trailer[6];
    const uint64_t objects = bigEndian(trailer + 8, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || table > end || objects > (end - table) / offsetSize)
        return false;
    for (uint64_t i = 0; i < objects; ++i) {
        const uint64_t at = bigEndian(data + table + i * offsetSize, offsetSize);
        if (at + 17 > end || data[at] != 0x14) continue;
        const uint64_t high = bigEndian(data + at + 1, 8);
        const uint64_t low = bigEndian(data + at + 9, 8);
        const bool fits = (high == 0 && low >> 63 == 0) || (high == ~uint64_t{0} && low >> 63 == 1);
        if (!fits) return true;
    }
    return false;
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
            case PLIST_STRING:
            case PLIST_KEY: {
                char* s = nullptr;
                if (plist_get_node_type(node) == PLIST_STRING)
                    plist_get_string_val(node, &s);
                else
                    plist_get_key_val(node, &s);
                Value v(std::string(s ? s : ""));
                std::free(s);
                return v;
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
                const uint32_t count = plist_array_get_size(node);
                Array array;
                array.reserve(count);
                for (uint32_t i = 0; i < count; ++i) {
                    auto item = convert(plist_array_get_item(node, i), depth + 1);
                    if (!item) return std::nullopt;
                    array.push_back(std::move(*item));
                }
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
    if (hasWideInteger(bytes)) return failed("binary property list with an integer beyond 64 bits");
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
