# corbel shown hostile names and texts by real peers: machines announced
# over mDNS by avahi-daemon (markup in the name and TXT, a direction
# override, a line feed) and over unicast DNS-SD by a real named (names
# that are not UTF-8). On host b corbel runs under Xvfb with a notification
# service on its session bus, beside a probe that reads the monitor page's
# drawn texts; the markup's images point at an HTTP server on host p1,
# which must never be asked for them.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
source "$SRC/tests/lab/display.sh"
Z=lab.example.org
T=_imaging._tcp
QML=/usr/lib/qt6/bin/qml
WEB=10.78.1.2:8080

lab_init
lab_dns_net p1 b ns
lab_dns_start ns "$Z."
lab_avahi_start b
D=$LAB_DIR
SHOTS=$BIN/../test-shots
mkdir -p "$D/www" "$D/home/.config" "$D/probe/.config" "$SHOTS"
for f in "$D/home/.config" "$D/probe/.config"; do
    printf '[monitor]\nunicastDomains=%s.\n' "$Z" > "$f/corbel.conf"
done
display_start

# What the markup would fetch, served for real.
for f in name.png phase.png link ready.html; do printf 'x\n' > "$D/www/$f"; done
lab_bg p1 "$D/web.log" python3 -u -m http.server 8080 --bind "${WEB%:*}" --directory "$D/www"
# requested: the paths the server was asked for, one a line.
requested() { sed -n 's/.*"GET \([^ ]*\) HTTP.*/\1/p' "$D/web.log"; }
check "the HTTP server answers host b" \
    lab_wait 20 lab_run b curl -sf -o /dev/null --max-time 2 "http://$WEB/ready.html"

# corbel's session: a bus of its own, with a notification service on it.
lab_bg b "$D/session.log" dbus-daemon --session --nofork --address="unix:path=$D/session.bus"
check "a session bus" lab_wait 10 test -S "$D/session.bus"
SESSION="DBUS_SESSION_BUS_ADDRESS=unix:path=$D/session.bus"
lab_bg b "$D/notify.log" env "$SESSION" "$BIN/../tests/qtprobe" notifications
check "a notification service" lab_wait 10 grep -qx serving "$D/notify.log"

lab_bg b "$D/corbel.log" env "$SESSION" HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" \
    DISPLAY="$DISPLAY" "$BIN/corbel"
CORBEL=$LAB_PID
# The probe draws off screen, never over corbel's window, and notifies
# nobody: its session has no bus.
lab_bg b "$D/probe.log" env QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS= \
    XDG_RUNTIME_DIR="$D/probe" HOME="$D/probe" XDG_CONFIG_HOME="$D/probe/.config" \
    "$QML" -I "$BIN/../qml" "$SRC/tests/app/view_probe.qml" -- "$D/shown.csv"
check "corbel opened its window" lab_wait 20 window_exists Corbel
# What comes after the console's first listing (over once the network has
# been quiet for 3 s) is news, announced and notified.
sleep 4

# Over mDNS: markup, a direction override, a line feed.
lab_bg b "$D/pub1.log" avahi-publish -s "<img src=\"http://$WEB/name.png\">" $T 548 \
    'progress=<b>99</b>' "phase=<img src=\"http://$WEB/phase.png\">fail" \
    "detail=<a href=\"http://$WEB/link\">click</a><img src=\"file:///etc/hostname\">"
lab_bg b "$D/pub2.log" avahi-publish -s $'\u202e=rtl' $T 549 'progress=5%' 'phase=restoring' \
    $'detail=line one\nline two'
# Over unicast DNS-SD: two names that differ only in bytes that are not UTF-8.
update() {
    printf '%s\n' "server ns.$Z." "zone $Z." "$@" send | lab_run p1 nsupdate -k "$LAB_DNS_KEYDIR/$Z.key"
}
for m in 'bad\255\254utf8 560' 'bad\254\255utf8 561'; do
    set -- $m
    update "update add $T.$Z. 30 PTR $1.$T.$Z." "update add $1.$T.$Z. 30 SRV 0 0 $2 p1.$Z." \
        "update add $1.$T.$Z. 30 TXT \"phase=restoring\" \"progress=40%\" \"detail=zone\"" \
        "update add p1.$Z. 30 A ${LAB_DNS_ADDR[p1]}"
done

# The probe's lines, without what the qml tool puts before them.
probe_lines() { sed 's/^qml: //' "$D/probe.log"; }
# The newest dump of the probe holds the line "shown TEXT".
shows() { probe_lines | awk '/^dump /{block=""} {block = block $0 "\n"} /^end$/{last=block}
    END{printf "%s", last}' | grep -qxF -- "shown $1"; }
check "the name as text" lab_wait 30 shows "plain|<img src=\"http://$WEB/name.png\">"
check "the progress as text" lab_wait 10 shows 'plain|<b>99</b>'
check "the phase as text" shows "plain|<img src=\"http://$WEB/phase.png\">fail"
check "the failure's detail as text" \
    shows "plain|Failed: <a href=\"http://$WEB/link\">click</a><img src=\"file:///etc/hostname\">"
check "the phase's chip as text" lab_wait 10 shows "plain|<img src=\"http://$WEB/phase.png\">fail  1"
event="shown plain|<a href=\"http://$WEB/link\">click</a><img src=\"file:///etc/hostname\">"
check "the failure's event as text" eval 'probe_lines | grep -qxF -- "$event"'
check "the direction override escaped" lab_wait 30 shows 'plain|\xe2\x80\xae=rtl'
check "the line feed escaped" shows 'plain|line one\nline two'
check "a name that is not UTF-8, escaped" lab_wait 30 shows 'plain|bad\xff\xfeutf8'
check "and its twin on a row of its own" lab_wait 10 shows 'plain|bad\xfe\xffutf8'
check "each resolved to its machine" lab_wait 30 shows "plain|${LAB_DNS_ADDR[p1]}:560"
check "the twin too" lab_wait 10 shows "plain|${LAB_DNS_ADDR[p1]}:561"
check_not "no text from outside drawn as markup" \
    eval 'probe_lines | grep -Eq "^shown (auto|rich|styled|markdown)\|.*[<\\]"'
check "the CSV row of each" lab_wait 10 grep -q "^bad\\\\xff\\\\xfeutf8,$Z\\.,${LAB_DNS_ADDR[p1]},560,40%,restoring,zone," \
    "$D/shown.csv"
check "the CSV row of its twin" grep -q "^bad\\\\xfe\\\\xffutf8,$Z\\.,${LAB_DNS_ADDR[p1]},561,40%,restoring,zone," \
    "$D/shown.csv"
check "the failure notified without markup" lab_wait 20 grep -qxF -- \
    "notify &lt;img src=&quot;http://$WEB/name.png&quot;&gt; failed|&lt;a href=&quot;http://$WEB/link&quot;&gt;click&lt;/a&gt;&lt;img src=&quot;file:///etc/hostname&quot;&gt;" \
    "$D/notify.log"

sleep 2 # the last rows drawn before the picture
check "the window lies on the screen" window_on_screen Corbel
window_shot Corbel "$SHOTS/corbel-hostile.png"
check "the monitor is drawn" shot_ok "$SHOTS/corbel-hostile.png" 800 500
check "corbel still runs" kill -0 "$CORBEL"

# Nothing was fetched: the server saw host b's two own requests only, the
# last one made after everything above was drawn.
lab_run b curl -sf -o /dev/null --max-time 5 "http://$WEB/ready.html?last"
check "the server heard the last request" lab_wait 10 eval 'requested | grep -qxF "/ready.html?last"'
expect_eq "nothing fetched for the markup" "/ready.html /ready.html?last" "$(echo $(requested))"
expect_eq "one notification, of the failure" 1 "$(grep -c '^notify ' "$D/notify.log")"

[ "$FAILURES" -eq 0 ] || { echo "--- probe" >&2; tail -n 40 "$D/probe.log" >&2; echo "--- corbel" >&2;
    tail -n 20 "$D/corbel.log" >&2; echo "--- web" >&2; cat "$D/web.log" >&2; }
finish
