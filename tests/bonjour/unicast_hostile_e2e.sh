# A hostile update server in front of a real named answers the publisher's
# signed updates with unsigned refusals. They count for nothing: raced by
# named's signed answers they change nothing, and alone they leave the
# server unreachable, which a published service rides out, sending no more
# than its refresh needs, and which ends a start with status 1 and the
# replies' words. The server counts the UPDATEs it receives.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
Z=lab.example.org
T=_imaging._tcp
PORT=5300

lab_dns_lab "$Z"
D=$LAB_DIR
K=$LAB_DNS_KEYDIR

# Updates go to the hostile server, on named's host.
lab_run b nsupdate -k "$K/$Z.key" <<UPD
server $LAB_DNS_SERVER
update add _dns-update._udp.$Z. 60 SRV 0 0 $PORT ns.$Z.
send
UPD
echo "race REFUSED" > "$D/mode"
touch "$D/updates"
lab_bg ns "$D/hostile.out" python3 "$SRC/tests/lab/hostile_update_server.py" \
    "$LAB_DNS_SERVER" $PORT 127.0.0.1 53 "$D/mode" "$D/updates"
check "the hostile server listens" lab_wait 10 grep -q listening "$D/hostile.out"

# updates HOST: the UPDATEs HOST has sent so far.
updates() { awk -v from="${LAB_DNS_ADDR[$1]}" '$1 == from { n++ } END { print n + 0 }' "$D/updates"; }
txt() { lab_dig b "lab-1.$T.$Z." TXT; }
beat() { lab_dig b "_kit-lease.lab-1.$T.$Z." TXT; }
beat_moved() { [ -n "$(beat)" ] && [ "$(beat)" != "$1" ]; }
alive() { kill -0 "$P" 2>/dev/null; }
# bounded WHAT SINCE_COUNT SINCE_SECONDS PER_SECOND: the UPDATEs of p1 since
# then are at most PER_SECOND a second, and a few more.
bounded() {
    local sent=$(($(updates p1) - $2)) elapsed=$((SECONDS - $3 + 1))
    expect_eq "$1: at most $4 UPDATEs a second" yes \
        "$(awk -v s="$sent" -v e="$elapsed" -v r="$4" 'BEGIN { print (s <= e * r + 4) ? "yes" : "no (" s " in " e " s)" }')"
}

# Refreshes every 2 s: a TTL of 4.
printf 'running,1%%,start\n' > "$D/p1.log"
lab_dns_bg p1 "$D/p1.out" env KIT_DNS_UPDATE_DIR="$K" KIT_DNS_RECORD_TTL=4 \
    "$BIN/mdnspublish" $T "$Z." lab-1 548 "$D/p1.log" "state progress step"
P=$LAB_PID
check "raced by an unsigned REFUSED, it publishes" lab_wait 30 grep -qs "Published lab-1" "$D/p1.out"

n=1
for rc in REFUSED NOTAUTH YXDOMAIN SERVFAIL NXRRSET; do
    echo "race $rc" > "$D/mode"
    since=$(updates p1) start=$SECONDS
    n=$((n + 1))
    printf 'running,%d%%,%s\n' $n $rc >> "$D/p1.log"
    check "race $rc: the change reaches the zone" lab_wait 30 lab_dig_is \
        "\"progress=$n%\" \"state=running\" \"step=$rc\"" b "lab-1.$T.$Z." TXT
    first=$(beat)
    check "race $rc: the refreshes go on" lab_wait 20 beat_moved "$first"
    check "race $rc: it runs on" alive
    # One refresh each 2 s and the change.
    bounded "race $rc" "$since" "$start" 1
done
check_not "no update was taken for failed" grep -q "failed" "$D/p1.out"

# Blocked: named never sees an update, only unsigned answers come back.
echo "block NXRRSET" > "$D/mode"
since=$(updates p1) start=$SECONDS
check "blocked: the server is unreachable, with what the replies said" lab_wait 30 grep -q \
    "is unreachable: only unverified replies from $LAB_DNS_SERVER port $PORT (3 tries, the last: NXRRSET)" \
    "$D/p1.out"
tried() { [ "$(($(updates p1) - since))" -ge 12 ]; }
check "blocked: it tries again" lab_wait 120 tried
check "blocked: it runs on" alive
# Three tries in 6 s, backing off: fewer than one a second.
bounded "blocked" "$since" "$start" 0.5

echo forward > "$D/mode"
check "unblocked: it says so" lab_wait 90 grep -q "Updates of lab-1 succeed again" "$D/p1.out"
printf 'done,100%%,finished\n' >> "$D/p1.log"
check "unblocked: changes reach the zone" lab_wait 30 lab_dig_is \
    '"progress=100%" "state=done" "step=finished"' b "lab-1.$T.$Z." TXT

echo "race NXRRSET" > "$D/mode"
kill -TERM "$P"
rc=0
wait "$P" || rc=$?
expect_eq "SIGTERM, raced: ends with 0" 0 "$rc"
expect_eq "and the records are deleted" "" "$(lab_dig b "lab-1.$T.$Z." ANY)"
check_not "its withdrawal was not taken for failed" grep -q "Withdrawing.*failed" "$D/p1.out"

# A start that meets only unsigned answers ends as an unreachable server
# does, quoting them, after the usual three tries.
echo "block REFUSED" > "$D/mode"
rc=0
lab_dns_run p2 env KIT_DNS_UPDATE_DIR="$K" timeout 60 "$BIN/mdnspublish" $T "$Z." lab-2 548 \
    "$D/p1.log" "state progress step" > "$D/p2.out" 2>&1 || rc=$?
expect_eq "blocked start: exit status" 1 "$rc"
check "blocked start: says why" grep -qF \
    "is unreachable: only unverified replies from $LAB_DNS_SERVER port $PORT (3 tries, the last: REFUSED)" \
    "$D/p2.out"
expect_eq "blocked start: three tries of one update" 3 "$(updates p2)"

[ "$FAILURES" -eq 0 ] || { tail -n 30 "$D/p1.out" "$D/p2.out" "$D/updates" >&2; }
finish
