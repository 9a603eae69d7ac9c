# While the browsing host's daemon registers a new host name (as it does
# when the computer is renamed), services found are still resolved and
# monitored.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
PROBE="$BIN/../tests/mdnsprobe"
T=_kitreg._tcp

lab_pair a b
D=$LAB_DIR
lab_bg b "$D/probe.log" "$PROBE" browse $T local. "$D/state" monitor 8
check "browser started" lab_wait 20 test -s "$D/state"

# Host B renames itself again and again: its daemon stays registering.
(
    for i in $(seq 1 40); do
        lab_run b avahi-set-host-name "${LAB_ID}b$((i % 2))" > /dev/null 2>&1 || true
        sleep 0.2
    done
) &
RENAMER=$!
LAB_BG_PIDS+=("$RENAMER")
sleep 1
lab_bg a "$D/pub.log" avahi-publish -s "late" $T 631 "k=v"
check "resolved while registering" lab_wait 30 lab_has "$D/state" \
    "server late.local.	comp_name=late	domain=local.	ip_address=10.77.0.1	port=631	service=$T."
check "monitored while registering" lab_wait 20 lab_has "$D/state" "txt late.local.	k=v"
check_not "no failed resolution" grep -q 'An error occurred with service late' "$D/probe.log"
wait "$RENAMER" || true

finish
