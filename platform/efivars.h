// The firmware's options node: its variables are EFI variables in efivarfs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kit {

// 32-bit statuses as the firmware interface reports them.
inline constexpr uint32_t kStatusSuccess = 0;
inline constexpr uint32_t kStatusError = 0xE00002BC;
inline constexpr uint32_t kStatusNoMemory = 0xE00002BD;
inline constexpr uint32_t kStatusNoSpace = 0xE00002BE;
inline constexpr uint32_t kStatusNotPrivileged = 0xE00002C1;
inline constexpr uint32_t kStatusBadArgument = 0xE00002C2;
inline constexpr uint32_t kStatusNotFound = 0xE00002F0;

class FirmwareOptions {
  public:
    // `folder` is the efivarfs mount; tests stage their own.
    explicit FirmwareOptions(std::string folder = "/sys/firmware/efi/efivars");

    // The node exists when its folder does.
    bool exists() const;

    // Writes variable `name` whole: attributes 0x00000007 (little-endian),
    // then `value`, in one write. Returns kStatusSuccess or a failure status.
    uint32_t setVariable(std::string_view name, std::span<const uint8_t> value) const;

    // The file that holds variable `name`.
    std::string variablePath(std::string_view name) const;

  private:
    std::string folder_;
};

// The status that a failed system call's errno stands for.
uint32_t statusFromErrno(int error);

}  // namespace kit
