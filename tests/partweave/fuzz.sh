# Runs the fuzzer for a bounded time from a few small GPT disks; any crash or
# sanitizer report fails the test.
source "$TESTLIB"
make_scratch
FUZZER="$BIN/../tests/partweave_fuzz"
mkdir "$SCRATCH/corpus"

python3 - "$SCRATCH/corpus" <<'PY'
import struct, sys, uuid, zlib
def header(lba, entry_lba, count, size, array):
    h = bytearray(512)
    struct.pack_into('<8sIIIIQQQQ16sQIII', h, 0, b'EFI PART', 0x10000, 92, 0, 0,
                     lba, 0, 34, 0, b'\0' * 16, entry_lba, count, size, zlib.crc32(array))
    struct.pack_into('<I', h, 16, zlib.crc32(bytes(h[:92])))
    return h
# A disk with both CRC32s right; `backup` adds the backup copy at its end.
def disk(parts, count=None, entry_lba=2, size=128, backup=False):
    array = bytearray(size * len(parts))
    for i, p in enumerate(parts):
        if p:
            array[size * i:size * i + 16] = uuid.UUID(p[0]).bytes_le
            struct.pack_into('<QQ', array, size * i + 32, p[1], p[2])
    count = len(parts) if count is None else count
    img = bytearray(512 * entry_lba) + array
    img[510:512] = b'\x55\xaa'
    img[512:1024] = header(1, entry_lba, count, size, array)
    if backup:
        img += bytes(-len(img) % 512) + array + bytes(-len(array) % 512)
        img += header(len(img) // 512, len(img) // 512 - (len(array) + 511) // 512, count, size, array)
        img[512 + 56] ^= 0xFF  # the primary fails its CRC32: the backup stands in
    return bytes(img)
efi, hfs, data = ('C12A7328-F81F-11D2-BA4B-00A0C93EC93B', '48465300-0000-11AA-AA11-00306543ECAC',
                  'EBD0A0A2-B9E5-4433-87C0-68B6B72699C7')
seeds = {
    'mac': disk([(efi, 40, 409639), (hfs, 409640, 1409639), (data, 1409640, 2097118)]),
    'gap': disk([(data, 2048, 4095), None, (efi, 4096, 8191), (hfs, 1 << 33, (1 << 33) + 9)]),
    'many': disk([(hfs, 100 + i, 100 + i) for i in range(6)], entry_lba=3),
    'absurd': disk([(efi, 40, 99)], count=0xFFFFFFFF),
    'wide': disk([(efi, 3, 5), None, (data, 6, 7)], size=256),
    'backup': disk([(efi, 3, 4), (data, 5, 6)], backup=True),
}
for name, data in seeds.items():
    open(f'{sys.argv[1]}/{name}', 'wb').write(data)
PY

run_fuzzer "$FUZZER" "$SCRATCH/corpus"
finish
