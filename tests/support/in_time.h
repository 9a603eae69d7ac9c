// A call that may block on a FIFO, run so that blocking fails a test
// instead of hanging it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kit_test {

// Runs `call` on a thread of its own and waits up to a minute for it; true
// when it returned by then. A call still blocked then is released by opening
// each of `fifos` for writing, which ends a reader's wait, and `late` is set
// so that a call that loops stops.
inline bool returnsInTime(const std::function<void()>& call, const std::vector<std::string>& fifos,
                          std::atomic<bool>& late) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        call();
        done = true;
    });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool inTime = done;
    late = true;
    while (!done) {
        for (const std::string& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    return inTime;
}

inline bool returnsInTime(const std::function<void()>& call,
                          const std::vector<std::string>& fifos) {
    std::atomic<bool> late{false};
    return returnsInTime(call, fifos, late);
}

}  // namespace kit_test
