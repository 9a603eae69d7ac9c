# 300 services published on host A (three processes); on host B the
# library's browser has all 300 in its server table, each with its TXT
# entry, in no more than 1.2 times what avahi-browse -r -t takes to list and
# resolve them. Each side starts with a fresh daemon on host B (cold cache).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "mdns-scale: needs root (network namespaces)" >&2; exit 1; }
BIN=$PWD/build/bin
PROBE=$PWD/build/tests/mdnsprobe
FAILURES=0 CHECKS=0
source tests/lab/lab.sh
T=_kitscale._tcp
N=300

lab_pair a b
printf 'imaging,42%%,lab-12\n' > "$LAB_DIR/log"
for p in 1 2 3; do
    lab_bg a "$LAB_DIR/pub$p.log" "$PROBE" publish-many $T "svc$p" $((N / 3)) 548 "$LAB_DIR/log"
done

all_up() { [ "$(lab_resolved a $T | grep -c 'k1=')" -eq $N ]; }
lab_wait 60 all_up || { echo "mdns-scale: publishers did not come up" >&2; exit 1; }

fresh_b() { lab_avahi_stop b; lab_avahi_start b; }

now() { date +%s.%N; }
fresh_b
begin=$(now)
count=$(lab_run b avahi-browse -r -t -p $T 2>/dev/null | awk -F';' '$1 == "=" && $3 == "IPv4"' | wc -l)
avahi=$(awk -v b="$begin" -v e="$(now)" 'BEGIN { printf "%.3f", e - b }')
[ "$count" -eq $N ] || echo "mdns-scale: avahi-browse resolved $count of $N" >&2

fresh_b
library=$(lab_run b timeout 120 "$PROBE" count $T local. $N)
ratio=$(awk -v a="$avahi" -v l="$library" 'BEGIN { printf "%.2f", l / a }')
echo "mdns-scale: $N services: avahi-browse -r -t ${avahi} s, library browser ${library} s; ratio ${ratio} (limit 1.2)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.2) }' || { echo "mdns-scale: FAILED" >&2; exit 1; }
