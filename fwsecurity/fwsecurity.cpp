#include "fwsecurity/fwsecurity.h"

#include <strings.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace fwsecurity {
namespace {

uint32_t setVariable(const kit::FirmwareOptions& options, const char* name,
                     std::span<const uint8_t> value) {
    try {
        return options.setVariable(name, value);
    } catch (const std::bad_alloc&) {
        // The value could not be made: nothing was written.
        return kit::kStatusNotFound;
    }
}

// atoi's reading of a number, but a value beyond int is no mode at all
// rather than undefined behaviour.
int modeNumber(const char* text) {
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return -1;
    return static_cast<int>(value);
}

}  // namespace

void XORBlockNoKey(size_t count, uint8_t* block) {
    for (size_t i = 0; i < count; ++i) block[i] ^= 0xAA;
}

uint32_t SetOFStringVariable(const kit::FirmwareOptions& options, const char* name,
                             const char* value) {
    return setVariable(options, name,
                       {reinterpret_cast<const uint8_t*>(value), std::strlen(value)});
}

uint32_t SetOFStringAsDataVariable(const kit::FirmwareOptions& options, const char* name,
                                   const uint8_t* bytes, size_t count) {
    return setVariable(options, name, {bytes, count});
}

uint32_t SaveSecurityMode(const kit::FirmwareOptions& options, int mode) {
    static constexpr const char* kModes[] = {"none", "command", "full"};
    if (mode < 0 || mode > 2) return kit::kStatusBadArgument;
    return SetOFStringVariable(options, "security-mode", kModes[mode]);
}

uint32_t SaveSecurityPassword(const kit::FirmwareOptions& options, const char* password) {
    const size_t length = std::strlen(password);
    // A password is refused rather than cut: a cut one would lock the owner out.
    if (length > kMaxPasswordLength) return kit::kStatusBadArgument;
    std::array<uint8_t, kPasswordBufferSize> buffer{};
    if (length > 0) {
        std::memcpy(buffer.data(), password, length);
        XORBlockNoKey(length, buffer.data());
    }
    const uint32_t status =
        SetOFStringAsDataVariable(options, "security-password", buffer.data(), length);
    explicit_bzero(buffer.data(), buffer.size());
    return status;
}

int fwsecurity_main(int argc, char* argv[], const kit::FirmwareOptions& options, FILE* out) {
    if (argc < 3) {
        std::fputs("bad arguments\n", out);
        return 1;
    }
    const std::string_view option = argv[1];
    uint32_t result;
    if (option == "-pass")
        result = SaveSecurityPassword(options, argv[2]);
    else if (option == "-mode")
        result = SaveSecurityMode(options, modeNumber(argv[2]));
    else
        result = static_cast<uint32_t>(-1);
    if (result != 0) {
        std::fprintf(out, "failed! err = %u\n", result);
        return 1;
    }
    return 0;
}

}  // namespace fwsecurity
