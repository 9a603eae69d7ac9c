# partweave on a real block device: a loop device with partitions. Slice
# names, the start sector field through the slice, and the exclusive open
# refused while a partition of the disk is mounted.
source "$TESTLIB"
make_scratch
cd "$SCRATCH"
PW="$BIN/partweave"
LOOP=
LOOP4K=
cleanup() {
    if [ -n "$LOOP" ]; then
        partx -d "$LOOP" 2>/dev/null || true
        losetup -d "$LOOP" || true
    fi
    [ -z "$LOOP4K" ] || losetup -d "$LOOP4K" || true
    rm -rf "$SCRATCH"
}
trap cleanup EXIT

hex_at() { od -An -v -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'; }
partweave() {
    rc=0
    "$PW" "$@" >out.txt 2>err.txt || rc=$?
}

# EFI system partition, FAT in partition 2, ext4 in partition 3.
truncate -s 64M disk.img
sgdisk -n1:2048:10239 -t1:ef00 -n2:10240:75775 -t2:0700 -n3:75776:131038 -t3:8300 \
    disk.img >/dev/null
mkfs.fat -C fat.img 32768 >/dev/null
dd if=fat.img of=disk.img bs=1M oflag=seek_bytes seek=$((10240 * 512)) conv=notrunc status=none

LOOP=$(losetup -f --show -P disk.img)
# Kernels without a GPT parser leave the partitions to user space.
[ -e "${LOOP}p1" ] || partx -a -t gpt "$LOOP"
for _ in $(seq 50); do [ -b "${LOOP}p3" ] && break; sleep 0.1; done
mkfs.ext4 -q "${LOOP}p3"

partweave "$LOOP"
expect_eq "read-only: status" 0 "$rc"
expect_eq "read-only: verdict" \
    "The GPT and BIOS partitions appear to be inconsistent with each other!" "$(grep appear out.txt)"

# "n" to the first question writes nothing: neither sector 0 nor the boot
# sector of the slice.
device_bytes() { od -An -v -tx1 -N 512 "$LOOP"; od -An -v -tx1 -N 512 "${LOOP}p2"; }
before=$(device_bytes)
partweave -w -u -a 2 "$LOOP" <<<"n"
expect_eq "-u answered n: status" 255 "$rc"
expect_eq "-u answered n: asked once" \
    "Are you sure you want to write out a new partition table? <y/n> Exiting without writing" \
    "$(tail -n 1 out.txt)"
expect_eq "-u answered n: nothing written" "$before" "$(device_bytes)"

partweave -w -f -u -a 2 "$LOOP"
expect_eq "-u on ${LOOP}p2: status" 0 "$rc"
expect_eq "-u: reported" 1 "$(grep -c 'Successfully updated start sector offset' out.txt)"
expect_eq "-u: bytes 28 to 31 of the slice" "00280000" "$(hex_at "${LOOP}p2" 28 4)"
CHECKS=$((CHECKS + 1))
fsck.fat -n "${LOOP}p2" >fsck.txt 2>&1 || { fail "fsck.fat rejects ${LOOP}p2"; cat fsck.txt >&2; }
expect_eq "-w: entry 2 active, type 07" "8007" \
    "$(hex_at "$LOOP" $((446 + 16)) 1)$(hex_at "$LOOP" $((446 + 20)) 1)"
partweave "$LOOP"
expect_eq "after writing: consistent" \
    "The GPT and BIOS partitions appear to be consistent with each other." "$(grep appear out.txt)"

# With partition 3 mounted in a private mount namespace, neither the disk nor
# that slice can be had exclusively.
mkdir mnt
before=$(od -An -v -tx1 -N 512 "$LOOP")
before_slice=$(od -An -v -tx1 -N 512 "${LOOP}p3")
cat >mounted.sh <<INNER
set -u
mount "${LOOP}p3" "$SCRATCH/mnt" || exit 1
cd "$SCRATCH"
run() { name=\$1; shift; "$PW" "\$@" >"\$name.out" 2>"\$name.err" <"\$name.in"; echo \$? >"\$name.rc"; }
printf 'yn' >refuse.in;  run refuse -w "$LOOP"
printf 'yn' >slice.in;   run slice -w -u -a 3 "$LOOP"
printf 'yyn' >table.in;  run table -w -u -a 3 "$LOOP"
od -An -v -tx1 -N 512 "$LOOP" >refused.hex
od -An -v -tx1 -N 512 "${LOOP}p3" >refused-slice.hex
: >force.in;             run force -w -f -a 1 "$LOOP"
umount "$SCRATCH/mnt"
INNER
unshare -m bash mounted.sh
expect_eq "mounted: refused, status" 255 "$(cat refuse.rc)"
expect_eq "mounted: second question names the disk" \
    "Are you sure you want to write out a new partition table? <y/n> Cannot get exclusive access to $LOOP.  You'll need to reboot if you choose to continue.  Continue? <y/n> exiting without writing" \
    "$(tail -n 1 refuse.out)"
expect_eq "mounted: slice question names ${LOOP}p3" \
    "Are you sure you want to write out a new partition table? <y/n> Cannot get exclusive access to ${LOOP}p3.  You'll need to reboot if you choose to continue.  Continue? <y/n> exiting without writing" \
    "$(tail -n 1 slice.out)"
expect_eq "mounted: slice refused, status" 255 "$(cat slice.rc)"
busy() { echo "Cannot get exclusive access to $1.  You'll need to reboot if you choose to continue.  Continue? <y/n> "; }
expect_eq "mounted: slice agreed, then the disk refused: nothing written" \
    "Are you sure you want to write out a new partition table? <y/n> $(busy "${LOOP}p3")$(busy "$LOOP")exiting without writing" \
    "$(tail -n 1 table.out)"
expect_eq "mounted: disk refused, status" 255 "$(cat table.rc)"
expect_eq "mounted: refusals wrote nothing" "$before" "$(cat refused.hex)"
expect_eq "mounted: refusals left the slice alone" "$before_slice" "$(cat refused-slice.hex)"
expect_eq "mounted, -f: status" 0 "$(cat force.rc)"
expect_eq "mounted, -f: nothing asked" 0 "$(grep -c 'y/n' force.out || true)"
expect_eq "mounted, -f: written through the shared open" "8000" \
    "$(hex_at "$LOOP" 446 1)$(hex_at "$LOOP" $((446 + 16)) 1)"

# Unmounted again: the exclusive open succeeds, one question only.
partweave -w -a 3 "$LOOP" <<<"y"
expect_eq "unmounted: status" 0 "$rc"
expect_eq "unmounted: one question" \
    "Are you sure you want to write out a new partition table? <y/n> " "$(tail -n 1 out.txt)"
expect_eq "unmounted: entry 3 active" "80" "$(hex_at "$LOOP" $((446 + 32)) 1)"
expect_eq "the image holds what the device shows" "$(hex_at "$LOOP" 446 66)" \
    "$(hex_at disk.img 446 66)"

# A disk of 4096-byte logical sectors keeps its GPT at byte 4096: it is
# named for what it is, not for a missing signature.
truncate -s 64M disk4k.img
LOOP4K=$(losetup -f --show --sector-size 4096 disk4k.img)
sgdisk -n1:0:0 -t1:0700 "$LOOP4K" >/dev/null
before=$(sha256sum <disk4k.img)
partweave -w -f "$LOOP4K"
expect_eq "4096-byte sectors: status" 255 "$rc"
expect_eq "4096-byte sectors: message" \
    "$LOOP4K has 4096-byte logical sectors; only disks with 512-byte sectors are supported. Nothing was written." \
    "$(cat err.txt)"
expect_eq "4096-byte sectors: nothing printed" "" "$(cat out.txt)"
expect_eq "4096-byte sectors: unchanged" "$before" "$(sha256sum <disk4k.img)"

finish
