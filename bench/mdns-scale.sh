# Browsing a lab from a cold cache, paired against avahi-browse: 300 and
# 1,000 services published once on host A; before every timed run host B's
# daemon is restarted (a cold cache). Each run times two whole processes to
# the same event, the last service listed, resolved and carrying its TXT
# record: `mdnsprobe count` (the library's browser with TXT monitoring,
# ending at its last TXT entry) and `avahi-browse -r -p` (read line by line,
# the clock stopped at the line that completes the set, then killed; without
# -t, which would wait for a one-second "all for now" timer). The two run in
# alternating order. Reported: the median of the per-run ratios library /
# avahi-browse, and each side's median. Target: median ratio at most 1.1.
#
# Host B browses over IPv4 only: over both protocols avahi-browse -r makes a
# resolver per instance, 2,000 for 1,000 services, past the daemon's 1,024
# objects per client, and would never complete the set.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "mdns-scale: needs root (network namespaces)" >&2; exit 1; }
BUILD=${BUILD:-$PWD/build}
PROBE=$BUILD/tests/mdnsprobe
RUNS=${RUNS:-20}  # the 1,000-service pairs spread widely: ten are too few
SIZES=${SIZES:-300 1000}  # which of the two labs are timed
LIMIT=120  # seconds; a side that takes longer counts as failed
FAILURES=0 CHECKS=0
source tests/lab/lab.sh

# `mdns-scale.sh load`: what the browser costs the console's daemon with
# LOAD_SIZES services on one link (1,000 and 2,000 by default), each size
# in a fresh lab, both daemons with cache-entries-max=16384 (host A's own
# cache holds what it publishes). For each size: the seconds until the
# browser (mdnsprobe browse, TXT monitored) holds every service with its
# TXT record, host B's daemon's CPU seconds and D-Bus messages meanwhile,
# the same over the next 20 quiet seconds, then over one TXT change of every
# service (the publishers read their log every 6 s): the seconds until the
# browser shows every new record, the daemon's CPU and D-Bus messages. All
# along, another client of B's daemon asks it for its version every half
# second: its longest wait is reported, and the datagrams B's kernel dropped
# because the daemon did not read them in time (UDP RcvbufErrors, both
# protocols). Figures only: nothing is checked against a target.
if [ "${1:-}" = load ]; then
    LOAD_SIZES=${LOAD_SIZES:-1000 2000}
    secs() { awk -v b="$1" -v e="$2" 'BEGIN { printf "%.1f", e - b }'; }
    bus() { echo "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$LAB_DIR/b/bus"; }
    for n in $LOAD_SIZES; do
        (
            LAB_AVAHI_SERVER_OPTIONS="cache-entries-max=16384"
            lab_pair a b
            D=$LAB_DIR T=_kitload._tcp
            printf 'imaging,42%%,lab-12\n' > "$D/log"
            per=500
            for p in $(seq 1 $(((n + per - 1) / per))); do
                c=$((n - (p - 1) * per < per ? n - (p - 1) * per : per))
                lab_bg a "$D/pub$p.log" "$PROBE" publish-many $T "s$p" $c 548 "$D/log"
            done
            published() { [ "$(cat "$D"/pub*.log 2> /dev/null | grep -c 'Published ')" -ge "$n" ]; }
            lab_wait 600 published || { echo "mdns-scale: load $n: publishers did not come up" >&2; exit 1; }
            sleep 10
            daemon=${LAB_AVAHI_PID[b]}
            [ "$(cat /proc/$daemon/comm)" = avahi-daemon ] || { echo "mdns-scale: no daemon pid" >&2; exit 1; }
            cpu() { awk '{ printf "%.1f", ($14 + $15) / 100 }' /proc/$daemon/stat; }
            drops() { ip netns exec "$(lab_ns b)" awk '$1 == "Udp:" && $6 ~ /^[0-9]+$/ { n += $6 } $1 == "Udp6RcvbufErrors" { n += $2 } END { print n }' /proc/net/snmp /proc/net/snmp6; }
            lab_bg b "$D/monitor" dbus-monitor --system
            msgs() { grep -c '^\(method\|signal\|error\)' "$D/monitor"; }
            lab_bg b "$D/other" sh -c 'for i in $(seq 1 1200); do s=$(date +%s.%N); timeout 60 dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetVersionString > /dev/null 2>&1; echo "$s $(date +%s.%N)"; sleep 0.5; done'
            have() { [ "$(cat "$D/state" 2> /dev/null | grep -c "^txt .*k1=$1")" -ge "$n" ]; }
            d0=$(drops) c0=$(cpu) m0=$(msgs) t0=$EPOCHREALTIME
            lab_bg b "$D/browse.log" "$PROBE" browse $T local. "$D/state" monitor
            lab_wait 300 have imaging || { echo "mdns-scale: load $n: the browser did not list every service" >&2; exit 1; }
            t1=$EPOCHREALTIME c1=$(cpu) m1=$(msgs)
            echo "mdns-scale: load $n: listed with TXT in $(secs "$t0" "$t1") s; daemon CPU $(secs "$c0" "$c1") s," \
                "D-Bus messages $((m1 - m0)) (load $(cut -d' ' -f1-3 /proc/loadavg))"
            sleep 20
            c2=$(cpu) m2=$(msgs)
            echo "mdns-scale: load $n: 20 quiet seconds: daemon CPU $(secs "$c1" "$c2") s, D-Bus messages $((m2 - m1))"
            t2=$EPOCHREALTIME
            printf 'changed,43%%,lab-13\n' > "$D/log"
            if lab_wait 300 have changed; then t3=$EPOCHREALTIME; reached="$(secs "$t2" "$t3") s"; else t3=$EPOCHREALTIME; reached="not within 300 s"; fi
            c3=$(cpu) m3=$(msgs)
            echo "mdns-scale: load $n: a TXT change of every service reached the browser in $reached;" \
                "daemon CPU $(secs "$c2" "$c3") s, D-Bus messages $((m3 - m2)) (load $(cut -d' ' -f1-3 /proc/loadavg))"
            echo "mdns-scale: load $n: another client's longest wait $(awk '{ w = $2 - $1; if (w > m) m = w } END { printf "%.1f", m }' "$D/other") s;" \
                "datagrams dropped unread $(($(drops) - d0))"
        ) || status=1
    done
    exit ${status:-0}
fi


lab_pair a b
D=$LAB_DIR
ip netns exec "$(lab_ns b)" sysctl -qw net.ipv6.conf.eth0.disable_ipv6=1
printf 'imaging,42%%,lab-12\n' > "$D/log"
declare -A TYPE=([300]=_kitscale3._tcp [1000]=_kitscale10._tcp)
publish() {  # N PROCESSES
    local p
    for p in $(seq 1 "$2"); do
        lab_bg a "$D/pub$1-$p.log" "$PROBE" publish-many "${TYPE[$1]}" "s$p" $(($1 / $2)) 548 \
            "$D/log"
    done
}
publish 300 2
publish 1000 4  # one client holds at most 1,024 objects
listed_on_a() {
    [ "$(lab_run a avahi-browse -tp "${TYPE[$1]}" 2>/dev/null | grep -c '^+;eth0;IPv4;')" -eq "$1" ]
}
for n in 300 1000; do
    lab_wait 120 listed_on_a $n || { echo "mdns-scale: publishers did not come up" >&2; exit 1; }
done

cold_b() { lab_avahi_stop b; lab_avahi_start b; }
elapsed() { awk -v b="$1" -v e="$2" 'BEGIN { printf "%.3f", e - b }'; }

# Seconds until avahi-browse has printed N distinct services resolved over
# IPv4 with their TXT record; empty when it did not within LIMIT.
time_avahi() {
    local n=$1 begin end ab ok=0
    rm -f "$D/fifo"
    mkfifo "$D/fifo"
    begin=$EPOCHREALTIME
    ip netns exec "$(lab_ns b)" env "$(lab_env b)" stdbuf -oL avahi-browse -r -p "${TYPE[$n]}" \
        > "$D/fifo" 2> /dev/null &
    ab=$!
    # mawk reads a pipe line by line only when interactive; else it waits
    # for a full block.
    timeout $LIMIT mawk -W interactive -F';' -v n="$n" \
        '$1 == "=" && $3 == "IPv4" && $10 ~ /k1=/ && !seen[$4]++ && ++c == n { exit 0 }
         END { exit c < n }' < "$D/fifo" && ok=1
    end=$EPOCHREALTIME
    kill "$ab" 2> /dev/null || true
    wait "$ab" 2> /dev/null || true
    [ "$ok" -eq 0 ] || elapsed "$begin" "$end"
}

# Seconds until the probe process, which ends at its N-th TXT entry, ended.
time_library() {
    local n=$1 begin end
    begin=$EPOCHREALTIME
    lab_run b timeout $LIMIT "$PROBE" count "${TYPE[$n]}" local. "$n" > /dev/null 2>> "$D/probe.log" ||
        return 0
    end=$EPOCHREALTIME
    elapsed "$begin" "$end"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

status=0
for n in $SIZES; do
    : > "$D/ratios" ; : > "$D/avahi" ; : > "$D/library"
    for run in $(seq 1 "$RUNS"); do
        # Alternating order, so that neither side always follows the other.
        if [ $((run % 2)) -eq 1 ]; then
            cold_b; a=$(time_avahi $n); cold_b; l=$(time_library $n)
        else
            cold_b; l=$(time_library $n); cold_b; a=$(time_avahi $n)
        fi
        if [ -z "$a" ] || [ -z "$l" ]; then
            echo "mdns-scale: $n services, run $run: avahi-browse ${a:-failed}, library ${l:-failed}" >&2
            status=1
            continue
        fi
        r=$(awk -v a="$a" -v l="$l" 'BEGIN { printf "%.3f", l / a }')
        echo "mdns-scale: $n services, run $run: avahi-browse $a s, library $l s, ratio $r"
        echo "$r" >> "$D/ratios"; echo "$a" >> "$D/avahi"; echo "$l" >> "$D/library"
    done
    [ -s "$D/ratios" ] || { echo "mdns-scale: $n services: no complete run" >&2; status=1; continue; }
    mr=$(median < "$D/ratios")
    echo "mdns-scale: $n services, $(wc -l < "$D/ratios") paired runs: median ratio $mr" \
        "(avahi-browse median $(median < "$D/avahi") s, library median $(median < "$D/library") s;" \
        "target at most 1.1)"
    awk -v r="$mr" 'BEGIN { exit !(r <= 1.1) }' || status=1
done
[ "$status" -eq 0 ] || echo "mdns-scale: FAILED" >&2
exit $status
