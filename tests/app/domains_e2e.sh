# corbel watching unicast domains that a real named answers in every way
# but one that can be followed: a zone it serves (with a machine in it), a
# domain it refuses (it serves no such zone and does not recurse), a name
# that does not exist under its zone, and then the server unreachable and
# back. On host b corbel runs under Xvfb and is photographed, beside a
# probe that reads what the monitor page and its Domains pop-up show.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
source "$SRC/tests/lab/display.sh"
Z=lab.example.org
T=_imaging._tcp
QML=/usr/lib/qt6/bin/qml

lab_init
lab_dns_net p1 b ns
lab_dns_start ns "$Z."
D=$LAB_DIR
NS="${LAB_DNS_ADDR[ns]} port 53"
SHOTS=$BIN/../test-shots
mkdir -p "$D/home/.config" "$D/probe/.config" "$SHOTS"
for f in "$D/home/.config" "$D/probe/.config"; do
    printf '[monitor]\nunicastDomains=%s\n' "$Z. refused.example. nosuch.$Z." > "$f/corbel.conf"
done
display_start

printf '%s\n' "server ns.$Z." "zone $Z." "update add $T.$Z. 60 PTR lab-1.$T.$Z." \
    "update add lab-1.$T.$Z. 60 SRV 0 0 548 p1.$Z." \
    "update add lab-1.$T.$Z. 60 TXT \"progress=40%\" \"phase=restoring\" \"detail=disk0\"" \
    "update add p1.$Z. 60 A ${LAB_DNS_ADDR[p1]}" send |
    lab_run p1 nsupdate -k "$LAB_DNS_KEYDIR/$Z.key"

lab_bg b "$D/corbel.log" env HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" \
    DISPLAY="$DISPLAY" "$BIN/corbel"
CORBEL=$LAB_PID
lab_bg b "$D/probe.log" env QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS= \
    XDG_RUNTIME_DIR="$D/probe" HOME="$D/probe" XDG_CONFIG_HOME="$D/probe/.config" \
    "$QML" -I "$BIN/../qml" "$SRC/tests/app/domains_probe.qml"

# The newest dump of the probe holds a line that starts with TEXT.
shows() { sed 's/^qml: //' "$D/probe.log" | awk '/^dump /{block=""} {block = block $0 "\n"}
    /^end$/{last=block} END{printf "%s", last}' | awk -v t="$1" 'index($0, t) == 1 { f = 1 } END { exit !f }'; }
TIME='[0-9][0-9]:[0-9][0-9]:[0-9][0-9]'
# shows_re REGEX: the newest dump holds a whole line matching REGEX.
shows_re() { sed 's/^qml: //' "$D/probe.log" | awk '/^dump /{block=""} {block = block $0 "\n"}
    /^end$/{last=block} END{printf "%s", last}' | grep -qx -- "$1"; }

check "the zone is followed, by zone transfer" lab_wait 30 shows_re \
    "state $Z\.|following since $TIME, by zone transfer"
check "with its machine" lab_wait 30 shows "shown lab-1"
check "the refusing server's domain is refused" lab_wait 30 shows_re \
    "state refused\.example\.|refused since $TIME, record by record"
check "with the server's words and address" shows_re \
    "error refused\.example\.|Last error at $TIME: the DNS server $NS refused to answer for $T\.refused\.example\. (REFUSED)"
check "the missing name is not found" lab_wait 30 shows_re \
    "state nosuch\.$Z\.|not found since $TIME, record by record"
check "and says so" shows_re \
    "error nosuch\.$Z\.|Last error at $TIME: nosuch\.$Z\. does not exist (NXDOMAIN from $NS)"
check_not "the followed zone has met no error" shows "error $Z.|"
check "the monitor marks the two in trouble" shows \
    "mark|2 domains not followed: refused.example. refused, nosuch.$Z. not found"

check "corbel opened its window" lab_wait 20 window_exists Corbel
sleep 2
check "the window lies on the screen" window_on_screen Corbel
window_shot Corbel "$SHOTS/corbel-domains-trouble.png"
check "the monitor is drawn" shot_ok "$SHOTS/corbel-domains-trouble.png" 800 500
# The Domains pop-up, as a user opens it.
WIN=$(xdotool search --name '^Corbel$' | head -n 1)
xdotool mousemove --window "$WIN" 347 47 click 1
sleep 1
window_shot Corbel "$SHOTS/corbel-domains-states.png"
check "the pop-up opens" eval '! cmp -s "$SHOTS/corbel-domains-trouble.png" "$SHOTS/corbel-domains-states.png"'
xdotool key --window "$WIN" Escape

# The server's link goes down: nothing answers any more.
RNS=$(lab_ns r)
ip -n "$RNS" link set eth3 down
check "the zone is unreachable" lab_wait 30 shows_re \
    "state $Z\.|unreachable since $TIME, record by record"
check "and says why" shows_re "error $Z\.|Last error at $TIME: no answer from the DNS server (.*)"
check "the monitor marks it" shows "mark|3 domains not followed: $Z. unreachable"
ip -n "$RNS" link set eth3 up
# Record by record until the next try of a transfer, minutes later.
check "followed again once the server is back" lab_wait 90 shows_re \
    "state $Z\.|following since $TIME, record by record"
check "its last error kept" shows_re "error $Z\.|Last error at $TIME: no answer from the DNS server (.*)"
check "the machine still listed" shows "shown lab-1"
check "corbel still runs" kill -0 "$CORBEL"
# The marks came and went and changed: the table stayed where it starts,
# below the tools and the counts.
tables=$(sed -n 's/^qml: table y //p' "$D/probe.log" | sort -u)
expect_eq "the table never moved" 1 "$(wc -l <<< "$tables")"
check "the table starts below the tools" test "$tables" -lt 150

[ "$FAILURES" -eq 0 ] || { echo "--- probe" >&2; sed 's/^qml: //' "$D/probe.log" | tail -n 40 >&2
    echo "--- corbel" >&2; tail -n 20 "$D/corbel.log" >&2; }
finish
