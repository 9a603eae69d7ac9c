# avahi-daemon going away on either host: mdnspublish publishes again with
# its current TXT record and the library's browser finds the service again,
# neither program restarted. mdnspublish started before any daemon waits.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
PROBE="$BIN/../tests/mdnsprobe"
T=_kitrst._tcp

lab_pair b
D=$LAB_DIR
printf 'A,B,C\n' > "$D/log"

# No daemon on host A yet: the publisher waits for one.
lab_bg a "$D/pub.log" "$BIN/mdnspublish" $T local. "Lab 12" 548 "$D/log" "K1 K2 K3"
PUB=$LAB_PID
lab_bg b "$D/probe.log" "$PROBE" browse $T local. "$D/state"
PROBE_PID=$LAB_PID
# Nor any system bus, for a second one.
ip netns exec "$(lab_ns a)" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$D/late-bus" \
    "$BIN/mdnspublish" $T local. "late" 549 "$D/log" "K1 K2 K3" > "$D/late.log" 2>&1 &
LATE=$!
LAB_BG_PIDS+=("$LATE")
sleep 1
check "publisher waits without a daemon" kill -0 "$PUB"
check "publisher waits without a bus" kill -0 "$LATE"
ln -s "$D/a/bus" "$D/late-bus"
lab_avahi_start a

server="server Lab 12.local.	comp_name=Lab 12	domain=local.	ip_address=10.77.0.1	port=548	service=$T."
check "published once the daemon came" lab_wait 20 lab_has "$D/state" "$server"
check "with its TXT record" lab_wait 10 lab_has "$D/state" "txt Lab 12.local.	K1=A	K2=B	K3=C"
check "published once the bus came" lab_wait 20 lab_has "$D/state" "txt late.local.	K1=A	K2=B	K3=C"
kill "$LATE"

# Host A's daemon restarts; the record changes while it is away.
lab_avahi_stop a
check "withdrawn with host A's daemon" lab_wait 10 lab_has "$D/state" "empty"
printf 'D,E,F\n' >> "$D/log"
sleep 6.5  # one refresh while the daemon is away
lab_avahi_start a
check "published again after host A's restart" lab_wait 20 lab_has "$D/state" "$server"
check "with the current TXT record" lab_wait 10 lab_has "$D/state" "txt Lab 12.local.	K1=D	K2=E	K3=F"

# Host B's daemon restarts: the browser keeps its tables meanwhile.
lab_avahi_stop b
sleep 1
check "browser's tables kept while host B's daemon is away" lab_has "$D/state" "$server"
lab_avahi_start b
check "found again after host B's restart" lab_wait 20 lab_has "$D/state" "$server"
check "TXT again after host B's restart" lab_wait 10 lab_has "$D/state" "txt Lab 12.local.	K1=D	K2=E	K3=F"
resolved_by_b() { [ -n "$(lab_resolved b $T)" ]; }
check "avahi-browse agrees" lab_wait 10 resolved_by_b
expect_eq "avahi-browse sees the current record" 'Lab\03212;10.77.0.1;548;"K1=D" "K2=E" "K3=F"' "$(lab_resolved b $T)"
# Gone from one protocol only (host B stops IPv6): still found.
seen_over_ipv6() {
    local out
    out=$(lab_run b avahi-browse -rtp $T 2>/dev/null)
    grep -q '^=;eth0;IPv6;' <<<"$out"
}
check "seen over IPv6 first" lab_wait 10 seen_over_ipv6
ip netns exec "$(lab_ns b)" sysctl -qw net.ipv6.conf.eth0.disable_ipv6=1
check "IPv6 instance gone" lab_wait 10 eval '! seen_over_ipv6'
sleep 0.3
check "still in the server table" lab_has "$D/state" "$server"
check "still listed once" lab_has "$D/state" "list Lab 12.local."

check "publisher never restarted" kill -0 "$PUB"
check "browser never restarted" kill -0 "$PROBE_PID"

finish
