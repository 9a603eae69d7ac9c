// XML property lists: an expat reader that builds values as the elements
// close, and the emitter.
#include <expat.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/plist_internal.h"
#include "platform/text.h"

namespace kit::plist {
namespace {

// ---- Scalars in their text forms

std::string_view trimmed(std::string_view s) {
    // Only the four ASCII white-space characters of XML count; any other byte stays and makes a
    // number, real or date fail to parse.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<Value> parseInteger(std::string_view s) {
    s = trimmed(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // Hexadecimal needs at least one character after "0x"; a bare "0x" stays decimal and is
    // refused when from_chars stops at the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    if (negative) {
        // A negative magnitude may be one past INT64_MAX: kMax + 1 becomes INT64_MIN directly,
        // since negating it as int64_t is out of range; positive values keep the whole unsigned
        // range up to 2^64 - 1.
        if (magnitude > kMax + 1) return std::nullopt;
        return Value(magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                           : -static_cast<int64_t>(magnitude));
    }
    return Value(magnitude);
}

std::optional<double> parseReal(std::string_view s) {
    s = trimmed(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Since from_chars accepts a '-' of its own, a second sign is refused here; "--2" would
    // otherwise read as -2 and then be negated to 2.
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Out of range still gives the nearest value (an infinity or zero).
    if ((ec != std::errc() && ec != std::errc::result_out_of_range) || end != s.data() + s.size())
        return std::nullopt;
    // from_chars leaves value untouched when out of range, so strtod reads the sign-less text
    // again for the nearest representable result, e.g. "1e400" gives infinity.
    if (ec == std::errc::result_out_of_range) {
        value = std::strtod(std::string(s).c_str(), nullptr);
    }
    return negative ? -value : value;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March so that the leap day ends each year, January and February belonging
    // to the year before; era is the 400-year cycle of 146097 days, yoe the year in it, doy the
    // day since March 1 and doe the day in the cycle, and 719468 moves the count from March 1 of
    // year 0 to 1970-01-01. For 1970-01-01: y is 1969, era 4, yoe 369, doy 306, doe 135080, and 4
    // * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Undoes daysFromCivil: the count moves back to March 1 of year 0, is split into 400-year
    // eras, the year of the era comes from discounting leap days, and mp is the month counted from
    // March. For z = 0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, giving day
    // 1, month 1 and year 369 + 1600 + 1 = 1970.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// "YYYY-MM-DDTHH:MM:SSZ", always in UTC.
std::optional<Date> parseDate(std::string_view s) {
    s = trimmed(s);
    if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':' || s[19] != 'Z')
        return std::nullopt;
    auto number = [&](size_t at, size_t width, unsigned& out) {
        out = 0;
        for (size_t i = at; i < at + width; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + static_cast<unsigned>(s[i] - '0');
        }
        return true;
    };
    unsigned year, month, day, hour, minute, second;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
        !number(14, 2, minute) || !number(17, 2, second))
        return std::nullopt;
    // February is listed with 29 days so one table serves every year; the leap test then refuses
    // the 29th in common years, so 1900-02-29 (divisible by 100, not by 400) fails while
    // 2000-02-29 and year 0 pass.
    static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // daysFromCivil counts days since 1970-01-01, so this is seconds since then, shifted by
    // kEpoch2001 into the Date's own count.
    const int64_t seconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - kEpoch2001;
    return Date{static_cast<double>(seconds)};
}

int8_t base64Digit(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 with any white space between the characters; the padding may be
// left out, but nothing but padding and white space may follow it.
std::optional<std::string> decodeBase64(std::string_view s) {
    std::string bytes;
    // White space and padding only shrink the output, so three bytes per four characters plus one
    // partial group is an upper bound and the string does not reallocate.
    bytes.reserve(s.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    bool padding = false;
    for (unsigned char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int8_t digit = base64Digit(c);
        // Padding may only end the text: once any '=' is seen, a later digit fails.
        if (digit < 0 || padding) return std::nullopt;
        bits = bits << 6 | static_cast<uint32_t>(digit);
        if (++count == 4) {
            bytes += static_cast<char>(bits >> 16);
            bytes += static_cast<char>(bits >> 8);
            bytes += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    // One leftover digit holds six bits, too few for a byte; two hold 12 bits, and bits >> 4 keeps
    // their top 8 as one byte; three hold 18, giving two bytes from bits >> 10 and bits >> 2.
    if (count == 1) return std::nullopt;
    if (count == 2) bytes += static_cast<char>(bits >> 4);
    if (count == 3) {
        bytes += static_cast<char>(bits >> 10);
        bytes += static_cast<char>(bits >> 2);
    }
    // Hands back the reserved room that white space and padding left unused.
    bytes.shrink_to_fit();
    return bytes;
}

// ---- Reader

// What a message shows of the document: its start, control characters
// escaped, so that the reason stays one short line.
constexpr size_t kQuoted = 40;
// Cuts to kQuoted bytes before escaping, so a message costs little however long the quoted text
// is.
std::string quoted(std::string_view text) {
    return "\"" + printable(text.substr(0, kQuoted)) + "\"";
}

// The element names, told apart by their first letter and then one
// comparison, which keeps the hot path of the reader short.
enum class Tag { Plist, Dict, Array, Key, String, Integer, Real, Date, Data, True, False, Unknown };

// Compares N bytes, the literal's terminating NUL included, so the name must end where the literal
// does: "keys" differs from "key" at its fourth byte and is refused.
template <size_t N>
bool named(const char* name, const char (&literal)[N]) {
    // Stops at the first difference, so never reads past a shorter name.
    for (size_t i = 0; i < N; ++i)
        if (name[i] != literal[i]) return false;
    return true;
}

// The first letter leaves one candidate, or three for 'd', before a full comparison; names are
// case-sensitive, and any other name, a prefixed one included, gives Unknown.
Tag tagOf(const char* name) {
    switch (name[0]) {
        case 'k':
            return named(name, "key") ? Tag::Key : Tag::Unknown;
        case 's':
            return named(name, "string") ? Tag::String : Tag::Unknown;
        case 'd':
            if (named(name, "dict")) return Tag::Dict;
            if (named(name, "date")) return Tag::Date;
            return named(name, "data") ? Tag::Data : Tag::Unknown;
        case 'a':
            return named(name, "array") ? Tag::Array : Tag::Unknown;
        case 'i':
            return named(name, "integer") ? Tag::Integer : Tag::Unknown;
        case 'r':
            return named(name, "real") ? Tag::Real : Tag::Unknown;
        case 't':
            return named(name, "true") ? Tag::True : Tag::Unknown;
        case 'f':
            return named(name, "false") ? Tag::False : Tag::Unknown;
        case 'p':
            return named(name, "plist") ? Tag::Plist : Tag::Unknown;
        default:
            return Tag::Unknown;
    }
}

}  // namespace

namespace {

// The items of an open container. The first ones go into storage that
// stays for the next container at that depth; the rest into chunks mapped
// one by one, so that a long container grows without copying its items or
// holding twice their memory, and each chunk goes back to the system as
// soon as its items have moved into the finished container.
template <class T>
class Gathering {
  public:
    Gathering() = default;
    Gathering(const Gathering&) = delete;
    Gathering& operator=(const Gathering&) = delete;
    // Releases the mapped chunks from the last one back, each release popping its entry; first_
    // frees itself as a vector.
    ~Gathering() {
        while (!chunks_.empty()) release(chunks_.size() - 1);
    }

    // chunked_ counts the items in chunks, always the sum of their counts.
    size_t size() const { return first_.size() + chunked_; }

    void push(T&& item) {
        // first_ takes up to kPerChunk items, as many as one chunk holds; moveTo only clears it,
        // so its capacity carries over to the next container at this depth.
        if (first_.size() < kPerChunk) {
            first_.push_back(std::move(item));
            return;
        }
        // chunked_ is a multiple of kPerChunk exactly when there is no chunk yet or the last one
        // is full, so a fresh megabyte is mapped then; with a 32-byte T a chunk holds 32768 items,
        // and the 32769th chunked item maps the second chunk.
        if (chunked_ % kPerChunk == 0) {
            void* room = mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            // A failed mapping is reported as bad_alloc, so callers see it like any failed
            // allocation.
            if (room == MAP_FAILED) throw std::bad_alloc();
            chunks_.push_back({static_cast<T*>(room), 0});
        }
        Chunk& last = chunks_.back();
        // The mapping is raw memory, so each item is constructed in place with placement new and
        // destroyed explicitly by release.
        new (last.items + last.count) T(std::move(item));
        ++last.count;
        ++chunked_;
    }

    // Moves every item, in order, to the end of `out`, which has room.
    template <class Out>
    void moveTo(Out& out) {
        // Items move in insertion order, first_ and then each chunk in turn; out must already be
        // reserved to size(), as close does, so push_back never reallocates midway.
        for (T& item : first_) out.push_back(std::move(item));
        first_.clear();
        for (size_t i = 0; i < chunks_.size(); ++i) {
            for (size_t k = 0; k < chunks_[i].count; ++k)
                out.push_back(std::move(chunks_[i].items[k]));
            // Each chunk is unmapped right after its items leave; release of a chunk other than
            // the last only empties it, and the clear below drops those entries.
            release(i);
        }
        chunks_.clear();
        chunked_ = 0;
    }

  private:
    static constexpr size_t kChunkBytes = size_t{1} << 20;
    // kPerChunk items of T fill one megabyte; mmap returns page-aligned memory, which suits the
    // alignment of T.
    static constexpr size_t kPerChunk = kChunkBytes / sizeof(T);
    struct Chunk {
        T* items;
        size_t count;
    };

    // Only the last chunk's entry is removed, so the indices of earlier chunks stay valid while
    // moveTo walks forward.
    void release(size_t i) {
        Chunk& chunk = chunks_[i];
        std::destroy_n(chunk.items, chunk.count);
        munmap(chunk.items, kChunkBytes);
        chunk.count = 0;
        if (i + 1 == chunks_.size()) chunks_.pop_back();
    }

    std::vector<T> first_;
    std::vector<Chunk> chunks_;
    size_t chunked_ = 0;
};

// Builds the values from the reader's events, which come checked already.
struct Builder {
    using Entry = std::pair<std::string, Value>;
    // One open container's gathered contents; only one of items and entries is used, chosen by
    // dict.
    struct Level {
        bool dict = false;
        std::string key;  // the one that waits for its value
        Gathering<Value> items;
        Gathering<Entry> entries;
    };

    // A deque, because a Level holds Gatherings, which cannot be copied or moved, and a deque
    // grows at its end without moving its elements.
    std::deque<Level> levels;  // those of closed containers stay for the next ones
    // Number of open containers: levels[depth - 1] is the innermost, and levels at depth and
    // beyond wait for reuse.
    size_t depth = 0;
    // Set once the outermost value is complete: a leaf at the top level, or the root container
    // when it closes.
    std::optional<Value> result;

    template <class T>
    void add(T&& value) {
        // Depth 0 means nothing is open, so the value is the document's root.
        if (depth == 0) {
            result.emplace(std::forward<T>(value));
            return;
        }
        Level& top = levels[depth - 1];
        // The reader delivers a key before every dictionary value, so each value takes the key
        // waiting at its level, moved out of it.
        if (top.dict)
            top.entries.push(Entry(std::move(top.key), Value(std::forward<T>(value))));
        else
            top.items.push(Value(std::forward<T>(value)));
    }

    void openContainer(bool dict) {
        // A Level reused from an earlier container keeps its emptied storage; only dict is reset,
        // and a stale key is overwritten by key() before the dictionary's first value.
        if (levels.size() == depth) levels.emplace_back();
        levels[depth++].dict = dict;
    }

    void key(std::string_view text) { levels[depth - 1].key.assign(text); }

    // The container gets storage of its exact size.
    void close() {
        // depth drops first, so the add below goes to the parent, or to result when the root
        // closes: closing an array at depth 1 leaves depth 0 and sets result.
        Level& done = levels[--depth];
        if (done.dict) {
            std::vector<Entry> entries;
            entries.reserve(done.entries.size());
            done.entries.moveTo(entries);
            // DictBuilder::take settles repeated keys as its declaration describes.
            add(DictBuilder::take(std::move(entries)));
        } else {
            Array array;
            array.reserve(done.items.size());
            done.items.moveTo(array);
            add(std::move(array));
        }
    }
};

// Carries the events of a large document to a second thread that builds
// its values while expat scans on: the building (allocations, fresh memory)
// then costs no time of its own.
class Pipe {
  public:
    // worker_ is the last member, so the thread starts only once the builder reference, batch,
    // mutex and queues are constructed; declared earlier, run() could see members not yet built.
    explicit Pipe(Builder& builder) : builder_(builder), worker_([this] { run(); }) {}
    // The destructor waits for the thread, so the builder must outlive the Pipe; in State the pipe
    // is declared after the builder and so is destroyed first.
    ~Pipe() { finish(); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Each event becomes one letter in ops: 'd' or 'a' to open, 'c' to close, 'k' and 's' followed
    // by a text, 'v' for a value held in values.
    void open(bool dict) { op(dict ? 'd' : 'a'); }
    void close() { op('c'); }
    void key(std::string_view text) { withText('k', text); }
    void string(std::string_view text) { withText('s', text); }
    // The value moves into values and 'v' marks its place, so build takes them back in the same
    // order; a batch is sent once either ops or values is full.
    void value(Value value) {
        batch_.values.push_back(std::move(value));
        op('v');
        if (batch_.values.size() >= kBatchValues) send();
    }

    // Whether the memory for the values ran out; the rest is then skipped.
    bool outOfMemory() const { return outOfMemory_; }

    // Returns once every event sent has been built.
    void finish() {
        // After the first call the thread is joined and no longer joinable, so the destructor's
        // call returns at once.
        if (!worker_.joinable()) return;
        // The partly filled batch goes out first; run() returns only once done_ is set and the
        // queue is empty, so it is built before the join returns.
        send();
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

  private:
    struct Batch {
        std::string ops;  // one letter each, texts after their length
        std::vector<Value> values;
    };
    // kBatch bounds the bytes of ops before sending; a single text longer than that still goes
    // whole, and the batch is sent right after it.
    static constexpr size_t kBatch = size_t{256} << 10;
    static constexpr size_t kBatchValues = size_t{16} << 10;  // 640 KiB of values
    // With kQueued batches waiting, send blocks until the worker takes one, so the reader runs at
    // most that far ahead.
    static constexpr size_t kQueued = 4;                      // bounds the memory in flight

    void op(char letter) {
        batch_.ops += letter;
        if (batch_.ops.size() >= kBatch) send();
    }

    // The length goes before the text as the raw bytes of a size_t, read back by memcpy; a key
    // "ab" thus takes 1 + sizeof(size_t) + 2 bytes, eleven on a 64-bit build.
    void withText(char letter, std::string_view text) {
        const size_t size = text.size();
        batch_.ops += letter;
        batch_.ops.append(reinterpret_cast<const char*>(&size), sizeof size);
        batch_.ops.append(text);
        if (batch_.ops.size() >= kBatch) send();
    }

    // Blocks while the queue is full; a moved-from batch has unspecified contents, so batch_ is
    // reset and then, when one is free, replaced by a spare whose string and vector keep the
    // capacity of an earlier batch.
    void send() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < kQueued; });
        queue_.push_back(std::move(batch_));
        batch_ = Batch{};
        if (!spare_.empty()) {
            batch_ = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        // notify_all, as both threads wait on the one condition variable for different predicates.
        changed_.notify_all();
    }

    void run() {
        for (;;) {
            std::unique_lock lock(mutex_);
            // Wakes for a batch or for done_; with done_ set and batches left it still drains
            // them, since the return below needs an empty queue.
            changed_.wait(lock, [&] { return !queue_.empty() || done_; });
            if (queue_.empty()) return;
            Batch batch = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            // A reader blocked in send for room may go on now that the queue has shrunk.
            changed_.notify_all();
            try {
                // After a bad_alloc the remaining batches are still taken off the queue but not
                // built, so send never waits on a full queue for ever.
                if (!outOfMemory_) build(batch);
            } catch (const std::bad_alloc&) {
                outOfMemory_ = true;  // read by the other thread only after the join
            }
            // Clearing keeps the capacity for reuse; the batch goes to spare_ under the lock,
            // which is released as it leaves scope at the end of the loop body.
            batch.ops.clear();
            batch.values.clear();
            lock.lock();
            spare_.push_back(std::move(batch));
        }
    }

    void build(Batch& batch) {
        const char* at = batch.ops.data();
        const char* const end = at + batch.ops.size();
        // value indexes batch.values in the order of the 'v' letters, the order they were appended
        // in.
        size_t value = 0;
        while (at < end) {
            const char letter = *at++;
            switch (letter) {
                case 'd':
                case 'a':
                    builder_.openContainer(letter == 'd');
                    continue;
                case 'c':
                    builder_.close();
                    continue;
                case 'v':
                    builder_.add(std::move(batch.values[value++]));
                    continue;
                default:
                    break;
            }
            // Only 'k' and 's' reach here; their length is read with memcpy because ops gives it
            // no alignment, and the text is a view into ops.
            size_t size;
            std::memcpy(&size, at, sizeof size);
            const std::string_view text(at + sizeof size, size);
            at += sizeof size + size;
            // The view points into batch.ops, which is cleared after the batch, so the string is
            // copied out, and key() copies it into the level's key.
            if (letter == 'k')
                builder_.key(text);
            else
                builder_.add(std::string(text));
        }
    }

    Builder& builder_;
    Batch batch_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    std::vector<Batch> spare_;
    bool done_ = false;
    bool outOfMemory_ = false;
    std::thread worker_;
};

}  // namespace

// Holds the parsing state behind s_: expat calls the static handlers with it as user data, and
// they check the document's structure on the reader's thread before passing each event to the
// builder directly or through the pipe. Checks use frames, not the builder, since the builder may
// be working on another thread.
struct XMLReader::State {
    enum class Leaf { None, String, Key, Integer, Real, Date, Data, True, False };
    // Mirrors each open container for the checks; haveKey is set when a key ends and cleared when
    // a value takes it.
    struct Frame {
        bool dict;
        bool haveKey;  // a key waits for its value
    };

    XML_Parser parser = nullptr;
    std::vector<Frame> frames;
    // At most kQuoted bytes of the latest key, for the "without a value" messages.
    std::string lastKey;  // for messages
    Builder builder;
    std::unique_ptr<Pipe> pipe;  // when the values are built beside
    Leaf leaf = Leaf::None;
    // Off for <true> and <false>, whose content may only be white space.
    bool collect = false;  // the leaf takes text
    const char* leafName = "";
    // The leaf's text, appended piece by piece and cleared rather than freed at each startLeaf, so
    // its capacity is reused.
    std::string text;
    // Set between <plist> and </plist>; a root value is accepted with or without an enclosing
    // <plist>.
    bool inPlist = false;
    bool inDoctype = false;
    // Values started so far, the root included, and keys: an entry of a
    // dictionary costs about as much memory as two values.
    size_t values = 0;
    // Set when the root value begins, so a second top-level value or a later <plist> fails.
    bool sawValue = false;
    std::string error;

    // Only the first failure is kept; expat counts columns from 0, hence the + 1. Stopping the
    // parser makes the running XML_Parse return an error, and parsed() then leaves this message in
    // place because error is already set.
    void fail(const std::string& reason) {
        if (!error.empty()) return;
        error = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ": " + reason;
        XML_StopParser(parser, XML_FALSE);
    }

    // Whether a value may come here; a dictionary's key is then used up.
    bool valueFits() {
        // At the top level or in an array any value fits; in a dictionary the pending key is
        // consumed, so in <dict><key/><string/><string/></dict> the second string fails.
        if (frames.empty()) return true;
        Frame& top = frames.back();
        if (!top.dict) return true;
        if (!top.haveKey) {
            fail("a value in <dict> without its <key>");
            return false;
        }
        top.haveKey = false;
        return true;
    }

    void deliver(Value value) {
        if (!valueFits()) return;
        if (pipe)
            pipe->value(std::move(value));
        else
            builder.add(std::move(value));
    }

    // pipe->string copies the text into the batch, so the buffer is free for the next leaf.
    void deliverString() {
        if (!valueFits()) return;
        if (pipe)
            pipe->string(text);
        else
            builder.add(std::string(text));  // sized to the text; the buffer keeps its room
    }

    // frames grows in step with the builder's levels, so both agree on the depth at every event.
    void openContainer(bool dict) {
        frames.push_back({dict, false});
        if (pipe)
            pipe->open(dict);
        else
            builder.openContainer(dict);
    }

    void start(const char* name) {
        // An element inside a leaf, such as <key> inside <string>, fails before its name is looked
        // up.
        if (leaf != Leaf::None)
            return fail(std::string("<") + name + "> inside <" + leafName + ">");
        const Tag tag = tagOf(name);
        if (tag == Tag::Plist) {
            // <plist> is allowed once, at the top, before any value; a second or nested one fails.
            if (inPlist || sawValue || !frames.empty()) return fail("<plist> inside a value");
            inPlist = true;
            return;
        }
        // At the top level only one value may start.
        if (frames.empty()) {
            if (sawValue) return fail("more than one value in <plist>");
            sawValue = true;
        } else if (frames.back().dict && !frames.back().haveKey && tag != Tag::Key) {
            return fail(std::string("<") + name + "> in <dict> without its <key>");
        }
        // Unknown names are not counted, as they fail below anyway; keys count along with values.
        if (tag != Tag::Unknown && ++values > kMaxValues)
            return fail("more than " + std::to_string(kMaxValues) + " values and keys");
        switch (tag) {
            case Tag::Dict:
            case Tag::Array:
                // Checked before the frame is pushed, so at most kMaxNesting containers are open
                // at once.
                if (frames.size() >= kMaxNesting)
                    return fail("values nested deeper than " + std::to_string(kMaxNesting) +
                                " levels");
                return openContainer(tag == Tag::Dict);
            case Tag::Key:
                if (frames.empty() || !frames.back().dict) return fail("<key> outside a <dict>");
                return startLeaf(Leaf::Key, "key");
            case Tag::String:
                return startLeaf(Leaf::String, "string");
            case Tag::Integer:
                return startLeaf(Leaf::Integer, "integer");
            case Tag::Real:
                return startLeaf(Leaf::Real, "real");
            case Tag::Date:
                return startLeaf(Leaf::Date, "date");
            case Tag::Data:
                return startLeaf(Leaf::Data, "data");
            case Tag::True:
                return startLeaf(Leaf::True, "true");
            case Tag::False:
                return startLeaf(Leaf::False, "false");
            case Tag::Plist:
            case Tag::Unknown:
                break;
        }
        fail(std::string("unknown element <") + name + ">");
    }

    void startLeaf(Leaf kind, const char* name) {
        leaf = kind;
        // True and False take no text, so any non-white text in them fails in characters().
        collect = kind != Leaf::True && kind != Leaf::False;
        leafName = name;
        text.clear();
    }

    void end() {
        // expat reports only matching end tags, so with a leaf open this end is the leaf's own.
        if (leaf != Leaf::None) return endLeaf();
        // With no open container and no leaf, the element ending can only be <plist>: unknown
        // elements fail at their start and every other one opens a frame or a leaf.
        if (frames.empty()) {  // </plist>
            inPlist = false;
            return;
        }
        const Frame top = frames.back();
        frames.pop_back();
        // A dictionary may not end with its last key unanswered.
        if (top.dict && top.haveKey) return fail("key " + quoted(lastKey) + " without a value");
        // The container itself is the value its parent takes.
        if (!valueFits()) return;
        if (pipe)
            pipe->close();
        else
            builder.close();
    }

    void endLeaf() {
        // The leaf is closed before the switch, so the next element starts clean whichever branch
        // returns.
        const Leaf done = leaf;
        leaf = Leaf::None;
        collect = false;
        switch (done) {
            case Leaf::Key: {
                // A <key> starts only inside a dictionary, so frames is not empty here.
                Frame& top = frames.back();
                // Two keys in a row fail here, quoting the earlier one.
                if (top.haveKey) return fail("key " + quoted(lastKey) + " without a value");
                top.haveKey = true;
                lastKey.assign(text, 0, kQuoted);
                if (pipe)
                    pipe->key(text);
                else
                    builder.key(text);
                return;
            }
            case Leaf::String:
                return deliverString();
            case Leaf::Integer:
                // A failure quotes the trimmed text, at most kQuoted bytes of it.
                if (auto n = parseInteger(text)) return deliver(std::move(*n));
                return fail("bad <integer> " + quoted(trimmed(text)));
            case Leaf::Real:
                if (auto r = parseReal(text)) return deliver(Value(*r));
                return fail("bad <real> " + quoted(trimmed(text)));
            case Leaf::Date:
                if (auto d = parseDate(text)) return deliver(Value(*d));
                return fail("bad <date> " + quoted(trimmed(text)));
            case Leaf::Data:
                if (auto b = decodeBase64(text)) return deliver(Value(Data{std::move(*b)}));
                return fail("bad base64 in <data>");
            case Leaf::True:
                return deliver(Value(true));
            case Leaf::False:
                return deliver(Value(false));
            case Leaf::None:
                return;
        }
    }

    // expat may split one element's text over several calls, so collecting leaves append;
    // elsewhere only white space passes, and "<true>x</true>" fails with "text inside <true>",
    // text between elements with "text outside a value".
    void characters(const char* s, int len) {
        if (collect) {
            text.append(s, static_cast<size_t>(len));
            return;
        }
        for (int i = 0; i < len; ++i) {
            if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
                return fail(leaf == Leaf::None ? "text outside a value"
                                               : std::string("text inside <") + leafName + ">");
        }
    }

    // Callbacks from expat; once a failure is recorded they do nothing.
    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**) {
        auto* s = static_cast<State*>(self);
        if (s->error.empty()) s->start(name);
    }
    static void XMLCALL onEnd(void* self, const XML_Char*) {
        auto* s = static_cast<State*>(self);
        if (s->error.empty()) s->end();
    }
    static void XMLCALL onText(void* self, const XML_Char* text, int len) {
        auto* s = static_cast<State*>(self);
        if (s->error.empty()) s->characters(text, len);
    }
    // Entity declarations are how expansion attacks start, and a property
    // list has no use for them: a document that declares any is refused.
    // Other declarations (writers emit an empty "[]") change nothing here.
    static void XMLCALL onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int,
                                     const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*) {
        static_cast<State*>(self)->fail("entity declaration");
    }
    // A parameter entity reference is never read, and expat would then skip
    // the declarations after it unseen: refused as well.
    static void XMLCALL onDoctypeStart(void* self, const XML_Char*, const XML_Char*,
                                       const XML_Char*, int) {
        // Marks the DOCTYPE so that onUnhandled looks for '%' only within it.
        static_cast<State*>(self)->inDoctype = true;
    }
    static void XMLCALL onDoctypeEnd(void* self) { static_cast<State*>(self)->inDoctype = false; }
    static void XMLCALL onUnhandled(void* self, const XML_Char* text, int len) {
        auto* s = static_cast<State*>(self);
        // Within the DOCTYPE, unhandled text that begins with '%' is taken as a parameter entity
        // reference.
        if (s->inDoctype && len > 0 && text[0] == '%') s->fail("parameter entity reference");
    }
    // A reference to an entity that nothing declares (expat skips it when
    // the document names an external DTD) would silently lose text.
    static void XMLCALL onSkippedEntity(void* self, const XML_Char* name, int) {
        static_cast<State*>(self)->fail(std::string("undefined entity &") + name + ";");
    }
};

// The pipe is tried first; when no thread can be started, std::thread throws system_error, pipe
// stays null and every event goes to the builder directly.
XMLReader::XMLReader(bool buildBeside) : s_(new State) {
    if (buildBeside) {
        try {
            s_->pipe = std::make_unique<Pipe>(s_->builder);
        } catch (const std::system_error&) {
            // No second thread to be had: the values are built in this one.
        }
    }
    // A null encoding lets the document declare its own.
    s_->parser = XML_ParserCreate(nullptr);
    // Each handler receives this State as its first argument.
    XML_SetUserData(s_->parser, s_);
    XML_SetElementHandler(s_->parser, State::onStart, State::onEnd);
    XML_SetCharacterDataHandler(s_->parser, State::onText);
    XML_SetEntityDeclHandler(s_->parser, State::onEntityDecl);
    XML_SetSkippedEntityHandler(s_->parser, State::onSkippedEntity);
    XML_SetDoctypeDeclHandler(s_->parser, State::onDoctypeStart, State::onDoctypeEnd);
    // The expanding variant, so that entity references still reach the
    // handlers above rather than this one.
    XML_SetDefaultHandlerExpand(s_->parser, State::onUnhandled);
    // External entities and the external DTD are never loaded.
    XML_SetParamEntityParsing(s_->parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

// The parser is freed first; deleting the State then destroys pipe before builder, in reverse
// declaration order, so the Pipe's destructor joins its thread while the builder still exists.
XMLReader::~XMLReader() {
    XML_ParserFree(s_->parser);
    delete s_;
}

namespace {

// A failure found by a handler has already set error; only when expat itself refused the text does
// its message, with the position, become the error.
bool parsed(XML_Status status, XML_Parser parser, std::string& error) {
    if (status == XML_STATUS_OK) return true;
    if (error.empty()) {
        const XML_Error code = XML_GetErrorCode(parser);
        error = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ": " +
                XML_ErrorString(code);
    }
    return false;
}

}  // namespace

bool XMLReader::feed(const char* bytes, size_t size, bool last) {
    // After any failure no more bytes reach expat.
    if (!s_->error.empty()) return false;
    return parsed(XML_Parse(s_->parser, bytes, static_cast<int>(size), last), s_->parser,
                  s_->error);
}

char* XMLReader::buffer(size_t size) {
    if (!s_->error.empty()) return nullptr;
    void* room = XML_GetBuffer(s_->parser, static_cast<int>(size));
    // A null buffer records expat's reason, so later calls and finish report it.
    if (!room) parsed(XML_STATUS_ERROR, s_->parser, s_->error);
    return static_cast<char*>(room);
}

bool XMLReader::feedBuffer(size_t size, bool last) {
    if (!s_->error.empty()) return false;
    return parsed(XML_ParseBuffer(s_->parser, static_cast<int>(size), last), s_->parser, s_->error);
}

std::optional<Value> XMLReader::finish(std::string* error) {
    // The pipe finishes first, so every event is built and outOfMemory_ is read only after the
    // join; out of memory is reported only when nothing failed before, a document with no value
    // fails as well, and the result is moved out, so it is handed over once.
    if (s_->pipe) {
        s_->pipe->finish();
        if (s_->error.empty() && s_->pipe->outOfMemory()) s_->error = "out of memory";
    }
    if (s_->error.empty() && !s_->builder.result) s_->error = "no value in the document";
    if (!s_->error.empty()) {
        if (error) *error = s_->error;
        return std::nullopt;
    }
    return std::move(s_->builder.result);
}

// ---- Emitter

namespace {

// The XML declaration, document type and opening <plist> tag that begin every document; emitXML
// and streamXML append the closing tag.
constexpr char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// Length of the well-formed UTF-8 sequence at s[i] of a character that XML
// may carry, or 0.
size_t xmlCharLength(std::string_view s, size_t i) {
    // Control bytes other than tab, line feed and carriage return give 0; lead bytes from 0xC2
    // exclude overlong two-byte forms, and the rest is checked after decoding. C3 A9 decodes to
    // 0xE9 and gives 2, while ED A0 80 decodes to 0xD800, a surrogate, and gives 0.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, cp = c & 0x07;
    else
        return 0;
    // A sequence cut off by the end of the text gives 0.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (cc & 0x3F);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return n;
}

// Walks a value depth first, appending tab-indented XML to out; the first text or date it cannot
// write exactly is named in problem, and with a sink set the output goes out in pieces instead of
// growing whole.
class Emitter {
  public:
    std::string out;
    std::string problem;
    // Takes the text in pieces, when set; false stops the writing.
    const std::function<bool(std::string_view)>* sink = nullptr;
    bool sinkFailed = false;

    // Hands what is gathered to the sink once it is a piece's worth; once
    // a problem is met, the rest is of no use and is dropped.
    void flush(size_t atLeast) {
        // Output after a refusal or a problem is cleared unsent, so memory stays bounded while the
        // walk runs to its end.
        if (!sink || out.size() < atLeast) return;
        if (!sinkFailed && problem.empty() && !(*sink)(out)) sinkFailed = true;
        out.clear();
    }

    void value(const Value& v, int depth) {
        // A piece is handed over only between values, so it can run past kPiece by what the last
        // value wrote, such as one large string or data.
        flush(kPiece);
        switch (v.kind()) {
            case Value::Kind::String:
                return textElement("string", *v.string(), depth);
            case Value::Kind::Integer:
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
                // Empty containers are written as self-closing elements.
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
            case Value::Kind::Dict: {
                const Dict& dict = *v.dict();
                indent(depth);
                if (dict.empty()) {
                    out += "<dict/>\n";
                    return;
                }
                out += "<dict>\n";
                // Keys come in the dictionary's iteration order and are escaped like strings.
                for (const auto& [key, item] : dict) {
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
    static constexpr size_t kPiece = size_t{1} << 20;

    void indent(int depth) { out.append(static_cast<size_t>(depth), '\t'); }

    // Writes its text unescaped; it serves integers, reals and dates, while strings and keys go
    // through textElement.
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

    // Copies unchanged runs in one append each and stops only at a replacement: markup characters
    // become entity references, and a byte that begins no allowed character becomes a numeric
    // reference of that byte, the first such named in problem; byte 1 becomes "&#1;" and byte 0xFF
    // "&#255;".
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
            size_t n = replacement ? 1 : xmlCharLength(s, i);
            if (n == 0) {
                const auto byte = static_cast<unsigned char>(c);
                if (problem.empty())
                    problem = byte < 0x80 ? "text holds control character " + std::to_string(byte) +
                                                ", which XML cannot carry"
                                          : "text is not UTF-8";
                std::snprintf(ref, sizeof ref, "&#%u;", byte);
                replacement = ref;
                n = 1;
            }
            if (replacement) {
                out.append(s.substr(plain, i - plain));
                out += replacement;
                // The next unchanged run starts after the replaced character.
                plain = i + n;
            }
            i += n;
        }
        // Appends the run left after the last replacement, or the whole text when there was none.
        out.append(s.substr(plain));
    }

    // Lines as long as fit in 76 columns after the indentation (a tab
    // counting eight), as the usual writers wrap them.
    void data(const std::string& bytes, int depth) {
        static constexpr char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        indent(depth);
        out += "<data>\n";
        // At depth 0 the width is 76 / 4 * 3 = 57 bytes, 76 digits a line; at depth 1, 68 / 4 * 3
        // = 51; from depth 8 the floor of 16 gives 12 bytes. Width is a multiple of 3, so only the
        // last line can carry padding.
        const size_t width = std::max(16, 76 - 8 * depth) / 4 * 3;  // bytes per line
        for (size_t at = 0; at < bytes.size(); at += width) {
            indent(depth);
            const size_t end = std::min(bytes.size(), at + width);
            size_t i = at;
            // Each whole group of three bytes makes four digits.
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
            // One or two bytes left: two make three digits and one '=', one makes two digits and
            // "==".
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

    // The shortest text that reads back as the same number, in the usual
    // notation: plain digits for moderate exponents, else "1.5e+20".
    static std::string formatReal(double r) {
        // The words "nan", "inf" and "-inf" are the forms that parseReal reads back through
        // from_chars.
        if (std::isnan(r)) return "nan";
        if (std::isinf(r)) return r < 0 ? "-inf" : "inf";
        char buf[64];
        // Shortest round-trip digits in scientific form, then laid out by exponent: 0.1 comes as
        // "1e-01" and is written "0.1", 2.0 as "2e+00" written "2.0", while 1e-5 stays "1e-05" and
        // 1e16 stays "1e+16".
        auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::scientific);
        std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
        const size_t e = sci.find('e');
        int exponent = 0;
        // from_chars for an int accepts '-' but not '+', so a plus after the 'e' is skipped.
        std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                        exponent);
        if (exponent < -4 || exponent >= 16) return std::string(sci);
        std::string text;
        std::string digits;
        // The mantissa's sign goes to the text and its point is dropped, leaving the bare digits.
        for (char c : sci.substr(0, e)) {
            if (c == '-')
                text += c;
            else if (c != '.')
                digits += c;
        }
        // A negative exponent puts -exponent - 1 zeros after "0.", e.g. exponent -3 and digits
        // "125" give "0.00125".
        if (exponent < 0) {
            text += "0.";
            text.append(static_cast<size_t>(-exponent - 1), '0');
            text += digits;
        } else {
            const size_t whole = static_cast<size_t>(exponent) + 1;
            // Too few digits for the whole part: zeros fill it and ".0" keeps the text a real,
            // e.g. digits "1" at exponent 2 give "100.0".
            if (digits.size() <= whole) {
                text += digits;
                text.append(whole - digits.size(), '0');
                text += ".0";
            } else {
                text += digits.substr(0, whole);
                text += '.';
                text += digits.substr(whole);
            }
        }
        return text;
    }

    std::string formatDate(double seconds) {
        // Whole seconds: a fraction is dropped, as the text form has none.
        const double whole = std::floor(seconds);
        constexpr double kFirst = -63113904000.0 - kEpoch2001;  // 0000-01-01
        constexpr double kEnd = 253402300800.0 - kEpoch2001;    // 10000-01-01
        // Out of range, a fixed date is written so the document stays well formed, and problem
        // records why.
        if (!(whole >= kFirst && whole < kEnd)) {
            if (problem.empty()) problem = "date beyond the years 0 to 9999";
            return "0000-01-01T00:00:00Z";
        }
        const int64_t t = static_cast<int64_t>(whole) + kEpoch2001;
        // Division truncates toward zero, so a negative remainder moves into the day before: t =
        // -1 gives days -1 and rest 86399, which prints as 1969-12-31T23:59:59Z.
        int64_t days = t / 86400, rest = t % 86400;
        if (rest < 0) rest += 86400, --days;
        int64_t y;
        unsigned m, d;
        civilFromDays(days, y, m, d);
        char buf[96];
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                      static_cast<long long>(y), m, d, static_cast<int>(rest / 3600),
                      static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
        return buf;
    }
};

}  // namespace

// Builds the whole document in memory; problem is handed out only when asked for.
std::string emitXML(const Value& value, std::string* problem) {
    Emitter e;
    e.out = kHeader;
    e.value(value, 0);
    e.out += "</plist>\n";
    if (problem) *problem = std::move(e.problem);
    return std::move(e.out);
}

// Returns false only when the sink refused a piece; flush(0) hands over what is left, and once a
// problem is met the pieces after it are dropped, so the caller must check problem as well.
bool streamXML(const Value& value, std::string* problem,
               const std::function<bool(std::string_view)>& sink) {
    Emitter e;
    e.sink = &sink;
    e.out = kHeader;
    e.value(value, 0);
    e.out += "</plist>\n";
    e.flush(0);
    if (problem) *problem = std::move(e.problem);
    return !e.sinkFailed;
}

// emitXML without the problem report.
std::string toXML(const Value& value) { return emitXML(value, nullptr); }

}  // namespace kit::plist
