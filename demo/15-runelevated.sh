#!/usr/bin/env bash
# Scene: runelevated with and without the set-user-id bit, started by the
# unprivileged user nobody (copies on a private tmpfs).
set -euo pipefail
BIN=${BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
if [ -z "${KIT_PRIVATE_MOUNTS:-}" ]; then
    KIT_PRIVATE_MOUNTS=1 BIN=$BIN exec unshare -m --propagation private bash "$0"
fi

echo "== runelevated: run a command as the launcher's owner"
stage=$(mktemp -d)
trap 'umount -l "$stage"; rmdir "$stage"' EXIT
mount -t tmpfs -o mode=755 kit-demo-launcher "$stage"
install -o root -g root -m 4750 -g nogroup "$BIN/runelevated" "$stage/runelevated"
echo "A copy owned by root, mode 4750, group nogroup:"
ls -l "$stage/runelevated" | cut -d' ' -f1,3,4
echo "\$ id                     (as nobody)"
setpriv --reuid=65534 --regid=65534 --init-groups id
echo "\$ runelevated /usr/bin/id (as nobody)"
setpriv --reuid=65534 --regid=65534 --init-groups "$stage/runelevated" /usr/bin/id
chmod 0755 "$stage/runelevated"
echo "Without the set-user-id bit the caller stays who it is:"
echo "\$ runelevated /usr/bin/id (as nobody)"
setpriv --reuid=65534 --regid=65534 --init-groups "$stage/runelevated" /usr/bin/id
echo
