#!/usr/bin/env bash
# A run killed in the middle of its download leaves nothing; what killed
# runs left before (old downloads, temporary files of atomic writes) is gone
# after the next run. Without /proc the download falls back to a named
# temporary file, which a killed run leaves and the next run removes.
source "$TESTLIB"
source "$SRC/tests/pellmarktool/stage.sh"

if [ "${1:-}" != inside ]; then
    pm_scratch
    mkdir "$SCRATCH/www"
    settings_document "$SCRATCH/www/lab.pmk" xml 3 \
        '[{"MAC": "001122aabbcc", "Rendezvous Name": "lab-7", "Text2": "applied"}]'
    pm_server "$SCRATCH/www"
    pm_rerun_inside -mu "$PM_PORT"
fi

SCRATCH=$2
HTTP=http://127.0.0.1:$3
pm_stage_lab "$SCRATCH"
CACHES=$ROOT/Library/Caches
PREFS=$ROOT/Library/Preferences
ARD=$PREFS/com.apple.RemoteDesktop.plist
echo oldname > "$ROOT/etc/hostname"

# Names of a folder's entries, one a line, sorted.
entries() { ls -A "$1" | sort; }

# killed_download WHAT: starts a run on the trickling URL, waits (bounded)
# until its download holds bytes, kills it and waits for it.
killed_download() {
    local pid i fd got=
    chroot "$ROOT" "$BIN/PellmarkTool" -i -u "$HTTP/trickle/lab.pmk" >/dev/null 2>&1 &
    pid=$!
    for i in $(seq 600); do
        for fd in /proc/$pid/fd/*; do
            case $(readlink "$fd" 2>/dev/null) in
                *Library/Caches/*)
                    [ "$(stat -L -c %s "$fd" 2>/dev/null || echo 0)" -gt 0 ] && got=1 ;;
            esac
        done
        [ -n "$got" ] && break
        sleep 0.05
    done
    expect_eq "$1: caught in the middle of its download" 1 "${got:-0}"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
}

# ---- Leftovers of earlier runs are removed at the start of a run ----
planted=(
    "$CACHES/.PellmarkTool.download.Ab12Cd"
    "$CACHES/.PellmarkTool.cache.x9y8z7"
    "$CACHES/.com.tarnwick.cachedsettings.pmk.QWErty"
    "$PREFS/.com.apple.RemoteDesktop.plist.a1b2c3"
    "$ROOT/tmp/.PellmarkTool.download.000aaa"
    "$ROOT/etc/.hostname.zZ9yY8"
)
for path in "${planted[@]}"; do head -c 4096 /dev/urandom > "$path"; done
# Alike, but not the kit's: left alone.
echo mine > "$CACHES/.PellmarkTool.download.notours"
echo theirs > "$CACHES/.PellmarkTool.download.nobody"
chown nobody "$CACHES/.PellmarkTool.download.nobody"
status=0
chroot "$ROOT" "$BIN/PellmarkTool" -u "$HTTP/lab.pmk" >/dev/null || status=$?
expect_eq "planted: status" 0 "$status"
expect_eq "planted: applied" applied "$(plist_get "$ARD" Text2)"
for path in "${planted[@]}"; do
    expect_eq "planted: ${path#"$ROOT"} removed" no "$([ -e "$path" ] && echo yes || echo no)"
done
expect_eq "planted: the cache and what is not the kit's stay" ".PellmarkTool.download.nobody
.PellmarkTool.download.notours
com.tarnwick.cachedsettings.pmk" "$(entries "$CACHES")"
rm "$CACHES/.PellmarkTool.download.nobody" "$CACHES/.PellmarkTool.download.notours"

# ---- A run killed in the middle of its download leaves nothing ----
before=$(md5sum < "$CACHES/com.tarnwick.cachedsettings.pmk")
killed_download unnamed
expect_eq "killed: nothing left beside the cache" com.tarnwick.cachedsettings.pmk "$(entries "$CACHES")"
expect_eq "killed: the cache as it was" "$before" "$(md5sum < "$CACHES/com.tarnwick.cachedsettings.pmk")"
expect_eq "killed: nothing in /tmp" "" "$(pm_tmp_entries "$ROOT")"

# ---- Without /proc: a named temporary file, left by the kill, removed by
# the next run ----
mount -t tmpfs -o mode=0555 no-proc "$ROOT/proc"
killed_download named
left=$(entries "$CACHES" | grep -c '^\.PellmarkTool\.download\.[A-Za-z0-9]\{6\}$' || true)
expect_eq "no /proc, killed: its named download is left" 1 "$left"
status=0
chroot "$ROOT" "$BIN/PellmarkTool" -i -u "$HTTP/lab.pmk" >/dev/null || status=$?
expect_eq "no /proc, next run: status" 0 "$status"
expect_eq "no /proc, next run: the leftover is gone" com.tarnwick.cachedsettings.pmk \
    "$(entries "$CACHES")"
umount "$ROOT/proc"
finish
