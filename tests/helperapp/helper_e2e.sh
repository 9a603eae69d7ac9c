# corbel-helper under Xvfb: the status of a real status file at its default
# place and the news of a newer release from a feed served on 127.0.0.1,
# then the Preferences window opened with a click; both windows are
# photographed. /var/log is a private tmpfs here.
source "$TESTLIB"
enter_private_mounts
source "$SRC/tests/lab/lab.sh"
source "$SRC/tests/lab/display.sh"
source "$SRC/tests/helperapp/feed.sh"

mount -t tmpfs -o size=1m tmpfs /var/log
lab_init
D=$LAB_DIR
SHOTS=$BIN/../test-shots
mkdir -p "$D/home" "$D/config" "$SHOTS"
display_start

# A release one minor version past this build's.
feed_serve "$D" "$BIN/.." 300 || fail "the feed server did not start"

printf '12%%,copying,base system\n42%%,restoring,lab-2026.dmg\n' > /var/log/imaging.log
cat > "$D/config/corbel-helper.conf" <<CONF
[updates]
checkInterval=86400
checkAtStartup=true
feedURL=$FEED_URL
CONF

HOME="$D/home" XDG_CONFIG_HOME="$D/config" DISPLAY="$DISPLAY" "$BIN/corbel-helper" > "$D/helper.log" 2>&1 &
HELPER=$!
LAB_BG_PIDS+=("$HELPER")

check "corbel-helper opened its window" lab_wait 20 window_exists "Corbel Helper"
check "it fetched the feed from the location in its settings" \
    lab_wait 20 grep -q "^GET /software/updates/corbel.xml" "$D/server.log"
check "it kept the time of the check" lab_wait 20 grep -q '^lastCheck=' "$D/config/corbel-helper.conf"
printf '57%%,restoring,lab-2026.dmg\n' >> /var/log/imaging.log
sleep 2
check "the window lies on the screen" window_on_screen "Corbel Helper"
window_shot "Corbel Helper" "$SHOTS/corbel-helper.png"
check "the status window is drawn" shot_ok "$SHOTS/corbel-helper.png" 480 480

# The Preferences button, at the window's bottom left; no window manager
# runs, so a click is how a user reaches it.
WIN=$(xdotool search --name '^Corbel Helper$' | head -n 1)
HEIGHT=$(xwininfo -display "$DISPLAY" -id "$WIN" | awk '/Height:/ { print $2 }')
xdotool mousemove --window "$WIN" 60 $((HEIGHT - 30)) click 1
check "the Preferences window opened" lab_wait 20 window_exists "Corbel Helper Preferences"
sleep 1
check "the Preferences window lies on the screen" window_on_screen "Corbel Helper Preferences"
window_shot "Corbel Helper Preferences" "$SHOTS/corbel-helper-preferences.png"
check "the Preferences window is drawn" shot_ok "$SHOTS/corbel-helper-preferences.png" 480 240
expect_eq "one request for the start-up check and the due scheduled one" 1 "$(grep -c "^GET " "$D/server.log")"
check "corbel-helper still runs" kill -0 "$HELPER"

[ "$FAILURES" -eq 0 ] || { echo "--- server" >&2; cat "$D/server.log" >&2; echo "--- helper" >&2; tail -n 20 "$D/helper.log" >&2; }
finish
