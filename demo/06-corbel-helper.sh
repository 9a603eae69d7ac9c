# corbel-helper: this machine images itself (its status file grows) while a
# release server on 127.0.0.1 offers a newer kit; the helper shows both.
# On the user's display when there is one, else under Xvfb; the screenshots
# go to build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$PWD/build/bin
OUT=$PWD/build/demo
FAILURES=0 CHECKS=0
source tests/lab/lab.sh
source tests/lab/display.sh

say() { printf '\n== %s\n' "$*"; }

lab_init
D=$LAB_DIR
mkdir -p "$OUT" "$D/config" "$D/feed/software/updates"
if [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then
    say "corbel-helper opens on your display ($DISPLAY)"
else
    display_start
    say "No display: corbel-helper runs under Xvfb ($DISPLAY); screenshots go to build/demo/"
fi

OWN=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/CMakeCache.txt)
IFS=. read -r MAJOR MINOR _ <<< "$OWN"
NEWER="$MAJOR.$((MINOR + 1)).0"
cat > "$D/feed/software/updates/corbel.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0">
  <channel>
    <title>Corbel releases</title>
    <item>
      <title>Corbel kit $NEWER</title>
      <description>Corbel Helper shows when the status last changed.
The monitor keeps its sort order across restarts.</description>
      <enclosure url="https://updates.example/software/corbel-kit-$NEWER.tar.gz" version="$NEWER"/>
    </item>
  </channel>
</rss>
XML
python3 tests/helperapp/feed_server.py --root "$D/feed" --lifetime 120 > "$D/server.log" 2>&1 &
LAB_BG_PIDS+=("$!")
lab_wait 20 grep -q '^port ' "$D/server.log" || { echo "demo: no feed server" >&2; exit 1; }
PORT=$(awk '/^port /{print $2; exit}' "$D/server.log")
say "A release server on 127.0.0.1:$PORT offers kit $NEWER; this build is $OWN"

echo "0%,booting,netboot" > "$D/imaging.log"
cat > "$D/config/corbel-helper.conf" <<CONF
[updates]
checkInterval=604800
checkAtStartup=true
feedURL=http://127.0.0.1:$PORT/software/updates/corbel.xml

[status]
path=$D/imaging.log
CONF
env HOME="$D" XDG_CONFIG_HOME="$D/config" DISPLAY="$DISPLAY" "$BIN/corbel-helper" > "$D/helper.log" 2>&1 &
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
