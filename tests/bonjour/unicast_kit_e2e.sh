# The kit on both sides of a router: mdnspublish on two hosts in different
# subnets registers in a zone of a real named; mdnsBrowser on a third host
# finds and resolves both, follows a log line into the TXT table, and sees a
# publisher that says goodbye (SIGTERM) go. A killed one's records stay in
# the zone (BIND 9.18 grants no update lease); its heartbeat stops, and so it
# drops out after the TTL (shortened here) and a margin, while the other,
# beating, stays; started again, it is found again.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
Z=lab.example.org
T=_imaging._tcp

lab_dns_lab "$Z"
D=$LAB_DIR
TTL=4

printf 'running,10%%,partitioning\n' > "$D/p1.log"
printf 'running,20%%,restoring\n' > "$D/p2.log"
lab_dns_bg p1 "$D/p1.out" env KIT_DNS_UPDATE_DIR="$LAB_DNS_KEYDIR" KIT_DNS_RECORD_TTL=$TTL \
    "$BIN/mdnspublish" $T "$Z." lab-1 548 "$D/p1.log" "state progress step"
P1=$LAB_PID
lab_dns_bg p2 "$D/p2.out" env KIT_DNS_UPDATE_DIR="$LAB_DNS_KEYDIR" KIT_DNS_RECORD_TTL=$TTL \
    "$BIN/mdnspublish" $T "$Z." "lab 2" 549 "$D/p2.log" "state progress step"
P2=$LAB_PID
lab_bg b "$D/probe.log" "$BIN/../tests/mdnsprobe" browse $T "$Z." "$D/state"

check "finds and resolves the first" lab_wait 30 lab_has "$D/state" \
    "server lab-1.$Z.	comp_name=lab-1	domain=$Z.	ip_address=10.78.1.2	port=548	service=$T."
check "and the second, on another subnet" lab_wait 10 lab_has "$D/state" \
    "server lab 2.$Z.	comp_name=lab 2	domain=$Z.	ip_address=10.78.2.2	port=549	service=$T."
check "with the log's line in its TXT entry" lab_wait 10 lab_has "$D/state" \
    "txt lab 2.$Z.	progress=20%	state=running	step=restoring"

printf 'done,100%%,finished\n' >> "$D/p1.log"
check "follows a new log line" lab_wait 30 lab_has "$D/state" \
    "txt lab-1.$Z.	progress=100%	state=done	step=finished"

kill -KILL "$P1"
wait "$P1" 2>/dev/null || true
expect_eq "a killed publisher's records stay in the zone (dig)" "0 0 548 p1.$Z." \
    "$(lab_dig b "lab-1.$T.$Z." SRV)"
# TTL 4 s and the browser's margin of 30 s, asked every 2 s.
check "a killed publisher drops out after its TTL" lab_wait 90 grep -qxF "removed lab-1.$Z." \
    "$D/state.events"
# The state file follows the events, rewritten whole a moment later.
check "from the tables too" lab_wait 10 lab_lacks "$D/state" "server lab-1.$Z."
check "the one still beating stays" lab_lacks "$D/state.events" "removed lab 2.$Z."
expect_eq "the killed one's records are still in the zone (dig)" "0 0 548 p1.$Z." \
    "$(lab_dig b "lab-1.$T.$Z." SRV)"

lab_dns_bg p1 "$D/p1.again" env KIT_DNS_UPDATE_DIR="$LAB_DNS_KEYDIR" KIT_DNS_RECORD_TTL=$TTL \
    "$BIN/mdnspublish" $T "$Z." lab-1 548 "$D/p1.log" "state progress step"
P1=$LAB_PID
found_twice() { [ "$(grep -cxF "found lab-1.$Z." "$D/state.events")" -ge 2 ]; }
check "started again, it is found again" lab_wait 30 found_twice
check "and resolved" lab_wait 30 lab_has "$D/state" \
    "server lab-1.$Z.	comp_name=lab-1	domain=$Z.	ip_address=10.78.1.2	port=548	service=$T."

kill -TERM "$P2"
wait "$P2" || true
check "a publisher's goodbye removes it" lab_wait 20 lab_has "$D/state.events" "removed lab 2.$Z."
kill -TERM "$P1"
wait "$P1" || true

[ "$FAILURES" -eq 0 ] || { tail -n 20 "$D/probe.log" "$D/state" "$D/p1.out" "$D/p2.out" >&2; }
finish
