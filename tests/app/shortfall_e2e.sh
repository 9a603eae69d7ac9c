# corbel on host b, whose daemon's cache holds about 50 of the 80 services
# that host a publishes. corbel (under Xvfb, photographed) and a probe of
# its monitor page read the daemon's configuration where a real one lies,
# /etc/avahi: each says why machines may be missing, beside the tools and
# in the Domains pop-up.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
source "$SRC/tests/lab/display.sh"
PROBE=${PROBE:-$BIN/../tests/mdnsprobe}
QML=/usr/lib/qt6/bin/qml
T=_imaging._tcp

lab_pair a
D=$LAB_DIR
LAB_AVAHI_SERVER_OPTIONS="cache-entries-max=150" lab_avahi_start b
SHOTS=$BIN/../test-shots
mkdir -p "$D/home/.config" "$D/probe/.config" "$SHOTS"
display_start
printf '42%%,restoring,lab-12\n' > "$D/log"
lab_bg a "$D/pub.log" "$PROBE" publish-many $T m 80 548 "$D/log" progress phase detail

# on_b LOG COMMAND...: in the background on host b, with the lab daemon's
# configuration in place of the machine's own.
on_b() {
    local log=$1
    shift
    lab_bg b "$log" unshare -m sh -c 'mount --bind "$0" /etc/avahi/avahi-daemon.conf && exec "$@"' \
        "$D/b/avahi.conf" "$@"
}
on_b "$D/corbel.log" env HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" DISPLAY="$DISPLAY" \
    "$BIN/corbel"
CORBEL=$LAB_PID
on_b "$D/probe.log" env QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS= \
    XDG_RUNTIME_DIR="$D/probe" HOME="$D/probe" XDG_CONFIG_HOME="$D/probe/.config" \
    "$QML" -I "$BIN/../qml" "$SRC/tests/app/domains_probe.qml"

# The newest dump of the probe holds a whole line matching REGEX.
shows_re() { sed 's/^qml: //' "$D/probe.log" | awk '/^dump /{block=""} {block = block $0 "\n"}
    /^end$/{last=block} END{printf "%s", last}' | grep -qx -- "$1"; }

FULL="the daemon's cache is full (cache-entries-max): machines may be missing"
check "the monitor marks local. as missing machines" lab_wait 60 shows_re "mark|local\.: \(.*; \)\{0,1\}$FULL"
check "the pop-up says why" shows_re "\(shortfall local\.|\)\{0,1\}$FULL"
check "corbel opened its window" lab_wait 20 window_exists Corbel
sleep 2
window_shot Corbel "$SHOTS/corbel-shortfall.png"
check "the monitor is drawn" shot_ok "$SHOTS/corbel-shortfall.png" 800 500
WIN=$(xdotool search --name '^Corbel$' | head -n 1)
xdotool mousemove --window "$WIN" 347 47 click 1
sleep 1
window_shot Corbel "$SHOTS/corbel-shortfall-domains.png"
xdotool key --window "$WIN" Escape

check "corbel still runs" kill -0 "$CORBEL"

[ "$FAILURES" -eq 0 ] || { echo "--- probe" >&2; sed 's/^qml: //' "$D/probe.log" | tail -n 30 >&2
    echo "--- corbel" >&2; tail -n 20 "$D/corbel.log" >&2; }
finish
