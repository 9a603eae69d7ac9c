# corbel's Workflow and Progress pages under Xvfb, as a user meets them: a
# source folder holding a file whose name is not UTF-8, listed as unusable;
# the default status file /var/log/imaging.log missing (/var/log is a
# private tmpfs here), said so in the page; "Details" growing the window no
# further than the screen, so that the Monitor's bottom stays on it.
source "$TESTLIB"
enter_private_mounts
source "$SRC/tests/lab/lab.sh"
source "$SRC/tests/lab/display.sh"

mount -t tmpfs -o size=1m tmpfs /var/log
mount -t tmpfs -o size=1m tmpfs /mnt
lab_init
lab_host b
D=$LAB_DIR
SRC_DIR=/mnt/images
SHOTS=$BIN/../test-shots
mkdir -p "$D/home/.config" "$SRC_DIR" "$SHOTS"
display_start

# The source folder: images, one named in Latin-1, a package, a script.
: > "$SRC_DIR/lab-2026-spring.dmg"
: > "$SRC_DIR/$(printf 'caf\351-lab.dmg')"
mkdir "$SRC_DIR/printers.pkg"
printf '#!/bin/sh\n' > "$SRC_DIR/set-computer-name.sh"
chmod 755 "$SRC_DIR/set-computer-name.sh"
cat > "$D/home/.config/corbel.conf" <<CONF
[workflow]
folder=$SRC_DIR
CONF

lab_bg b "$D/corbel.log" env HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" DISPLAY="$DISPLAY" \
    "$BIN/corbel"
CORBEL=$LAB_PID
check "corbel opened its window" lab_wait 20 window_exists Corbel
WIN=$(xdotool search --name '^Corbel$' | head -n 1)
sleep 1

# A click on a tab, as a user would (no window manager runs, so keyboard
# focus cannot be handed over).
xdotool mousemove --window "$WIN" 130 10 click 1
sleep 1
# The usable image and the package ticked, the unusable image clicked too.
for row in 336:197 336:227 631:197; do
    xdotool mousemove --window "$WIN" "${row%%:*}" "${row#*:}" click 1
    sleep 0.3
done
sleep 1
window_shot Corbel "$SHOTS/corbel-workflow-unusable.png"
check "the workflow page is drawn" shot_ok "$SHOTS/corbel-workflow-unusable.png" 800 500

xdotool mousemove --window "$WIN" 225 10 click 1
sleep 2
window_shot Corbel "$SHOTS/corbel-progress-missing.png"
check "the progress page is drawn" shot_ok "$SHOTS/corbel-progress-missing.png" 800 500
check "/var/log/imaging.log is still missing" test ! -e /var/log/imaging.log

# "Details", at the page's left below the status frame, whose height
# depends on what the page says: the rows where it may be, tried in turn
# until the window grows.
height() { xwininfo -display "$DISPLAY" -id "$WIN" | awk '/Height:/ { print $2 }'; }
BEFORE=$(height)
for y in 226 197 250; do
    xdotool mousemove --window "$WIN" 50 "$y" click 1
    sleep 1
    [ "$(height)" = "$BEFORE" ] || break
done
window_shot Corbel "$SHOTS/corbel-progress-details.png"
check "the window grew" eval '[ "$(identify -format %h "$SHOTS/corbel-progress-details.png")" -gt 680 ]'
check "the window still lies on the screen" window_on_screen Corbel
xdotool mousemove --window "$WIN" 40 10 click 1
sleep 1
check "the monitor's window lies on the screen" window_on_screen Corbel
check "corbel still runs" kill -0 "$CORBEL"

[ "$FAILURES" -eq 0 ] || { echo "--- corbel" >&2; tail -n 20 "$D/corbel.log" >&2; }
finish
