# A lab of 1,000 machines: 1,000 services published on host A (four
# processes, as one client may hold at most 1,024 daemon objects), browsed
# with TXT monitoring on host B from a cold cache. Every one gets its server
# and TXT entry, although a record browser each and the resolvers are more
# objects than the daemon allows one client.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
PROBE=${PROBE:-$BIN/../tests/mdnsprobe}
T=_kitlab._tcp
N=1000

lab_pair a b
D=$LAB_DIR
printf 'imaging,42%%,lab-12\n' > "$D/log"
for p in 1 2 3 4; do
    lab_bg a "$D/pub$p.log" "$PROBE" publish-many $T "m$p" $((N / 4)) 548 "$D/log"
done
listed_on_a() {
    [ "$(lab_run a avahi-browse -tp $T 2>/dev/null | grep -c '^+;eth0;IPv4;')" -eq $N ]
}
# One daemon does the work of 1,000 machines here, probing and answering
# for all of them: on a loaded machine that alone takes minutes, and calls
# to it run past D-Bus's 25 s (the publishers register those again).
check "all published" lab_wait 300 listed_on_a
check_not "no publisher gave a service up" grep -q 'publishing of an mDNS service to fail' \
    "$D"/pub*.log
# A fresh daemon on host B: a cold cache, as in a lab browsed after a reboot.
lab_avahi_stop b
lab_avahi_start b

# count ends once all N have both entries; 150 s bounds the wait, not a
# speed (host A's answers may come tens of seconds late under load).
set +e
lab_run b timeout 150 "$PROBE" count $T local. $N > "$D/count.out" 2> "$D/count.log"
rc=$?
set -e
expect_eq "every service resolved with its TXT entry" 0 "$rc"
# More objects than one client may hold: the browser needed a second connection.
check "more than one daemon connection" grep -q 'mdnsprobe: [2-9] daemon connections' "$D/count.log"
check_not "no failed resolution" grep -q 'An error occurred with service' "$D/count.log"
[ "$rc" -eq 0 ] || tail -20 "$D/count.log" >&2

finish
