# A daemon whose cache cannot hold every service of the link: host B's
# cache-entries-max allows about 50 services of three records, host A
# publishes 80. The daemon drops the rest without a word; the browser says
# that its cache is full, and what to raise; once the daemon runs again
# with room for all, that the cache has room again.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
PROBE=${PROBE:-$BIN/../tests/mdnsprobe}
T=_kitcache._tcp

lab_pair a
D=$LAB_DIR
LAB_AVAHI_SERVER_OPTIONS="cache-entries-max=150" lab_avahi_start b
printf 'imaging,42%%,lab-12\n' > "$D/log"
lab_bg a "$D/pub.log" "$PROBE" publish-many $T m 80 548 "$D/log"
listed_on_a() { [ "$(lab_run a avahi-browse -tp $T 2>/dev/null | grep -c '^+;eth0;IPv4;')" -eq 80 ]; }
check "all published" lab_wait 60 listed_on_a

# The wait bounds how long a loaded daemon takes to fill its cache.
set +e
lab_run b env MDNSPROBE_DAEMON_CONF="$D/b/avahi.conf" timeout 45 "$PROBE" count $T local. 80 \
    > "$D/count.out" 2> "$D/count.log"
rc=$?
set -e
check "not every service is seen" test "$rc" -ne 0
check "the full cache is logged with its limit" \
    grep -q "The daemon's cache is full (cache-entries-max 150 in $D/b/avahi.conf" "$D/count.log"
check "and shown by the browser" grep -q '^mdnsprobe: missing .*cache full' "$D/count.log"

# A browser that outlives the daemon: started again with room for all, the
# daemon is read anew, the warning taken back and every service seen.
lab_bg b "$D/again.log" env MDNSPROBE_DAEMON_CONF="$D/b/avahi.conf" timeout 150 "$PROBE" count $T local. 80
AGAIN=$LAB_PID
logged_full() { grep -q "The daemon's cache is full" "$D/again.log"; }
check "the second browser finds the cache full" lab_wait 45 logged_full
lab_avahi_stop b
LAB_AVAHI_SERVER_OPTIONS="cache-entries-max=1000" lab_avahi_start b
set +e
wait "$AGAIN"
rc=$?
set -e
check "every service seen once the cache has room" test "$rc" -eq 0
check "the warning taken back" grep -q "The daemon's cache has room again" "$D/again.log"
check "and no shortfall left" grep -qx 'mdnsprobe: missing 0 unresolved' "$D/again.log"
[ "$FAILURES" -eq 0 ] || cat "$D/count.log" "$D/again.log" >&2

finish
