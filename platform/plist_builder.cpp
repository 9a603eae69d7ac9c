// Builds the values of an XML document from the reader's events, in the
// reader's thread or on a second one.
#include "platform/plist_builder.h"

#include <sys/mman.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/plist_internal.h"

namespace kit::plist {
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
    ~Gathering() {
        while (!chunks_.empty()) release(chunks_.size() - 1);
    }

    size_t size() const { return first_.size() + chunked_; }

    void push(T&& item) {
        if (first_.size() < kPerChunk) {
            first_.push_back(std::move(item));
            return;
        }
        if (chunked_ % kPerChunk == 0) {
            void* room = mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (room == MAP_FAILED) throw std::bad_alloc();
            chunks_.push_back({static_cast<T*>(room), 0});
        }
        Chunk& last = chunks_.back();
        new (last.items + last.count) T(std::move(item));
        ++last.count;
        ++chunked_;
    }

    // Moves every item, in order, to the end of `out`, which has room.
    template <class Out>
    void moveTo(Out& out) {
        for (T& item : first_) out.push_back(std::move(item));
        first_.clear();
        for (size_t i = 0; i < chunks_.size(); ++i) {
            for (size_t k = 0; k < chunks_[i].count; ++k)
                out.push_back(std::move(chunks_[i].items[k]));
            release(i);
        }
        chunks_.clear();
        chunked_ = 0;
    }

  private:
    static constexpr size_t kChunkBytes = size_t{1} << 20;
    static constexpr size_t kPerChunk = kChunkBytes / sizeof(T);
    struct Chunk {
        T* items;
        size_t count;
    };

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
class Builder final : public ValueSink {
  public:
    explicit Builder(const Pruning* pruning) : pruning_(pruning) {}

    void open(bool dict) override {
        if (levels.size() == depth) levels.emplace_back();
        levels[depth++].dict = dict;
    }

    void key(std::string_view text) override { levels[depth - 1].key.assign(text); }
    // Sized to the text; the reader's buffer keeps its room.
    void string(std::string_view text) override { add(std::string(text)); }
    void value(Value value) override { add(std::move(value)); }

    // The container gets storage of its exact size.
    void close() override {
        Level& done = levels[--depth];
        if (done.dict) {
            std::vector<Entry> entries;
            entries.reserve(done.entries.size());
            done.entries.moveTo(entries);
            add(DictBuilder::take(std::move(entries)));
        } else {
            Array array;
            array.reserve(done.items.size());
            done.items.moveTo(array);
            add(std::move(array));
        }
    }

    std::optional<Value> finish(ReadError& error) override {
        if (!result) error = {ReadError::Kind::Malformed, "no value in the document"};
        return std::move(result);
    }

  private:
    using Entry = std::pair<std::string, Value>;
    struct Level {
        bool dict = false;
        std::string key;  // the one that waits for its value
        Gathering<Value> items;
        Gathering<Entry> entries;
    };

    std::deque<Level> levels;  // those of closed containers stay for the next ones
    size_t depth = 0;
    std::optional<Value> result;
    const Pruning* pruning_;

    // An item of the array that the top-level dictionary holds under the
    // pruned key: its key waits at the top level until the array closes.
    bool prunedItem() const {
        return pruning_ && depth == 2 && levels[0].dict && !levels[1].dict &&
               levels[0].key == pruning_->key;
    }

    template <class T>
    void add(T&& value) {
        if (depth == 0) {
            result.emplace(std::forward<T>(value));
            return;
        }
        Level& top = levels[depth - 1];
        if (top.dict) {
            top.entries.push(Entry(std::move(top.key), Value(std::forward<T>(value))));
        } else if (prunedItem()) {
            Value item(std::forward<T>(value));
            top.items.push(pruning_->keep(item) ? std::move(item) : Value(Dict{}));
        } else {
            top.items.push(Value(std::forward<T>(value)));
        }
    }
};

// Carries the events of a large document to a second thread that builds
// its values while expat scans on: the building (allocations, fresh memory)
// then costs no time of its own.
class Pipe final : public ValueSink {
  public:
    explicit Pipe(const Pruning* pruning) : builder_(pruning), worker_([this] { run(); }) {}
    ~Pipe() override { join(); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void open(bool dict) override { op(dict ? 'd' : 'a'); }
    void close() override { op('c'); }
    void key(std::string_view text) override { withText('k', text); }
    void string(std::string_view text) override { withText('s', text); }
    void value(Value value) override {
        batch_.values.push_back(std::move(value));
        op('v');
        if (batch_.values.size() >= kBatchValues) send();
    }

    // When the memory for the values ran out, the rest was skipped.
    std::optional<Value> finish(ReadError& error) override {
        join();
        if (outOfMemory_) {
            error = {ReadError::Kind::TooLarge, "out of memory"};
            return std::nullopt;
        }
        return builder_.finish(error);
    }

  private:
    // Returns once every event sent has been built.
    void join() {
        if (!worker_.joinable()) return;
        send();
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    struct Batch {
        std::string ops;  // one letter each, texts after their length
        std::vector<Value> values;
    };
    static constexpr size_t kBatch = size_t{256} << 10;
    static constexpr size_t kBatchValues = size_t{16} << 10;  // 128 KiB of values
    static constexpr size_t kQueued = 4;                      // bounds the memory in flight

    void op(char letter) {
        batch_.ops += letter;
        if (batch_.ops.size() >= kBatch) send();
    }

    void withText(char letter, std::string_view text) {
        const size_t size = text.size();
        batch_.ops += letter;
        batch_.ops.append(reinterpret_cast<const char*>(&size), sizeof size);
        batch_.ops.append(text);
        if (batch_.ops.size() >= kBatch) send();
    }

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
        changed_.notify_all();
    }

    void run() {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !queue_.empty() || done_; });
            if (queue_.empty()) return;
            Batch batch = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            changed_.notify_all();
            try {
                if (!outOfMemory_) build(batch);
            } catch (const std::bad_alloc&) {
                outOfMemory_ = true;  // read by the other thread only after the join
            }
            batch.ops.clear();
            batch.values.clear();
            lock.lock();
            spare_.push_back(std::move(batch));
        }
    }

    void build(Batch& batch) {
        const char* at = batch.ops.data();
        const char* const end = at + batch.ops.size();
        size_t value = 0;
        while (at < end) {
            const char letter = *at++;
            switch (letter) {
                case 'd':
                case 'a':
                    builder_.open(letter == 'd');
                    continue;
                case 'c':
                    builder_.close();
                    continue;
                case 'v':
                    builder_.value(std::move(batch.values[value++]));
                    continue;
                default:
                    break;
            }
            size_t size;
            std::memcpy(&size, at, sizeof size);
            const std::string_view text(at + sizeof size, size);
            at += sizeof size + size;
            if (letter == 'k')
                builder_.key(text);
            else
                builder_.string(text);
        }
    }

    Builder builder_;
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

std::unique_ptr<ValueSink> makeValueSink(bool beside, const Pruning* pruning) {
    if (beside) {
        try {
            return std::make_unique<Pipe>(pruning);
        } catch (const std::system_error&) {
            // No second thread to be had: the values are built in this one.
        }
    }
    return std::make_unique<Builder>(pruning);
}

}  // namespace kit::plist
