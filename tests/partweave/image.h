// Disk images built byte by byte for the unit tests.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "partweave/disk.h"
#include "tests/support/captured.h"
#include "tests/support/scratch.h"

namespace partweave_test {

inline constexpr std::uint8_t efi_guid[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                              0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
inline constexpr std::uint8_t hfs_guid[16] = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                                              0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
inline constexpr std::uint8_t basic_data_guid[16] = {
    0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
// Linux file system data: in no row of the type table.
inline constexpr std::uint8_t linux_guid[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                                0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};

struct part {
    const std::uint8_t* type;  // nullptr: an empty entry
    std::uint64_t first;
    std::uint64_t last;
};

inline void put(std::vector<std::uint8_t>& image, std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t get(const std::vector<std::uint8_t>& image, std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size; i-- > 0;) value = (value << 8) | image[at + i];
    return value;
}

// Gives the header at `at` the CRC32s of its entry array (when the image
// holds it, its place counted from `base`, the byte of sector 0) and of
// itself.
inline void seal(std::vector<std::uint8_t>& image, std::size_t at, std::int64_t base = 0) {
    const std::uint64_t lba = get(image, at + 72, 8);
    const std::uint64_t size = get(image, at + 80, 4) * get(image, at + 84, 4);
    const std::uint64_t start = lba * 512, first = static_cast<std::uint64_t>(base);
    if (lba < (std::uint64_t{1} << 40) && start >= first && start - first + size <= image.size())
        put(image, at + 88, kit::partweave::crc32(image.data() + (start - first), size), 4);
    put(image, at + 16, 0, 4);
    put(image, at + 16, kit::partweave::crc32(&image[at], get(image, at + 12, 4)), 4);
}

// A disk with an empty MBR (signature only), a GPT header at sector 1 whose
// entries start at sector 2, and the entries given, with both CRC32s.
// `announced` overrides the entry count of the header.
inline std::vector<std::uint8_t> gpt_image(const std::vector<part>& parts,
                                           std::int64_t announced = -1,
                                           std::size_t entry_size = 128) {
    const std::size_t count = parts.size();
    std::vector<std::uint8_t> image(1024 + count * entry_size + 512, 0);
    image[510] = 0x55;
    image[511] = 0xAA;
    std::memcpy(&image[512], "EFI PART", 8);
    put(image, 512 + 8, 0x00010000, 4);
    put(image, 512 + 12, 92, 4);
    put(image, 512 + 24, 1, 8);
    put(image, 512 + 72, 2, 8);
    put(image, 512 + 80, announced >= 0 ? static_cast<std::uint64_t>(announced) : count, 4);
    put(image, 512 + 84, entry_size, 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 1024 + i * entry_size;
        if (parts[i].type == nullptr) continue;
        std::memcpy(&image[at], parts[i].type, 16);
        image[at + 16] = static_cast<std::uint8_t>(i + 1);
        put(image, at + 32, parts[i].first, 8);
        put(image, at + 40, parts[i].last, 8);
    }
    seal(image, 512);
    return image;
}

// The backup of the GPT in `image` for a disk of `sectors` sectors: its
// entry array followed by its header, the disk's last sector.
inline std::vector<std::uint8_t> backup_of(const std::vector<std::uint8_t>& image,
                                           std::uint64_t sectors) {
    const std::size_t array = get(image, 512 + 80, 4) * get(image, 512 + 84, 4);
    const std::size_t array_sectors = (array + 511) / 512;
    std::vector<std::uint8_t> tail((array_sectors + 1) * 512, 0);
    std::memcpy(tail.data(), &image[1024], array);
    const std::size_t header = tail.size() - 512;
    std::memcpy(&tail[header], &image[512], 512);
    put(tail, header + 24, sectors - 1, 8);
    put(tail, header + 32, 1, 8);
    put(tail, header + 72, sectors - 1 - array_sectors, 8);
    seal(tail, header, static_cast<std::int64_t>((sectors - 1 - array_sectors) * 512));
    return tail;
}

// An MBR entry written into sector 0 of an image.
inline void put_mbr_entry(std::vector<std::uint8_t>& image, int number, std::uint8_t status,
                          std::uint8_t type, std::uint32_t lba, std::uint32_t size,
                          const std::uint8_t chs[6] = nullptr) {
    const std::size_t at = 446 + 16 * static_cast<std::size_t>(number - 1);
    image[at] = status;
    image[at + 4] = type;
    if (chs != nullptr) {
        image[at + 1] = chs[0];
        image[at + 2] = chs[1];
        image[at + 3] = chs[2];
        image[at + 5] = chs[3];
        image[at + 6] = chs[4];
        image[at + 7] = chs[5];
    }
    put(image, at + 8, lba, 4);
    put(image, at + 12, size, 4);
}

// A read-only stream over the bytes.
inline std::FILE* stream_of(std::vector<std::uint8_t>& bytes) {
    return fmemopen(bytes.data(), bytes.size(), "r");
}

// A file in a fresh temporary folder, removed with the object: `bytes`,
// then a hole up to `size` bytes in all.
class temp_file {
  public:
    explicit temp_file(const std::vector<std::uint8_t>& bytes, std::uint64_t size = 0) {
        std::FILE* f = std::fopen(path_.c_str(), "w");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fflush(f);
        if (size > bytes.size() && ::ftruncate(fileno(f), static_cast<off_t>(size)) != 0)
            std::abort();
        std::fclose(f);
    }
    const std::string& path() const { return path_; }
    // The file whole, or its first `limit` bytes.
    std::vector<std::uint8_t> bytes(std::size_t limit = SIZE_MAX) const {
        std::vector<std::uint8_t> data;
        std::FILE* f = std::fopen(path_.c_str(), "r");
        int c;
        while (data.size() < limit && (c = std::getc(f)) != EOF)
            data.push_back(static_cast<std::uint8_t>(c));
        std::fclose(f);
        return data;
    }

  private:
    kit_test::ScratchFolder folder_;
    std::string path_ = folder_ / "disk.img";
};

using captured = kit_test::Captured;

}  // namespace partweave_test
