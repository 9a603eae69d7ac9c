# corbel-helper under Xvfb: the status of a real status file at its default
# place and the news of a newer release from a feed served on 127.0.0.1 by
# the server that the machine's file names, then the Preferences window
# opened with a click; then a run on a machine without a server, which
# goes nowhere on the network, even when asked to check. Every window is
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
mkdir -p "$D/home" "$D/config" "$D/etc" "$SHOTS"
display_start

# A release one minor version past this build's.
feed_serve "$D" "$BIN/.." 300 || fail "the feed server did not start"
requests() { grep -c "^GET " "$D/server.log" || true; }

# click TITLE X Y: a click where a user would click; no window manager
# runs, so a click is how a user reaches a button. Negative X or Y count
# from the right or bottom edge.
click() {
    local win width height x=$2 y=$3
    win=$(xdotool search --name "^$1\$" | head -n 1)
    width=$(xwininfo -display "$DISPLAY" -id "$win" | awk '/Width:/ { print $2 }')
    height=$(xwininfo -display "$DISPLAY" -id "$win" | awk '/Height:/ { print $2 }')
    [ "$x" -ge 0 ] || x=$((width + x))
    [ "$y" -ge 0 ] || y=$((height + y))
    xdotool mousemove --window "$win" "$x" "$y" click 1
}

printf '12%%,copying,base system\n42%%,restoring,lab-2026.dmg\n' > /var/log/imaging.log
# The machine's server, for every user; the user's file names no feed.
printf '# The lab'"'"'s release server\nserver=http://127.0.0.1:%s\n' "$PORT" > "$D/etc/corbel-helper.conf"
chmod 644 "$D/etc/corbel-helper.conf"
cat > "$D/config/corbel-helper.conf" <<CONF
[updates]
checkInterval=86400
checkAtStartup=true
CONF

KIT_CORBEL_HELPER_CONF="$D/etc/corbel-helper.conf" HOME="$D/home" XDG_CONFIG_HOME="$D/config" \
    DISPLAY="$DISPLAY" "$BIN/corbel-helper" > "$D/helper.log" 2>&1 &
HELPER=$!
LAB_BG_PIDS+=("$HELPER")

check "corbel-helper opened its window" lab_wait 20 window_exists "Corbel Helper"
check "it fetched the stable feed from the machine's server" \
    lab_wait 20 grep -q "^GET /software/updates/corbel.xml$" "$D/server.log"
check "it kept the time of the check" lab_wait 20 grep -q '^lastCheck=' "$D/config/corbel-helper.conf"
printf '57%%,restoring,lab-2026.dmg\n' >> /var/log/imaging.log
sleep 2
check "the window lies on the screen" window_on_screen "Corbel Helper"
window_shot "Corbel Helper" "$SHOTS/corbel-helper.png"
check "the status window is drawn" shot_ok "$SHOTS/corbel-helper.png" 480 480

click "Corbel Helper" 60 -30
check "the Preferences window opened" lab_wait 20 window_exists "Corbel Helper Preferences"
sleep 1
check "the Preferences window lies on the screen" window_on_screen "Corbel Helper Preferences"
window_shot "Corbel Helper Preferences" "$SHOTS/corbel-helper-preferences.png"
check "the Preferences window is drawn" shot_ok "$SHOTS/corbel-helper-preferences.png" 480 240
expect_eq "one request for the start-up check and the due scheduled one" 1 "$(requests)"
check "corbel-helper still runs" kill -0 "$HELPER"
kill "$HELPER"
wait "$HELPER" 2>/dev/null || true

# No server on this machine: the same user settings, with the beta
# location that earlier builds' switch wrote, a start-up check, a
# schedule and a click on Check Now. Nothing is fetched, no Internet
# socket is even connected, and Preferences says why.
cat > "$D/config/corbel-helper.conf" <<CONF
[updates]
checkInterval=86400
checkAtStartup=true
feedURL=https://updates.invalid/software/updates/corbel-beta.xml
CONF
KIT_CORBEL_HELPER_CONF="$D/etc/none.conf" HOME="$D/home" XDG_CONFIG_HOME="$D/config" \
    DISPLAY="$DISPLAY" strace -f -qq -e trace=connect,sendto,sendmsg -o "$D/trace" \
    "$BIN/corbel-helper" > "$D/helper-none.log" 2>&1 &
HELPER=$!
LAB_BG_PIDS+=("$HELPER")
check "corbel-helper opened its window without a server" lab_wait 30 window_exists "Corbel Helper"
sleep 2
click "Corbel Helper" -60 -30
sleep 2
window_shot "Corbel Helper" "$SHOTS/corbel-helper-no-server.png"
check "the window without a server is drawn" shot_ok "$SHOTS/corbel-helper-no-server.png" 480 480
click "Corbel Helper" 60 -30
check "the Preferences window opened without a server" \
    lab_wait 20 window_exists "Corbel Helper Preferences"
sleep 1
check "the Preferences window lies on the screen without a server" \
    window_on_screen "Corbel Helper Preferences"
window_shot "Corbel Helper Preferences" "$SHOTS/corbel-helper-preferences-no-server.png"
check "the Preferences window without a server is drawn" \
    shot_ok "$SHOTS/corbel-helper-preferences-no-server.png" 480 240
expect_eq "nothing more was fetched" 1 "$(requests)"
check_not "no Internet socket was connected" grep -E 'AF_INET6?' "$D/trace"
check "corbel-helper still runs without a server" kill -0 "$HELPER"
check "the run was traced" grep -q 'AF_UNIX' "$D/trace"
# strace lets its program go on when it is ended: the program goes first.
for child in $(pgrep -P "$HELPER"); do kill "$child"; done

[ "$FAILURES" -eq 0 ] || {
    echo "--- server" >&2; cat "$D/server.log" >&2
    echo "--- helper" >&2; tail -n 20 "$D/helper.log" "$D/helper-none.log" >&2
    echo "--- trace" >&2; grep -E 'AF_INET6?' "$D/trace" | head -n 20 >&2 || true
}
finish
