// Binary property lists, read through libplist.
#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/plist_internal.h"

namespace kit::plist {
namespace {

uint64_t bigEndian(const unsigned char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// Where the objects of a binary document lie, from its trailer; nothing
// when the trailer is malformed.
struct Layout {
    const unsigned char* data = nullptr;
    size_t end = 0;  // where the trailer starts
    size_t offsetSize = 0, refSize = 0;
    uint64_t objects = 0, root = 0, table = 0;

    uint64_t offset(uint64_t object) const {
        return bigEndian(data + table + object * offsetSize, offsetSize);
    }

    // The length given in the marker at `at`, or in the integer object that
    // follows it; `first` is then where the content starts.
    bool length(uint64_t at, uint64_t& count, uint64_t& first) const {
        count = data[at] & 0xF;
        first = at + 1;
        if (count != 0xF) return true;
        if (first >= end || (data[first] & 0xF0) != 0x10) return false;
        const size_t width = size_t{1} << (data[first] & 0x3);
        if (first + 1 + width > end) return false;
        count = bigEndian(data + first + 1, width);
        first += 1 + width;
        return true;
    }

    // The references of an array or set, or of a dictionary's keys and then
    // its values; none for other objects and malformed containers.
    struct Children {
        bool container = false;
        uint64_t first = 0, count = 0;
    };
    Children children(uint64_t object) const {
        const uint64_t at = offset(object);
        if (at >= end) return {};
        const unsigned kind = data[at] >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) return {};
        uint64_t count = 0, first = 0;
        if (!length(at, count, first) || first > end) return {true};
        const uint64_t room = (end - first) / refSize;
        if (count > (kind == 0xD ? room / 2 : room)) return {true};
        return {true, first, kind == 0xD ? 2 * count : count};
    }
};

std::optional<Layout> layout(std::string_view bytes) {
    constexpr size_t kTrailer = 32;
    if (bytes.size() < 8 + kTrailer) return std::nullopt;
    Layout t;
    t.data = reinterpret_cast<const unsigned char*>(bytes.data());
    t.end = bytes.size() - kTrailer;
    const unsigned char* trailer = t.data + t.end;
    t.offsetSize = trailer[6];
    t.refSize = trailer[7];
    t.objects = bigEndian(trailer + 8, 8);
    t.root = bigEndian(trailer + 16, 8);
    t.table = bigEndian(trailer + 24, 8);
    // Writers use these widths; libplist reads others in its own ways,
    // which the checks below would not follow.
    auto width = [](size_t n) { return n == 1 || n == 2 || n == 3 || n == 4 || n == 8; };
    if (!width(t.offsetSize) || !width(t.refSize) || t.table > t.end ||
        t.objects > (t.end - t.table) / t.offsetSize || t.root >= t.objects)
        return std::nullopt;
    return t;
}

// What libplist would get wrong, found by a walk over the object table:
// it hands out only the low 64 bits of a 16-byte integer, and cuts text at
// a NUL character (or stops the program on one in a key). Such a document
// is refused instead of being read as something else.
const char* unreadable(const Layout& t) {
    const unsigned char* data = t.data;
    const size_t end = t.end;
    for (uint64_t i = 0; i < t.objects; ++i) {
        const uint64_t at = t.offset(i);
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
        uint64_t count = 0, first = 0;
        if (!t.length(at, count, first)) continue;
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

// libplist builds a separate copy of an object for every reference to it,
// so objects that share children expand exponentially: a hundred bytes can
// stand for billions of values. It also recurses once per level, checking
// the whole path each time. So the reference graph is walked first, each
// object once, counting the values and levels its expansion would have.
//
// Without shared containers a document expands to one value per reference
// plus the root, and a reference takes at least a byte, so never to more
// values than it has bytes; shared strings and numbers, which writers use
// freely, cost nothing more. Four values a byte, or a million, leaves room
// for containers shared too while keeping the values, and the memory (some
// 200 bytes a value across libplist's tree and ours), in proportion to the
// input.
std::string unexpandable(const Layout& t, size_t size) {
    const uint64_t budget = std::max<uint64_t>(1'000'000, 4 * uint64_t{size});
    const std::string tooDeep =
        "values nested deeper than " + std::to_string(kMaxNesting) + " levels";

    enum : uint8_t { kUnseen, kOnPath, kDone };
    std::vector<uint8_t> state(t.objects, kUnseen);
    std::vector<uint64_t> values(t.objects, 0);
    std::vector<uint16_t> levels(t.objects, 0);  // containers on the deepest path down
    struct Frame {
        uint64_t object;
        Layout::Children children;
        uint64_t next = 0, values = 1;
        uint16_t levels = 0;
    };
    std::vector<Frame> path;
    auto enter = [&](uint64_t object) {
        state[object] = kOnPath;
        path.push_back({object, t.children(object)});
    };
    enter(t.root);
    for (;;) {
        Frame& f = path.back();
        if (f.next < f.children.count) {
            const uint64_t at = f.children.first + f.next++ * t.refSize;
            const uint64_t child = bigEndian(t.data + at, t.refSize);
            if (child >= t.objects) continue;  // libplist refuses it
            if (state[child] == kOnPath) return "binary property list with a reference cycle";
            if (state[child] == kUnseen) {
                if (path.size() > kMaxNesting) return tooDeep;
                enter(child);
                continue;
            }
            f.values += values[child];
            f.levels = std::max(f.levels, levels[child]);
        } else {
            const uint64_t object = f.object;
            state[object] = kDone;
            values[object] = f.values;
            levels[object] = f.children.container ? f.levels + 1 : 0;
            path.pop_back();
            if (path.empty()) return "";
            path.back().values += values[object];
            path.back().levels = std::max(path.back().levels, levels[object]);
        }
        // Counts only grow toward the root, so the first one over the budget
        // settles it, long before any could overflow.
        if (path.back().values > budget)
            return "binary property list that expands to more than " + std::to_string(budget) +
                   " values";
        if (path.back().levels >= kMaxNesting) return tooDeep;
    }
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
    const auto t = layout(bytes);
    if (!t) return failed("malformed binary property list");
    if (const char* why = unreadable(*t)) return failed(why);
    if (std::string why = unexpandable(*t, bytes.size()); !why.empty()) return failed(why);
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
