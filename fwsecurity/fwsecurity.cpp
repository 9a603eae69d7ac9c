#include "fwsecurity/fwsecurity.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/cli.h"

namespace kit::fwsecurity {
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

// Only the digits themselves name a mode: a word such as "full" read as a
// number would be 0 and turn security off.
int modeNumber(std::string_view text) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '2') return -1;
    return text[0] - '0';
}

// The password from `in`, so that it need not be on the command line. One
// final line feed ends it and is not part of it; the read stops once it is
// clear that the password is too long.
uint32_t readPassword(FILE* in, std::array<char, kPasswordBufferSize + 1>& password) {
    // Room for the longest password, its line feed, and one byte more.
    char bytes[kMaxPasswordLength + 2];
    const size_t length = std::fread(bytes, 1, sizeof bytes, in);
    const int error = std::ferror(in) ? errno : 0;
    uint32_t status = kit::kStatusSuccess;
    size_t size = length;
    if (size > 0 && bytes[size - 1] == '\n') --size;
    if (error != 0)
        status = kit::statusFromErrno(error);
    else if (length == sizeof bytes || std::memchr(bytes, '\0', size) != nullptr)
        status = kit::kStatusBadArgument;  // too long, or not one terminated text
    else
        std::memcpy(password.data(), bytes, size);
    password[status == kit::kStatusSuccess ? size : 0] = '\0';
    explicit_bzero(bytes, sizeof bytes);
    return status;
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

void usage(std::FILE* out) {
    std::fputs(
        "usage: fwsecurity -mode 0|1|2\n"
        "       fwsecurity -pass password\n",
        out);
}

int run(int argc, char** argv, const kit::FirmwareOptions& options, std::FILE* in, std::FILE* out,
        std::FILE* /*err*/) {
    if (const auto status = kit::answerStandardOption(argc, argv, "fwsecurity", usage, out))
        return *status;
    if (argc < 3) {
        std::fputs("bad arguments\n", out);
        return 1;
    }
    const std::string_view option = argv[1];
    uint32_t result;
    if (option == "-pass" && std::string_view(argv[2]) == "-") {
        std::array<char, kPasswordBufferSize + 1> password{};
        result = readPassword(in, password);
        if (result == 0) result = SaveSecurityPassword(options, password.data());
        explicit_bzero(password.data(), password.size());
    } else if (option == "-pass")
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

}  // namespace kit::fwsecurity
