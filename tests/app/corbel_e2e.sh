# corbel between two test hosts: machines publish their status on host A
# (mdnspublish and avahi-publish); on host B the monitor's model follows them
# through a TXT change, a machine going away and a restart of host B's
# avahi-daemon, while corbel itself runs under Xvfb and is photographed.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
source "$SRC/tests/lab/display.sh"
T=_imaging._tcp
QML=/usr/lib/qt6/bin/qml

lab_pair a b
D=$LAB_DIR
SHOTS=$BIN/../test-shots
mkdir -p "$D/home" "$SHOTS"
display_start

printf '57%%,restoring,lab-2026.dmg\n' > "$D/lab-01.log"
lab_bg a "$D/pub.log" "$BIN/mdnspublish" $T local. lab-01 548 "$D/lab-01.log" "progress phase detail"
lab_bg a "$D/avahi-pub.log" avahi-publish -s lab-02 $T 549 progress=10% phase=booting detail=netboot
OTHER=$LAB_PID

lab_bg b "$D/probe.log" env QT_QPA_PLATFORM=offscreen "$QML" -I "$BIN/../qml" \
    "$SRC/tests/app/monitor_probe.qml" -- $T
PROBE=$LAB_PID
lab_bg b "$D/corbel.log" env HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" DISPLAY="$DISPLAY" \
    "$BIN/corbel"
CORBEL=$LAB_PID

# The newest dump of the probe holds LINE.
shows() { awk '/dump /{block=""} {block = block $0 "\n"} /end$/{last=block} END{printf "%s", last}' \
    "$D/probe.log" | grep -qF -- "$1"; }

check "lists the mdnspublish machine with its status" \
    lab_wait 30 shows "row lab-01.local.|10.77.0.1|548|57%|restoring|lab-2026.dmg|"
check "lists the avahi-publish machine" lab_wait 30 shows "row lab-02.local.|10.77.0.1|549|10%|booting|netboot|"
check "corbel opened its window" lab_wait 20 window_exists Corbel
sleep 2
check "the window lies on the screen" window_on_screen Corbel
window_shot Corbel "$SHOTS/corbel-monitor.png"
check "the monitor is drawn" shot_ok "$SHOTS/corbel-monitor.png" 800 500

printf '100%%,failed,disk0: write error\n' >> "$D/lab-01.log"
check "follows a TXT change" lab_wait 20 shows "row lab-01.local.|10.77.0.1|548|100%|failed|disk0: write error|failed"

kill "$OTHER"
check "a machine that goes away stays listed as gone" \
    lab_wait 20 shows "row lab-02.local.|10.77.0.1|549|10%|booting|netboot|gone"

# Host B's daemon restarts: nothing is shown as gone meanwhile, and the
# monitor follows the lab again afterwards.
lab_avahi_stop b
sleep 4
check "rows kept while host B's daemon is away" \
    shows "row lab-01.local.|10.77.0.1|548|100%|failed|disk0: write error|failed"
lab_avahi_start b
printf '5%%,restoring,lab-2026.dmg\n' >> "$D/lab-01.log"
check "follows the machine after host B's restart" \
    lab_wait 30 shows "row lab-01.local.|10.77.0.1|548|5%|restoring|lab-2026.dmg|"
check "never announced a reset" eval '! grep -Eq "resets [1-9]|layouts [1-9]" "$D/probe.log"'
check "the probe still runs" kill -0 "$PROBE"
check "corbel still runs" kill -0 "$CORBEL"

# Each page of the window, as a user would switch to it: a click on its tab
# (no window manager runs, so keyboard focus cannot be handed over).
window_shot Corbel "$SHOTS/corbel-monitor.png"
WIN=$(xdotool search --name '^Corbel$' | head -n 1)
for page in 130:workflow 225:progress; do
    xdotool mousemove --window "$WIN" "${page%%:*}" 10 click 1
    sleep 1
    window_shot Corbel "$SHOTS/corbel-${page#*:}.png"
    check "the ${page#*:} page is drawn" shot_ok "$SHOTS/corbel-${page#*:}.png" 800 500
    check "the ${page#*:} page is shown" eval '! cmp -s "$SHOTS/corbel-monitor.png" "$SHOTS/corbel-${page#*:}.png"'
done

[ "$FAILURES" -eq 0 ] || { echo "--- probe" >&2; tail -n 20 "$D/probe.log" >&2; echo "--- corbel" >&2; tail -n 20 "$D/corbel.log" >&2; }
finish
