// Loads a property-list file the way the programs do and reports the time
// taken and what was read: plist_bench FILE [write-copy-to]
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/plist.h"

int main(int argc, char** argv) {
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
