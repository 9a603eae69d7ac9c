# A TXT record replaced while host B's daemon was too busy to read: it
# takes in what queued up at once, the old record and the new one a moment
# apart, holds both (the old one goes only when the new one comes a second
# after it) and tells a new record browser of both, the newer first. The
# browser shows the newer one. The busy daemon is a stopped one here,
# while the publishers announce the change; the browser starts meanwhile.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
PROBE=${PROBE:-$BIN/../tests/mdnsprobe}
T=_kitreplaced._tcp
N=20

lab_pair a b
D=$LAB_DIR
printf 'first,1%%,lab-1\n' > "$D/log"
lab_bg a "$D/pub.log" "$PROBE" publish-many $T m $N 548 "$D/log"
seen_on_b() {
    [ "$(lab_run b avahi-browse -rtp $T 2>/dev/null |
        awk -F';' '$1 == "=" && $3 == "IPv4" && $10 ~ /k1=first/' | wc -l)" -eq $N ]
}
check "host B's daemon holds the first records" lab_wait 60 seen_on_b

daemon=${LAB_AVAHI_PID[b]}
kill -STOP "$daemon"
printf 'second,2%%,lab-2\n' > "$D/log"
# The browser's first call waits for the daemon, well within D-Bus's 25 s;
# the publishers read the log within 6 s and announce at once, 1 s and 3 s
# later.
sleep 2
lab_bg b "$D/browse.log" "$PROBE" browse $T local. "$D/state" monitor
sleep 10
kill -CONT "$daemon"
second() { [ "$(grep -c '^txt .*k1=second' "$D/state" 2>/dev/null || true)" -eq $N ]; }
check "every service shows its second record" lab_wait 60 second
check_not "none is left with its first" grep -q '^txt .*k1=first' "$D/state"
[ "$FAILURES" -eq 0 ] || { grep '^txt' "$D/state" | head -5 >&2; cat "$D/browse.log" >&2; }

finish
