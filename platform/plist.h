// Property lists: the kit's compact value type, reading and atomic writing,
// in XML and in binary form.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit::plist {

class Value;

// Documents nest no deeper than this: deeper input is refused rather than
// risking the stack of the recursive copy, compare and destroy.
inline constexpr size_t kMaxNesting = 512;
// Documents hold no more values than this, counting every element of every container: a settings
// document never comes near, and a hostile one cannot demand memory far beyond its size.
inline constexpr size_t kMaxValues = 10'000'000;

// Keys keep the order of the document; documents have small dictionaries,
// so a flat list is both lean and fast to search.
class Dict {
  public:
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Replaces the value of an existing key in place, or appends the key.
    void set(std::string key, Value value);
    bool erase(std::string_view key);
    // These three are in plist.cpp, where an entry is a complete type.
    size_t size() const;
    bool empty() const;
    void reserve(size_t n);
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    // The same keys with equal values, in any order.
    bool operator==(const Dict& other) const;

  private:
    friend struct DictBuilder;  // the readers fill a dictionary in one step
    std::vector<std::pair<std::string, Value>> entries_;
};

using Array = std::vector<Value>;

// Seconds since 2001-01-01 00:00:00 UTC, as property lists count dates.
inline constexpr int64_t kEpoch2001 =
    std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(2001) / 1 / 1))
        .time_since_epoch()
        .count();

// The first bytes of a binary document.
inline constexpr std::string_view kBinaryMagic = "bplist00";

struct Date {
    double seconds = 0;
    bool operator==(const Date&) const = default;
};

// A reference to another object of a keyed archive, which only the binary
// form holds as such; XML holds it as the dictionary {"CF$UID": n}.
struct UID {
    uint64_t value = 0;
    bool operator==(const UID&) const = default;
};

// Raw bytes of a <data> element.
struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
};

// A value is one word: small integers, booleans and empty containers are
// held in it, everything else in a node that copies share. A copy costs a
// reference, never the text, data or items, so a document's shared objects
// stay one object however often they are used; a container shared by
// copies is copied, one level deep, when it is first changed through
// array() or dict(). A pointer those two return is valid until the value is
// next copied, assigned or destroyed.
class Value {
  public:
    enum class Kind { String, Integer, Real, Boolean, Date, Data, Array, Dict, UID };

    Value() noexcept : bits_(0) {}  // an empty string
    Value(std::string text);
    Value(const char* text);
    Value(int64_t number);
    Value(int number) : Value(static_cast<int64_t>(number)) {}
    // Integers from 2^63 to 2^64 - 1 are kept as such, so that they round-trip.
    Value(uint64_t number);
    Value(double number);
    Value(bool flag) noexcept : bits_(kBoolean | (flag ? 8u : 0u)) {}
    Value(Date date);
    Value(Data data);
    Value(Array array);
    Value(Dict dict);
    Value(UID uid);
    Value(const Value& other) noexcept : bits_(other.bits_) {
        if (shared()) retain();
    }
    Value(Value&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
    Value& operator=(const Value& other) noexcept {
        Value copy(other);
        return *this = std::move(copy);
    }
    // `other` may live inside this value (v = child): it is taken out before
    // the old contents are let go.
    Value& operator=(Value&& other) noexcept {
        const uintptr_t taken = other.bits_;
        other.bits_ = 0;
        const uintptr_t old = bits_;
        bits_ = taken;
        if (old != 0 && (old & kTagMask) == kNode) release(nodeOf(old));
        return *this;
    }
    ~Value() {
        if (shared()) release(node());
    }

    Kind kind() const;

    // Each returns nothing (null) when the value is of another kind.
    const std::string* string() const;
    // An integer that fits in 64 signed bits.
    std::optional<int64_t> integer() const;
    // A non-negative integer, up to 2^64 - 1.
    std::optional<uint64_t> unsignedInteger() const;
    // The decimal text of an integer of either range; empty for other kinds.
    std::string integerText() const;
    std::optional<double> real() const;  // integers too, as doubles
    std::optional<bool> boolean() const;
    std::optional<Date> date() const;
    const Data* data() const;
    const Array* array() const;
    Array* array();
    const Dict* dict() const;
    Dict* dict();
    std::optional<UID> uid() const;

    bool operator==(const Value& other) const;

    // What copies share, defined where values are made.
    struct Node;

  private:
    // The low three bits tell what the word holds; a node's address has
    // them clear, and zero is the empty string.
    enum : uintptr_t {
        kNode = 0,
        kSmallInteger = 1,  // the rest of the word, shifted by three
        kBoolean = 2,       // bit 3
        kNoItems = 3,
        kNoEntries = 4,
        kTagMask = 7,
    };
    bool shared() const { return bits_ != 0 && (bits_ & kTagMask) == kNode; }
    static Node* nodeOf(uintptr_t bits) {
        return reinterpret_cast<Node*>(bits);  // NOLINT(performance-no-int-to-ptr): a tagged word
    }
    Node* node() const { return shared() ? nodeOf(bits_) : nullptr; }
    void retain() const noexcept;
    static void release(Node* node) noexcept;
    explicit Value(Node* node) noexcept : bits_(reinterpret_cast<uintptr_t>(node)) {}

    uintptr_t bits_;
};

// The two forms of a document on disk.
enum class Format { XML, Binary };

// Why a document was not read: a one-line reason for people, and its kind
// for the program.
struct ReadError {
    enum class Kind {
        Unreadable,  // the file could not be opened or read
        Malformed,   // not a document, or one that holds what no value here can
        // Refused for what holding it would cost, not for its form: more than
        // kMaxValues values and keys, shared objects that expand too far, or
        // memory that ran out while building it.
        TooLarge,
    };
    Kind kind = Kind::Malformed;
    std::string message;
};

// What a reader may leave out of a large document for a caller that uses
// only some items of one list: each item of the array that the top-level
// dictionary holds under `key` is read and checked as every value is, then
// offered to `keep`; one not kept stands as an empty dictionary, so that
// the others keep their places and the document costs the memory of the
// items kept. `keep` may be called on another thread than the reader's.
struct Pruning {
    std::string key;
    std::function<bool(const Value& item)> keep;
};

// Parses a whole document: binary when it starts with "bplist00", else XML.
// On failure returns nothing and sets `error`.
// Refused: malformed or truncated input, integers beyond 64 bits (signed
// below zero, unsigned above), nesting deeper than kMaxNesting, more than
// kMaxValues values and keys, XML that declares entities, binary null values and
// text that is not ASCII or UTF-16 as it claims, binary objects that refer
// to themselves or are shared so much that the values they stand for
// outnumber the document's bytes four times over (and a million). A key
// given twice keeps its first place and last value. Binary sets are read
// as arrays, binary UIDs as UIDs; XML's {"CF$UID": n} is the dictionary it
// is written as.
std::optional<Value> parse(std::string_view bytes, ReadError* error = nullptr,
                           const Pruning* pruning = nullptr);

// Reads and parses a whole file; the message of `error` then starts with
// the path. `format` tells the form found, also when the document is refused.
std::optional<Value> readFile(const std::string& path, ReadError* error = nullptr,
                              Format* format = nullptr, const Pruning* pruning = nullptr);

// The same for the file open at `fd`, from where it stands to its end, for
// a caller that opened and checked it (openRegularFile); `error` names no path.
std::optional<Value> readOpenFile(int fd, ReadError* error = nullptr, Format* format = nullptr,
                                  const Pruning* pruning = nullptr);

// The XML form of `value`, a complete document with its header, a UID as
// the dictionary {"CF$UID": n}. It is
// written even when XML cannot carry the value: a control character other
// than tab, line feed and carriage return (NUL included) becomes a
// character reference that XML 1.0 readers, this module's included,
// refuse. writeFile refuses such values instead, so callers that must
// read the document back use it.
std::string toXML(const Value& value);

// The binary form of `value`. It carries every value but text that is not
// UTF-8, which is written with each such byte as U+FFFD; writeFile refuses
// it instead. UIDs are written as UIDs, dictionaries as dictionaries
// whatever their keys.
std::string toBinary(const Value& value);

// Writes the document atomically (temporary file, fsync, rename), creating
// missing parent folders. A value that the form cannot carry is refused
// and nothing is written: in XML, text that is not UTF-8 or holds control
// characters other than tab, line feed and carriage return, and dates
// outside the years 0 to 9999; in binary, text that is not UTF-8.
bool writeFile(const std::string& path, const Value& value, std::string* error = nullptr,
               Format format = Format::XML);

}  // namespace kit::plist
