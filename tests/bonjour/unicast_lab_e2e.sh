# The routed test network with its DNS server: a host on one subnet adds a
# record by a signed update, a host on another subnet sees it through its
# own resolver; an unsigned update is refused. The server sits on a fourth
# subnet, so every exchange crosses the router.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
Z=lab.example.org

lab_dns_lab "$Z"

expect_eq "server reached through the router" "ns.$Z." "$(lab_dig b "$Z." SOA | cut -d' ' -f1)"

lab_run p2 nsupdate -k "$LAB_DNS_KEYDIR/$Z.key" <<UPD
server ns.$Z.
update add smoke.$Z. 120 TXT "from p2"
send
UPD
expect_eq "signed update seen elsewhere" '"from p2"' "$(lab_dig b "smoke.$Z." TXT)"

rc=0
lab_run p1 nsupdate > "$LAB_DIR/unsigned.log" 2>&1 <<UPD || rc=$?
server ns.$Z.
update add rogue.$Z. 120 TXT "unsigned"
send
UPD
check "unsigned update fails" test "$rc" -ne 0
check "refused by the server" grep -q REFUSED "$LAB_DIR/unsigned.log"
expect_eq "nothing unsigned in the zone" "" "$(lab_dig b "rogue.$Z." TXT)"

finish
