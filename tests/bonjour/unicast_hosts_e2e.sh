# A host's address records are its own: a publisher writes them where the
# name holds nothing or this machine's own, never at the zone's own names.
# A second machine of the same host name ends with status 1 and why, and
# the first's records stay; so does a name the zone's keeper holds, and the
# name of the zone's server is refused before anything is sent. A machine's
# second service shares its host's records, and a publisher killed and
# started again takes its host's name back; deleted, the name is free.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
Z=lab.example.org
T=_imaging._tcp

lab_dns_lab "$Z"
D=$LAB_DIR
K=$LAB_DNS_KEYDIR
lab_run b nsupdate -k "$K/$Z.key" <<UPD
server $LAB_DNS_SERVER
update add www.$Z. 60 A 192.0.2.80
send
UPD
printf 'running,1%%,start\n' > "$D/log"

# publish HOST HOSTNAME NAME: mdnspublish on lab host HOST named HOSTNAME,
# in the background (LAB_PID), its output in $D/NAME.out.
publish() {
    LAB_DNS_HOSTNAME=$2 lab_dns_bg "$1" "$D/$3.out" env KIT_DNS_UPDATE_DIR="$K" \
        "$BIN/mdnspublish" $T "$Z." "$3" 548 "$D/log" "state progress step"
}
addresses() { echo $(lab_dig b "$1.$Z." A) $(lab_dig b "$1.$Z." AAAA); }
serial() { lab_dig b "$Z." SOA | awk '{ print $3 }'; }

publish p1 pc one
P1=$LAB_PID
check "a machine publishes" lab_wait 20 grep -q "Published one" "$D/one.out"
expect_eq "with its addresses" "10.78.1.2 fd00:78:1::2" "$(addresses pc)"
publish p1 pc two
P2=$LAB_PID
check "its second service shares the host's name" lab_wait 20 grep -q "Published two" "$D/two.out"

# case NAME|HOSTNAME|REASON|THE NAME'S ADDRESSES
cases=(
    "same host name, another machine|pc|another host holds pc.$Z. (its address records)|10.78.1.2 fd00:78:1::2"
    "a name the zone's keeper holds|www|another host holds www.$Z. (its address records)|192.0.2.80"
    "the zone's name server|ns|the host name ns.$Z. is a name of the zone $Z. itself|$LAB_DNS_SERVER"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what hostname reason records <<< "$c"
    before=$(serial)
    rc=0
    LAB_DNS_HOSTNAME=$hostname lab_dns_run p2 env KIT_DNS_UPDATE_DIR="$K" timeout 30 \
        "$BIN/mdnspublish" $T "$Z." other 548 "$D/log" "state progress step" \
        > "$D/other.out" 2>&1 || rc=$?
    expect_eq "$what: exit status" 1 "$rc"
    check "$what: says why" grep -qF -- "$reason" "$D/other.out"
    expect_eq "$what: the name's records stay" "$records" "$(addresses "$hostname")"
    expect_eq "$what: nothing is written" "$before" "$(serial)"
    [ "$FAILURES" -eq 0 ] || cat "$D/other.out" >&2
done
check "the first machine runs on" kill -0 "$P1"

# Killed, its records stay; started again, they are its own.
kill -KILL "$P1" "$P2"
wait "$P1" "$P2" 2>/dev/null || true
publish p1 pc one
check "killed and started again, it takes its host's name back" lab_wait 20 \
    grep -q "Published one" "$D/one.out"
expect_eq "with its addresses" "10.78.1.2 fd00:78:1::2" "$(addresses pc)"

# Its records deleted as the README shows, another machine takes the name.
kill -TERM "$LAB_PID"
wait "$LAB_PID" || true
lab_run b nsupdate -k "$K/$Z.key" <<UPD
server $LAB_DNS_SERVER
update delete pc.$Z. A
update delete pc.$Z. AAAA
update delete pc.$Z. TXT
send
UPD
publish p2 pc three
check "the name freed, another machine takes it" lab_wait 20 grep -q "Published three" "$D/three.out"
expect_eq "with its addresses" "10.78.2.2 fd00:78:2::2" "$(addresses pc)"
finish
