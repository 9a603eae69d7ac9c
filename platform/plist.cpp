#include "platform/plist.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/file.h"
#include "platform/plist_internal.h"

namespace kit::plist {

// ---- Dict

size_t Dict::size() const { return entries_.size(); }

bool Dict::empty() const { return entries_.empty(); }

void Dict::reserve(size_t n) { entries_.reserve(n); }

const Value* Dict::find(std::string_view key) const {
    for (const auto& [k, v] : entries_)
        if (k == key) return &v;
    return nullptr;
}

Value* Dict::find(std::string_view key) {
    for (auto& [k, v] : entries_)
        if (k == key) return &v;
    return nullptr;
}

void Dict::set(std::string key, Value value) {
    if (Value* old = find(key)) {
        *old = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

bool Dict::erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

bool Dict::operator==(const Dict& other) const {
    if (size() != other.size()) return false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& [key, value] = entries_[i];
        // Mostly the order is the same: try the same place first.
        const auto& same = other.entries_[i];
        const Value* theirs = same.first == key ? &same.second : other.find(key);
        if (!theirs || !(*theirs == value)) return false;
    }
    return true;
}

Dict DictBuilder::build(std::string* keys, Value* values, size_t count) {
    std::vector<std::pair<std::string, Value>> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i)
        entries.emplace_back(std::move(keys[i]), std::move(values[i]));
    return take(std::move(entries));
}

// SipHash-1-3 under a key drawn once a process: the slots of a document's
// keys cannot be chosen ahead, so no document makes the index probe long.
namespace {

struct HashKey {
    uint64_t k0 = 0, k1 = 0;
};

HashKey drawHashKey() {
    HashKey key;
    uint64_t words[2] = {};
    size_t have = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(words);
    while (have < sizeof words) {
        const ssize_t n = ::getrandom(bytes + have, sizeof words - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    if (have < sizeof words) {
        // No entropy to be had: the clock and the address space's layout
        // still differ from one run to the next.
        words[0] ^=
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        words[1] ^= reinterpret_cast<uintptr_t>(&have) ^ static_cast<uint64_t>(::getpid());
    }
    key.k0 = words[0];
    key.k1 = words[1];
    return key;
}

inline void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

}  // namespace

uint64_t keyHash(std::string_view key) {
    static const HashKey k = drawHashKey();
    uint64_t v0 = k.k0 ^ 0x736f6d6570736575ULL, v1 = k.k1 ^ 0x646f72616e646f6dULL,
             v2 = k.k0 ^ 0x6c7967656e657261ULL, v3 = k.k1 ^ 0x7465646279746573ULL;
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const size_t n = key.size();
    const size_t whole = n & ~size_t{7};
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m;
        std::memcpy(&m, p + i, 8);
        if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
        v3 ^= m;
        sipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    uint64_t last = static_cast<uint64_t>(n) << 56;
    for (size_t i = whole; i < n; ++i) last |= static_cast<uint64_t>(p[i]) << (8 * (i - whole));
    v3 ^= last;
    sipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) sipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

// Documents bound their values, so the index of an entry fits in 32 bits.
static_assert(kMaxValues < std::numeric_limits<uint32_t>::max());

Dict DictBuilder::take(std::vector<std::pair<std::string, Value>> entries) {
    // A repeated key's value goes to the first entry, which stays; the
    // entries kept move up in place.
    size_t kept = 0;
    auto place = [&](size_t i, size_t found) {
        if (found < kept) {
            entries[found].second = std::move(entries[i].second);
        } else {
            if (kept != i) entries[kept] = std::move(entries[i]);
            ++kept;
        }
    };
    // Small dictionaries are searched directly; large ones through an index
    // (open addressing over the entries kept, a slot holding one more than
    // the entry's place), so that a document with one huge dictionary still
    // loads in linear time and the index costs a few bytes an entry.
    constexpr size_t kDirect = 16;
    const size_t count = entries.size();
    if (count <= kDirect) {
        for (size_t i = 0; i < count; ++i) {
            size_t found = 0;
            while (found < kept && entries[found].first != entries[i].first) ++found;
            place(i, found);
        }
    } else {
        std::vector<uint32_t> slots(std::bit_ceil(2 * count));
        const size_t mask = slots.size() - 1;
        for (size_t i = 0; i < count; ++i) {
            size_t at = keyHash(entries[i].first) & mask;
            while (slots[at] != 0 && entries[slots[at] - 1].first != entries[i].first)
                at = (at + 1) & mask;
            const size_t found = slots[at] != 0 ? slots[at] - 1 : kept;
            if (found == kept) slots[at] = static_cast<uint32_t>(kept + 1);
            place(i, found);
        }
    }
    entries.erase(entries.begin() + static_cast<ptrdiff_t>(kept), entries.end());
    Dict dict;
    dict.entries_ = std::move(entries);
    return dict;
}

// ---- Value

namespace {

template <class T>
std::unique_ptr<T> boxCopy(const std::unique_ptr<T>& p) {
    return p ? std::make_unique<T>(*p) : nullptr;
}

// What an empty container's missing box stands for.
const Array kNoItems;
const Dict kNoEntries;

}  // namespace

Value::Value() : v_(std::in_place_type<std::string>) {}
Value::Value(std::string text) : v_(std::in_place_type<std::string>, std::move(text)) {}
Value::Value(const char* text) : v_(std::in_place_type<std::string>, text) {}
Value::Value(int64_t number) : v_(std::in_place_type<int64_t>, number) {}
Value::Value(uint64_t number) {
    if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        v_.emplace<int64_t>(static_cast<int64_t>(number));
    else
        v_.emplace<uint64_t>(number);
}
Value::Value(double number) : v_(std::in_place_type<double>, number) {}
Value::Value(bool flag) : v_(std::in_place_type<bool>, flag) {}
Value::Value(Date date) : v_(std::in_place_type<Date>, date) {}
Value::Value(Data data) : v_(std::in_place_type<Data>, std::move(data)) {}
Value::Value(Array array)
    : v_(std::in_place_type<std::unique_ptr<Array>>,
         array.empty() ? nullptr : std::make_unique<Array>(std::move(array))) {}
Value::Value(Dict dict)
    : v_(std::in_place_type<std::unique_ptr<Dict>>,
         dict.empty() ? nullptr : std::make_unique<Dict>(std::move(dict))) {}

Value::Value(const Value& other)
    : v_(std::visit(
          [](const auto& v) -> decltype(v_) {
              using T = std::decay_t<decltype(v)>;
              if constexpr (std::is_same_v<T, std::unique_ptr<Array>> ||
                            std::is_same_v<T, std::unique_ptr<Dict>>)
                  return boxCopy(v);
              else
                  return v;
          },
          other.v_)) {}

Value::Value(UID uid) : v_(std::in_place_type<UID>, uid) {}

Value::Value(Value&& other) noexcept = default;

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        v_ = std::move(copy.v_);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    // `other` may live inside this value (v = child): take it out before the
    // old contents are destroyed.
    if (this != &other) {
        auto taken = std::move(other.v_);
        v_ = std::move(taken);
    }
    return *this;
}

Value::~Value() = default;

Value::Kind Value::kind() const {
    if (std::holds_alternative<uint64_t>(v_)) return Kind::Integer;
    if (std::holds_alternative<UID>(v_)) return Kind::UID;
    return static_cast<Kind>(v_.index());
}

const std::string* Value::string() const { return std::get_if<std::string>(&v_); }

std::optional<int64_t> Value::integer() const {
    if (auto p = std::get_if<int64_t>(&v_)) return *p;
    return std::nullopt;
}

std::optional<uint64_t> Value::unsignedInteger() const {
    if (auto p = std::get_if<uint64_t>(&v_)) return *p;
    if (auto p = std::get_if<int64_t>(&v_); p && *p >= 0) return static_cast<uint64_t>(*p);
    return std::nullopt;
}

std::string Value::integerText() const {
    if (auto p = std::get_if<uint64_t>(&v_)) return std::to_string(*p);
    if (auto p = std::get_if<int64_t>(&v_)) return std::to_string(*p);
    return {};
}

std::optional<double> Value::real() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    if (auto p = std::get_if<int64_t>(&v_)) return static_cast<double>(*p);
    if (auto p = std::get_if<uint64_t>(&v_)) return static_cast<double>(*p);
    return std::nullopt;
}

std::optional<bool> Value::boolean() const {
    if (auto p = std::get_if<bool>(&v_)) return *p;
    return std::nullopt;
}

std::optional<Date> Value::date() const {
    if (auto p = std::get_if<Date>(&v_)) return *p;
    return std::nullopt;
}

const Data* Value::data() const { return std::get_if<Data>(&v_); }

const Array* Value::array() const {
    auto p = std::get_if<std::unique_ptr<Array>>(&v_);
    if (!p) return nullptr;
    return *p ? p->get() : &kNoItems;
}

// A caller may fill what it gets: an empty container gets its box now.
Array* Value::array() {
    auto p = std::get_if<std::unique_ptr<Array>>(&v_);
    if (!p) return nullptr;
    if (!*p) *p = std::make_unique<Array>();
    return p->get();
}

const Dict* Value::dict() const {
    auto p = std::get_if<std::unique_ptr<Dict>>(&v_);
    if (!p) return nullptr;
    return *p ? p->get() : &kNoEntries;
}

Dict* Value::dict() {
    auto p = std::get_if<std::unique_ptr<Dict>>(&v_);
    if (!p) return nullptr;
    if (!*p) *p = std::make_unique<Dict>();
    return p->get();
}

std::optional<UID> Value::uid() const {
    if (auto p = std::get_if<UID>(&v_)) return *p;
    return std::nullopt;
}

bool Value::operator==(const Value& other) const {
    if (v_.index() != other.v_.index()) return false;
    if (auto a = array()) return *a == *other.array();
    if (auto d = dict()) return *d == *other.dict();
    return v_ == other.v_;
}

// ---- Reading

namespace {

bool isBinary(std::string_view bytes) { return bytes.starts_with(kBinaryMagic); }

// Binary documents are read whole: no larger than this.
constexpr size_t kMaxBinary = size_t{4} << 30;

// From this size on, a second thread builds the values of an XML document.
constexpr off_t kBuildBeside = off_t{1} << 20;

// The whole document: `head`, already read, and the rest of `fd`.
std::optional<std::string> readRest(int fd, std::string_view head, std::string* error) {
    static constexpr const char* kTooLarge = "binary property list larger than 4 GB";
    // A file known too large is refused before any of it is read.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxBinary) {
        *error = kTooLarge;
        return std::nullopt;
    }
    auto rest = readAll(fd, kMaxBinary - head.size());
    if (!rest) {
        *error = errno == EFBIG ? kTooLarge : strerror(errno);
        return std::nullopt;
    }
    rest->insert(0, head);
    return rest;
}

// The first bytes of a document, as many as the binary header has.
struct Head {
    char bytes[kBinaryMagic.size()];
    size_t have = 0;
    bool full() const { return have == sizeof bytes; }
    std::string_view text() const { return {bytes, have}; }
};

// Reads `head` from `fd`, up to its size or the end; why a read failed in `error`.
void readHead(int fd, Head& head, std::string& error) {
    while (!head.full()) {
        const ssize_t n = ::read(fd, head.bytes + head.have, sizeof head.bytes - head.have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = strerror(errno);
        if (n <= 0) break;
        head.have += static_cast<size_t>(n);
    }
}

// An XML document streams through the parser, read straight into its own
// buffer, so that only the values it holds take memory, never the whole
// text. A failed read is `readError`; a document that does not parse, `why`.
std::optional<Value> readXML(int fd, const Head& head, std::string& readError, ReadError* why) {
    if (!readError.empty()) return std::nullopt;
    constexpr size_t kPiece = (size_t{1} << 20) - 4096;
    struct stat st {};
    XMLReader reader(::fstat(fd, &st) == 0 && st.st_size >= kBuildBeside);
    bool more = reader.feed(head.bytes, head.have, !head.full()) && head.full();
    while (more) {
        char* room = reader.buffer(kPiece);
        if (!room) break;
        const ssize_t n = ::read(fd, room, kPiece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readError = strerror(errno);
            return std::nullopt;
        }
        more = reader.feedBuffer(static_cast<size_t>(n), n == 0) && n > 0;
    }
    return reader.finish(why);
}

}  // namespace

std::optional<Value> parse(std::string_view bytes, ReadError* error) {
    if (isBinary(bytes)) return parseBinary(bytes, error);
    XMLReader reader(bytes.size() >= kBuildBeside);
    // Expat takes lengths as int: hand it a large document in pieces.
    constexpr size_t kPiece = size_t{1} << 30;
    do {
        const size_t n = std::min(bytes.size(), kPiece);
        if (!reader.feed(bytes.data(), n, n == bytes.size())) break;
        bytes.remove_prefix(n);
    } while (!bytes.empty());
    return reader.finish(error);
}

std::optional<Value> readOpenFile(int fd, ReadError* error, Format* format) {
    // The first bytes tell a binary document, which is read whole, from XML.
    Head head;
    std::string readError;
    readHead(fd, head, readError);
    const bool binary = readError.empty() && isBinary(head.text());
    if (format) *format = binary ? Format::Binary : Format::XML;
    ReadError why;
    std::optional<Value> value;
    if (binary) {
        auto bytes = readRest(fd, head.text(), &readError);
        if (bytes) value = parseBinary(*bytes, &why);
    } else {
        value = readXML(fd, head, readError, &why);
    }
    if (!readError.empty()) why = {ReadError::Kind::Unreadable, readError};
    if (!value && error) *error = why;
    return value;
}

std::optional<Value> readFile(const std::string& path, ReadError* error, Format* format) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ReadError why{ReadError::Kind::Unreadable, fd ? "" : strerror(errno)};
    std::optional<Value> value;
    if (fd) value = readOpenFile(fd.get(), &why, format);
    if (!value && error) *error = {why.kind, path + ": " + why.message};
    return value;
}

// ---- Writing

bool writeFile(const std::string& path, const Value& value, std::string* error, Format format) {
    auto failed = [&](const std::string& where, const std::string& why) {
        if (error) *error = where + ": " + why;
        return false;
    };
    std::string problem;
    if (format == Format::Binary) {
        const std::string bytes = emitBinary(value, &problem);
        if (!problem.empty()) return failed(path, problem);
        return writeFileAtomically(path, bytes, static_cast<mode_t>(-1), error);
    }
    // XML goes to the temporary file in pieces as it is made, so that a
    // large document's text is never held whole; the replacement is atomic
    // as writeFileAtomically's.
    const size_t slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (!makeFolders(folder, error)) return false;
    struct stat st {};
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    TempFile temp(folder, slash == std::string::npos ? path : path.substr(slash + 1));
    if (temp.fd() < 0) return failed(temp.path(), strerror(errno));
    const bool written = streamXML(
        value, &problem, [&](std::string_view piece) { return writeAll(temp.fd(), piece); });
    if (!problem.empty()) return failed(path, problem);
    if (!written || !temp.commit(path, mode)) return failed(path, strerror(errno));
    return true;
}

}  // namespace kit::plist
