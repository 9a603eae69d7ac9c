#!/usr/bin/env bash
# PellmarkTool: a settings document served over HTTP on 127.0.0.1 is applied
# to a staged machine (its own /sys, /etc, /run and /Library in a private
# mount and UTS namespace). Nothing of this machine is read or changed.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$SRC/build/bin}
source "$SRC/tests/pellmarktool/stage.sh"

if [ "${1:-}" != inside ]; then
    echo "== PellmarkTool: applying a served settings document to a staged machine"
    pm_scratch
    mkdir "$SCRATCH/www"
    settings_document "$SCRATCH/www/lab.pmk" xml 7 '[
        {"MAC": "00:11:22:33:44:55", "Computer Name": "Lab Mac 11", "Rendezvous Name": "lab-mac-11"},
        {"MAC": "00:11:22:AA:BB:CC", "Computer Name": "Lab Mac 12",
         "Rendezvous Name": "Lab-Mac_12", "Serial#": "LAB-0012",
         "Text2": "Science wing", "Text3": "Room 5", "Text4": "Projector"}]'
    pm_server "$SCRATCH/www"
    unshare -mu bash "$0" inside "$SCRATCH" "$PM_PORT"
    echo "== done; the staged machine is gone"
    exit 0
fi

ROOT=$2/root
URL=http://127.0.0.1:$3/lab.pmk
pm_stage_root "$ROOT"
pm_stage_machine "$ROOT" 00:11:22:aa:bb:cc W80123456AB
/usr/bin/python3 -c 'import plistlib,sys; plistlib.dump({"Text1": "unknown",
    "AdminConsoleAllowsRemoteControl": True}, open(sys.argv[1], "wb"))' \
    "$ROOT/Library/Preferences/com.apple.RemoteDesktop.plist"
printf 'PRETTY_HOSTNAME="New Mac"\nDEPLOYMENT=lab\n' > "$ROOT/etc/machine-info"
echo newmac > "$ROOT/etc/hostname"
hostname newmac

show() {
    echo "\$ $*"
    chroot "$ROOT" "$@"
}

show "$BIN/PellmarkTool" -m
show "$BIN/PellmarkTool" -s
echo "-- the document at $URL has two records; this machine is the second"
show "$BIN/PellmarkTool" -V -u "$URL"
echo "-- afterwards:"
echo "   computer name: $(grep PRETTY_HOSTNAME "$ROOT/etc/machine-info")  (other lines kept: $(grep -c . "$ROOT/etc/machine-info") lines)"
echo "   /etc/hostname: $(cat "$ROOT/etc/hostname"), host name in effect: $(hostname)"
echo "   Remote Desktop fields:"
/usr/bin/python3 -c 'import plistlib,sys
for k, v in plistlib.load(open(sys.argv[1], "rb")).items(): print("     %s = %s" % (k, v))' \
    "$ROOT/Library/Preferences/com.apple.RemoteDesktop.plist"
echo "-- the document said cacheExpires 7, so the next run reads the cache:"
show "$BIN/PellmarkTool" -d 2>/dev/null | grep -E '^debug: Loading|^verbose: match found'
