#!/usr/bin/env bash
# Loading a large settings document: our reader against python3's plistlib,
# time and peak memory of each (best of three runs).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
driver="$root/build/bench/plist_bench"
records="${PLIST_BENCH_RECORDS:-100000}"
[ -x "$driver" ] || { echo "plist.sh: $driver is missing; build first" >&2; exit 1; }

work="$(mktemp -d /tmp/plist-bench.$$.XXXXXX)"
trap 'rm -rf "$work"' EXIT
doc="$work/settings.pmk"

/usr/bin/python3 - "$doc" "$records" <<'PY'
import plistlib, sys
path, count = sys.argv[1], int(sys.argv[2])
records = []
for i in range(count):
    mac = "00:1b:63:%02x:%02x:%02x" % (i >> 16 & 255, i >> 8 & 255, i & 255)
    records.append({
        "MAC": mac,
        "Serial#": "W8%09dZ" % i,
        "Computer Name": "Lab %d Station %d (west wing)" % (i // 40, i % 40),
        "Rendezvous Name": "lab%d-st%d" % (i // 40, i % 40),
        "Text2": "Room %d, floor 2" % (i // 40),
        "Text3": "Asset %07d" % i,
    })
with open(path, "wb") as f:
    plistlib.dump({"cacheExpires": 7, "map": records}, f, fmt=plistlib.FMT_XML, sort_keys=False)
PY

# Prints "SECONDS PEAK_KB" for a command that prints its own load time last.
measure() {
    local best_t="" best_m="" t m out
    for _ in 1 2 3; do
        out="$( { /usr/bin/time -v "$@" >"$work/out"; } 2>&1 )"
        t="$(grep -oE '[0-9]+\.[0-9]+' "$work/out" | head -1)"
        m="$(sed -n 's/.*Maximum resident set size (kbytes): //p' <<<"$out")"
        if [ -z "$best_t" ] || awk -v a="$t" -v b="$best_t" 'BEGIN{exit !(a<b)}'; then best_t="$t"; fi
        if [ -z "$best_m" ] || [ "$m" -lt "$best_m" ]; then best_m="$m"; fi
    done
    echo "$best_t $best_m"
}

read -r ours_t ours_m < <(measure "$driver" "$doc")
read -r py_t py_m < <(measure /usr/bin/python3 -c '
import plistlib, sys, time
start = time.perf_counter()
with open(sys.argv[1], "rb") as f:
    plistlib.load(f)
print("%.3f" % (time.perf_counter() - start))' "$doc")

# Writing it back, once, as a side note.
write_t="$("$driver" "$doc" "$work/copy.pmk" | sed -n 's/^wrote it in \([0-9.]*\) s$/\1/p')"

size_mb="$(awk -v b="$(stat -c %s "$doc")" 'BEGIN{printf "%.1f", b/1000000}')"
echo "plist: settings document of $records records, $size_mb MB"
printf '  %-18s %8s s  %8d KB peak\n' "kit::plist::readFile" "$ours_t" "$ours_m" \
       "python3 plistlib" "$py_t" "$py_m"
echo "  kit::plist::writeFile of the same document: $write_t s"
