# Publishers on two hosts in different subnets register in a zone of a
# real named; dig on a third host sees their records, a TXT change, the
# heartbeat moving at each refresh (a TTL shortened for one of them), a
# SIGTERM's deletion, and a killed publisher's records left behind; records
# deleted by hand are registered again. A name
# that another host holds is refused; a host that comes back takes its own
# name again; a publisher started while the server is down publishes once
# it is up.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
Z=lab.example.org
T=_imaging._tcp

lab_dns_lab "$Z"
D=$LAB_DIR
export KIT_DNS_UPDATE_DIR=$LAB_DNS_KEYDIR

# publish HOST NAME LOGFILE [VAR=VALUE...]: mdnspublish on HOST in the zone
# (LAB_PID), its output in $D/out.N, N counting the runs (OUT names the last).
RUNS=0
publish() {
    RUNS=$((RUNS + 1))
    OUT="$D/out.$RUNS"
    lab_dns_bg "$1" "$OUT" env KIT_DNS_UPDATE_DIR="$KIT_DNS_UPDATE_DIR" "${@:4}" \
        "$BIN/mdnspublish" $T "$Z." "$2" 548 "$3" "state progress step"
}
instance() { printf '%s.%s.%s.' "$1" $T $Z; }
ptrs() { lab_dig b "$T.$Z." PTR | tr '\n' ' '; }
ptrs_are() { [ "$(ptrs)" = "$1" ]; }

printf 'running,10%%,partitioning\n' > "$D/p1.log"
printf 'running,20%%,restoring\n' > "$D/p2.log"
publish p1 "lab-1" "$D/p1.log"
P1=$LAB_PID
publish p2 "lab 2" "$D/p2.log" KIT_DNS_RECORD_TTL=4
P2=$LAB_PID

both="$(instance lab-1) $(instance 'lab\0322') "
check "both listed" lab_wait 20 ptrs_are "$both"
expect_eq "SRV of each" "0 0 548 p1.$Z.
0 0 548 p2.$Z." "$(lab_dig b "$(instance lab-1)" SRV; lab_dig b "$(instance 'lab\0322')" SRV)"
expect_eq "TXT from the log" '"progress=20%" "state=running" "step=restoring"' \
    "$(lab_dig b "$(instance 'lab\0322')" TXT)"
expect_eq "addresses of each host" "10.78.1.2 fd00:78:1::2 10.78.2.2 fd00:78:2::2" \
    "$(echo $(lab_dig b "p1.$Z." A) $(lab_dig b "p1.$Z." AAAA) $(lab_dig b "p2.$Z." A) \
        $(lab_dig b "p2.$Z." AAAA))"
expect_eq "records carry the short TTL" "120" \
    "$(lab_run b dig +noall +answer "$(instance lab-1)" SRV | awk '{print $2}')"

beat() { lab_dig b "_kit-lease.$(instance "$1")" TXT; }
beat_moved() { [ -n "$(beat "$1")" ] && [ "$(beat "$1")" != "$2" ]; }
is_beat() { [[ "$(beat "$1")" =~ ^\"refreshed=[0-9]+\"$ ]]; }
beats() { is_beat lab-1 && is_beat "lab\0322"; }
check "a heartbeat beside each" beats
expect_eq "with the shortened TTL where asked" "4 4" \
    "$(echo $(lab_run b dig +noall +answer "$(instance 'lab\0322')" SRV \
        "_kit-lease.$(instance 'lab\0322')" TXT | awk '{print $2}'))"
first=$(beat "lab\0322")
check "the heartbeat moves at each refresh" lab_wait 20 beat_moved "lab\0322" "$first"

printf 'done,100%%,finished\n' >> "$D/p1.log"
check "TXT change reaches the zone" lab_wait 20 lab_dig_is \
    '"progress=100%" "state=done" "step=finished"' b "$(instance lab-1)" TXT

# Records deleted behind the publisher's back come again with the next
# change.
lab_run b nsupdate -k "$LAB_DNS_KEYDIR/$Z.key" <<UPD
server ns.$Z.
update delete $(instance lab-1) SRV
update delete $(instance lab-1) TXT
update delete $T.$Z. PTR $(instance lab-1)
send
UPD
expect_eq "deleted by hand" "" "$(lab_dig b "$(instance lab-1)" SRV)"
printf 'done,100%%,again\n' >> "$D/p1.log"
check "registered again" lab_wait 20 lab_dig_is \
    '"progress=100%" "state=done" "step=again"' b "$(instance lab-1)" TXT
check "listed again" lab_wait 20 ptrs_are "$both"

# Another host's instance of the same name stays as it is.
rc=0
lab_dns_run p2 "$BIN/mdnspublish" $T "$Z." lab-1 9 "$D/p2.log" "state progress step" \
    > "$D/clash.out" 2>&1 || rc=$?
expect_eq "clash ends with 1" 1 "$rc"
check "clash says why" grep -q "A name collision occurred" "$D/clash.out"
expect_eq "the first host keeps its name" "0 0 548 p1.$Z." "$(lab_dig b "$(instance lab-1)" SRV)"

kill -TERM "$P1"
rc=0
wait "$P1" || rc=$?
expect_eq "SIGTERM ends with 0" 0 "$rc"
expect_eq "SIGTERM deletes the service" "$(instance 'lab\0322') " "$(ptrs)"
expect_eq "and its records" "" "$(lab_dig b "$(instance lab-1)" ANY)"
expect_eq "and its heartbeat" "" "$(beat lab-1)"

# Without a goodbye the records stay: the zone keeps them past their TTL
# (named does not expire updated records), browsers judge by the TTL.
kill -KILL "$P2"
wait "$P2" 2>/dev/null || true
expect_eq "a killed publisher's records remain" "0 0 548 p2.$Z." \
    "$(lab_dig b "$(instance 'lab\0322')" SRV)"
publish p2 "lab 2" "$D/p2.log"
P2=$LAB_PID
check "the same host takes its name again" lab_wait 20 grep -qs "Published lab 2" "$OUT"
kill -TERM "$P2"
wait "$P2" || true
expect_eq "and withdraws it" "" "$(ptrs)"
expect_eq "with its heartbeat" "" "$(beat "lab\0322")"

# A publisher that starts before its name server (a machine booting while
# the server is down) waits for it, then publishes.
lab_dns_stop ns
publish p1 late "$D/p1.log"
P1=$LAB_PID
check "a silent server is waited for" lab_wait 60 grep -q \
    "Publishing late in $Z.: the resolver did not answer the SRV query: no answer from .*; trying again in 1 s." "$OUT"
sleep 5 # more tries, unanswered
check "it runs on" kill -0 "$P1"
check "saying why once" test "$(grep -c 'trying again in' "$OUT")" -eq 1
lab_dns_start ns "$Z."
check "once the server answers, it publishes" lab_wait 90 grep -q "Published late" "$OUT"
expect_eq "in the zone" "0 0 548 p1.$Z." "$(lab_dig b "$(instance late)" SRV)"
kill -TERM "$P1"
wait "$P1" || true

finish
