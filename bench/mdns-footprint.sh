# Resident memory of an idle mdnspublish within 1.5 times that of
# avahi-publish publishing the same service.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "mdns-footprint: needs root (network namespaces)" >&2; exit 1; }
BIN=$PWD/build/bin
FAILURES=0 CHECKS=0
source tests/lab/lab.sh
T=_kitfoot._tcp

lab_pair a
printf 'imaging,42%%,lab-12\n' > "$LAB_DIR/log"
lab_bg a "$LAB_DIR/kit.log" "$BIN/mdnspublish" $T local. "kit" 548 "$LAB_DIR/log" "k1 k2 k3"
KIT=$LAB_PID
lab_bg a "$LAB_DIR/peer.log" avahi-publish -s "peer" $T 548 "k1=imaging" "k2=42%" "k3=lab-12"
PEER=$LAB_PID
both_up() { [ "$(lab_resolved a $T | wc -l)" -eq 2 ]; }
lab_wait 20 both_up || { echo "mdns-footprint: services did not come up" >&2; exit 1; }
sleep 7  # past the first refreshes: idle

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
kit=$(rss "$KIT")
peer=$(rss "$PEER")
ratio=$(awk -v k="$kit" -v p="$peer" 'BEGIN { printf "%.2f", k / p }')
echo "mdns-footprint: resident memory mdnspublish ${kit} KiB, avahi-publish ${peer} KiB; ratio ${ratio} (limit 1.5)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' || { echo "mdns-footprint: FAILED" >&2; exit 1; }
