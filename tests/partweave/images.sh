# partweave against disk images made by sgdisk and by hand: listings, the
# written sector 0 (read back by sfdisk), boot code, the FAT start sector
# field, refusals, and the questions answered through standard input.
source "$TESTLIB"
make_scratch
cd "$SCRATCH"
PW="$BIN/partweave"
EXPECTED="$SRC/tests/partweave/expected"

# expect_file WHAT EXPECTED_FILE ACTUAL_FILE: byte for byte.
expect_file() {
    CHECKS=$((CHECKS + 1))
    if ! cmp -s "$2" "$3"; then
        fail "$1"
        diff "$2" "$3" | sed 's/^/    /' >&2 || true
    fi
}
# hex_at FILE OFFSET COUNT
hex_at() { od -An -v -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'; }
# Where partweave can write: sector 0 and the first sectors of partitions
# (here 40, 409640, 1409640 and 2048).
digest() {
    { head -c 4M "$1"
      for sector in 409640 1409640; do
          dd if="$1" bs=64K iflag=skip_bytes skip=$((sector * 512)) count=1 status=none
      done; } | sha256sum | cut -d' ' -f1
}
# partweave ARGS...: its output in out.txt, errors in err.txt, status in $rc
partweave() {
    rc=0
    "$PW" "$@" >out.txt 2>err.txt || rc=$?
}
# The BIOS table as Linux's own tool reads it.
dos_dump() { sfdisk --dump --label-nested dos "$1" 2>&1 | grep "^$1"; }

# --- EFI system partition, HFS+ and basic data, as a Mac disk has them ---
truncate -s 1G mac.img
sgdisk -a 8 -n1:40:409639 -t1:ef00 -n2:409640:1409639 -t2:af00 \
    -n3:1409640:2097118 -t3:0700 mac.img >/dev/null
printf 'BOOT' | dd of=mac.img conv=notrunc status=none
pristine=$(digest mac.img)

partweave mac.img
expect_eq "read-only run: status" 0 "$rc"
expect_file "read-only run: output" "$EXPECTED/mac-readonly.out" out.txt
expect_eq "read-only run: image unchanged" "$pristine" "$(digest mac.img)"

partweave -w -f mac.img
expect_eq "-w -f: status" 0 "$rc"
expect_eq "-w -f: table part of sector 0" \
"00000200ee7f0e190100000027400600\
007f0f19afbe0f572840060040420f00\
00be10570789268268821500777d0a00\
00000000000000000000000000000000\
55aa" "$(hex_at mac.img 446 66)"
expect_eq "-w -f: boot code kept" "424f4f5400000000" "$(hex_at mac.img 0 8)"
expect_eq "-w -f: sfdisk reads the same entries" \
"mac.img1 : start=           1, size=      409639, type=ee
mac.img2 : start=      409640, size=     1000000, type=af
mac.img3 : start=     1409640, size=      687479, type=7" "$(dos_dump mac.img)"
partweave mac.img
expect_file "after writing: consistent" "$EXPECTED/mac-written.out" out.txt

# Boot code from a file: its first bytes, zeros up to byte 445.
head -c 100 /dev/urandom >boot100.bin
head -c 600 /dev/urandom >boot600.bin
partweave -w -f -m boot100.bin mac.img
expect_eq "-m 100 bytes: status" 0 "$rc"
expect_eq "-m 100 bytes: boot code" "$(hex_at boot100.bin 0 100)" "$(hex_at mac.img 0 100)"
expect_eq "-m 100 bytes: zeros after it" "$(printf '00%.0s' $(seq 346))" "$(hex_at mac.img 100 346)"
partweave -w -f -m boot600.bin mac.img
expect_eq "-m 600 bytes: only 446 taken" "$(hex_at boot600.bin 0 446)" "$(hex_at mac.img 0 446)"
expect_eq "-m 600 bytes: table intact" "55aa" "$(hex_at mac.img 510 2)"

# --- The FAT start sector field: a FAT file system in partition 3 ---
mkfs.fat -C fat.img 32768 >/dev/null
expect_eq "mkfs.fat leaves the hidden sectors at 0" "00000000" "$(hex_at fat.img 28 4)"
dd if=fat.img of=mac.img bs=1M oflag=seek_bytes seek=$((1409640 * 512)) conv=notrunc status=none
partweave -w -f -u -a 3 mac.img
expect_eq "-u: status" 0 "$rc"
expect_eq "-u: reported" "Successfully updated start sector offset" \
    "$(grep -o 'Successfully updated start sector offset' out.txt)"
expect_eq "-u: bytes 28 to 31 hold the first sector" "68821500" \
    "$(hex_at mac.img $((1409640 * 512 + 28)) 4)"
expect_eq "-u -a 3: entry 3 active" "80" "$(hex_at mac.img $((446 + 32)) 1)"
dd if=mac.img of=check.img bs=1M iflag=skip_bytes,count_bytes skip=$((1409640 * 512)) \
    count=$((32768 * 1024)) status=none
CHECKS=$((CHECKS + 1))
fsck.fat -n check.img >fsck.txt 2>&1 || { fail "fsck.fat rejects the updated file system"; cat fsck.txt >&2; }
rm -f check.img fat.img

# --- Unknown type, a gap, EFI in entry 2, more than four, beyond cylinder 1023 ---
truncate -s 10G mixed.img
sgdisk -n1:2048:206847 -t1:8300 -n2:206848:411647 -t2:ef00 -n4:411648:20000000 -t4:af00 \
    -n5:20000001:20100000 -t5:0700 -n6:20100001:20200000 -t6:8e00 mixed.img >/dev/null
partweave -w -f -a 1 mixed.img
expect_eq "mixed: status" 0 "$rc"
expect_file "mixed: listings" "$EXPECTED/mixed-write.out" out.txt
expect_eq "mixed: sfdisk reads the same entries" \
"mixed.img1 : start=        2048, size=      204800, type=0, bootable
mixed.img2 : start=           1, size=      411647, type=ee
mixed.img4 : start=      411648, size=    19588353, type=af" "$(dos_dump mixed.img)"
expect_eq "mixed: entry 4 ends at 1023/240/21" "f0d5ff" "$(hex_at mixed.img $((446 + 48 + 5)) 3)"

# --- Refusals: nothing is written ---
truncate -s 2M small.img
sgdisk -n1:2048:0 -t1:0700 small.img >/dev/null
# patch IMAGE OFFSET HEX: bytes written over the image.
patch() { printf "$(echo "$3" | sed 's/../\\x&/g')" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# reseal IMAGE: CRC32s that hold again for the primary GPT, by zlib.
reseal() {
    python3 - "$1" <<'PY'
import struct, sys, zlib
with open(sys.argv[1], 'r+b') as f:
    f.seek(512)
    h = bytearray(f.read(512))
    size, = struct.unpack_from('<I', h, 12)
    lba, count, esize = struct.unpack_from('<QII', h, 72)
    if count * esize <= 1 << 21:
        f.seek(lba * 512)
        struct.pack_into('<I', h, 88, zlib.crc32(f.read(count * esize)))
    struct.pack_into('<I', h, 16, 0)
    struct.pack_into('<I', h, 16, zlib.crc32(bytes(h[:size])))
    f.seek(512)
    f.write(h)
PY
}
cp small.img absurd.img
patch absurd.img 592 ffffff7f
reseal absurd.img
before=$(digest absurd.img)
partweave -w -f absurd.img
expect_eq "absurd entry count: status" 255 "$rc"
expect_eq "absurd entry count: message" \
    "The GPT header announces 2147483647 partition entries; more than 16384 are not read." \
    "$(cat err.txt)"
expect_eq "absurd entry count: unchanged" "$before" "$(digest absurd.img)"

head -c 8192 small.img >truncated.img
before=$(digest truncated.img)
partweave -w -f truncated.img
expect_eq "truncated: status" 255 "$rc"
expect_eq "truncated: message" \
    "Could not read GPT partition entry 57 from truncated.img: the disk ends before it; nothing was written." \
    "$(cat err.txt)"
expect_eq "truncated: nothing printed" "" "$(cat out.txt)"
expect_eq "truncated: unchanged" "$before" "$(digest truncated.img)"

truncate -s 1M plain.img
partweave -w -f plain.img
expect_eq "no GPT: status" 255 "$rc"
expect_eq "no GPT: message" \
    "Invalid GPT signature. Make sure this disk uses the GPT partitioning scheme.  Signature: 00000000" \
    "$(cat out.txt)"

# --- A GPT that cannot be right: listed with a warning, never written from.
# Entry 1 of small.img is sectors 2048 to 4062; the backup GPT (sgdisk's)
# is at sector 4095 with its entries at 4063.
cp small.img clean.img
partweave -w -f clean.img
written_sector=$(hex_at clean.img 0 512)
while IFS='|' read -r name edits warning refusal; do
    cp small.img case.img
    for edit in $edits; do
        case $edit in
            reseal) reseal case.img ;;
            *) patch case.img "${edit%%=*}" "${edit#*=}" ;;
        esac
    done
    before=$(sha256sum <case.img)
    partweave -w -f case.img
    expect_eq "$name: status" 255 "$rc"
    expect_eq "$name: warning and refusal" "Warning: $warning
Not writing: $refusal" "$(cat err.txt)"
    expect_eq "$name: listed" 1 "$(grep -c 'GPT part - EBD0A0A2' out.txt)"
    expect_eq "$name: unchanged" "$before" "$(sha256sum <case.img)"
done <<'CASES'
reversed|1064=6400000000000000 reseal|GPT entry 1 ends at sector 100, before its first sector 2048.|GPT entry 1 cannot be right.
past the end|1064=0010000000000000 reseal|GPT entry 1 (sectors 2048 to 4096) reaches past the end of the disk (4096 sectors).|GPT entry 1 cannot be right.
entry array and backup fail CRC32|1100=41 2080332=41|The GPT's partition entry array fails its CRC32 check, and there is no sound backup GPT at sector 4095.|the GPT fails its CRC32 check.
header fails CRC32, backup unsigned|568=ff 2096640=00|The GPT's header fails its CRC32 check, and there is no sound backup GPT at sector 4095.|the GPT fails its CRC32 check.
CASES

# A primary that fails its CRC32 gives way to a sound backup: the same table
# is written, and the GPT itself stays as it was.
while IFS='|' read -r name edit part; do
    cp small.img case.img
    patch case.img "${edit%%=*}" "${edit#*=}"
    gpt_before=$(tail -c +513 case.img | sha256sum)
    partweave -w -f case.img
    expect_eq "$name: status" 0 "$rc"
    expect_eq "$name: warning" "Warning: The primary GPT's $part fails its CRC32 check; the backup GPT at sector 4095 is used instead (the GPT itself is not repaired)." "$(cat err.txt)"
    expect_eq "$name: the table of the sound GPT" "$written_sector" "$(hex_at case.img 0 512)"
    expect_eq "$name: GPT not repaired" "$gpt_before" "$(tail -c +513 case.img | sha256sum)"
done <<'CASES'
header fails CRC32|568=ff|header
entry array fails CRC32|1100=41|partition entry array
CASES

# A partition beyond sector 2^32 (a 3 TiB sparse image): listed, warned
# about, never written.
truncate -s 3T big.img
sgdisk -n1:2048:+100M -t1:ef00 -n2:4294967296:+10M -t2:0700 big.img >/dev/null
before=$(digest big.img)
partweave -w -f big.img
expect_eq "beyond 2^32: status" 255 "$rc"
expect_eq "beyond 2^32: listed" \
    "4294967296       20480      2  GPT part - EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" \
    "$(grep 4294967296 out.txt)"
expect_eq "beyond 2^32: verdict" \
    "The GPT and BIOS partitions appear to be inconsistent with each other!" "$(grep appear out.txt)"
expect_eq "beyond 2^32: warning and refusal" \
"Warning: GPT entry 2 (sectors 4294967296 to 4294987775) lies beyond what a BIOS partition table can describe.
Not writing: GPT entry 2 cannot be described by a BIOS partition table." "$(cat err.txt)"
expect_eq "beyond 2^32: unchanged" "$before" "$(digest big.img)"
rm big.img

# Failed writes are reported and end with 255: under a file size limit of
# 0 no write reaches any file, so the output goes through pipes.
limited() {
    rc=0
    { (ulimit -f 0; trap '' XFSZ; exec "$PW" "$@") 2>&1 1>&3 3>&- | cat >err.txt
      exit "${PIPESTATUS[0]}"; } 3>&1 | cat >out.txt || rc=$?
}
cp small.img limited.img
before=$(digest limited.img)
limited -w -f limited.img
expect_eq "failed table write: status" 255 "$rc"
expect_eq "failed table write: perror" "error while writing the partition table: File too large" \
    "$(cat err.txt)"
expect_eq "failed table write: unchanged" "$before" "$(digest limited.img)"
limited -w -f -u -a 1 limited.img
expect_eq "failed start sector write: goes on to the table, which fails too" 255 "$rc"
expect_eq "failed start sector write: both reported" \
"Failed to write 4 byte start sector: File too large
error while writing the partition table: File too large" "$(cat err.txt)"
expect_eq "failed start sector write: banner still printed" 1 \
    "$(grep -c 'New Partition Table to write' out.txt)"

# --- Questions answered through standard input ---
cp small.img ask.img
pristine=$(digest ask.img)
question="Are you sure you want to write out a new partition table? <y/n> "
exclusive="Cannot get exclusive access to ask.img.  You'll need to reboot if you choose to continue.  Continue? <y/n> "

partweave -w ask.img <<<"Y"
expect_eq "answer Y: status" 255 "$rc"
expect_eq "answer Y: refused" "${question}Exiting without writing" "$(tail -c 200 out.txt | tail -n 1)"
expect_eq "answer Y: unchanged" "$pristine" "$(digest ask.img)"

# A shared lock held by this shell: the exclusive open is refused.
exec {lock}<ask.img
flock -s "$lock"
partweave -w ask.img <<<"yes" {lock}<&-
expect_eq "answer yes: status" 255 "$rc"
expect_eq "answer yes: y, then e answers the second question" \
    "${question}${exclusive}exiting without writing" "$(tail -n 1 out.txt)"
expect_eq "answer yes: unchanged" "$pristine" "$(digest ask.img)"

partweave -w ask.img <<<" y
  y" {lock}<&-
expect_eq "answers y y: status" 0 "$rc"
expect_eq "answers y y: written through the shared open" "55aa" "$(hex_at ask.img 510 2)"
expect_eq "answers y y: both questions" 1 "$(grep -c "${question}${exclusive}" out.txt)"
written=$(digest ask.img)
expect_eq "answers y y: changed" 1 "$([ "$written" != "$pristine" ] && echo 1)"

cp small.img ask.img
partweave -w -f ask.img </dev/null {lock}<&-
expect_eq "-f under a lock: status" 0 "$rc"
expect_eq "-f under a lock: nothing asked" 0 "$(grep -c 'y/n' out.txt || true)"
expect_eq "-f under a lock: written" "$written" "$(digest ask.img)"
exec {lock}<&-

cp small.img ask.img
partweave -w ask.img <<<"y"
expect_eq "answer y: status" 0 "$rc"
expect_eq "answer y: written" "$written" "$(digest ask.img)"

finish
