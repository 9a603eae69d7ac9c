# corbel between two test hosts: machines publish their status on host A
# (mdnspublish, avahi-publish, and mdnsprobe for three at once); on host B
# the monitor's model follows them through a TXT change, a machine going
# away and a restart of host B's avahi-daemon, while corbel itself runs
# under Xvfb with a notification service on its session bus and is
# photographed, beside a probe that reads a monitor page's drawn texts:
# machines found at start are shown as such and notified never, what
# happens later is listed as an event, without moving the table, and
# notified, several at once as one.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
source "$SRC/tests/lab/display.sh"
T=_imaging._tcp
QML=/usr/lib/qt6/bin/qml

lab_pair a b
D=$LAB_DIR
SHOTS=$BIN/../test-shots
mkdir -p "$D/home" "$D/probe" "$SHOTS"
display_start

printf '57%%,restoring,lab-2026.dmg\n' > "$D/lab-01.log"
lab_bg a "$D/pub.log" "$BIN/mdnspublish" $T local. lab-01 548 "$D/lab-01.log" "progress phase detail"
lab_bg a "$D/avahi-pub.log" avahi-publish -s lab-02 $T 549 progress=10% phase=booting detail=netboot
OTHER=$LAB_PID
# Finished before the console starts; three that will finish together.
lab_bg a "$D/done.log" avahi-publish -s lab-03 $T 550 progress=100% phase=done detail=ok
printf '40%%,restoring,batch\n' > "$D/batch.log"
lab_bg a "$D/batch-pub.log" "$BIN/../tests/mdnsprobe" publish-many $T batch 3 551 "$D/batch.log" \
    progress phase detail

# corbel's session: a bus of its own, with a notification service on it.
lab_bg b "$D/session.log" dbus-daemon --session --nofork --address="unix:path=$D/session.bus"
check "a session bus" lab_wait 10 test -S "$D/session.bus"
SESSION="DBUS_SESSION_BUS_ADDRESS=unix:path=$D/session.bus"
lab_bg b "$D/notify.log" env "$SESSION" "$BIN/../tests/qtprobe" notifications
check "a notification service" lab_wait 10 grep -qx serving "$D/notify.log"
# Every machine is listed on host B before the consoles start.
check "host B sees the six machines" lab_wait 30 eval \
    '[ "$(lab_run b avahi-browse -tp $T | grep -c "^+")" -ge 6 ]'

lab_bg b "$D/probe.log" env QT_QPA_PLATFORM=offscreen "$QML" -I "$BIN/../qml" \
    "$SRC/tests/app/monitor_probe.qml" -- $T
PROBE=$LAB_PID
lab_bg b "$D/corbel.log" env "$SESSION" HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" \
    DISPLAY="$DISPLAY" "$BIN/corbel"
CORBEL=$LAB_PID
# A monitor page drawn off screen, read from outside; its session has no bus.
lab_bg b "$D/view.log" env QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS= \
    XDG_RUNTIME_DIR="$D/probe" HOME="$D/probe" XDG_CONFIG_HOME="$D/probe/.config" \
    "$QML" -I "$BIN/../qml" "$SRC/tests/app/view_probe.qml" -- "$D/shown.csv"

# The newest dump of the probe holds LINE.
shows() { awk '/dump /{block=""} {block = block $0 "\n"} /end$/{last=block} END{printf "%s", last}' \
    "$D/probe.log" | grep -qF -- "$1"; }

check "lists the mdnspublish machine with its status" \
    lab_wait 30 shows "row lab-01.local.|10.77.0.1|548|57%|restoring|lab-2026.dmg|"
check "lists the avahi-publish machine" lab_wait 30 shows "row lab-02.local.|10.77.0.1|549|10%|booting|netboot|"
check "lists the finished machine" lab_wait 30 shows "row lab-03.local.|10.77.0.1|550|100%|done|ok|finished"
check "corbel opened its window" lab_wait 20 window_exists Corbel
# The view probe's lines, and its newest dump.
view_lines() { sed 's/^qml: //' "$D/view.log"; }
view_last() { view_lines | awk '/^dump /{block=""} {block = block $0 "\n"} /^end$/{last=block} END{printf "%s", last}'; }
view_shows() { view_last | grep -qxF -- "shown $1"; }
check "the page lists all six" lab_wait 30 eval 'view_last | grep -q "^dump .* rows 6$"'
# The first listing is over once the network has been quiet for 3 s.
sleep 5
check "machines found at start changed before the console saw them" \
    eval 'view_last | grep -Eq "^shown plain\|before [0-9]{2}:[0-9]{2}$"'
check "no machine found at start is called new" eval '! view_last | grep -qxF "shown plain|just now"'
check "no event at start" view_shows 'auto|Events (0)'
check_not "no notification for what was finished before" grep -q '^notify ' "$D/notify.log"
check "the window lies on the screen" window_on_screen Corbel
window_shot Corbel "$SHOTS/corbel-monitor.png"
check "the monitor is drawn" shot_ok "$SHOTS/corbel-monitor.png" 800 500

printf '100%%,failed,disk0: write error\n' >> "$D/lab-01.log"
check "follows a TXT change" lab_wait 20 shows "row lab-01.local.|10.77.0.1|548|100%|failed|disk0: write error|failed"
check "the failure is notified" lab_wait 20 grep -qxF "notify lab-01 failed|disk0: write error" "$D/notify.log"
check "as critical" grep -qxF "urgency 2|lab-01 failed" "$D/notify.log"
check "the failure is an event" lab_wait 10 view_shows 'plain|disk0: write error'
check "its change is timed" view_shows 'plain|just now'
printf '100%%,done,batch\n' >> "$D/batch.log"
check "three finished at once are one notification" \
    lab_wait 30 grep -q "^notify 3 machines finished|batch-[123], batch-[123], batch-[123]$" "$D/notify.log"
check "of normal urgency" grep -qxF "urgency 1|3 machines finished" "$D/notify.log"
expect_eq "no other notification" 2 "$(grep -c '^notify ' "$D/notify.log")"
check "each finish is an event" lab_wait 10 view_shows 'auto|Events (4)'

kill "$OTHER"
check "a machine that goes away stays listed as gone" \
    lab_wait 20 shows "row lab-02.local.|10.77.0.1|549|10%|booting|netboot|gone"
check "its going is an event" lab_wait 10 view_shows 'auto|Events (5)'
# The table stayed where it was through all of it, dump after dump.
expect_eq "the events never moved the table" 1 \
    "$(view_lines | grep '^table ' | tail -n +4 | sort -u | wc -l)"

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

# A failure whose reason is longer than its cell, read whole in the detail
# pane: back to the Monitor tab, a double click on lab-01 (the fourth row by
# name).
printf '100%%,failed,disk0: write error at block 81920 of 1048576 (medium error; sense 03/11/00)\n' \
    >> "$D/lab-01.log"
check "the long failure is shown" lab_wait 20 view_shows \
    'plain|disk0: write error at block 81920 of 1048576 (medium error; sense 03/11/00)'
xdotool mousemove --window "$WIN" 40 10 click 1
sleep 1
xdotool mousemove --window "$WIN" 60 259 click --repeat 2 --delay 80 1
sleep 2
window_shot Corbel "$SHOTS/corbel-monitor-details.png"
check "the details are drawn" shot_ok "$SHOTS/corbel-monitor-details.png" 800 500
check "the details are shown" eval '! cmp -s "$SHOTS/corbel-monitor.png" "$SHOTS/corbel-monitor-details.png"'

[ "$FAILURES" -eq 0 ] || { echo "--- probe" >&2; tail -n 20 "$D/probe.log" >&2; echo "--- view" >&2;
    view_last >&2; echo "--- notifications" >&2; cat "$D/notify.log" >&2; echo "--- corbel" >&2;
    tail -n 20 "$D/corbel.log" >&2; }
finish
