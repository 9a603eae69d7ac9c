# Runs the fuzzer for a bounded time from a few small GPT disks; any crash or
# sanitizer report fails the test.
source "$TESTLIB"
make_scratch
FUZZER="$BIN/../tests/partweave_fuzz"
mkdir "$SCRATCH/corpus"

python3 - "$SCRATCH/corpus" <<'PY'
import struct, sys, uuid
def disk(parts, count=None, entry_lba=2):
    img = bytearray(512 * entry_lba + 128 * len(parts))
    img[510:512] = b'\x55\xaa'
    struct.pack_into('<8sIIIIQQQQ16sQIII', img, 512, b'EFI PART', 0x10000, 92, 0, 0,
                     1, 0, 34, 0, b'\0' * 16, entry_lba,
                     len(parts) if count is None else count, 128, 0)
    for i, p in enumerate(parts):
        if p:
            at = 512 * entry_lba + 128 * i
            img[at:at + 16] = uuid.UUID(p[0]).bytes_le
            struct.pack_into('<QQ', img, at + 32, p[1], p[2])
    return bytes(img)
efi, hfs, data = ('C12A7328-F81F-11D2-BA4B-00A0C93EC93B', '48465300-0000-11AA-AA11-00306543ECAC',
                  'EBD0A0A2-B9E5-4433-87C0-68B6B72699C7')
seeds = {
    'mac': disk([(efi, 40, 409639), (hfs, 409640, 1409639), (data, 1409640, 2097118)]),
    'gap': disk([(data, 2048, 4095), None, (efi, 4096, 8191), (hfs, 1 << 33, (1 << 33) + 9)]),
    'many': disk([(hfs, 100 + i, 100 + i) for i in range(6)], entry_lba=3),
    'absurd': disk([(efi, 40, 99)], count=0xFFFFFFFF),
}
for name, data in seeds.items():
    open(f'{sys.argv[1]}/{name}', 'wb').write(data)
PY

rc=0
"$FUZZER" -max_total_time=20 -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$SCRATCH/" "$SCRATCH/corpus" >"$SCRATCH/fuzz.log" 2>&1 || rc=$?
expect_eq "fuzzer ends cleanly" 0 "$rc"
CHECKS=$((CHECKS + 1))
if grep -qE 'ERROR: (AddressSanitizer|libFuzzer)|runtime error' "$SCRATCH/fuzz.log"; then
    fail "sanitizer report"
fi
[ "$FAILURES" -eq 0 ] || tail -n 40 "$SCRATCH/fuzz.log" >&2
grep -E '^#[0-9]+.*DONE' "$SCRATCH/fuzz.log" || true
finish
