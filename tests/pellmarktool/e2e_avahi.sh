#!/usr/bin/env bash
# The new local host name also reaches a running avahi-daemon. The daemon and
# its own dbus-daemon run in the staged root inside a private network
# namespace that has only its loopback interface: no packet leaves it.
source "$TESTLIB"
source "$SRC/tests/pellmarktool/stage.sh"

if [ "${1:-}" != inside ]; then
    pm_scratch
    pm_rerun_inside -mun
fi

pm_stage_lab "$2"
ip link set lo up
PIDS=()
# The daemons, newest first: avahi-daemon ends by itself once its bus has
# gone, and a process already gone must not fail the run. Only these are
# waited for.
stop_daemons() {
    local i
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
    for i in "${PIDS[@]}"; do wait "$i" 2>/dev/null || true; done
}
trap stop_daemons EXIT

mkdir -p "$ROOT/run/dbus" "$ROOT/run/avahi-daemon"
chroot "$ROOT" dbus-daemon --system --nofork --nopidfile 2>/dev/null &
PIDS+=($!)
for _ in $(seq 400); do [ -S "$ROOT/run/dbus/system_bus_socket" ] && break; sleep 0.05; done

# With the bus but no daemon on it, the daemon's part is skipped silently.
settings_document "$ROOT/tmp/first.pmk" xml "" '[{"MAC": "001122aabbcc", "Rendezvous Name": "first"}]'
status=0
out=$(chroot "$ROOT" "$BIN/PellmarkTool" -V -u file:///tmp/first.pmk) || status=$?
expect_eq "no daemon: status" 0 "$status"
expect_eq "no daemon: no failure reported" "comparing 001122aabbcc to 001122aabbcc
match found
setting text 1
setting computer and rendezvous name" "$out"
expect_eq "no daemon: kernel host name" first "$(hostname)"

cat > "$ROOT/tmp/avahi-daemon.conf" <<'CONF'
[server]
host-name=beforehand
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
chroot "$ROOT" avahi-daemon --no-chroot --no-drop-root --no-rlimits -f /tmp/avahi-daemon.conf \
    >/dev/null 2>&1 &
PIDS+=($!)

avahi_host_name() {
    chroot "$ROOT" dbus-send --system --print-reply=literal --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetHostName 2>/dev/null | tr -d ' ' || true
}
for _ in $(seq 300); do [ "$(avahi_host_name)" = beforehand ] && break; sleep 0.1; done
expect_eq "daemon up" beforehand "$(avahi_host_name)"

settings_document "$ROOT/tmp/lab.pmk" xml "" \
    '[{"MAC": "001122aabbcc", "Rendezvous Name": "Lab_Avahi-7"}]'
status=0
out=$(chroot "$ROOT" "$BIN/PellmarkTool" -V -u file:///tmp/lab.pmk) || status=$?
expect_eq "status" 0 "$status"
expect_eq "no failure reported" "comparing 001122aabbcc to 001122aabbcc
match found
setting text 1
setting computer and rendezvous name" "$out"
expect_eq "kernel host name" labavahi-7 "$(hostname)"
expect_eq "stored host name" labavahi-7 "$(cat "$ROOT/etc/hostname")"
for _ in $(seq 50); do [ "$(avahi_host_name)" = labavahi-7 ] && break; sleep 0.1; done
expect_eq "daemon's host name" labavahi-7 "$(avahi_host_name)"
finish
