#!/usr/bin/env bash
# A server that stalls: the fetch gives up after its 60 s in all and the run
# ends without changing anything.
source "$TESTLIB"
source "$SRC/tests/pellmarktool/stage.sh"

if [ "${1:-}" != inside ]; then
    pm_scratch
    mkdir "$SCRATCH/www"
    settings_document "$SCRATCH/www/lab.pmk" xml 3 '[{"MAC": "001122aabbcc", "Text2": "x"}]'
    pm_server "$SCRATCH/www"
    pm_rerun_inside -mu "$PM_PORT"
fi

pm_stage_lab "$2"

start=$(date +%s)
status=0
out=$(chroot "$ROOT" "$BIN/PellmarkTool" -V -i -u "http://127.0.0.1:$3/slow/lab.pmk" 2>"$2/stderr") || status=$?
elapsed=$(($(date +%s) - start))

expect_eq "status" 1 "$status"
expect_eq "reason" yes "$(grep -qE '^PellmarkTool: no settings from http://127.0.0.1:[0-9]+/slow/lab.pmk: .*(timed out|Timeout)' "$2/stderr" && echo yes || cat "$2/stderr")"
expect_eq "nothing on standard output" "" "$out"
expect_eq "gave up after about 60 s (took ${elapsed}s)" yes \
    "$([ "$elapsed" -ge 59 ] && [ "$elapsed" -le 70 ] && echo yes || echo no)"
expect_eq "Remote Desktop file not written" "<no file>" "$(plist_get "$ROOT/Library/Preferences/com.apple.RemoteDesktop.plist" Text2)"
finish
