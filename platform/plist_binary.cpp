// Binary property lists ("bplist00"), read straight into values.
//
// A document is a header, the objects, a table of their offsets and a
// trailer that gives the widths of offsets and references, the number of
// objects, the root and where the table starts. Containers hold references
// (indices into the table), so one object may be used many times over and
// a hostile document can refer to itself; everything is checked against the
// bytes before it is read.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "platform/plist_internal.h"
#include "platform/text.h"

namespace kit::plist {
namespace {

// Offsets and references are read for every object, mostly one to four
// bytes wide: those widths take no loop.
uint64_t bigEndian(const unsigned char* p, size_t n) {
    switch (n) {
        case 1:
            return p[0];
        case 2:
            return uint64_t{p[0]} << 8 | p[1];
        case 3:
            return uint64_t{p[0]} << 16 | uint64_t{p[1]} << 8 | p[2];
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return std::endian::native == std::endian::big ? v : __builtin_bswap32(v);
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, p, 8);
            return std::endian::native == std::endian::big ? v : __builtin_bswap64(v);
        }
        default: {
            uint64_t v = 0;
            for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
            return v;
        }
    }
}

// The high four bits of an object's first byte tell its kind.
enum Kind : unsigned {
    kSimple = 0x0,  // null, false, true, fill
    kInteger = 0x1,
    kReal = 0x2,
    kDate = 0x3,
    kData = 0x4,
    kASCII = 0x5,
    kUTF16 = 0x6,
    kUID = 0x8,
    kArray = 0xA,
    kSet = 0xC,
    kDict = 0xD,
};

constexpr size_t kHeader = kBinaryMagic.size();
constexpr size_t kTrailer = 32;

// Where the objects of a document lie, from its trailer.
struct Layout {
    const unsigned char* data = nullptr;
    uint64_t end = 0;  // where the trailer starts: nothing is read from there on
    size_t offsetSize = 0, refSize = 0;
    uint64_t objects = 0, root = 0, table = 0;

    uint64_t offset(uint64_t object) const {
        return bigEndian(data + table + object * offsetSize, offsetSize);
    }
    uint64_t ref(uint64_t at) const { return bigEndian(data + at, refSize); }
    unsigned kind(uint64_t object) const { return data[offset(object)] >> 4; }

    // The length given in the marker at `at`, or in the integer object that
    // follows it; `first` is then where the content starts. Checked to fit
    // before the trailer in units of `unit` bytes.
    bool length(uint64_t at, uint64_t unit, uint64_t& count, uint64_t& first) const {
        count = data[at] & 0xF;
        first = at + 1;
        if (count == 0xF) {
            if (first >= end || (data[first] & 0xF0) != 0x10) return false;
            const size_t width = size_t{1} << (data[first] & 0x3);
            if (width > end - first - 1) return false;
            count = bigEndian(data + first + 1, width);
            first += 1 + width;
        }
        return first <= end && count <= (end - first) / unit;
    }

    // The references of a container: for a dictionary its keys, then its
    // values.
    struct Children {
        uint64_t first = 0, count = 0, keys = 0;
    };
    bool children(uint64_t object, Children& c) const {
        c = {};
        const uint64_t at = offset(object);
        const unsigned k = data[at] >> 4;
        if (k != kArray && k != kSet && k != kDict) return true;
        uint64_t count = 0;
        if (!length(at, k == kDict ? 2 * refSize : refSize, count, c.first)) return false;
        c.keys = k == kDict ? count : 0;
        c.count = c.keys + count;
        return true;
    }
};

std::optional<Layout> layout(std::string_view bytes) {
    if (bytes.size() < kHeader + kTrailer) return std::nullopt;
    Layout t;
    t.data = reinterpret_cast<const unsigned char*>(bytes.data());
    t.end = bytes.size() - kTrailer;
    const unsigned char* trailer = t.data + t.end;
    t.offsetSize = trailer[6];
    t.refSize = trailer[7];
    t.objects = bigEndian(trailer + 8, 8);
    t.root = bigEndian(trailer + 16, 8);
    t.table = bigEndian(trailer + 24, 8);
    // Widths up to eight bytes, the most that a count of objects needs.
    auto width = [](size_t n) { return n >= 1 && n <= 8; };
    if (!width(t.offsetSize) || !width(t.refSize) || t.table < kHeader || t.table > t.end ||
        t.objects > (t.end - t.table) / t.offsetSize || t.root >= t.objects)
        return std::nullopt;
    for (uint64_t i = 0; i < t.objects; ++i) {
        const uint64_t at = t.offset(i);
        if (at < kHeader || at >= t.end) return std::nullopt;
    }
    return t;
}

// A table of zeroes, an entry for each object: a large one comes from the
// kernel, zero already, rather than from the heap, which would clear it
// first; a `dense` one, whose every page is used, in huge pages where the
// kernel offers them, so that it is not faulted in a page at a time.
template <class T>
class Zeroed {
  public:
    Zeroed() = default;
    explicit Zeroed(uint64_t count, bool dense = true)
        : bytes_(std::max<size_t>(count * sizeof(T), 1)) {
        void* room = nullptr;
        if (mapped()) {
            room =
                ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (room == MAP_FAILED) throw std::bad_alloc();
            if (dense) ::madvise(room, bytes_, MADV_HUGEPAGE);  // a hint: else plain pages
        } else if (!(room = std::calloc(1, bytes_))) {
            throw std::bad_alloc();
        }
        items_ = static_cast<T*>(room);
    }
    Zeroed(Zeroed&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    Zeroed& operator=(Zeroed&& other) noexcept {
        std::swap(items_, other.items_);
        std::swap(bytes_, other.bytes_);
        return *this;
    }
    ~Zeroed() {
        if (!items_) return;
        if (mapped())
            ::munmap(items_, bytes_);
        else
            std::free(items_);
    }

    T& operator[](uint64_t i) { return items_[i]; }
    const T& operator[](uint64_t i) const { return items_[i]; }

  private:
    bool mapped() const { return bytes_ >= (size_t{1} << 20); }
    T* items_ = nullptr;
    size_t bytes_ = 0;
};

// Whether no byte of `n` at `p` has its high bit set, eight at a time.
bool isASCII(const unsigned char* p, uint64_t n) {
    uint64_t any = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        any |= word;
    }
    for (; i < n; ++i) any |= p[i];
    return (any & 0x8080808080808080ULL) == 0;
}

const char* const kMalformed = "malformed binary property list";

// The walk of unexpandable(): depth first from the root, each object
// expanded once, its totals kept for every later reference to it.
class Expansion {
  public:
    Expansion(const Layout& t, size_t size)
        : t_(t),
          budget_(std::max<uint64_t>(1'000'000, 4 * uint64_t{size})),
          // Below 2^31, so that counts of two objects added never overflow 32 bits.
          byteBudget_(std::min<uint64_t>(uint64_t{2} << 30,
                                         std::max<uint64_t>(256 << 20, 8 * uint64_t{size}))),
          state_(t.objects),
          values_(t.objects),
          bytes_(t.objects),
          levels_(t.objects) {
        static_assert(kUnseen == 0, "the tables start as zeroes");
    }

    // Empty when the document passes, else why not.
    std::string check() {
        if (!enter(t_.root)) return kMalformed;
        for (;;) {
            Frame& f = path_.back();
            if (f.next < f.children.count) {
                bool entered = false;
                if (auto why = visitNext(f, entered)) return *why;
                if (entered) continue;
            } else {
                leave();
                if (path_.empty()) return "";
            }
            if (auto why = overBound(path_.back())) return *why;
        }
    }

    // Why check() refused: a bound passed, or a malformed document.
    ReadError::Kind kind() const { return kind_; }

    // For each object, after check(): whether it is used more than once,
    // or as a key, flagged kUsedAgain.
    Zeroed<uint8_t> takeUses() { return std::move(state_); }
    static constexpr uint8_t kUsedAgain = 4;

  private:
    // The walk's state in the low two bits; kUsedAgain beside it.
    enum : uint8_t { kUnseen, kOnPath, kDone, kWalk = 3 };
    struct Frame {
        uint64_t object;
        Layout::Children children;
        uint64_t next = 0, values = 1, bytes = 0;
        uint16_t levels = 0;
        bool container = false;
    };

    static std::string tooDeep() {
        return "values nested deeper than " + std::to_string(kMaxNesting) + " levels";
    }

    // The bytes of a text or data object, or nothing when it is malformed.
    std::optional<uint64_t> contentBytes(uint64_t object) const {
        const uint64_t at = t_.offset(object);
        const unsigned k = t_.data[at] >> 4;
        if (k != kASCII && k != kUTF16 && k != kData) return 0;
        const uint64_t unit = k == kUTF16 ? 2 : 1;
        uint64_t count = 0, first = 0;
        if (!t_.length(at, unit, count, first)) return std::nullopt;
        return count * unit;
    }

    bool enter(uint64_t object) {
        Frame f{object, {}};
        const auto own = contentBytes(object);
        if (!own || !t_.children(object, f.children)) return false;
        f.bytes = *own;
        const unsigned k = t_.kind(object);
        f.container = k == kArray || k == kSet || k == kDict;
        state_[object] = (state_[object] & kUsedAgain) | kOnPath;
        path_.push_back(f);
        return true;
    }

    // Takes the next child of `f`: counts it, or `entered` its frame (which
    // moves the path: `f` is not to be used after that).
    std::optional<std::string> visitNext(Frame& f, bool& entered) {
        const bool key = f.next < f.children.keys;
        const uint64_t child = t_.ref(f.children.first + f.next++ * t_.refSize);
        if (child >= t_.objects) return kMalformed;
        if (key) {
            state_[child] |= kUsedAgain;
            return countKey(f, child);
        }
        if ((state_[child] & kWalk) == kOnPath)
            return "binary property list with a reference cycle";
        if ((state_[child] & kWalk) == kUnseen) {
            if (path_.size() > kMaxNesting) return tooDeep();
            if (!enter(child)) return kMalformed;
            entered = true;
            return std::nullopt;
        }
        state_[child] |= kUsedAgain;
        f.values += values_[child];
        f.bytes += bytes_[child];
        f.levels = std::max(f.levels, levels_[child]);
        return std::nullopt;
    }

    std::optional<std::string> countKey(Frame& f, uint64_t child) const {
        const unsigned k = t_.kind(child);
        if (k != kASCII && k != kUTF16) return "binary property list with a key that is not text";
        const auto keyBytes = contentBytes(child);
        if (!keyBytes) return kMalformed;
        f.bytes += *keyBytes;
        ++f.values;  // keys count as the XML reader counts them
        return std::nullopt;
    }

    // The top frame is expanded: its totals are kept and added to its parent's.
    void leave() {
        const Frame done = path_.back();
        state_[done.object] = (state_[done.object] & kUsedAgain) | kDone;
        values_[done.object] = static_cast<uint32_t>(done.values);
        // A leaf's own bytes are checked once it is used: past the budget, one more is enough.
        bytes_[done.object] = static_cast<uint32_t>(std::min(done.bytes, byteBudget_ + 1));
        levels_[done.object] = done.container ? done.levels + 1 : 0;
        path_.pop_back();
        if (path_.empty()) return;
        path_.back().values += done.values;
        path_.back().bytes += done.bytes;
        path_.back().levels = std::max(path_.back().levels, levels_[done.object]);
    }

    // Counts only grow toward the root, so the first one over a bound
    // settles it, long before any could overflow.
    std::optional<std::string> overBound(const Frame& top) {
        if (top.values > std::min<uint64_t>(budget_, kMaxValues)) {
            kind_ = ReadError::Kind::TooLarge;
            if (budget_ < kMaxValues)
                return "binary property list that expands to more than " + std::to_string(budget_) +
                       " values and keys";
            return "binary property list with more than " + std::to_string(kMaxValues) +
                   " values and keys";
        }
        if (top.bytes > byteBudget_) {
            kind_ = ReadError::Kind::TooLarge;
            return "binary property list that expands to more than " + std::to_string(byteBudget_) +
                   " bytes of text and data";
        }
        if (top.levels >= kMaxNesting) return tooDeep();
        return std::nullopt;
    }

    const Layout& t_;
    ReadError::Kind kind_ = ReadError::Kind::Malformed;
    const uint64_t budget_;
    const uint64_t byteBudget_;
    Zeroed<uint8_t> state_;
    // What its expansion holds, itself included, and the containers on the
    // deepest path down; the counts stop at the budgets, so 32 bits hold them.
    Zeroed<uint32_t> values_, bytes_;
    Zeroed<uint16_t> levels_;
    std::vector<Frame> path_;
};

// The reference graph walked once, each object once, before a single value
// is built: a reference cycle, nesting beyond kMaxNesting, keys that are
// not text and a document whose values would cost far more than its size
// are refused here, so that building needs no guard of its own. `kind`
// tells a refusal for the cost from one for the form.
//
// Shared objects are built once and shared, but what the document stands
// for is still a tree that callers walk, copy and write: objects that share
// children expand exponentially, a hundred bytes standing for billions of
// values. Without shared containers a document expands to one
// value per reference plus the root, and a reference takes at least a byte,
// so never to more values than it has bytes; shared strings and numbers,
// which writers use freely, cost nothing more. Four values a byte, or a
// million, leaves room for containers shared too while keeping the work of
// a walk in proportion to the input; kMaxValues bounds it for any input.
// Text and data are counted in bytes as well, each time they are used, or
// one large text shared a million times would write out as a million
// copies.
// `uses` tells, for each object, whether it is used again (kUsedAgain).
std::string unexpandable(const Layout& t, size_t size, ReadError::Kind& kind,
                         Zeroed<uint8_t>& uses) {
    Expansion expansion(t, size);
    std::string why = expansion.check();
    kind = expansion.kind();
    uses = expansion.takeUses();
    return why;
}

// Builds the values of a document that unexpandable() has passed.
class Reader {
  public:
    // Storage for each depth a dictionary can be at, made once: the
    // storage of outer depths stays in place while inner ones are built.
    Reader(const Layout& t, bool spent, Zeroed<uint8_t> uses, const Pruning* pruning)
        : t_(t),
          spent_(spent),
          pruning_(pruning),
          keys_(kMaxNesting + 2),
          values_(kMaxNesting + 2),
          uses_(std::move(uses)),
          madeAt_(t.objects, false) {}

    std::string error;

    // An object is built once; every later reference to it shares it.
    bool build(uint64_t object, Value& out, size_t depth = 0) {
        if (!(uses_[object] & Expansion::kUsedAgain)) return make(object, out, depth);
        if (const uint32_t at = madeAt_[object]) {
            out = made_[at - 1];
            return true;
        }
        if (!make(object, out, depth)) return false;
        made_.push_back(out);
        madeAt_[object] = static_cast<uint32_t>(made_.size());
        return true;
    }

  private:
    bool make(uint64_t object, Value& out, size_t depth) {
        const uint64_t at = t_.offset(object);
        const unsigned char marker = t_.data[at];
        switch (marker >> 4) {
            case kSimple:
                if (marker == 0x08 || marker == 0x09) {
                    out = Value(marker == 0x09);
                    return true;
                }
                return fail(marker == 0x00 ? "binary property list with a null value"
                                           : "binary property list with an unknown kind of value");
            case kInteger:
                return integer(at, out);
            case kReal: {
                const size_t width = size_t{1} << (marker & 0xF);
                if ((width != 4 && width != 8) || !fits(at + 1, width)) return malformed();
                out = Value(real(at + 1, width));
                return true;
            }
            case kDate:
                if (marker != 0x33 || !fits(at + 1, 8)) return malformed();
                out = Value(Date{real(at + 1, 8)});
                return true;
            case kData: {
                uint64_t count = 0, first = 0;
                if (!t_.length(at, 1, count, first)) return malformed();
                Data data;
                data.bytes.reserve(count);
                forPieces(first, count, [&](uint64_t from, uint64_t n) {
                    data.bytes.append(reinterpret_cast<const char*>(t_.data + from), n);
                });
                out = Value(std::move(data));
                return true;
            }
            case kASCII:
            case kUTF16: {
                std::string text;
                if (!string(object, text, true)) return false;
                out = Value(std::move(text));
                return true;
            }
            case kUID: {
                const size_t width = (marker & 0xF) + 1u;
                if (!fits(at + 1, width)) return malformed();
                uint64_t high = 0;
                if (width > 8) high = bigEndian(t_.data + at + 1, width - 8);
                if (high != 0) return fail("binary property list with a UID beyond 64 bits");
                out = Value(UID{bigEndian(t_.data + at + 1 + (width > 8 ? width - 8 : 0),
                                          std::min<size_t>(width, 8))});
                return true;
            }
            case kArray:
            case kSet: {
                // Sets have no XML form; they are read as arrays, as XML writers write them.
                Layout::Children c;
                t_.children(object, c);
                Array array(c.count);
                for (uint64_t i = 0; i < c.count; ++i)
                    if (!build(t_.ref(c.first + i * t_.refSize), array[i], depth + 1)) return false;
                out = Value(std::move(array));
                return true;
            }
            case kDict:
                return dict(object, out, depth);
            default:
                return fail("binary property list with an unknown kind of value");
        }
    }

    bool fail(const char* why) {
        error = why;
        return false;
    }
    bool malformed() { return fail(kMalformed); }
    bool fits(uint64_t first, uint64_t size) const {
        return first <= t_.end && size <= t_.end - first;
    }

    double real(uint64_t first, size_t width) const {
        const uint64_t bits = bigEndian(t_.data + first, width);
        if (width == 4) return std::bit_cast<float>(static_cast<uint32_t>(bits));
        return std::bit_cast<double>(bits);
    }

    // One, two and four bytes hold a number as it is, eight bytes one in
    // two's complement; sixteen bytes are what writers use for 2^63 to
    // 2^64 - 1, and any 64-bit number fits them too.
    bool integer(uint64_t at, Value& out) {
        const unsigned code = t_.data[at] & 0xF;
        if (code > 4) return fail("binary property list with an integer beyond 64 bits");
        const size_t width = size_t{1} << code;
        if (!fits(at + 1, width)) return malformed();
        if (width <= 8) {
            const uint64_t bits = bigEndian(t_.data + at + 1, width);
            out = width == 8 ? Value(static_cast<int64_t>(bits)) : Value(bits);
            return true;
        }
        const uint64_t high = bigEndian(t_.data + at + 1, 8);
        const uint64_t low = bigEndian(t_.data + at + 9, 8);
        if (high == 0)
            out = Value(low);
        else if (high == ~uint64_t{0} && low >> 63)
            out = Value(static_cast<int64_t>(low));
        else
            return fail("binary property list with an integer beyond 64 bits");
        return true;
    }

    // The text of a string object, in UTF-8. A key whose object was read
    // as a value already is taken from there, as its bytes may be spent.
    bool string(uint64_t object, std::string& text, bool asValue = false) {
        if (!asValue && (uses_[object] & Expansion::kUsedAgain)) {
            if (const uint32_t at = madeAt_[object]) {
                text = *made_[at - 1].string();
                return true;
            }
        }
        const uint64_t at = t_.offset(object);
        const bool ascii = t_.data[at] >> 4 == kASCII;
        uint64_t count = 0, first = 0;
        if (!t_.length(at, ascii ? 1 : 2, count, first)) return malformed();
        const unsigned char* p = t_.data + first;
        if (ascii) {
            if (!isASCII(p, count))
                return fail("binary property list with a byte beyond ASCII in text");
            text.clear();
            text.reserve(count);
            if (asValue) {
                forPieces(first, count, [&](uint64_t from, uint64_t n) {
                    text.append(reinterpret_cast<const char*>(t_.data + from), n);
                });
            } else {
                text.assign(reinterpret_cast<const char*>(p), count);
            }
            return true;
        }
        return utf16(first, count, text, asValue);
    }

    // UTF-16 text of `count` units at `first`, in UTF-8.
    bool utf16(uint64_t first, uint64_t count, std::string& text, bool asValue) {
        const unsigned char* p = t_.data + first;
        // The exact size first: a large text is never grown, which would
        // hold it twice for a moment. A surrogate pair is four bytes, two
        // for each half.
        size_t size = 0;
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t c = static_cast<uint32_t>(p[2 * i]) << 8 | p[2 * i + 1];
            size += c < 0x80 ? 1 : c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) ? 2 : 3;
        }
        text.clear();
        text.reserve(size);
        uint64_t given = 0;  // units before this are spent
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t c = static_cast<uint32_t>(p[2 * i]) << 8 | p[2 * i + 1];
            if (c >= 0xD800 && c <= 0xDFFF) {
                const uint32_t low =
                    i + 1 < count ? static_cast<uint32_t>(p[2 * i + 2]) << 8 | p[2 * i + 3] : 0;
                if (c > 0xDBFF || low < 0xDC00 || low > 0xDFFF)
                    return fail("binary property list with text that is not UTF-16");
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
            appendUTF8(text, c);
            if (asValue && i - given >= kPiece) {
                giveBack(first + 2 * given, first + 2 * (i + 1));
                given = i + 1;
            }
        }
        return true;
    }

    // Large texts and data are read in pieces of this many bytes, each
    // given back once read when the document's bytes are spent.
    static constexpr uint64_t kPiece = uint64_t{1} << 20;

    template <class Read>
    void forPieces(uint64_t first, uint64_t count, Read read) {
        for (uint64_t done = 0; done < count;) {
            const uint64_t n = std::min(kPiece, count - done);
            read(first + done, n);
            done += n;
            giveBack(first + done - n, first + done);
        }
    }

    // Gives the whole pages of bytes [from, to) back to the system, when the
    // document is spent and no other object, nor the table of offsets,
    // lies among them: the object they belong to is read once, as it is
    // kept for every later use.
    void giveBack(uint64_t from, uint64_t to) {
        if (!spent_ || to - from < kPiece || !separate()) return;
        static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        const unsigned char* low = t_.data + from;
        const unsigned char* high = t_.data + to;
        const unsigned char* start = low + (page - reinterpret_cast<uintptr_t>(low) % page) % page;
        const unsigned char* end = high - reinterpret_cast<uintptr_t>(high) % page;
        if (start < end) ::madvise(const_cast<unsigned char*>(start), end - start, MADV_DONTNEED);
    }

    // Whether the objects lie one after another, each apart from every
    // other and from the table: found once, when a large object is read.
    bool separate() {
        if (separate_ == kUnknown) separate_ = laidApart() ? kYes : kNo;
        return separate_ == kYes;
    }
    bool laidApart() const {
        std::vector<std::pair<uint64_t, uint64_t>> spans;  // [start, end) of each object
        spans.reserve(t_.objects + 1);
        for (uint64_t i = 0; i < t_.objects; ++i) {
            const uint64_t at = t_.offset(i);
            const auto size = extent(at);
            if (!size) return false;
            spans.emplace_back(at, at + *size);
        }
        spans.emplace_back(t_.table, t_.table + t_.objects * t_.offsetSize);
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i)
            if (spans[i].first < spans[i - 1].second) return false;
        return true;
    }
    // The bytes of the object at `at`, marker included.
    std::optional<uint64_t> extent(uint64_t at) const {
        const unsigned marker = t_.data[at];
        uint64_t count = 0, first = 0;
        switch (marker >> 4) {
            case kSimple:
                return 1;
            case kInteger:
            case kReal:
                return 1 + (uint64_t{1} << (marker & 0xF));
            case kDate:
                return 9;
            case kUID:
                return 2 + (marker & 0xF);
            case kData:
            case kASCII:
            case kUTF16: {
                const uint64_t unit = marker >> 4 == kUTF16 ? 2 : 1;
                if (!t_.length(at, unit, count, first)) return std::nullopt;
                return first - at + count * unit;
            }
            case kArray:
            case kSet:
            case kDict: {
                const uint64_t unit = marker >> 4 == kDict ? 2 * t_.refSize : t_.refSize;
                if (!t_.length(at, unit, count, first)) return std::nullopt;
                return first - at + count * unit;
            }
            default:
                return std::nullopt;
        }
    }

    bool dict(uint64_t object, Value& out, size_t depth) {
        Layout::Children c;
        t_.children(object, c);
        // The storage for keys and values stays for the next dictionary at
        // this depth, which spares two allocations for each.
        std::vector<std::string>& keys = keys_[depth];
        std::vector<Value>& values = values_[depth];
        keys.resize(c.keys);
        values.resize(c.keys);
        for (uint64_t i = 0; i < c.keys; ++i)
            if (!string(t_.ref(c.first + i * t_.refSize), keys[i])) return false;
        for (uint64_t i = 0; i < c.keys; ++i) {
            const uint64_t child = t_.ref(c.first + (c.keys + i) * t_.refSize);
            const bool pruned = depth == 0 && pruning_ && keys[i] == pruning_->key &&
                                (t_.kind(child) == kArray || t_.kind(child) == kSet);
            if (!(pruned ? prunedArray(child, values[i]) : build(child, values[i], depth + 1)))
                return false;
        }
        out = Value(DictBuilder::build(keys.data(), values.data(), c.keys));
        return true;
    }

    // The pruned array of the top-level dictionary, built apart from the
    // objects kept for later references: wherever else the document uses
    // it, it is built whole.
    bool prunedArray(uint64_t object, Value& out) {
        Layout::Children c;
        t_.children(object, c);
        Array array(c.count);
        for (uint64_t i = 0; i < c.count; ++i) {
            if (!build(t_.ref(c.first + i * t_.refSize), array[i], 2)) return false;
            if (!pruning_->keep(array[i])) array[i] = Value(Dict{});
        }
        out = Value(std::move(array));
        return true;
    }

    const Layout& t_;
    const bool spent_;
    const Pruning* pruning_;
    enum : uint8_t { kUnknown, kYes, kNo } separate_ = kUnknown;
    std::vector<std::vector<std::string>> keys_;
    std::vector<std::vector<Value>> values_;
    Zeroed<uint8_t> uses_;
    // The objects used again, once read, and for each object one more than
    // its place there, or 0: they are no more than the values, which
    // unexpandable() holds to kMaxValues.
    std::vector<Value> made_;
    Zeroed<uint32_t> madeAt_;
};

}  // namespace

std::optional<Value> parseBinary(std::string_view bytes, ReadError* error, bool spent,
                                 const Pruning* pruning) {
    auto kind = ReadError::Kind::Malformed;
    auto failed = [&](std::string why) -> std::optional<Value> {
        if (error) *error = {kind, std::move(why)};
        return std::nullopt;
    };
    const auto t = layout(bytes);
    if (!t) return failed(kMalformed);
    Zeroed<uint8_t> uses;
    if (std::string why = unexpandable(*t, bytes.size(), kind, uses); !why.empty())
        return failed(why);
    Reader reader(*t, spent, std::move(uses), pruning);
    Value value;
    if (!reader.build(t->root, value)) return failed(reader.error);
    return value;
}

}  // namespace kit::plist
