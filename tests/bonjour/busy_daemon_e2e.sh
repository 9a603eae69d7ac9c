# A daemon too busy to answer: a publisher whose registration call runs
# past D-Bus's 25 s limit while the daemon is stopped registers the service
# again once the daemon answers, instead of giving it up.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
PROBE=${PROBE:-$BIN/../tests/mdnsprobe}
T=_kitbusy._tcp

lab_pair a
D=$LAB_DIR
has() { grep -qF -- "$2" "$1"; }
printf 'imaging,42%%,lab-12\n' > "$D/log"
lab_bg a "$D/pub.log" env MDNSPROBE_GATE="$D/gate" "$PROBE" publish-many $T m 3 548 "$D/log"
check "the first service is published" lab_wait 30 has "$D/pub.log" "Published m-1 "
# The next registrations meet a daemon that does not answer for 27 s.
daemon=${LAB_AVAHI_PID[a]}
kill -STOP "$daemon"
touch "$D/gate"
sleep 27
kill -CONT "$daemon"
published() { has "$D/pub.log" "Published m-2 " && has "$D/pub.log" "Published m-3 "; }
check "every service is published once the daemon answers" lab_wait 60 published
listed() { [ "$(lab_run a avahi-browse -tp $T 2>/dev/null | grep -c '^+;eth0;IPv4;')" -eq 3 ]; }
check "the daemon lists all three" lab_wait 30 listed
check "the wait is logged" grep -q 'The daemon did not take m-2 (.*); trying again in 1 s' "$D/pub.log"
check_not "nothing is given up" grep -q 'publishing of an mDNS service to fail' "$D/pub.log"
[ "$FAILURES" -eq 0 ] || cat "$D/pub.log" >&2

finish
