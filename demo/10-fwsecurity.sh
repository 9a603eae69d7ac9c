#!/usr/bin/env bash
# Scene: fwsecurity sets the security mode and the password of a staged
# firmware (a tmpfs over /sys/firmware in a private mount namespace).
set -euo pipefail
BIN=${BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
if [ -z "${KIT_PRIVATE_MOUNTS:-}" ]; then
    KIT_PRIVATE_MOUNTS=1 BIN=$BIN exec unshare -m --propagation private bash "$0"
fi

echo "== fwsecurity: firmware security settings (on a staged firmware)"
mount -t tmpfs kit-demo-firmware /sys/firmware
mkdir -p /sys/firmware/efi/efivars
cd /sys/firmware/efi/efivars
export PATH="$BIN:$PATH"
show() { echo "\$ $*"; "$@" || echo "(exit status $?)"; }

show fwsecurity -mode 1
echo "security-mode now holds (attributes, then the value):"
od -An -c security-mode-*
show fwsecurity -pass demo
echo "security-password holds the password XORed with 0xAA:"
od -An -tx1 security-password-*
show fwsecurity -mode 7
show fwsecurity -mode
echo
