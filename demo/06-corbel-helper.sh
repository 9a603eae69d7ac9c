# corbel-helper: this machine images itself (its status file grows) while a
# release server on 127.0.0.1 offers a newer kit; the helper shows both.
# On the user's display when there is one, else under Xvfb; the screenshots
# go to build/demo/.
source "$(dirname "$0")/scene.sh"
source tests/helperapp/feed.sh

lab_init
D=$LAB_DIR
mkdir -p "$OUT" "$D/config"
scene_display corbel-helper

feed_serve "$D" build 120 || { echo "demo: no feed server" >&2; exit 1; }
say "A release server on 127.0.0.1:$PORT offers kit $NEWER; this build is $OWN"

echo "0%,booting,netboot" > "$D/imaging.log"
# The machine's update server, as its administrator would set it.
echo "server=http://127.0.0.1:$PORT" > "$D/system.conf"
chmod 644 "$D/system.conf"
cat > "$D/config/corbel-helper.conf" <<CONF
[updates]
checkInterval=604800
checkAtStartup=true

[status]
path=$D/imaging.log
CONF
env KIT_CORBEL_HELPER_CONF="$D/system.conf" HOME="$D" XDG_CONFIG_HOME="$D/config" \
    DISPLAY="$DISPLAY" "$BIN/corbel-helper" > "$D/helper.log" 2>&1 &
LAB_BG_PIDS+=("$!")
lab_wait 20 window_exists "Corbel Helper" || { echo "demo: corbel-helper did not open" >&2; cat "$D/helper.log" >&2; exit 1; }
say "corbel-helper follows $D/imaging.log and checks the feed weekly"

for line in "10%,restoring,lab-2026.dmg" "45%,restoring,lab-2026.dmg" "80%,installing,printers.pkg" \
    "95%,scripts,set-computer-name.sh"; do
    echo "$line" >> "$D/imaging.log"
    echo "   status: $line"
    sleep 2
done
window_shot "Corbel Helper" "$OUT/corbel-helper.png" && echo "   screenshot: build/demo/corbel-helper.png"
say "The feed was asked for $(grep -c '^GET ' "$D/server.log") time(s); nothing was downloaded"
grep '^lastCheck=' "$D/config/corbel-helper.conf" | sed 's/^/   /'
echo
