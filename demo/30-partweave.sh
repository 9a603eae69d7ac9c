# partweave: a Mac-style GPT disk image gets the BIOS partition table that
# matches it. Only a sparse image in a temporary folder is used.
set -euo pipefail
cd "$(dirname "$0")/.."
PATH="$PWD/build/bin:$PATH"
dir=$(mktemp -d "${TMPDIR:-/tmp}/partweave-demo.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*" >&2; "$@"; }

say "partweave: a 1 GiB sparse disk image with a GPT made by sgdisk"
truncate -s 1G disk.img
show sgdisk -a 8 -n1:40:409639 -t1:ef00 -n2:409640:1409639 -t2:af00 \
    -n3:1409640:2097118 -t3:0700 disk.img >/dev/null
sgdisk -p disk.img | tail -n 4

say "Reading only: the GPT, the BIOS table on the disk (sgdisk's protective one) and the verdict"
show partweave disk.img

say "Writing the BIOS table that the GPT calls for, partition 3 active, without questions"
show partweave -w -f -a 3 disk.img | tail -n 8

say "Linux's sfdisk reads the new BIOS table back"
show sfdisk --dump --label-nested dos disk.img

say "And partweave now finds both tables consistent"
show partweave disk.img | grep appear
