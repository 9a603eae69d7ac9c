# Publishing in a zone that cannot be had: each case ends with 1 (or, for a
# server that does not answer, waits for it), says why, and leaves nothing
# in the zone. A refused zone leaves the same process's
# service on local. as it is.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
T=_kitref._tcp

lab_init
lab_dns_net p1 p2 b ns
lab_dns_start ns lab.example.org. two.example.org. three.example.org.
D=$LAB_DIR
K=$LAB_DNS_KEYDIR
# three.example.org's update server is p2, where nothing answers DNS.
lab_run p1 nsupdate -k "$K/three.example.org.key" <<UPD
server ns.lab.example.org.
zone three.example.org.
update add _dns-update._udp.three.example.org. 60 SRV 0 0 53 dead.three.example.org.
update add dead.three.example.org. 60 A 10.78.2.2
send
UPD
tsig-keygen -a hmac-sha256 lab.example.org > "$D/other-secret.key"
tsig-keygen -a hmac-sha256 stranger > "$D/stranger.key"

lab_has_service() { lab_resolved "$1" $T | grep -q '^both-1;'; }

# case NAME DOMAIN KEYFILE MODE STATUS REASON; an unreachable server is
# waited for (the timeout's 124 ends it).
cases=(
    "wrong secret|lab.example.org.|$D/other-secret.key|600|1|NOTAUTH (TSIG BADSIG"
    "unknown key|lab.example.org.|$D/stranger.key|600|1|NOTAUTH (TSIG BADKEY"
    "key not granted the zone|two.example.org.|$K/lab.example.org.key|600|1|refused the update of zone two.example.org.: REFUSED"
    "unknown zone|nowhere.example.|$K/lab.example.org.key|600|1|no update server for nowhere.example.: no _dns-update._udp SRV record (REFUSED) and no SOA (REFUSED)"
    "unreachable server|three.example.org.|$K/three.example.org.key|600|124|the update server 10.78.2.2 port 53 is unreachable: no answer"
    "key file others may read|lab.example.org.|$K/lab.example.org.key|644|1|may be read or changed by others (mode 0644"
)
printf 'running,1%%,start\n' > "$D/log"
for c in "${cases[@]}"; do
    IFS='|' read -r name domain key mode status reason <<< "$c"
    keys="$D/keys-${name// /-}"
    mkdir -m 700 "$keys"
    cp "$key" "$keys/${domain%.}.key"
    chmod "$mode" "$keys/${domain%.}.key"
    rc=0
    lab_dns_run p1 env KIT_DNS_UPDATE_DIR="$keys" timeout 20 "$BIN/mdnspublish" $T "$domain" refused 9 \
        "$D/log" "a b c" > "$keys.out" 2>&1 || rc=$?
    expect_eq "$name: exit status" "$status" "$rc"
    check "$name: says why" grep -qF -- "$reason" "$keys.out"
    check_not "$name: not published" grep -q "Published" "$keys.out"
    expect_eq "$name: nothing in the zone" "" "$(lab_dig b "$T.$domain" PTR; lab_dig b "refused.$T.$domain" ANY)"
    [ "$FAILURES" -eq 0 ] || cat "$keys.out" >&2
done

# One process publishes on local. and in a zone that refuses it.
lab_avahi_start p1
lab_bg p1 "$D/both.out" env KIT_DNS_UPDATE_DIR="$D/keys-wrong-secret" \
    "$BIN/../tests/mdnsprobe" publish-in "local.,lab.example.org." $T both 1 631 "$D/log"
check "the zone refuses" lab_wait 20 grep -q "BADSIG" "$D/both.out"
check "local. keeps the service" lab_wait 20 lab_has_service p1
finish
