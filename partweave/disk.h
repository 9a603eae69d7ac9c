// Disk structures of the partition table tool: the MBR and the GPT as they
// lie on the disk, the records the tool keeps of them, and their readers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kit::partweave {

inline constexpr std::uint64_t sector_size = 512;

// The BIOS table's sector fields are 32 bits wide: a partition that reaches
// this sector cannot be described by it.
inline constexpr std::uint64_t bios_sector_limit = std::uint64_t{1} << 32;

// An untrusted header must not decide how much memory we take.
inline constexpr std::uint32_t max_gpt_entries = 16384;

// The entry size the BIOS table is written from; larger entries are read
// (their first 128 bytes are the entry) up to a bound on what one costs.
inline constexpr std::uint32_t gpt_entry_size = 128;
inline constexpr std::uint32_t max_gpt_entry_size = 4096;

// What a header's CRC32 may cover: the defined fields at least, one sector
// at most.
inline constexpr std::uint32_t min_gpt_header_size = 92;

// ---- On-disk layouts: byte arrays only, decoded through the helpers below ----

// One 16-byte entry of the MBR's partition table (sector 0, byte 446 on).
struct disk_mbr_entry {
    std::uint8_t status;        // 0x80: the active (boot) partition
    std::uint8_t start_head;    // head of the first sector
    std::uint8_t start_chs[2];  // sector bits 0-5, cylinder bits 8-9 in 6-7; cylinder bits 0-7
    std::uint8_t type;          // partition type code
    std::uint8_t end_head;      // head of the last sector
    std::uint8_t end_chs[2];    // packed as start_chs
    std::uint8_t lba[4];        // first sector, little-endian
    std::uint8_t lba_size[4];   // number of sectors, little-endian
};
static_assert(sizeof(disk_mbr_entry) == 16);

// Sector 0.
struct disk_mbr {
    std::uint8_t boot_code[446];   // boot code
    disk_mbr_entry partitions[4];  // entries 1 to 4
    std::uint8_t signature[2];     // 0x55 0xAA
};
static_assert(sizeof(disk_mbr) == sector_size);

// Sector 1.
struct disk_gpt_header {
    std::uint8_t signature[8];            // "EFI PART"
    std::uint8_t revision[4];             // not consulted
    std::uint8_t header_size[4];          // bytes of the header that its CRC covers
    std::uint8_t header_crc32[4];         // over header_size bytes, itself taken as zero
    std::uint8_t reserved[4];             // zero
    std::uint8_t current_lba[8];          // this header
    std::uint8_t backup_lba[8];           // not consulted: the backup is at the disk's last sector
    std::uint8_t first_usable_lba[8];     // not consulted
    std::uint8_t last_usable_lba[8];      // not consulted
    std::uint8_t disk_guid[16];           // the disk's identity
    std::uint8_t partition_entry_lba[8];  // where the entry array starts
    std::uint8_t num_partition_entries[4];  // untrusted: bounded by max_gpt_entries
    std::uint8_t partition_entry_size[4];   // entries lie this far apart; 128 is written from
    std::uint8_t partition_array_crc32[4];  // over all announced entries
    std::uint8_t reserved2[420];            // rest of the sector
};
static_assert(sizeof(disk_gpt_header) == sector_size);

// One entry of the GPT's entry array.
struct disk_gpt_entry {
    std::uint8_t type_guid[16];    // all zero: an empty entry
    std::uint8_t unique_guid[16];  // this partition's identity
    std::uint8_t first_lba[8];     // first sector
    std::uint8_t last_lba[8];      // inclusive
    std::uint8_t attributes[8];    // flags, kept but not used
    std::uint8_t name[72];         // 36 UTF-16LE code units
};
static_assert(sizeof(disk_gpt_entry) == 128);

// Little-endian fields; never loaded through a cast pointer.
template <typename T, std::size_t N>
T get_le(const std::uint8_t (&bytes)[N]) {
    static_assert(sizeof(T) == N);
    T value = 0;
    for (std::size_t i = N; i-- > 0;) value = static_cast<T>((value << 8) | bytes[i]);
    return value;
}

template <typename T, std::size_t N>
void put_le(std::uint8_t (&bytes)[N], T value) {
    static_assert(sizeof(T) == N);
    for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// ---- In-memory records ----

struct bios_partition {
    std::uint8_t status = 0;
    std::uint8_t start_head = 0;
    std::uint8_t start_sector = 0;
    std::uint16_t start_track = 0;
    std::uint8_t type = 0;
    std::uint8_t end_head = 0;
    std::uint8_t end_sector = 0;
    std::uint16_t end_track = 0;
    std::uint32_t lba = 0;
    std::uint32_t lba_size = 0;

    bool operator==(const bios_partition&) const = default;
};

struct bios_partition_table {
    std::array<std::uint8_t, 446> boot_code{};
    std::array<bios_partition, 4> partitions{};
    std::uint16_t signature = 0xAA55;
};

struct gpt_header {
    std::array<std::uint8_t, 8> signature{};
    std::uint32_t revision = 0;
    std::uint32_t header_size = 0;
    std::uint32_t header_crc32 = 0;
    std::uint32_t reserved = 0;
    std::uint64_t current_lba = 0;
    std::uint64_t backup_lba = 0;
    std::uint64_t first_usable_lba = 0;
    std::uint64_t last_usable_lba = 0;
    std::array<std::uint8_t, 16> disk_guid{};
    std::uint64_t partition_entry_lba = 0;
    std::uint32_t num_partition_entries = 0;
    std::uint32_t partition_entry_size = 0;
    std::uint32_t partition_array_crc32 = 0;
    std::array<std::uint8_t, 420> reserved2{};
};

struct gpt_entry {
    std::array<std::uint8_t, 16> type_guid{};
    std::array<std::uint8_t, 16> unique_guid{};
    std::uint64_t first_lba = 0;
    std::uint64_t last_lba = 0;
    std::uint64_t attributes = 0;
    std::array<std::uint8_t, 72> name{};
    char type_text[40] = {};
};

struct chs {
    std::int32_t cylinder = 0;
    std::int32_t head = 0;
    std::int32_t sector = 0;
};

struct partition_map {
    std::int32_t code;
    char type_text[40];
};

inline constexpr char empty_type_text[] = "00000000-0000-0000-0000-000000000000";
inline constexpr char efi_system_type_text[] = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";

extern const std::array<partition_map, 6> partition_maps;

// What a reader could not read: `error` is the errno of a failed read, or 0
// when the disk simply ended too early.
struct short_read {
    std::string what;
    int error = 0;
};

bool is_empty(const gpt_entry& entry);
bool has_gpt_signature(const gpt_header& header);
std::uint64_t signature_value(const gpt_header& header);

// The CRC32 of the GPT (the IEEE polynomial, reflected, as zlib's crc32);
// `crc` carries the value over several pieces.
std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc = 0);

// Whether the header's CRC32 holds over its first header_size bytes (92 to
// 512), with the CRC field itself taken as zero.
bool header_crc_holds(const gpt_header& header);

// The BIOS type code of a GPT type, 0x00 when the type is not in the table.
std::uint8_t bios_type_for(const char* type_text);

// The CHS word of bytes 2-3 (6-7) of an MBR entry.
void unpack_chs(std::uint16_t word, std::uint8_t& sector, std::uint16_t& cylinder);
std::uint16_t pack_chs(std::uint16_t cylinder, std::uint8_t sector);

void ConvertToGUID(const std::uint8_t* guid, char* text);
void calculate_chs(chs& out, std::uint32_t sector);

// Sector 0 from a stream at byte 0; leaves it at byte 512. `active` becomes
// the last entry (1 to 4) whose status is exactly 0x80, and stays as it was
// when there is none.
std::optional<short_read> read_bios_partition_table(std::FILE* stream, bios_partition_table& table,
                                                    int& active);

// Sector 1 from a stream at byte 512; leaves it at byte 1024.
std::optional<short_read> read_gpt_header(std::FILE* stream, gpt_header& header);

// The whole entry array from a stream at its first byte, the entries
// partition_entry_size bytes apart. Fills `target` from entries 1 to 4 as it
// reads them (see table.h), and `array_crc`, when given, with the CRC32 of
// every byte of the array.
std::optional<short_read> read_gpt(std::FILE* stream, bios_partition_table& target,
                                   std::vector<gpt_entry>& entries, const gpt_header& header,
                                   int active, std::uint32_t* array_crc = nullptr);

}  // namespace kit::partweave
