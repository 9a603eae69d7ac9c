# mdnsBrowser follows a zone of a real named by zone transfer: it reads the
# zone whole once (AXFR, signed with the domain's read key), then asks only
# its SOA serial and fetches what changed (IXFR): a TXT change, a new
# service and a removed one are seen without a question for a record, and
# a publisher whose heartbeat stops still drops out. Where the transfer
# cannot be had (a wrong read key, a zone whose server refuses it, a server
# that answers with another zone) the browser says so once and browses
# record by record.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
Z=lab.example.org
R=closed.example
T=_imaging._tcp
TTL=4
PROBE="$BIN/../tests/mdnsprobe"

lab_init
lab_dns_net p1 p2 b ns h
D=$LAB_DIR
# The read key: named lets only it transfer the zones; the browser keeps it
# apart from the update keys.
KEYS=$D/dns-transfer BAD=$D/bad-transfer NONE=$D/no-transfer
mkdir -p "$KEYS" "$BAD" "$NONE"
chmod 700 "$KEYS" "$BAD" "$NONE"
tsig-keygen -a hmac-sha256 lab-read > "$KEYS/$Z.key"
# The same key's name with another secret.
tsig-keygen -a hmac-sha256 lab-read > "$BAD/$Z.key"
chmod 600 "$KEYS/$Z.key" "$BAD/$Z.key"
LAB_DNS_CONF="include \"$KEYS/$Z.key\";" LAB_DNS_ZONE_OPTIONS='allow-transfer { key "lab-read"; };' \
    lab_dns_start ns "$Z." "$R."
QLOG=$D/dns-ns/queries.log
B=${LAB_DNS_ADDR[b]}

# update HOST ZONE LINES...: one signed update from HOST.
update() {
    local host=$1 zone=$2
    shift 2
    printf '%s\n' "server ns.$Z." "zone $zone." "$@" send |
        lab_run "$host" nsupdate -k "$LAB_DNS_KEYDIR/$zone.key"
}
# machine HOST ZONE NAME PORT TXT: the records of one service on HOST.
machine() {
    update "$1" "$2" "update add $T.$2. 120 PTR $3.$T.$2." \
        "update add $3.$T.$2. 120 SRV 0 0 $4 $1.$2." "update add $3.$T.$2. 120 TXT $5" \
        "update add $1.$2. 120 A ${LAB_DNS_ADDR[$1]}"
}
machine p1 "$Z" lab-1 548 '"phase=restoring" "progress=10%"'
machine p2 "$Z" lab-2 549 '"phase=booting" "progress=0%"'
machine p1 "$R" shut-1 550 '"phase=waiting"'
# Enough records beside them that a transfer takes several messages, each signed.
for batch in 1 2 3 4 5 6; do
    for n in $(seq 1 100); do
        echo "update add filler-$batch-$n.$Z. 120 TXT \"$(printf '%0200d' "$n")\""
    done | { printf '%s\n' "server ns.$Z." "zone $Z."; cat; echo send; } |
        lab_run p1 nsupdate -v -t 10 -k "$LAB_DNS_KEYDIR/$Z.key"
done

lab_bg b "$D/probe.log" env KIT_DNS_TRANSFER_DIR="$KEYS" "$PROBE" browse $T "$Z." "$D/state"
check "the zone is followed by a signed transfer" lab_wait 20 grep -q \
    "Following $Z. by zone transfer from ${LAB_DNS_ADDR[ns]} port 53: serial [0-9]*, 6[0-9][0-9] records (signed with lab-read.)." \
    "$D/probe.log"
check "in several messages" grep -Eq \
    "$B#.*transfer of '$Z/IN': AXFR ended: ([2-9]|[1-9][0-9]+) messages" "$QLOG"
check "finds and resolves both" lab_wait 10 lab_has "$D/state" \
    "server lab-2.$Z.	comp_name=lab-2	domain=$Z.	ip_address=10.78.2.2	port=549	service=$T."
check "with their TXT records" lab_wait 10 lab_has "$D/state" \
    "txt lab-1.$Z.	phase=restoring	progress=10%"
from=$(($(wc -l < "$QLOG") + 1))

# Records of TTL 120: only the transfer of what changed shows them this soon.
update p1 "$Z" "update delete lab-1.$T.$Z. TXT" \
    "update add lab-1.$T.$Z. 120 TXT \"phase=finished\" \"progress=100%\""
check "a TXT change is seen" lab_wait 10 lab_has "$D/state" "txt lab-1.$Z.	phase=finished	progress=100%"
machine p2 "$Z" lab-3 550 '"phase=partitioning"'
check "a new service is found and resolved" lab_wait 10 lab_has "$D/state" \
    "server lab-3.$Z.	comp_name=lab-3	domain=$Z.	ip_address=10.78.2.2	port=550	service=$T."
update p2 "$Z" "update delete $T.$Z. PTR lab-2.$T.$Z." "update delete lab-2.$T.$Z."
check "a removed service goes" lab_wait 10 grep -qxF "removed lab-2.$Z." "$D/state.events"
asked() { tail -n +"$from" "$QLOG" | grep "client @[^ ]* $B#" | grep -c "$1" || true; }
check "what changed came by IXFR" test "$(asked "IN IXFR")" -ge 3
expect_eq "and no record was asked for" 0 "$(asked "query: .* IN \(PTR\|SRV\|TXT\|A\|AAAA\) ")"
check "the serial is what is asked" test "$(asked "query: $Z IN SOA")" -ge 3

# A kit publisher that stops beating drops out as it does record by record.
printf 'running,1%%,booting\n' > "$D/pub.log"
lab_dns_bg h "$D/pub.out" env KIT_DNS_UPDATE_DIR="$LAB_DNS_KEYDIR" KIT_DNS_RECORD_TTL=$TTL \
    "$BIN/mdnspublish" $T "$Z." beat-1 551 "$D/pub.log" "state progress step"
PUB=$LAB_PID
check "a kit publisher is found" lab_wait 30 lab_has "$D/state" \
    "server beat-1.$Z.	comp_name=beat-1	domain=$Z.	ip_address=10.78.5.2	port=551	service=$T."
kill -KILL "$PUB"
wait "$PUB" 2>/dev/null || true
# TTL 4 s and the browser's margin of 30 s.
check "its heartbeat stopped: it drops out" lab_wait 60 grep -qxF "removed beat-1.$Z." \
    "$D/state.events"
check_not "the others stay" grep -qxF "removed lab-1.$Z." "$D/state.events"

# A wrong read key: refused by the server, browsed record by record.
lab_bg b "$D/bad.log" env KIT_DNS_TRANSFER_DIR="$BAD" "$PROBE" browse $T "$Z." "$D/bad"
check "a wrong key falls back" lab_wait 20 grep -q \
    "Cannot follow $Z. by zone transfer: AXFR of $Z. from .*: an answer without a valid signature of key lab-read. (NOTAUTH (TSIG BADSIG.*)). Its services are asked record by record; a transfer is tried again every 300 s." \
    "$D/bad.log"
check "and still finds the services" lab_wait 20 lab_has "$D/bad" \
    "server lab-1.$Z.	comp_name=lab-1	domain=$Z.	ip_address=10.78.1.2	port=548	service=$T."

# A zone whose server refuses the transfer to a browser without its key.
lab_bg b "$D/closed.log" env KIT_DNS_TRANSFER_DIR="$NONE" "$PROBE" browse $T "$R." "$D/closed"
check "a refused transfer falls back" lab_wait 20 grep -q \
    "Cannot follow $R. by zone transfer: AXFR of $R. from .*: REFUSED. Its services are asked record by record" \
    "$D/closed.log"
check "and the browse still works" lab_wait 20 lab_has "$D/closed" \
    "server shut-1.$R.	comp_name=shut-1	domain=$R.	ip_address=10.78.1.2	port=550	service=$T."

# A server that answers with another zone's transfer: refused, the next
# server asked (which refuses without the key).
lab_bg p2 "$D/alien.out" python3 "$SRC/tests/lab/alien_transfer_server.py" \
    "${LAB_DNS_ADDR[p2]}" 53 other.example. "$D/alien.log"
lab_wait 10 grep -q listening "$D/alien.out"
printf 'nameserver %s\nnameserver %s\noptions timeout:1 attempts:1\n' "${LAB_DNS_ADDR[p2]}" \
    "${LAB_DNS_ADDR[ns]}" > "/etc/netns/$(lab_ns h)/resolv.conf"
lab_bg h "$D/alien-browse.log" env KIT_DNS_TRANSFER_DIR="$NONE" "$PROBE" browse $T "$Z." "$D/alien.state"
check "another zone's transfer is refused" lab_wait 20 grep -q \
    "The AXFR of $Z. from ${LAB_DNS_ADDR[p2]} port 53 is refused: a record of another zone (other.example.)." \
    "$D/alien-browse.log"
check "the alien server was asked" grep -q "question from" "$D/alien.log"
check "the browse still works" lab_wait 30 lab_has "$D/alien.state" \
    "server lab-1.$Z.	comp_name=lab-1	domain=$Z.	ip_address=10.78.1.2	port=548	service=$T."

sleep 3
for log in bad closed alien-browse; do
    expect_eq "the fallback of $log said once" 1 "$(grep -c "Cannot follow" "$D/$log.log")"
done

[ "$FAILURES" -eq 0 ] || { echo "--- probe" >&2; tail -n 20 "$D/probe.log" "$D/pub.out" "$D/bad.log" \
    "$D/closed.log" "$D/alien-browse.log" "$D/alien.state" >&2; }
finish
