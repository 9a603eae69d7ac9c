# Browsing a unicast zone, in the routed lab (tests/lab/dnslab.sh) with a
# real named, which lets the browser transfer the zone (the browser then
# follows it by AXFR, the SOA serial and IXFR; TRANSFER=no refuses
# transfers, and the browser asks record by record). On one subnet COUNT services are registered: by one kit
# process (PUBLISHER=kit, the default: mdnsprobe publish-in, every TXT
# record following one log file) or by nsupdate (PUBLISHER=nsupdate: records
# as mdnspublish makes them, TTL 120, all TXT records changed at once); on
# another host:
# 1. resolution: seconds until mdnsBrowser (mdnsprobe count) has every
#    service's server and TXT entries, RUNS times, with the questions it
#    sent; against dig answering the same records (the listing, then SRV,
#    TXT and A of each) from one batch (dig -f), also RUNS times;
# 2. following: a browser runs for WINDOW seconds while every TXT record
#    changes every CHANGE seconds; the questions a second it sends (named's
#    query log, counted by source address), and the seconds from a change in
#    the zone until the browser's TXT table shows it for every service
#    (median; with the kit's publisher, from the log line, its six-second
#    refresh and 1,000 updates included);
# 3. quiet: the questions a second (and the transfers among them) while the
#    browser follows the zone and no TXT record changes, for QUIET seconds
#    (the kit's publisher still rewrites each heartbeat every 60 s: those
#    are changes, fetched by IXFR).
# Paired in the same run: dig AXFR of the whole zone from the browser's
# host, RUNS times. The load average is shown at the start and the end.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "unicast-browse: needs root (network namespaces)" >&2; exit 1; }
BUILD=${BUILD:-$PWD/build}
PROBE=$BUILD/tests/mdnsprobe
COUNT=${COUNT:-1000}
PUBLISHER=${PUBLISHER:-kit}
RUNS=${RUNS:-3}
WINDOW=${WINDOW:-60}
CHANGE=${CHANGE:-15}
QUIET=${QUIET:-30}
TRANSFER=${TRANSFER:-yes}
LIMIT=180 # seconds for any one wait
source tests/lab/lab.sh
Z=lab.example.org
T=_kitb._tcp

lab_init
lab_dns_net p1 b ns
echo "unicast-browse: load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$TRANSFER" = no ]; then
    LAB_DNS_ZONE_OPTIONS='allow-transfer { none; };' lab_dns_start ns "$Z."
else
    lab_dns_start ns "$Z."
fi
D=$LAB_DIR
QLOG=$D/dns-ns/queries.log
BROWSER_ADDR=${LAB_DNS_ADDR[b]}
export KIT_DNS_UPDATE_DIR=$LAB_DNS_KEYDIR

now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Questions from the browser's host in the query log, from line FROM on
# (transfers_from: the AXFR and IXFR questions among them).
questions_from() { tail -n +"$1" "$QLOG" | grep -c "client @[^ ]* $BROWSER_ADDR#.*query:" || true; }
transfers_from() {
    tail -n +"$1" "$QLOG" | grep "client @[^ ]* $BROWSER_ADDR#.*query:" | grep -c " IN [AI]XFR " || true
}

# update LINES: signed updates from p1, 200 services to a message.
update() {
    awk -v z="$Z." 'NR % 800 == 1 { if (NR > 1) print "send"; print "server ns." z; print "zone " z }
                    { print } END { print "send" }' |
        lab_run p1 nsupdate -k "$LAB_DNS_KEYDIR/$Z.key"
}
# txt STEP: the TXT record lines of every service for status STEP.
txt() {
    for n in $(seq 1 "$COUNT"); do
        echo "update delete m-$n.$T.$Z. TXT"
        echo "update add m-$n.$T.$Z. 120 TXT \"state=run\" \"progress=$1\" \"step=s$1\""
    done
}
# change STEP: every service's TXT record says progress STEP.
change() {
    if [ "$PUBLISHER" = kit ]; then
        printf 'run,%s,s%s\n' "$1" "$1" >> "$D/log"
    else
        txt "$1" | update
    fi
}
if [ "$PUBLISHER" = kit ]; then
    printf 'run,0,s0\n' > "$D/log"
    lab_dns_bg p1 "$D/pub.out" "$PROBE" publish-in "$Z." $T m "$COUNT" 548 "$D/log" state progress step
    PUBLISHER_PID=$LAB_PID
else
    {
        echo "update add p1.$Z. 120 A ${LAB_DNS_ADDR[p1]}"
        for n in $(seq 1 "$COUNT"); do
            echo "update add $T.$Z. 120 PTR m-$n.$T.$Z."
            echo "update add m-$n.$T.$Z. 120 SRV 0 0 548 p1.$Z."
        done
        txt 0
    } | update
fi
ptr_count() { [ "$(lab_run b dig +tcp +short "$T.$Z." PTR | wc -l)" -ge "$COUNT" ]; }
lab_wait $LIMIT ptr_count || { echo "unicast-browse: not all published" >&2; tail "$D/pub.out" >&2; exit 1; }
echo "unicast-browse: $COUNT services in $Z. (registered by $PUBLISHER), browsed from another subnet"

# ---- 1. resolution ----------------------------------------------------------------
times=() asked=()
for i in $(seq 1 "$RUNS"); do
    from=$(($(wc -l < "$QLOG") + 1))
    t=$(lab_run b "$PROBE" count $T "$Z." "$COUNT" 2> "$D/count.err") ||
        { echo "unicast-browse: count failed" >&2; cat "$D/count.err" >&2; exit 1; }
    times+=("$t")
    asked+=("$(questions_from "$from")")
done
echo "mdnsBrowser, all $COUNT resolved with their TXT: median $(median "${times[@]}") s" \
    "(runs: ${times[*]}), questions: ${asked[*]}"

axfr_times=()
for i in $(seq 1 "$RUNS"); do
    t0=$(now)
    lab_run b dig +time=5 +tries=1 @"$LAB_DNS_SERVER" "$Z." AXFR > "$D/axfr.out"
    axfr_times+=("$(since "$t0")")
done
axfr=$(median "${axfr_times[@]}")
echo "dig AXFR of the zone ($(grep -c . "$D/axfr.out") lines): median $axfr s" \
    "(runs: ${axfr_times[*]}); mdnsBrowser took" \
    "$(echo "scale=1; $(median "${times[@]}") / $axfr" | bc) times as long (goal: 3)"

{
    echo "$T.$Z. PTR"
    for n in $(seq 1 "$COUNT"); do
        echo "m-$n.$T.$Z. SRV"
        echo "m-$n.$T.$Z. TXT"
    done
    echo "p1.$Z. A"
} > "$D/batch"
dig_times=()
for i in $(seq 1 "$RUNS"); do
    from=$(($(wc -l < "$QLOG") + 1))
    t0=$(now)
    lab_run b dig +tcp +short +time=2 +tries=1 -f "$D/batch" > "$D/dig.out"
    dig_times+=("$(since "$t0")")
done
echo "dig -f, the same records ($(wc -l < "$D/batch") questions, one process, TCP):" \
    "median $(median "${dig_times[@]}") s (runs: ${dig_times[*]})"

# ---- 2. following -----------------------------------------------------------------
lab_bg b "$D/browse.log" "$PROBE" browse $T "$Z." "$D/state"
BROWSE=$LAB_PID
all_txt() { [ "$(cat "$D/state" 2>/dev/null | grep -c "^txt .*	progress=$1	")" -ge "$COUNT" ]; }
lab_wait $LIMIT all_txt 0 || { echo "unicast-browse: browser did not list all" >&2; exit 1; }
from=$(($(wc -l < "$QLOG") + 1))
start=$(now)
seen=()
for step in $(seq 1 $((WINDOW / CHANGE))); do
    t0=$(now)
    change "$step"
    lab_wait $LIMIT all_txt "$step" || { echo "unicast-browse: change $step not followed" >&2; exit 1; }
    seen+=("$(since "$t0")")
    rest=$(echo "$CHANGE - $(since "$t0")" | bc)
    if awk -v r="$rest" 'BEGIN { exit !(r > 0) }'; then sleep "$rest"; fi
done
elapsed=$(since "$start")
n=$(questions_from "$from")
x=$(transfers_from "$from")
echo "following TXT changes of all $COUNT: $n questions in $(printf '%.1f' "$elapsed") s," \
    "$(echo "scale=1; $n / $elapsed" | bc) a second, $x of them transfers; a change in every" \
    "TXT entry after median $(median "${seen[@]}") s (${seen[*]})"

# ---- 3. quiet ---------------------------------------------------------------------
from=$(($(wc -l < "$QLOG") + 1))
start=$(now)
sleep "$QUIET"
elapsed=$(since "$start")
n=$(questions_from "$from")
x=$(transfers_from "$from")
kill "$BROWSE"
echo "following while no TXT changes: $n questions in $(printf '%.1f' "$elapsed") s," \
    "$(echo "scale=2; $n / $elapsed" | bc) a second, $x of them transfers (goal: 2 a second and" \
    "the transfers); $(grep -c "Following $Z. by zone transfer" "$D/browse.log" || true) copy taken"
echo "unicast-browse: load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
# Withdrawn while the server still answers, rather than at the lab's teardown.
if [ -n "${PUBLISHER_PID:-}" ]; then
    kill -TERM "$PUBLISHER_PID"
    wait "$PUBLISHER_PID" || true
fi
