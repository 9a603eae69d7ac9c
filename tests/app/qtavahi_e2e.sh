# The Corbel module's Bonjour types on Qt's own event loop (no GLib): a
# service published through MdnsService on host a is found, resolved and
# monitored by an MdnsBrowser on host b; the browser lives through its
# daemon's restart and through its bus's restart, and still finds services
# published afterwards.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
PROBE="$BIN/../tests/qtprobe"
T=_kitqt._tcp
export QT_NO_GLIB=1

# lab_bus_restart NAME: ends host NAME's dbus-daemon and starts a new one
# on the same socket path, as a restarted system bus would be.
lab_bus_restart() {
    local name=$1 pid=${LAB_DBUS_PID[$1]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -f "$LAB_DIR/$name/bus"
    ip netns exec "$(lab_ns "$name")" dbus-daemon --config-file="$LAB_DIR/$name/bus.conf" \
        --nofork --nopidfile >> "$LAB_DIR/$name/dbus.log" 2>&1 &
    LAB_DBUS_PID[$name]=$!
    lab_wait 10 test -S "$LAB_DIR/$name/bus"
}

alive() { kill -0 "$1" 2>/dev/null; }

lab_pair a b
D=$LAB_DIR
printf 'running,57%%,restoring\n' > "$D/status.log"
lab_bg a "$D/pub.log" "$PROBE" publish $T qtpub 548 "$D/status.log"
PUB=$LAB_PID
lab_bg b "$D/browse.log" "$PROBE" browse $T local. "$D/state"
BROWSER=$LAB_PID

check "published through MdnsService" lab_wait 20 grep -qx 'published 1' "$D/pub.log"
check "resolved" lab_wait 30 lab_has "$D/state" \
    "server qtpub.local.	comp_name=qtpub	domain=local.	ip_address=10.77.0.1	port=548	service=$T."
check "TXT from the status file" lab_wait 30 lab_has "$D/state" \
    "txt qtpub.local.	progress=57%	state=running	step=restoring"
printf 'done,100%%,finished\n' >> "$D/status.log"
check "TXT follows the status file" lab_wait 30 lab_has "$D/state" \
    "txt qtpub.local.	progress=100%	state=done	step=finished"

# The browsing host's daemon goes away and comes back.
lab_avahi_stop b
lab_avahi_start b
lab_bg a "$D/p1.log" avahi-publish -s after-daemon $T 631 "k=1"
check "found after the daemon's restart" lab_wait 30 lab_has "$D/state" "txt after-daemon.local.	k=1"

# Its bus goes away (taking the daemon with it) and comes back.
lab_bus_restart b
lab_avahi_stop b
lab_avahi_start b
lab_bg a "$D/p2.log" avahi-publish -s after-bus $T 632 "k=2"
check "found after the bus's restart" lab_wait 40 lab_has "$D/state" "txt after-bus.local.	k=2"
check "qtpub seen again" lab_wait 30 lab_has "$D/state" \
    "txt qtpub.local.	progress=100%	state=done	step=finished"

check "the browser runs on" alive "$BROWSER"
check "the publisher runs on" alive "$PUB"
finish
