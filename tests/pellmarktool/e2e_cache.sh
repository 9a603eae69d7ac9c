#!/usr/bin/env bash
# The cache holds the settings document as the server sent it, so that the
# next run reads it back: a binary document of 20,000 records with shared
# texts, whose XML form would be beyond the size cap, stays binary and as
# small. A cache that cannot be read is removed and the server asked.
source "$TESTLIB"
source "$SRC/tests/pellmarktool/stage.sh"

if [ "${1:-}" != inside ]; then
    pm_scratch
    mkdir "$SCRATCH/www"
    /usr/bin/python3 "$SRC/tests/pellmarktool/shared_texts.py" "$SCRATCH/www/shared.pmk" 20000 1100
    settings_document "$SCRATCH/www/lab.pmk" xml 3 '[{"MAC": "001122aabbcc", "Text2": "served"}]'
    pm_server "$SCRATCH/www"
    pm_rerun_inside -mu "$PM_PORT"
fi

SCRATCH=$2
HTTP=http://127.0.0.1:$3
WWW=$SCRATCH/www
pm_stage_lab "$SCRATCH"
ARD=$ROOT/Library/Preferences/com.apple.RemoteDesktop.plist
CACHE=$ROOT/Library/Caches/com.tarnwick.cachedsettings.pmk
CACHE_INSIDE=/Library/Caches/com.tarnwick.cachedsettings.pmk

# runs ARGS...: the program in the staged root; sets OUT, ERR, STATUS.
runs() {
    STATUS=0
    OUT=$(chroot "$ROOT" "$BIN/PellmarkTool" "$@" 2>"$SCRATCH/stderr") || STATUS=$?
    ERR=$(cat "$SCRATCH/stderr")
}

# ---- The shared document: cached as it came, then taken from the cache ----
runs -u "$HTTP/shared.pmk"
expect_eq "shared: status" "0: " "$STATUS: $ERR"
echo "served $(stat -c %s "$WWW/shared.pmk") bytes, cached $(stat -c %s "$CACHE") bytes"
expect_eq "shared: the cache holds the bytes sent" "$(md5sum <"$WWW/shared.pmk")" \
    "$(md5sum <"$CACHE")"
expect_eq "shared: applied" "Science wing" "$(plist_get "$ARD" Text2)"
# The server is not needed while the cache is valid.
runs -V -u "$HTTP/missing.pmk"
expect_eq "from the cache: status" "0: " "$STATUS: $ERR"
expect_eq "from the cache: said" yes \
    "$(grep -q "^Using the cached settings instead of $HTTP/missing.pmk, valid until " <<<"$OUT" &&
        echo yes || echo "$OUT")"
expect_eq "from the cache: matched" 1 "$(grep -c '^match found$' <<<"$OUT")"
expect_eq "from the cache: written back as it was" "$(md5sum <"$WWW/shared.pmk")" \
    "$(md5sum <"$CACHE")"

# ---- A cache that cannot be read: removed, and the server asked ----
# what | how the reason after the cache's path starts
while IFS='|' read -r what reason; do
    rm -f "$CACHE"
    case $what in
        garbage) echo "not a property list" >"$CACHE" ;;
        "beyond the cap") truncate -s $((64 * 1024 * 1024 + 1)) "$CACHE" ;;
    esac
    runs -u "$HTTP/lab.pmk"
    expect_eq "$what: status" 0 "$STATUS"
    expect_eq "$what: reason" yes \
        "$([[ $ERR == "PellmarkTool: no settings from $CACHE_INSIDE: $reason"*"; removed" ]] &&
            echo yes || echo "$ERR")"
    expect_eq "$what: the server's document applied" served "$(plist_get "$ARD" Text2)"
    expect_eq "$what: and cached" "$(md5sum <"$WWW/lab.pmk")" "$(md5sum <"$CACHE")"
done <<'CASES'
garbage|not a property list: 
beyond the cap|larger than 64 MB
CASES

finish
