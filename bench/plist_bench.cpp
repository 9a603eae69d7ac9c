// Loads a property-list file the way the programs do and reports the time
// taken and what was read: plist_bench FILE [write-copy-to]
//
// plist_bench --colliding-keys N prints N keys whose standard-library
// hashes fall in a window of 64 slots of the index a dictionary of N keys
// would have under that hash: keys a hostile document would choose.
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "platform/plist.h"

namespace {

int collidingKeys(size_t count) {
    const size_t mask = std::bit_ceil(2 * count) - 1;
    const std::hash<std::string_view> hash;
    char key[32];
    for (uint64_t i = 0, found = 0; found < count; ++i) {
        const int n = std::snprintf(key, sizeof key, "k%llx", static_cast<unsigned long long>(i));
        if ((hash(std::string_view(key, static_cast<size_t>(n))) & mask) < 64) {
            std::printf("%s\n", key);
            ++found;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--colliding-keys")
        return collidingKeys(std::strtoull(argv[2], nullptr, 10));
    if (argc < 2) {
        std::fprintf(stderr, "usage: plist_bench FILE [COPY]\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    kit::plist::ReadError readError;
    auto value = kit::plist::readFile(argv[1], &readError);
    const double readSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!value) {
        std::fprintf(stderr, "plist_bench: %s\n", readError.message.c_str());
        return 1;
    }
    size_t items = 0;
    if (auto a = value->array()) items = a->size();
    if (auto d = value->dict()) items = d->size();
    std::printf("read %zu top-level items in %.3f s\n", items, readSeconds);
    if (argc > 2) {
        const auto before = Clock::now();
        std::string error;
        if (!kit::plist::writeFile(argv[2], *value, &error)) {
            std::fprintf(stderr, "plist_bench: %s\n", error.c_str());
            return 1;
        }
        std::printf("wrote it in %.3f s\n",
                    std::chrono::duration<double>(Clock::now() - before).count());
    }
    return 0;
}
