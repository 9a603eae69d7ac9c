#!/usr/bin/env bash
# Scene: byhostrename gives the ByHost preference files of a users folder,
# restored from another computer's image, this computer's identity. The
# homes are staged in a temporary folder, the network interface and the
# product UUID in a /sys of a private mount namespace.
set -euo pipefail
ROOT=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
if [ -z "${BYHOST_DEMO_NS:-}" ]; then
    exec env BYHOST_DEMO_NS=1 unshare -m --propagation private bash "$0" "$@"
fi
PATH="$ROOT/build/bin:$PATH"
STAGE=$(mktemp -d /tmp/byhostrename-demo.XXXXXX)
trap 'cd /; rm -rf "$STAGE"' EXIT
mount -t tmpfs demo-sys /sys
mkdir -p /sys/class/net/en0 /sys/class/dmi/id
echo 00:1b:63:9f:ab:cd >/sys/class/net/en0/address
echo 1B4E28BA-2FA1-11D2-883F-0016D3CCA427 >/sys/class/dmi/id/product_uuid

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@" 2>&1 || echo "(exit status $?)"; }
tree() { find Users -path '*/ByHost/*' -o -type l | sort | sed 's/^/    /'; }

U="$STAGE/Users"
old=000d93abcdef
for who in alice bob; do mkdir -p "$U/$who/Library/Preferences/ByHost"; done
for f in com.apple.screensaver.$old.plist com.apple.windowserver.$old.plist notes.txt; do
    echo "<plist/>" >"$U/alice/Library/Preferences/ByHost/$f"
done
# bob's folder holds copies left by two earlier computers.
touch -d 2024-03-01 "$U/bob/Library/Preferences/ByHost/com.apple.dock.$old.plist"
touch -d 2025-06-01 "$U/bob/Library/Preferences/ByHost/com.apple.dock.0016cb123456.plist"
# mallory points her Library somewhere she must not reach.
mkdir -p "$STAGE/system/Library/Preferences/ByHost" "$U/mallory"
touch "$STAGE/system/Library/Preferences/ByHost/com.apple.important.$old.plist"
ln -s "$STAGE/system/Library" "$U/mallory/Library"

cd "$STAGE"
say "The primary interface's address and the product UUID (staged /sys)"
show cat /sys/class/net/en0/address /sys/class/dmi/id/product_uuid
say "ByHost files before (under $STAGE)"
tree
say "Rename with the hardware address (the default)"
show byhostrename Users
tree
say "The same again renames nothing"
show byhostrename Users
say "Rename with the hardware UUID"
show byhostrename -u Users
tree
say "Outside the homes, nothing moved"
show ls system/Library/Preferences/ByHost
say "Usage"
show byhostrename
