# mdnsBrowser on a third host browses a zone of a real named, whose records
# nsupdate placed from two other subnets (no kit publisher involved): it
# finds and resolves both machines, follows a TXT change, sees a deleted
# service go, and drops what it can no longer confirm once the server is
# gone and the TTLs have run out. A type the zone does not hold is refused
# with its reason. corbel's monitor model on the same host lists the zone's
# machines beside a local. one, each with its domain.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
source "$SRC/tests/lab/display.sh"
Z=lab.example.org
T=_imaging._tcp
TTL=5
QML=/usr/lib/qt6/bin/qml

lab_dns_lab "$Z"
D=$LAB_DIR
lab_avahi_start b

# update HOST LINES...: one signed update from HOST.
update() {
    local host=$1
    shift
    printf '%s\n' "server ns.$Z." "zone $Z." "$@" send |
        lab_run "$host" nsupdate -k "$LAB_DNS_KEYDIR/$Z.key"
}
# machine HOST NAME PORT TXT...: the records of one service on HOST.
machine() {
    local host=$1 name=$2 port=$3
    shift 3
    update "$host" "update add $T.$Z. $TTL PTR $name.$T.$Z." \
        "update add $name.$T.$Z. $TTL SRV 0 0 $port $host.$Z." \
        "update add $name.$T.$Z. $TTL TXT $*" \
        "update add $host.$Z. $TTL A ${LAB_DNS_ADDR[$host]}"
}
machine p1 lab-1 548 '"phase=partitioning" "progress=10%" "detail=disk0"'
machine p2 'lab\0322' 549 '"phase=restoring" "progress=20%" "detail=lab-2026.dmg"'
expect_eq "zone holds both (dig)" "lab-1.$T.$Z. lab\\0322.$T.$Z." "$(echo $(lab_dig b "$T.$Z." PTR))"

lab_bg b "$D/probe.log" "$BIN/../tests/mdnsprobe" browse $T "$Z." "$D/state"
PROBE=$LAB_PID
lab_bg b "$D/none.log" "$BIN/../tests/mdnsprobe" browse _none._tcp "$Z" "$D/none"
lab_bg b "$D/avahi-pub.log" avahi-publish -s here $T 550 progress=1% phase=booting detail=netboot
# corbel as a user keeps it: the zone among its domains.
mkdir -p "$D/home/.config" "$BIN/../test-shots"
printf '[monitor]\nunicastDomains=%s.\n' "$Z" > "$D/home/.config/corbel.conf"
display_start
lab_bg b "$D/corbel.log" env HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" DISPLAY="$DISPLAY" \
    "$BIN/corbel"
CORBEL=$LAB_PID
lab_bg b "$D/model.log" env QT_QPA_PLATFORM=offscreen "$QML" -I "$BIN/../qml" \
    "$SRC/tests/app/monitor_probe.qml" -- $T "domain=$Z"

check "finds and resolves both" lab_wait 20 lab_has "$D/state" \
    "server lab 2.$Z.	comp_name=lab 2	domain=$Z.	ip_address=10.78.2.2	port=549	service=$T."
check "the other one too" lab_has "$D/state" \
    "server lab-1.$Z.	comp_name=lab-1	domain=$Z.	ip_address=10.78.1.2	port=548	service=$T."
check "with its TXT record" lab_wait 10 lab_has "$D/state" \
    "txt lab-1.$Z.	detail=disk0	phase=partitioning	progress=10%"

update p1 "update delete lab-1.$T.$Z. TXT" \
    "update add lab-1.$T.$Z. $TTL TXT \"phase=finished\" \"progress=100%\" \"detail=disk0\""
check "follows a TXT change" lab_wait $((TTL + 10)) lab_has "$D/state" \
    "txt lab-1.$Z.	detail=disk0	phase=finished	progress=100%"

update p2 "update delete $T.$Z. PTR lab\\0322.$T.$Z." "update delete lab\\0322.$T.$Z."
check "a deleted service is removed" lab_wait $((TTL + 10)) lab_has "$D/state.events" "removed lab 2.$Z."
check "the other stays" lab_has "$D/state" "list lab-1.$Z."

check "a type the zone lacks is refused with its reason" lab_wait 10 grep -q \
    "No services of _none._tcp. in $Z.: _none._tcp.$Z. does not exist (NXDOMAIN from " "$D/none.log"
check "and lists nothing" lab_wait 5 test -f "$D/none"
expect_eq "nothing listed for it" "empty" "$(cat "$D/none")"

# The monitor's model: the zone's machine and the local one, each with its domain.
shows() { awk '/dump /{block=""} {block = block $0 "\n"} /end$/{last=block} END{printf "%s", last}' \
    "$D/model.log" | grep -qF -- "$1"; }
check "the model lists the zone's machine" lab_wait 20 shows \
    "row lab-1.$Z.|10.78.1.2|548|100%|finished|disk0|finished"
check "with its domain" shows "domain lab-1.$Z.|$Z."
check "beside the local. machine" lab_wait 20 shows "domain here.local.|local."

check "corbel opened its window" lab_wait 20 window_exists Corbel
sleep 2
SHOT="$BIN/../test-shots/corbel-domains.png"
window_shot Corbel "$SHOT"
check "the monitor with its domain column is drawn" shot_ok "$SHOT" 800 500
# The list of domains, as a user opens it.
WIN=$(xdotool search --name '^Corbel$' | head -n 1)
xdotool mousemove --window "$WIN" 347 47 click 1
sleep 1
window_shot Corbel "$BIN/../test-shots/corbel-domain-list.png"
check "the domain list opens" eval '! cmp -s "$SHOT" "$BIN/../test-shots/corbel-domain-list.png"'
check "corbel still runs" kill -0 "$CORBEL"

# The server goes: nothing can be confirmed any more, and once the TTLs
# have run out the service counts as gone.
lab_dns_stop ns
check "unconfirmed records expire" lab_wait $((TTL + 15)) lab_has "$D/state.events" "removed lab-1.$Z."
check "the failure says why" grep -q "failed: no answer from the DNS server" "$D/probe.log"
check "the probe still runs" kill -0 "$PROBE"

[ "$FAILURES" -eq 0 ] || { echo "--- probe" >&2; tail -n 20 "$D/probe.log" "$D/state" >&2; tail -n 30 "$D/model.log" >&2; }
finish
