#!/usr/bin/env bash
# byhostrename over a users folder of 2,000 homes with 50 ByHost files
# each, timed against a plain C loop that lists the same folders and
# renames the same files. The run must take at most 1.5 times as long.
set -euo pipefail
ROOT=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
PROG="$ROOT/build/bin/byhostrename"
BASE="$ROOT/build/bench/byhostrename_baseline"
HOMES=2000 FILES=50 ROUNDS=3 LIMIT=1.5

# The address comes from a staged /sys in a private mount namespace.
if [ -z "${BYHOST_BENCH_NS:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "byhostrename bench: needs root" >&2; exit 1; }
    exec env BYHOST_BENCH_NS=1 unshare -m --propagation private bash "$0" "$@"
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/byhost-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mount -t tmpfs byhost-bench-sys /sys
mkdir -p /sys/class/net/en0
echo 02:00:00:00:00:01 >/sys/class/net/en0/address
NEW=020000000001 OLD=000d93abcdef

python3 - "$WORK/Users" "$HOMES" "$FILES" "$OLD" <<'PY'
import os, sys
users, homes, files, old = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
for h in range(homes):
    folder = os.path.join(users, f"user{h:04d}", "Library", "Preferences", "ByHost")
    os.makedirs(folder)
    for f in range(files):
        with open(os.path.join(folder, f"com.example.pref{f:02d}.{old}.plist"), "w") as out:
            out.write("<plist/>\n")
PY

count() { find "$WORK/Users" -name "*.$1.plist" | wc -l; }
now() { date +%s%N; }

# Each round: byhostrename renames every file to NEW, the loop renames
# them all back to OLD. The first round warms the caches and checks the
# counts; it is not timed.
prog_times=() base_times=()
for round in $(seq 0 "$ROUNDS"); do
    t0=$(now); "$PROG" "$WORK/Users" >/dev/null; t1=$(now)
    [ "$round" -gt 0 ] || [ "$(count $NEW)" -eq $((HOMES * FILES)) ] || { echo "byhostrename renamed too few" >&2; exit 1; }
    t2=$(now); "$BASE" "$WORK/Users" "$OLD"; t3=$(now)
    [ "$round" -gt 0 ] || [ "$(count $OLD)" -eq $((HOMES * FILES)) ] || { echo "the loop renamed too few" >&2; exit 1; }
    [ "$round" -gt 0 ] || continue
    prog_times+=($(((t1 - t0) / 1000))) base_times+=($(((t3 - t2) / 1000)))
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
prog=$(median "${prog_times[@]}") base=$(median "${base_times[@]}")
ratio=$(awk -v p="$prog" -v b="$base" 'BEGIN { printf "%.2f", p / b }')
echo "byhostrename: $HOMES homes x $FILES files: ${prog} us, C loop ${base} us, ratio $ratio (limit $LIMIT; median of $ROUNDS)"
awk -v r="$ratio" -v l="$LIMIT" 'BEGIN { exit !(r <= l) }' || { echo "byhostrename: too slow" >&2; exit 1; }
