# The browsing host's avahi-daemon restarts: the browser keeps its list and
# tables while the daemon is away and reports no removal for the services
# still published; one withdrawn during the outage is reported removed once
# the daemon is back; TXT changes after the restart still arrive.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
PROBE="$BIN/../tests/mdnsprobe"
T=_kitback._tcp

lab_pair a b
D=$LAB_DIR
printf 'A,B,C\n' > "$D/log"
lab_bg a "$D/keep.log" "$BIN/mdnspublish" $T local. "keep" 548 "$D/log" "K1 K2 K3"
lab_bg a "$D/also.log" avahi-publish -s "also" $T 549 "k=v"
lab_bg a "$D/gone.log" avahi-publish -s "gone" $T 550 "k=w"
GONE=$LAB_PID
lab_bg b "$D/probe.log" "$PROBE" browse $T local. "$D/state"
E=$D/state.events
for name in keep also gone; do
    check "$name resolved" lab_wait 30 grep -q "^server $name.local.	" "$D/state"
done
check "keep's TXT" lab_wait 20 lab_has "$D/state" "txt keep.local.	K1=A	K2=B	K3=C"
check "also's TXT" lab_wait 20 lab_has "$D/state" "txt also.local.	k=v"
before=$(grep -c . "$D/state")

lab_avahi_stop b
kill "$GONE"  # withdrawn while host B cannot hear it
# Longer than the grace after "all for now": a daemon that does not come
# back never says it, so nothing may be swept.
sleep 4
expect_eq "tables kept while the daemon is away" "$before" "$(grep -c . "$D/state")"
check_not "no removal while the daemon is away" grep -q '^removed' "$E"

lab_avahi_start b
check "the withdrawn service is removed once the daemon is back" \
    lab_wait 30 lab_has "$E" "removed gone.local."
# The state file follows the event line with its next rewrite.
check "its entries went" lab_wait 10 lab_lacks "$D/state" 'gone.local.'
for name in keep also; do
    check_not "no removal of $name" grep -q "^removed $name.local.$" "$E"
    check "$name still tabled" grep -q "^server $name.local.	" "$D/state"
done
printf 'D,E,F\n' >> "$D/log"
check "a TXT change after the restart arrives" \
    lab_wait 30 lab_has "$D/state" "txt keep.local.	K1=D	K2=E	K3=F"
check_not "no failed resolution" grep -q 'An error occurred with service' "$D/probe.log"

finish
