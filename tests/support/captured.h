// Text written to a stream, collected for a test to read back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kit_test {

class Captured {
  public:
    Captured() : stream_(open_memstream(&data_, &size_)) {}
    ~Captured() {
        std::fclose(stream_);
        std::free(data_);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    std::FILE* stream() const { return stream_; }
    // All written so far.
    std::string text() const {
        std::fflush(stream_);
        return std::string(data_, size_);
    }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;  // last: opening it sets the two above
};

}  // namespace kit_test
