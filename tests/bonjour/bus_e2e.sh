# The browsing host's system bus goes away, taking avahi-daemon's and the
# browser's connections with it, and comes back: the browser keeps its
# tables, connects again and follows the network as before.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
PROBE="$BIN/../tests/mdnsprobe"
T=_kitbus._tcp

lab_pair a b
D=$LAB_DIR
lab_bg a "$D/one.log" avahi-publish -s "one" $T 548 "k=1"
lab_bg b "$D/probe.log" "$PROBE" browse $T local. "$D/state"
PROBE_PID=$LAB_PID
E=$D/state.events
check "found before" lab_wait 30 lab_has "$D/state" "txt one.local.	k=1"

kill "${LAB_DBUS_PID[b]}"
wait "${LAB_DBUS_PID[b]}" 2>/dev/null || true
lab_avahi_stop b
sleep 2  # the browser meets a missing bus at least once
check "browser survives the missing bus" kill -0 "$PROBE_PID"
check "tables kept without a bus" lab_has "$D/state" "txt one.local.	k=1"

# The same bus (address and configuration) and daemon again.
rm -f "$D/b/bus"
ip netns exec "$(lab_ns b)" dbus-daemon --config-file="$D/b/bus.conf" --nofork --nopidfile \
    > "$D/b/dbus2.log" 2>&1 &
LAB_DBUS_PID[b]=$!
check "bus back" lab_wait 10 test -S "$D/b/bus"
lab_avahi_start b
lab_bg a "$D/two.log" avahi-publish -s "two" $T 549 "k=2"
check "a new service is found after the bus came back" \
    lab_wait 30 lab_has "$D/state" "txt two.local.	k=2"
check "the old one is kept" lab_has "$D/state" "txt one.local.	k=1"
check_not "no removal" grep -q '^removed' "$E"

finish
