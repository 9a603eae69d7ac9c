# Forged DNS answers are never believed. The browsing host's resolver is a
# hostile one (forging_resolver.py on host h) that answers every question
# first with forgeries, each wrong in one way (another ID, no QR bit, another
# question, from another port, from another address of its host), then with
# the real named's answer. mdnsBrowser lists, resolves and follows the
# zone's service as named holds it, and nothing forged ever shows.
# KIT_FORGED_VARIANTS=port (or id, qr, question, address; comma-separated)
# forges one kind alone.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
Z=lab.example.org
T=_imaging._tcp
TTL=5
VARIANTS=${KIT_FORGED_VARIANTS:-id,qr,question,port,address}

lab_init
lab_dns_net p1 b ns h
lab_dns_start ns "$Z."
D=$LAB_DIR
H=${LAB_DNS_ADDR[h]}
H2=${H%.*}.3
ip -n "$(lab_ns h)" addr add "$H2/24" dev eth0
lab_bg h "$D/forger.log" /usr/bin/python3 "$SRC/tests/bonjour/forging_resolver.py" \
    "$H" "$H2" "$LAB_DNS_SERVER" "$VARIANTS"
check "the forging resolver listens" lab_wait 10 grep -q listening "$D/forger.log"
lab_dns_resolver b "$H"

update() {
    printf '%s\n' "server ns.$Z." "zone $Z." "$@" send |
        lab_run p1 nsupdate -k "$LAB_DNS_KEYDIR/$Z.key"
}
update "update add $T.$Z. $TTL PTR lab-1.$T.$Z." \
    "update add lab-1.$T.$Z. $TTL SRV 0 0 548 p1.$Z." \
    "update add lab-1.$T.$Z. $TTL TXT \"phase=partitioning\" \"progress=10%\"" \
    "update add p1.$Z. $TTL A ${LAB_DNS_ADDR[p1]}"

lab_bg b "$D/probe.log" "$BIN/../tests/mdnsprobe" browse $T "$Z." "$D/state"
check "lists and resolves the zone's service" lab_wait 20 lab_has "$D/state" \
    "server lab-1.$Z.	comp_name=lab-1	domain=$Z.	ip_address=${LAB_DNS_ADDR[p1]}	port=548	service=$T."
check "with its TXT record" lab_wait 10 lab_has "$D/state" \
    "txt lab-1.$Z.	phase=partitioning	progress=10%"

update "update delete lab-1.$T.$Z. TXT" \
    "update add lab-1.$T.$Z. $TTL TXT \"phase=finished\" \"progress=100%\""
check "follows a TXT change" lab_wait $((TTL + 10)) lab_has "$D/state" \
    "txt lab-1.$Z.	phase=finished	progress=100%"

# Every kind of forgery was sent, for each kind of question asked.
for variant in ${VARIANTS//,/ }; do
    check "forged answers sent: $variant" grep -qx "forged $variant" "$D/forger.log"
done
for type in 12 33 16 1; do
    check "questions of type $type were forged against" grep -q " type $type id " "$D/forger.log"
done
check "the genuine answers relayed" grep -qx relayed "$D/forger.log"
# And not one of them believed.
for forged in forged 6666 10.66.66.; do
    check_not "nothing forged listed: $forged" grep -q -- "$forged" "$D/state" "$D/state.events"
done
expect_eq "only the zone's service ever found" "lab-1.$Z." \
    "$(awk '$1 == "found" { print $NF }' "$D/state.events" | sort -u)"
# Each question from its own port with its own ID.
questions=$(grep -c '^question ' "$D/forger.log")
check "more than one question asked" test "$questions" -gt 1
check "questions from more than one port" \
    test "$(awk '/^question / { print $NF }' "$D/forger.log" | sort -u | wc -l)" -gt 1
check "questions with more than one ID" \
    test "$(awk '/^question / { print $(NF - 2) }' "$D/forger.log" | sort -u | wc -l)" -gt 1
check "the probe still runs" kill -0 "$LAB_PID"

[ "$FAILURES" -eq 0 ] || {
    echo "--- probe" >&2
    tail -n 20 "$D/probe.log" "$D/state" "$D/state.events" >&2
    tail -n 30 "$D/forger.log" >&2
}
finish
