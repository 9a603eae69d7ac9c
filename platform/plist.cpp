#include "platform/plist.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Every node starts with this; what follows depends on the kind.
struct Value::Node {
    std::atomic<uint32_t> refs{1};
    Kind kind;
    bool beyondSigned = false;  // an integer above 2^63 - 1
    explicit Node(Kind k) : kind(k) {}
};

namespace {

struct TextNode : Value::Node {
    std::string text;
    explicit TextNode(std::string t) : Node(Value::Kind::String), text(std::move(t)) {}
};
struct DataNode : Value::Node {
    Data data;
    explicit DataNode(Data d) : Node(Value::Kind::Data), data(std::move(d)) {}
};
struct ArrayNode : Value::Node {
    Array items;
    explicit ArrayNode(Array a) : Node(Value::Kind::Array), items(std::move(a)) {}
};
struct DictNode : Value::Node {
    Dict entries;
    explicit DictNode(Dict d) : Node(Value::Kind::Dict), entries(std::move(d)) {}
};
// Integers beyond the word's range, reals, dates and UIDs.
struct NumberNode : Value::Node {
    union {
        int64_t i;
        uint64_t u;
        double r;
    };
    explicit NumberNode(Value::Kind k) : Node(k), u(0) {}
};

// What the empty forms stand for.
const std::string kNoText;
const Array kNoItemsArray;
const Dict kNoEntriesDict;

// Integers in this range are held in the word itself.
constexpr int64_t kSmallMax = (int64_t{1} << 60) - 1;
constexpr int64_t kSmallMin = -(int64_t{1} << 60);

template <class T>
T* as(Value::Node* n) {
    return static_cast<T*>(n);
}
template <class T>
const T* as(const Value::Node* n) {
    return static_cast<const T*>(n);
}

}  // namespace

void Value::retain() const noexcept { node()->refs.fetch_add(1, std::memory_order_relaxed); }

void Value::release(Node* n) noexcept {
    if (n->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    switch (n->kind) {
        case Kind::String:
            delete as<TextNode>(n);
            return;
        case Kind::Data:
            delete as<DataNode>(n);
            return;
        case Kind::Array:
            delete as<ArrayNode>(n);
            return;
        case Kind::Dict:
            delete as<DictNode>(n);
            return;
        default:
            delete as<NumberNode>(n);
            return;
    }
}

Value::Value(std::string text) : bits_(0) {
    if (!text.empty()) bits_ = reinterpret_cast<uintptr_t>(new TextNode(std::move(text)));
}
Value::Value(const char* text) : Value(std::string(text)) {}
Value::Value(int64_t number) : bits_(0) {
    if (number >= kSmallMin && number <= kSmallMax) {
        bits_ = static_cast<uintptr_t>(number) << 3 | kSmallInteger;
        return;
    }
    auto* n = new NumberNode(Kind::Integer);
    n->i = number;
    bits_ = reinterpret_cast<uintptr_t>(n);
}
Value::Value(uint64_t number) : bits_(0) {
    if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        *this = Value(static_cast<int64_t>(number));
        return;
    }
    auto* n = new NumberNode(Kind::Integer);
    n->u = number;
    n->beyondSigned = true;
    bits_ = reinterpret_cast<uintptr_t>(n);
}
Value::Value(double number) : bits_(0) {
    auto* n = new NumberNode(Kind::Real);
    n->r = number;
    bits_ = reinterpret_cast<uintptr_t>(n);
}
Value::Value(Date date) : bits_(0) {
    auto* n = new NumberNode(Kind::Date);
    n->r = date.seconds;
    bits_ = reinterpret_cast<uintptr_t>(n);
}
Value::Value(UID uid) : bits_(0) {
    auto* n = new NumberNode(Kind::UID);
    n->u = uid.value;
    bits_ = reinterpret_cast<uintptr_t>(n);
}
Value::Value(Data data) : bits_(reinterpret_cast<uintptr_t>(new DataNode(std::move(data)))) {}
// An empty container has no node, which a document of many "<dict/>" would pay for.
Value::Value(Array array) : bits_(kNoItems) {
    if (!array.empty()) bits_ = reinterpret_cast<uintptr_t>(new ArrayNode(std::move(array)));
}
Value::Value(Dict dict) : bits_(kNoEntries) {
    if (!dict.empty()) bits_ = reinterpret_cast<uintptr_t>(new DictNode(std::move(dict)));
}

Value::Kind Value::kind() const {
    switch (bits_ & kTagMask) {
        case kNode:
            return bits_ == 0 ? Kind::String : node()->kind;
        case kSmallInteger:
            return Kind::Integer;
        case kBoolean:
            return Kind::Boolean;
        case kNoItems:
            return Kind::Array;
        default:
            return Kind::Dict;
    }
}

const std::string* Value::string() const {
    if (bits_ == 0) return &kNoText;
    const Node* n = node();
    return n && n->kind == Kind::String ? &as<TextNode>(n)->text : nullptr;
}

std::optional<int64_t> Value::integer() const {
    if ((bits_ & kTagMask) == kSmallInteger) return static_cast<int64_t>(bits_) >> 3;
    const Node* n = node();
    if (n && n->kind == Kind::Integer && !n->beyondSigned) return as<NumberNode>(n)->i;
    return std::nullopt;
}

std::optional<uint64_t> Value::unsignedInteger() const {
    const Node* n = node();
    if (n && n->kind == Kind::Integer && n->beyondSigned) return as<NumberNode>(n)->u;
    if (auto i = integer(); i && *i >= 0) return static_cast<uint64_t>(*i);
    return std::nullopt;
}

std::string Value::integerText() const {
    const Node* n = node();
    if (n && n->kind == Kind::Integer && n->beyondSigned)
        return std::to_string(as<NumberNode>(n)->u);
    if (auto i = integer()) return std::to_string(*i);
    return {};
}

std::optional<double> Value::real() const {
    const Node* n = node();
    if (n && n->kind == Kind::Real) return as<NumberNode>(n)->r;
    if (n && n->kind == Kind::Integer && n->beyondSigned)
        return static_cast<double>(as<NumberNode>(n)->u);
    if (auto i = integer()) return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<bool> Value::boolean() const {
    if ((bits_ & kTagMask) == kBoolean) return (bits_ & 8) != 0;
    return std::nullopt;
}

std::optional<Date> Value::date() const {
    const Node* n = node();
    if (n && n->kind == Kind::Date) return Date{as<NumberNode>(n)->r};
    return std::nullopt;
}

std::optional<UID> Value::uid() const {
    const Node* n = node();
    if (n && n->kind == Kind::UID) return UID{as<NumberNode>(n)->u};
    return std::nullopt;
}

const Data* Value::data() const {
    const Node* n = node();
    return n && n->kind == Kind::Data ? &as<DataNode>(n)->data : nullptr;
}

const Array* Value::array() const {
    if ((bits_ & kTagMask) == kNoItems) return &kNoItemsArray;
    const Node* n = node();
    return n && n->kind == Kind::Array ? &as<ArrayNode>(n)->items : nullptr;
}

// A caller may change what it gets: an empty container gets its node now,
// and one that copies share is copied for this value alone.
Array* Value::array() {
    if ((bits_ & kTagMask) == kNoItems) {
        bits_ = reinterpret_cast<uintptr_t>(new ArrayNode(Array{}));
    } else {
        const Node* n = node();
        if (!n || n->kind != Kind::Array) return nullptr;
        if (n->refs.load(std::memory_order_acquire) != 1)
            *this = Value(static_cast<Node*>(new ArrayNode(as<ArrayNode>(n)->items)));
    }
    return &as<ArrayNode>(node())->items;
}

const Dict* Value::dict() const {
    if ((bits_ & kTagMask) == kNoEntries) return &kNoEntriesDict;
    const Node* n = node();
    return n && n->kind == Kind::Dict ? &as<DictNode>(n)->entries : nullptr;
}

Dict* Value::dict() {
    if ((bits_ & kTagMask) == kNoEntries) {
        bits_ = reinterpret_cast<uintptr_t>(new DictNode(Dict{}));
    } else {
        const Node* n = node();
        if (!n || n->kind != Kind::Dict) return nullptr;
        if (n->refs.load(std::memory_order_acquire) != 1)
            *this = Value(static_cast<Node*>(new DictNode(as<DictNode>(n)->entries)));
    }
    return &as<DictNode>(node())->entries;
}

bool Value::operator==(const Value& other) const {
    const Kind k = kind();
    if (k != other.kind()) return false;
    // One node is equal to itself, but for a real that is not a number.
    if (bits_ == other.bits_ && k != Kind::Real) return true;
    switch (k) {
        case Kind::String:
            return *string() == *other.string();
        case Kind::Integer:
            return integer() == other.integer() && unsignedInteger() == other.unsignedInteger();
        case Kind::Real:
            return *real() == *other.real();
        case Kind::Boolean:
            return false;  // the same word was equal above
        case Kind::Date:
            return *date() == *other.date();
        case Kind::Data:
            return *data() == *other.data();
        case Kind::Array:
            return *array() == *other.array();
        case Kind::Dict:
            return *dict() == *other.dict();
        case Kind::UID:
            return *uid() == *other.uid();
    }
    return false;
}

// ---- Reading

namespace {

bool isBinary(std::string_view bytes) { return bytes.starts_with(kBinaryMagic); }

// Binary documents are read whole: no larger than this.
constexpr size_t kMaxBinary = size_t{4} << 30;

// From this size on, a second thread builds the values of an XML document.
constexpr off_t kBuildBeside = off_t{1} << 20;

// The bytes of a binary document, in a mapping of their own that the
// kernel may fill with huge pages: a large document then costs a few page
// faults rather than one for every page, and is read straight into place.
class Bytes {
  public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() {
        if (data_) ::munmap(data_, capacity_);
    }

    // Room for `capacity` bytes in all, those held kept; false with errno.
    bool reserve(size_t capacity) {
        void* room = data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                           : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (room == MAP_FAILED) return false;
        data_ = static_cast<char*>(room);
        capacity_ = capacity;
        ::madvise(data_, capacity_, MADV_HUGEPAGE);  // a hint: without it, plain pages
        return true;
    }

    char* data() { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    void added(size_t n) { size_ += n; }
    std::string_view view() const { return {data_, size_}; }

  private:
    char* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

constexpr const char* kTooLarge = "binary property list larger than 4 GB";

// At the bound, one byte more tells a document too large from one that ends there.
bool endsAtBound(int fd, std::string* error) {
    char probe;
    ssize_t n;
    do n = ::read(fd, &probe, 1);
    while (n < 0 && errno == EINTR);
    if (n > 0) *error = kTooLarge;
    if (n < 0 && errno != EAGAIN) *error = strerror(errno);
    return error->empty();
}

// The whole document: `head`, already read, and the rest of `fd`; nothing
// with the reason in `error` when it cannot be read or exceeds kMaxBinary.
bool readRest(int fd, std::string_view head, Bytes& bytes, std::string* error) {
    // A file known too large is refused before any of it is read.
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0 && st.st_size > 0;
    if (known && static_cast<uint64_t>(st.st_size) > kMaxBinary) {
        *error = kTooLarge;
        return false;
    }
    // The file's size, and room to notice its end; more when it grows meanwhile.
    const size_t first = std::max<size_t>(known ? static_cast<size_t>(st.st_size) + 1 : 0, 65536);
    if (!bytes.reserve(std::min(first, kMaxBinary))) {
        *error = strerror(errno);
        return false;
    }
    std::memcpy(bytes.data(), head.data(), head.size());
    bytes.added(head.size());
    for (;;) {
        if (bytes.size() == bytes.capacity()) {
            if (bytes.capacity() == kMaxBinary) return endsAtBound(fd, error);
            if (!bytes.reserve(std::min(2 * bytes.capacity(), kMaxBinary))) {
                *error = strerror(errno);
                return false;
            }
        }
        const ssize_t n = ::read(fd, bytes.data() + bytes.size(), bytes.capacity() - bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            *error = strerror(errno);
            return false;
        }
        if (n <= 0) return true;
        bytes.added(static_cast<size_t>(n));
    }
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
std::optional<Value> readXML(int fd, const Head& head, std::string& readError, ReadError* why,
                             const Pruning* pruning) {
    if (!readError.empty()) return std::nullopt;
    constexpr size_t kPiece = (size_t{1} << 20) - 4096;
    struct stat st {};
    XMLReader reader(::fstat(fd, &st) == 0 && st.st_size >= kBuildBeside, pruning);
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

std::optional<Value> parse(std::string_view bytes, ReadError* error, const Pruning* pruning) {
    if (isBinary(bytes)) return parseBinary(bytes, error, false, pruning);
    XMLReader reader(bytes.size() >= kBuildBeside, pruning);
    // Expat takes lengths as int: hand it a large document in pieces.
    constexpr size_t kPiece = size_t{1} << 30;
    do {
        const size_t n = std::min(bytes.size(), kPiece);
        if (!reader.feed(bytes.data(), n, n == bytes.size())) break;
        bytes.remove_prefix(n);
    } while (!bytes.empty());
    return reader.finish(error);
}

std::optional<Value> readOpenFile(int fd, ReadError* error, Format* format,
                                  const Pruning* pruning) {
    // The first bytes tell a binary document, which is read whole, from XML.
    Head head;
    std::string readError;
    readHead(fd, head, readError);
    const bool binary = readError.empty() && isBinary(head.text());
    if (format) *format = binary ? Format::Binary : Format::XML;
    ReadError why;
    std::optional<Value> value;
    if (binary) {
        Bytes bytes;
        if (readRest(fd, head.text(), bytes, &readError))
            value = parseBinary(bytes.view(), &why, true, pruning);
    } else {
        value = readXML(fd, head, readError, &why, pruning);
    }
    if (!readError.empty()) why = {ReadError::Kind::Unreadable, readError};
    if (!value && error) *error = why;
    return value;
}

std::optional<Value> readFile(const std::string& path, ReadError* error, Format* format,
                              const Pruning* pruning) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ReadError why{ReadError::Kind::Unreadable, fd ? "" : strerror(errno)};
    std::optional<Value> value;
    if (fd) value = readOpenFile(fd.get(), &why, format, pruning);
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
