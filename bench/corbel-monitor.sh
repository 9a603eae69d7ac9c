# The corbel monitor with a lab of 2,000 machines whose status changes every
# 6 seconds, all published by one process on host A; every fourth change
# all of them finish at once (2,000 events, one notification) and go on.
# On host B: the monitor's model (tests/app/monitor_probe.qml) reports how
# long until all are listed and how many change notifications each TXT
# change cost; corbel itself runs under Xvfb, its detail pane open on a
# machine, and its CPU use (limit: 10% of one core) and resident memory
# (limit: 150 MB) are read from /proc over a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "corbel-monitor: needs root (network namespaces)" >&2; exit 1; }
BIN=$PWD/build/bin
PROBE=$PWD/build/tests/mdnsprobe
FAILURES=0 CHECKS=0
source tests/lab/lab.sh
source tests/lab/display.sh
T=_imaging._tcp
N=${CORBEL_BENCH_MACHINES:-2000}
WINDOW=60

# Host A publishes from processes of at most 500 machines each; host B's
# daemon has the cache the README asks for beyond about 500 machines.
LAB_AVAHI_SERVER_OPTIONS="cache-entries-max=16384"
lab_pair a b
display_start
step=0
status() {
    local phase=restoring
    [ $((step % 4)) -eq 3 ] && phase=done
    printf '%d%%,%s,lab-2026.dmg block %d\n' $((step % 100)) "$phase" "$step" >> "$LAB_DIR/log"
}
status
for ((p = 1; p * 500 < N + 500; p++)); do
    lab_bg a "$LAB_DIR/pub$p.log" "$PROBE" publish-many $T "lab$p" $((N - (p - 1) * 500 < 500 ? N - (p - 1) * 500 : 500)) \
        548 "$LAB_DIR/log" progress phase detail
done

mkdir -p "$LAB_DIR/home/.config"
printf '[monitor]\nshowDetails=true\n' > "$LAB_DIR/home/.config/corbel.conf"
lab_bg b "$LAB_DIR/probe.log" env QT_QPA_PLATFORM=offscreen /usr/lib/qt6/bin/qml -I "$PWD/build/qml" \
    "$PWD/tests/app/monitor_probe.qml" -- $T progress phase detail quiet
lab_bg b "$LAB_DIR/corbel.log" env HOME="$LAB_DIR/home" XDG_CONFIG_HOME="$LAB_DIR/home/.config" \
    DISPLAY="$DISPLAY" "$BIN/corbel"
CORBEL=$LAB_PID

last() { grep -o 'dump .*' "$LAB_DIR/probe.log" | tail -n 1; }
field() { last | awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }'; }
all_listed() { [ "$(field resolved)" = "$N" ]; }
lab_wait 300 all_listed || { echo "corbel-monitor: only $(field resolved) of $N listed" >&2; exit 1; }
listed_ms=$(field listed_ms)
# A machine selected: a click on the first row of the table.
sleep 5
xdotool mousemove --window "$(window_id Corbel)" 60 157 click 1 || true

# The status changes every 6 seconds for a minute; the publishers pick it up
# at their next refresh.
ticks() { awk '{ print $14 + $15 }' "/proc/$CORBEL/stat"; }
txt0=$(field txt) changed0=$(field changed) inserted0=$(field inserted)
t0=$(ticks) s0=$(date +%s.%N)
for ((i = 0; i < WINDOW / 6; i++)); do
    step=$((step + 1))
    status
    sleep 6
done
t1=$(ticks) s1=$(date +%s.%N)
rss_kb=$(awk '/VmRSS/ { print $2 }' "/proc/$CORBEL/status")
txt=$(( $(field txt) - txt0 ))
changed=$(( $(field changed) - changed0 ))
resets=$(field resets)
layouts=$(field layouts)
hz=$(getconf CLK_TCK)
cpu=$(awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" -v hz="$hz" 'BEGIN { printf "%.1f", 100 * (b - a) / hz / (e - s) }')
per=$(awk -v c="$changed" -v t="$txt" 'BEGIN { printf "%.2f", t ? c / t : 0 }')
echo "corbel-monitor: $N machines listed and resolved in $((listed_ms / 1000)).$(printf '%03d' $((listed_ms % 1000))) s"
echo "corbel-monitor: $txt TXT changes in ${WINDOW} s, $changed changed-row notifications ($per per change), $(( $(field inserted) - inserted0 )) inserts, $resets resets, $layouts layout changes"
echo "corbel-monitor: corbel under Xvfb: ${cpu}% of one core, $((rss_kb / 1024)) MB resident (limits 10%, 150 MB)"
window_shot Corbel "$PWD/build/bench-corbel-monitor.png" || true
ok=1
awk -v c="$cpu" 'BEGIN { exit !(c < 10) }' || ok=0
[ "$rss_kb" -lt $((150 * 1024)) ] || ok=0
[ "$resets" = 0 ] && [ "$layouts" = 0 ] || ok=0
[ "$ok" = 1 ] || { echo "corbel-monitor: FAILED" >&2; exit 1; }
