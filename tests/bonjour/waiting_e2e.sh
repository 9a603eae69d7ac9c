# The browser runs a bounded number of resolvers; a service found while all
# of them are busy waits its turn, and gets it when the busy ones end, even
# when they end by running out of time after an IPv6 address only.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
PROBE="$BIN/../tests/mdnsprobe"
T=_kitwait._tcp

lab_pair a b
D=$LAB_DIR

# Two services on a host with an IPv6 address only: their IPv6 instances
# resolve at once, their IPv4 instances never answer (avahi gives up after
# 5 s, later than the 4 s the probe allows), so they fill both resolvers.
lab_bg a "$D/aa.log" avahi-publish -a -R sixonly.local 2001:db8::5
lab_bg a "$D/s1.log" avahi-publish -s -H sixonly.local "six1" $T 80
lab_bg a "$D/s2.log" avahi-publish -s -H sixonly.local "six2" $T 80
lab_bg b "$D/probe.log" "$PROBE" browse $T local. "$D/state" nomonitor 4 2
check "six2 found" lab_wait 20 lab_has "$D/state" "list six2.local."
check "six1 found" lab_wait 20 lab_has "$D/state" "list six1.local."

# Found while both resolvers are busy.
lab_bg a "$D/good.log" avahi-publish -s "good" $T 631
check "the waiting service resolves" lab_wait 30 lab_has "$D/state" \
    "server good.local.	comp_name=good	domain=local.	ip_address=10.77.0.1	port=631	service=$T."
check_not "the waiting service did not fail" grep -q 'An error occurred with service good' "$D/probe.log"

# Monitored services resolved while others still wait their turn get their
# record browsers once the queue is empty: later TXT changes reach all.
printf 'imaging,10%%,first\n' > "$D/log"
lab_bg b "$D/mprobe.log" "$PROBE" browse $T local. "$D/mstate" monitor 4 1
check "the monitor sees the busy ones" lab_wait 20 lab_has "$D/mstate" "list six2.local."
lab_bg a "$D/many.log" "$PROBE" publish-many $T g 6 548 "$D/log"
for i in 1 2 3 4 5 6; do
    check "g-$i has its first record" lab_wait 30 lab_has "$D/mstate" \
        "txt g-$i.local.	k1=imaging	k2=10%	k3=first"
done
printf 'imaging,90%%,last\n' >> "$D/log"
for i in 1 2 3 4 5 6; do
    check "g-$i follows the change" lab_wait 30 lab_has "$D/mstate" \
        "txt g-$i.local.	k1=imaging	k2=90%	k3=last"
done

finish
