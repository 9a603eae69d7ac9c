/*
 * Decodes the MBR, the GPT header and the GPT entry array from a stream into the records of
 * disk.h, reading every multi-byte field through get_le. The readers never seek:
 * read_bios_partition_table and read_gpt_header run back to back from byte 0, and read_gpt starts
 * wherever its caller placed the stream. While reading the array, read_gpt fills the BIOS table to
 * write from the first four entries and chains crc32 over every byte of the array.
 * header_crc_holds checks the header itself.
 */
#include "partweave/disk.h"

#include <cerrno>
#include <cstring>

#include "partweave/table.h"

namespace kit::partweave {

// Rows hold GPT types in the uppercase text that ConvertToGUID produces, so bios_type_for can
// match them by strcmp; the first matching row wins.
const std::array<partition_map, 6> partition_maps = {{
    {0x07, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},
    {0xAF, "48465300-0000-11AA-AA11-00306543ECAC"},
    {0x00, "00000000-0000-0000-0000-000000000000"},
    {0xEE, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"},
    {0x8E, "E6D6D379-F507-44C2-A23C-238F2A3DF928"},
    {0xA8, "55465300-0000-11AA-AA11-00306543ECAC"},
}};

namespace {

constexpr std::uint8_t gpt_signature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

// Reads exactly `size` bytes, or says why not.
std::optional<short_read> read_exactly(std::FILE* stream, void* into, std::size_t size,
                                       std::string what) {
    // Cleared first so that a value left over from an earlier call is never reported as this
    // read's cause.
    errno = 0;
    if (std::fread(into, 1, size, stream) == size) return std::nullopt;
    // A short count without ferror is end of file and gives error 0, which describe shows as the
    // disk ending early. A stream error with no errno set becomes EIO so that it never looks like
    // that case.
    return short_read{std::move(what), std::ferror(stream) ? (errno ? errno : EIO) : 0};
}

}  // namespace

// Compares the text form, so type_text must already have been filled by ConvertToGUID, as read_gpt
// does for each entry it reads.
bool is_empty(const gpt_entry& entry) { return std::strcmp(entry.type_text, empty_type_text) == 0; }

bool has_gpt_signature(const gpt_header& header) {
    return std::memcmp(header.signature.data(), gpt_signature, sizeof gpt_signature) == 0;
}

std::uint64_t signature_value(const gpt_header& header) {
    std::uint8_t bytes[8];
    std::memcpy(bytes, header.signature.data(), sizeof bytes);
    return get_le<std::uint64_t>(bytes);
}

std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc) {
    // Built once, on the first call, as a function-local static, by passing each byte value
    // through eight shifts with the reflected polynomial.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Inverting on entry and on exit lets a previous result be passed back as `crc`: crc32(b, n,
    // crc32(a, m)) is the CRC of a followed by b, which read_gpt chains entry by entry.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool header_crc_holds(const gpt_header& header) {
    // Below 92 bytes, defined fields would go unchecked, and above 512 the sum would run past the
    // rebuilt sector, so both sizes count as a failed check.
    if (header.header_size < min_gpt_header_size || header.header_size > sector_size) return false;
    // The CRC is defined over the on-disk bytes with its own field zeroed, so the header is
    // re-encoded field by field before it is summed.
    disk_gpt_header raw;
    std::memcpy(raw.signature, header.signature.data(), sizeof raw.signature);
    put_le(raw.revision, header.revision);
    put_le(raw.header_size, header.header_size);
    put_le(raw.header_crc32, std::uint32_t{0});
    put_le(raw.reserved, header.reserved);
    put_le(raw.current_lba, header.current_lba);
    put_le(raw.backup_lba, header.backup_lba);
    put_le(raw.first_usable_lba, header.first_usable_lba);
    put_le(raw.last_usable_lba, header.last_usable_lba);
    std::memcpy(raw.disk_guid, header.disk_guid.data(), sizeof raw.disk_guid);
    put_le(raw.partition_entry_lba, header.partition_entry_lba);
    put_le(raw.num_partition_entries, header.num_partition_entries);
    put_le(raw.partition_entry_size, header.partition_entry_size);
    put_le(raw.partition_array_crc32, header.partition_array_crc32);
    std::memcpy(raw.reserved2, header.reserved2.data(), sizeof raw.reserved2);
    return crc32(&raw, header.header_size) == header.header_crc32;
}

std::uint8_t bios_type_for(const char* type_text) {
    for (const auto& row : partition_maps) {
        if (std::strcmp(row.type_text, type_text) == 0) return static_cast<std::uint8_t>(row.code);
    }
    return 0x00;
}

// The word is the two CHS bytes read little-endian: the sector is in bits 0-5, cylinder bits 8-9
// are in bits 6-7, and cylinder bits 0-7 are in the high byte. Bytes C1 FF give 0xFFC1, which is
// sector 1 and cylinder 0x300 | 0xFF = 1023.
void unpack_chs(std::uint16_t word, std::uint8_t& sector, std::uint16_t& cylinder) {
    sector = static_cast<std::uint8_t>(word & 0x3F);
    cylinder = static_cast<std::uint16_t>(((word & 0xC0) << 2) | (word >> 8));
}

// The inverse of unpack_chs. The 16-bit cast drops cylinder bits 8-9 from above the high byte
// after they have been copied down, so cylinder 1023 with sector 1 packs to 0xFFC1.
std::uint16_t pack_chs(std::uint16_t cylinder, std::uint8_t sector) {
    return static_cast<std::uint16_t>((cylinder << 8) | ((cylinder & 0x300) >> 2) | sector);
}

// The first three groups are stored little-endian and print reversed; the last eight bytes print
// as stored. `text` needs 37 bytes.
void ConvertToGUID(const std::uint8_t* g, char* text) {
    std::snprintf(text, 37, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12],
                  g[13], g[14], g[15]);
}

// Uses a fixed geometry of 255 heads by 63 sectors, which is 16065 sectors per cylinder. Sector
// 2048 gives cylinder 0, head 2048 / 63 = 32, and sector 32 + 1 = 33, since CHS sectors count from
// 1. Cylinders above 1023 are clamped; head and sector are not.
void calculate_chs(chs& out, std::uint32_t sector) {
    constexpr std::uint32_t heads = 255, sectors = 63, per_cylinder = heads * sectors;
    std::uint32_t cylinder = sector / per_cylinder;
    std::uint32_t rest = sector % per_cylinder;
    out.cylinder = static_cast<std::int32_t>(cylinder > 1023 ? 1023 : cylinder);
    out.head = static_cast<std::int32_t>(rest / sectors);
    out.sector = static_cast<std::int32_t>(rest % sectors + 1);
}

std::optional<short_read> read_bios_partition_table(std::FILE* stream, bios_partition_table& table,
                                                    int& active) {
    disk_mbr mbr;
    if (auto failed = read_exactly(stream, &mbr, sizeof mbr, "the BIOS partition table (sector 0)"))
        return failed;

    std::memcpy(table.boot_code.data(), mbr.boot_code, sizeof mbr.boot_code);
    for (int n = 0; n < 4; ++n) {
        const disk_mbr_entry& in = mbr.partitions[n];
        bios_partition& out = table.partitions[n];
        out.status = in.status;
        // A later 0x80 entry overwrites an earlier one; any other status value leaves `active`
        // alone.
        if (in.status == 0x80) active = n + 1;
        out.start_head = in.start_head;
        unpack_chs(get_le<std::uint16_t>(in.start_chs), out.start_sector, out.start_track);
        out.type = in.type;
        out.end_head = in.end_head;
        unpack_chs(get_le<std::uint16_t>(in.end_chs), out.end_sector, out.end_track);
        out.lba = get_le<std::uint32_t>(in.lba);
        out.lba_size = get_le<std::uint32_t>(in.lba_size);
    }
    table.signature = get_le<std::uint16_t>(mbr.signature);
    return std::nullopt;
}

std::optional<short_read> read_gpt_header(std::FILE* stream, gpt_header& header) {
    disk_gpt_header in;
    if (auto failed = read_exactly(stream, &in, sizeof in, "the GPT header (sector 1)"))
        return failed;

    std::memcpy(header.signature.data(), in.signature, sizeof in.signature);
    header.revision = get_le<std::uint32_t>(in.revision);
    header.header_size = get_le<std::uint32_t>(in.header_size);
    header.header_crc32 = get_le<std::uint32_t>(in.header_crc32);
    header.reserved = get_le<std::uint32_t>(in.reserved);
    header.current_lba = get_le<std::uint64_t>(in.current_lba);
    header.backup_lba = get_le<std::uint64_t>(in.backup_lba);
    header.first_usable_lba = get_le<std::uint64_t>(in.first_usable_lba);
    header.last_usable_lba = get_le<std::uint64_t>(in.last_usable_lba);
    std::memcpy(header.disk_guid.data(), in.disk_guid, sizeof in.disk_guid);
    header.partition_entry_lba = get_le<std::uint64_t>(in.partition_entry_lba);
    header.num_partition_entries = get_le<std::uint32_t>(in.num_partition_entries);
    header.partition_entry_size = get_le<std::uint32_t>(in.partition_entry_size);
    header.partition_array_crc32 = get_le<std::uint32_t>(in.partition_array_crc32);
    std::memcpy(header.reserved2.data(), in.reserved2, sizeof in.reserved2);
    return std::nullopt;
}

std::optional<short_read> read_gpt(std::FILE* stream, bios_partition_table& target,
                                   std::vector<gpt_entry>& entries, const gpt_header& header,
                                   int active, std::uint32_t* array_crc) {
    // The partitions are reset before reading, so slots not filled below stay empty; the boot code
    // already in `target` is kept.
    target.signature = 0xAA55;
    target.partitions = {};
    entries.clear();

    const std::uint32_t count = header.num_partition_entries;
    // Checked before the resize so that a corrupt header cannot make the vector or the read buffer
    // grow towards 2^32.
    if (count > max_gpt_entries)
        return short_read{"the GPT partition entries (the header announces too many)", EINVAL};
    const std::uint32_t size = header.partition_entry_size;
    if (size < gpt_entry_size || size > max_gpt_entry_size)
        return short_read{
            "the GPT partition entries (entries of " + std::to_string(size) + " bytes)", EINVAL};
    entries.resize(count);

    // Only the first 128 bytes of each entry are decoded, but the CRC covers all of its bytes.
    std::vector<std::uint8_t> raw(size);
    std::uint32_t crc = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (auto failed = read_exactly(stream, raw.data(), size,
                                       "GPT partition entry " + std::to_string(i + 1))) {
            // Partial results are dropped so that a failed read leaves no half-filled array or
            // target.
            entries.clear();
            target.partitions = {};
            return failed;
        }
        crc = crc32(raw.data(), size, crc);
        disk_gpt_entry in;
        std::memcpy(&in, raw.data(), sizeof in);
        gpt_entry& entry = entries[i];
        std::memcpy(entry.type_guid.data(), in.type_guid, sizeof in.type_guid);
        ConvertToGUID(entry.type_guid.data(), entry.type_text);
        // Of an empty entry nothing but its type is ever looked at.
        if (!is_empty(entry)) {
            std::memcpy(entry.unique_guid.data(), in.unique_guid, sizeof in.unique_guid);
            entry.first_lba = get_le<std::uint64_t>(in.first_lba);
            entry.last_lba = get_le<std::uint64_t>(in.last_lba);
            entry.attributes = get_le<std::uint64_t>(in.attributes);
            std::memcpy(entry.name.data(), in.name, sizeof in.name);
        }
        // Entries 1 to 4 feed the BIOS slot of the same index.
        if (i < 4) synthesize_entry(entry, static_cast<int>(i) + 1, active, target.partitions[i]);
    }
    // Handed back unchecked: comparing it with the header's value is left to the caller.
    if (array_crc != nullptr) *array_crc = crc;
    return std::nullopt;
}

}  // namespace kit::partweave
