# Publishing in a unicast zone, in the routed lab (tests/lab/dnslab.sh) with
# a real named:
# 1. update latency: a line appended to the log of an mdnspublish on one
#    subnet until dig on a third host sees the new TXT record, RUNS times
#    (spread over the six-second refresh). named's update log splits it at
#    the moment the zone changed: the publisher's part (its next refresh of
#    the log, the UPDATE, the server's work) and the observer's (dig).
#    Reported: median, minimum and maximum of each.
# 2. bulk: one process (mdnsprobe publish-in) registers COUNT services;
#    the seconds until all are published, and dig's count of the PTR records.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "unicast-publish: needs root (network namespaces)" >&2; exit 1; }
BUILD=${BUILD:-$PWD/build}
PROBE=$BUILD/tests/mdnsprobe
RUNS=${RUNS:-10}
COUNT=${COUNT:-1000}
LIMIT=120 # seconds for any one wait
FAILURES=0 CHECKS=0
source tests/lab/lab.sh
Z=lab.example.org

lab_init
lab_dns_net p1 p2 b ns
lab_dns_start ns "$Z."
D=$LAB_DIR
QLOG=$D/dns-ns/queries.log
export KIT_DNS_UPDATE_DIR=$LAB_DNS_KEYDIR

now() { date +%s.%N; }
# named's "17-Dec-2026 07:05:01.123" as seconds.
named_time() { date -d "$(sed 's/-/ /g' <<< "$1")" +%s.%N; }
stats() { # NAME VALUES...: median, minimum, maximum in milliseconds
    local name=$1
    shift
    printf '%s\n' "$@" | sort -g | awk -v n="$name" '
        { v[NR] = $1 * 1000 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "  %-34s median %7.1f ms   min %7.1f   max %7.1f\n", n, m, v[1], v[NR] }'
}

# ---- 1. latency -------------------------------------------------------------------
printf 'run,0,start\n' > "$D/log"
lab_dns_bg p1 "$D/pub.out" "$BUILD/bin/mdnspublish" _kitlat._tcp "$Z." lat 548 "$D/log" "a b c"
NAME="lat._kitlat._tcp.$Z."
lab_wait $LIMIT lab_dig_is '"a=run" "b=0" "c=start"' b "$NAME" TXT ||
    { echo "unicast-publish: not published" >&2; cat "$D/pub.out" >&2; exit 1; }
total=() publisher=() observer=()
for i in $(seq 1 "$RUNS"); do
    sleep "$((RANDOM % 6)).$((RANDOM % 10))" # spread over the six-second refresh
    lines=$(wc -l < "$QLOG")
    t0=$(now)
    printf 'run,%d,step\n' "$i" >> "$D/log"
    want="\"a=run\" \"b=$i\" \"c=step\""
    deadline=$((SECONDS + LIMIT))
    until [ "$(lab_run b dig +time=1 +tries=1 +short "$NAME" TXT 2>/dev/null)" = "$want" ]; do
        [ $SECONDS -lt $deadline ] || { echo "unicast-publish: change $i not seen" >&2; exit 1; }
    done
    t1=$(now)
    applied=$(tail -n +"$((lines + 1))" "$QLOG" | grep -m1 " update: .*updating zone" | cut -c1-24)
    tz=$(named_time "$applied")
    total+=("$(echo "$t1 - $t0" | bc)")
    publisher+=("$(echo "$tz - $t0" | bc)")
    observer+=("$(echo "$t1 - $tz" | bc)")
done
echo "update latency, log line to TXT in the zone ($RUNS changes):"
stats "line to TXT seen by dig (total)" "${total[@]}"
stats "line to zone changed (publisher)" "${publisher[@]}"
stats "zone changed to dig's answer" "${observer[@]}"

# ---- 2. bulk ----------------------------------------------------------------------
printf 'bulk,1,start\n' > "$D/bulk.log"
t0=$(now)
lab_dns_bg p2 "$D/bulk.out" "$PROBE" publish-in "$Z." _kitbulk._tcp s "$COUNT" 548 "$D/bulk.log"
BULK=$LAB_PID
published() { cat "$D/bulk.out" 2>/dev/null | grep -c ' Published s-' || true; }
all_published() { [ "$(published)" -ge "$COUNT" ]; }
lab_wait $LIMIT all_published || {
    echo "unicast-publish: $(published) of $COUNT published" >&2
    grep -v Published "$D/bulk.out" | head >&2
    exit 1
}
t1=$(now)
in_zone=$(lab_run b dig +tcp +short _kitbulk._tcp."$Z." PTR | wc -l)
echo "bulk: $COUNT services from one process published in $(echo "$t1 - $t0" | bc | cut -c1-6) s;" \
    "dig counts $in_zone PTR records"
t0=$(now)
kill -TERM "$BULK"
wait "$BULK" || true
t1=$(now)
left=$(lab_run b dig +tcp +short _kitbulk._tcp."$Z." PTR | wc -l)
echo "bulk: withdrawn in $(echo "$t1 - $t0" | bc | cut -c1-6) s; $left PTR records left"
