#!/usr/bin/env bash
# Settings documents that are no regular file or too large: refused with the
# reason, without blocking. File URLs come from -u and from the local
# preference file; the large ones also over HTTP.
source "$TESTLIB"
source "$SRC/tests/pellmarktool/stage.sh"

if [ "${1:-}" != inside ]; then
    pm_scratch
    mkdir "$SCRATCH/www"
    truncate -s $((64 * 1024 * 1024 + 1)) "$SCRATCH/www/big.pmk"
    pm_server "$SCRATCH/www"
    pm_rerun_inside -mu "$PM_PORT"
fi

SCRATCH=$2
pm_stage_lab "$SCRATCH"
HTTP=http://127.0.0.1:$3
PREFS=$ROOT/Library/Preferences
ARD=$PREFS/com.apple.RemoteDesktop.plist
CACHE=$ROOT/Library/Caches/com.tarnwick.cachedsettings.pmk

mkfifo "$ROOT/tmp/fifo.pmk"
mkdir "$ROOT/tmp/folder.pmk"
truncate -s $((64 * 1024 * 1024 + 1)) "$ROOT/tmp/sparse.pmk"
# Exactly at the cap is still taken: a document padded with blanks.
settings_document "$ROOT/tmp/edge.pmk" xml 2 '[{"MAC": "001122aabbcc", "Text2": "at the cap"}]'
truncate -s $((64 * 1024 * 1024)) "$ROOT/tmp/edge.pmk"
/usr/bin/python3 - "$ROOT/tmp/edge.pmk" <<'PY'
import os, sys
path = sys.argv[1]
text = open(path, "rb").read().rstrip(b"\0")
open(path, "wb").write(text + b" " * (64 * 1024 * 1024 - len(text)))
PY

# Ten million and one references to one number: 10 MB that would cost a
# few hundred times that in memory.
/usr/bin/python3 - "$ROOT/tmp/many.pmk" <<'PY'
import struct, sys
n = 10_000_001
body = b"bplist00" + b"\xaf\x12" + struct.pack(">I", n) + b"\x01" * n + b"\x10\x07"
top = 8
number = len(body) - 2
table = len(body)
body += struct.pack(">II", top, number)
body += b"\0" * 6 + bytes([4, 1]) + struct.pack(">QQQ", 2, 0, table)
open(sys.argv[1], "wb").write(body)
PY

# runs ARGS...: the program in the staged root, ended by force should it
# ever block; sets OUT, ERR, STATUS.
runs() {
    STATUS=0
    OUT=$(timeout -s KILL 60 chroot "$ROOT" "$BIN/PellmarkTool" "$@" 2>"$SCRATCH/stderr") ||
        STATUS=$?
    ERR=$(cat "$SCRATCH/stderr")
}

reset_machine() {
    rm -rf "$PREFS" "$CACHE"
    mkdir -p "$PREFS"
    /usr/bin/python3 -c 'import plistlib,sys; plistlib.dump({"Text1": "old 1", "Text2": "old 2"},
        open(sys.argv[1], "wb"))' "$ARD"
}

# SOURCE|URL|reason after "PellmarkTool: no settings from URL: "
# Each names a server that gives no document (no regular file, beyond the
# cap, more values than the reader takes): nothing at all is changed.
while IFS='|' read -r source url reason; do
    reset_machine
    before=$(md5sum < "$ARD")
    if [ "$source" = prefs ]; then
        /usr/bin/python3 -c 'import plistlib,sys; plistlib.dump({"serverURL": sys.argv[2]},
            open(sys.argv[1], "wb"))' "$PREFS/com.tarnwick.pellmark.plist" "$url"
        runs -V
    else
        runs -V -u "$url"
    fi
    expect_eq "$source $url: status (124 or 137: it blocked)" 1 "$STATUS"
    expect_eq "$source $url: reason" "PellmarkTool: no settings from $url: $reason" "$ERR"
    expect_eq "$source $url: nothing said on standard output" "" "$OUT"
    expect_eq "$source $url: Remote Desktop file untouched" "$before" "$(md5sum < "$ARD")"
    expect_eq "$source $url: no cache" "<no file>" "$(plist_get "$CACHE" cacheExpires)"
done <<CASES
-u|file:///tmp/fifo.pmk|not a regular file
prefs|file:///tmp/fifo.pmk|not a regular file
-u|file:///tmp/folder.pmk|a folder, not a regular file
-u|file:///dev/zero|not a regular file
-u|file:///tmp/sparse.pmk|larger than 64 MB
prefs|file:///tmp/sparse.pmk|larger than 64 MB
-u|$HTTP/big.pmk|larger than 64 MB
-u|$HTTP/endless/x|larger than 64 MB
-u|file:///tmp/many.pmk|not a property list: binary property list with more than 10000000 values and keys
CASES

reset_machine
runs -V -u file:///tmp/edge.pmk
expect_eq "at the cap: status" 0 "$STATUS"
expect_eq "at the cap: applied" "at the cap" "$(plist_get "$ARD" Text2)"
expect_eq "at the cap: cached" 2 "$(plist_get "$CACHE" cacheExpires)"
finish
