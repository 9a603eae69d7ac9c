# mdnspublish's command line: argument count, usage text, port conversion
# and refusals, key count; signals withdraw the service; name collisions.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
T=_kitcli._tcp

lab_init
D=$LAB_DIR
printf 'A,B,C\n' > "$D/log"

# run_status COMMAND...: the exit status, stdout in $D/out, stderr in $D/err.
run_status() {
    local status=0
    "$@" > "$D/out" 2> "$D/err" || status=$?
    echo "$status"
}

usage="Usage: $BIN/mdnspublish service domain service_name port /path/to/logfile \"keys in logfile\""
for args in "" "a b c d e" "a b c d e f g"; do
    # shellcheck disable=SC2086
    expect_eq "status with [$args]" 1 "$(run_status "$BIN/mdnspublish" $args)"
    expect_eq "usage text with [$args]" "$usage" "$(cat "$D/err")"
    expect_eq "usage ends with quote and one line feed" 220a "$(tail -c 2 "$D/err" | od -An -tx1 | tr -d ' \n')"
    expect_eq "nothing on stdout" "" "$(cat "$D/out")"
done

# Refusals before anything is published: status 1 and a reason.
expect_eq "double blanks: status" 1 "$(run_status "$BIN/mdnspublish" $T local. x 548 "$D/log" "K1  K2  K3")"
check "double blanks: names the count" grep -q 'Not publishing x: 5 TXT key names given, exactly 3 are needed.' "$D/err"
expect_eq "two keys: status" 1 "$(run_status "$BIN/mdnspublish" $T local. x 548 "$D/log" "K1 K2")"
check "two keys: names the count" grep -q ': 2 TXT key names given' "$D/err"
for port in -5 70000; do
    expect_eq "port $port: status" 1 "$(run_status "$BIN/mdnspublish" $T local. x "$port" "$D/log" "K1 K2 K3")"
    check "port $port: bad argument" grep -qF 'NSNetServicesErrorCode = -72004;' "$D/err"
    check "port $port: general failure line" grep -q 'An error occurred that caused the publishing of an mDNS service to fail.$' "$D/err"
done

lab_host a
lab_host b
lab_link a b
lab_avahi_start a
lab_avahi_start b

browse_has() {
    local out
    out=$(lab_run b avahi-browse -rtp $T 2>/dev/null)
    grep -q -- "$1" <<<"$out"
}
gone() { ! browse_has "$1"; }

# "abc" publishes on port 0; an empty domain is the default domain.
lab_bg a "$D/zero.log" "$BIN/mdnspublish" $T "" zero abc "$D/log" "K1 K2 K3"
ZERO=$LAB_PID
check "port abc published as 0 in local" lab_wait 20 browse_has '^=;eth0;IPv4;zero;_kitcli._tcp;local;.*;10.77.0.1;0;'

# SIGTERM and SIGINT: status 0 and goodbye packets (gone within seconds,
# not after the record's lifetime of 75 minutes).
for sig in TERM INT; do
    lab_bg a "$D/sig$sig.log" "$BIN/mdnspublish" $T local. "sig$sig" 548 "$D/log" "K1 K2 K3"
    pid=$LAB_PID
    check "SIG$sig: published" lab_wait 20 browse_has "^=;eth0;IPv4;sig$sig;"
    kill -s "$sig" "$pid"
    status=0
    wait "$pid" || status=$?
    expect_eq "SIG$sig: status 0" 0 "$status"
    check "SIG$sig: withdrawn at once" lab_wait 15 gone "^+;eth0;IPv4;sig$sig;"
done

# The same name from two hosts: the later one logs the collision line.
check "zero still published" kill -0 "$ZERO"
lab_bg b "$D/dup.log" "$BIN/mdnspublish" $T local. zero 549 "$D/log" "K1 K2 K3"
DUP=$LAB_PID
check "collision line" lab_wait 20 grep -qs '\] A name collision occurred. A service is already running with that name someplace else.$' "$D/dup.log"
expect_eq "collision: only that line" 1 "$(wc -l < "$D/dup.log")"
check "collision: the program keeps running" kill -0 "$DUP"
check "collision: the first keeps its name" browse_has '^=;eth0;IPv4;zero;_kitcli._tcp;local;.*;10.77.0.1;0;'

finish
