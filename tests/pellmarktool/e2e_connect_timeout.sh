#!/usr/bin/env bash
# A server that never answers the connection: the fetch gives up after its
# 10 s connect limit. The silent peer is an address behind a veth pair in a
# private network namespace, so nothing leaves this test.
source "$TESTLIB"
source "$SRC/tests/pellmarktool/stage.sh"

if [ "${1:-}" != inside ]; then
    pm_scratch
    pm_rerun_inside -mun
fi

pm_stage_lab "$2"
ip link set lo up
ip link add pmka type veth peer name pmkb
ip addr add 10.77.0.1/24 dev pmka
ip link set pmka up
ip link set pmkb up
# The peer end has no such address: connection requests vanish unanswered.
ip neigh add 10.77.0.2 lladdr 02:00:00:00:00:02 dev pmka nud permanent

start=$(date +%s)
status=0
out=$(chroot "$ROOT" "$BIN/PellmarkTool" -V -i -u "http://10.77.0.2/lab.pmk" 2>"$2/stderr") || status=$?
elapsed=$(($(date +%s) - start))

expect_eq "status" 1 "$status"
expect_eq "reason" yes "$(grep -qE '^PellmarkTool: no settings from http://10.77.0.2/lab.pmk: .*(timed out|Timeout)' "$2/stderr" && echo yes || cat "$2/stderr")"
expect_eq "nothing on standard output" "" "$out"
expect_eq "gave up after about 10 s (took ${elapsed}s)" yes \
    "$([ "$elapsed" -ge 9 ] && [ "$elapsed" -le 14 ] && echo yes || echo no)"
finish
