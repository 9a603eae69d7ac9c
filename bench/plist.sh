#!/usr/bin/env bash
# Loading a large settings document, in XML and in binary form: our reader
# against python3's plistlib, time and peak memory of each (best of three
# runs); then dictionaries of keys chosen to collide against plain ones,
# and binary documents that share objects, each against plistlib. As root, also a whole PellmarkTool run on the binary document
# against plistlib loading it, on a staged machine in a private mount and
# UTS namespace.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${BUILD:-$root/build}
driver="$build/bench/plist_bench"
BIN=${BIN:-$build/bin}
records="${PLIST_BENCH_RECORDS:-100000}"
# The parts to run: records, flood, shared and run (the whole PellmarkTool run).
parts=" ${PLIST_BENCH_PARTS:-records flood shared run} "
part() { [[ $parts == *" $1 "* ]]; }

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

plistlib_load() {
    measure /usr/bin/python3 -c '
import plistlib, sys, time
start = time.perf_counter()
with open(sys.argv[1], "rb") as f:
    plistlib.load(f)
print("%.3f" % (time.perf_counter() - start))' "$1"
}

# The whole run, inside the namespaces: PellmarkTool takes the binary
# document from a file URL with -i, so it parses it whole, finds the last
# record, writes the Remote Desktop file and the cache.
if [ "${1:-}" = inside ]; then
    work=$2
    source "$root/tests/pellmarktool/stage.sh"
    ROOT=$work/root
    pm_stage_root "$ROOT"
    pm_stage_machine "$ROOT" 00:11:22:aa:bb:cc W80123456AB
    cp "$work/settings.bplist" "$ROOT/tmp/settings.bplist"
    read -r py_t py_m < <(plistlib_load "$ROOT/tmp/settings.bplist")
    /usr/bin/python3 - "$ROOT" "$BIN/PellmarkTool" "$py_t" "$py_m" <<'PY'
import os, plistlib, sys, time
root, tool, py_t, py_kb = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
best, peak = None, None
for _ in range(3):
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.execvp("chroot", ["chroot", root, tool, "-i", "-u", "file:///tmp/settings.bplist"])
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("PellmarkTool run failed")
    best = elapsed if best is None else min(best, elapsed)
    peak = usage.ru_maxrss if peak is None else min(peak, usage.ru_maxrss)
ard = plistlib.load(open(root + "/Library/Preferences/com.apple.RemoteDesktop.plist", "rb"))
print("  %-24s %8.3f s  %8d KB peak" % ("PellmarkTool run", best, peak))
checks = [
    ("run applied the last record", ard.get("Text2") == "last"),
    ("run <= 1/4 of plistlib load  (%.3f <= %.3f s)" % (best, py_t / 4), best <= py_t / 4),
    ("peak memory <= plistlib's    (%d <= %d KB)" % (peak, py_kb), peak <= py_kb),
]
for label, ok in checks:
    print("  %s %s" % ("PASS" if ok else "FAIL", label))
PY
    exit 0
fi

[ -x "$driver" ] || { echo "plist.sh: $driver is missing; build first" >&2; exit 1; }
work="$(mktemp -d /tmp/plist-bench.$$.XXXXXX)"
trap 'rm -rf --one-file-system "$work"' EXIT
doc="$work/settings.pmk"

# The same records in both forms; the record of the staged machine last.
/usr/bin/python3 - "$doc" "$work/settings.bplist" "$records" <<'PY'
import plistlib, sys
xml, binary, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
records = []
for i in range(count - 1):
    mac = "00:1b:63:%02x:%02x:%02x" % (i >> 16 & 255, i >> 8 & 255, i & 255)
    records.append({
        "MAC": mac,
        "Serial#": "W8%09dZ" % i,
        "Computer Name": "Lab %d Station %d (west wing)" % (i // 40, i % 40),
        "Rendezvous Name": "lab%d-st%d" % (i // 40, i % 40),
        "Text2": "Room %d, floor 2" % (i // 40),
        "Text3": "Asset %07d" % i,
    })
records.append({"MAC": "00:11:22:AA:BB:CC", "Serial#": "LAB-0001", "Computer Name": "Lab 1",
                "Rendezvous Name": "lab-1", "Text2": "last", "Text3": "", "Text4": "x"})
for path, fmt in ((xml, plistlib.FMT_XML), (binary, plistlib.FMT_BINARY)):
    with open(path, "wb") as f:
        plistlib.dump({"cacheExpires": 7, "map": records}, f, fmt=fmt, sort_keys=False)
PY

if part records; then
for form in XML binary; do
    file=$doc
    [ "$form" = binary ] && file=$work/settings.bplist
    read -r ours_t ours_m < <(measure "$driver" "$file")
    read -r py_t py_m < <(plistlib_load "$file")
    size_mb="$(awk -v b="$(stat -c %s "$file")" 'BEGIN{printf "%.1f", b/1000000}')"
    echo "plist: settings document of $records records, $size_mb MB of $form"
    printf '  %-24s %8s s  %8d KB peak\n' "kit::plist::readFile" "$ours_t" "$ours_m" \
           "python3 plistlib" "$py_t" "$py_m"
done
fi

if part flood; then
# Hash flooding: dictionaries whose keys were chosen to collide in an index
# keyed by the standard library's fixed hash, against plain keys of the same
# length and count; the colliding ones must cost at most twice the plain.
for spec in "100000 binary" "100000 XML"; do
    read -r n form <<<"$spec"
    "$driver" --colliding-keys "$n" >"$work/keys"
    /usr/bin/python3 - "$work/keys" "$work/flood" "$form" <<'PY'
import plistlib, sys
keys = open(sys.argv[1]).read().split()
fmt = plistlib.FMT_BINARY if sys.argv[3] == "binary" else plistlib.FMT_XML
plain = ["k%0*x" % (len(k) - 1, i) for i, k in enumerate(keys)]
for name, ks in (("colliding", keys), ("plain", plain)):
    with open(sys.argv[2] + "." + name, "wb") as f:
        plistlib.dump({k: i for i, k in enumerate(ks)}, f, fmt=fmt, sort_keys=False)
PY
    read -r col_t col_m < <(measure "$driver" "$work/flood.colliding")
    read -r pla_t pla_m < <(measure "$driver" "$work/flood.plain")
    read -r py_t py_m < <(plistlib_load "$work/flood.colliding")
    echo "plist: one dictionary of $n keys in $form, chosen to collide vs plain"
    printf '  %-24s %8s s  %8d KB peak\n' "colliding keys" "$col_t" "$col_m" \
           "plain keys" "$pla_t" "$pla_m" "python3 plistlib" "$py_t" "$py_m"
    awk -v c="$col_t" -v p="$pla_t" 'BEGIN{
        if (p < 0.001) p = 0.001
        r = c / p
        printf "  %s colliding / plain = %.2f (goal <= 2)\n", (r <= 2 ? "PASS" : "FAIL"), r }'
done
fi

if part shared; then
# Shared objects: binary documents that use one object many times, which
# plistlib holds once. Peak memory of each reader side by side; ours must
# be no more than plistlib's.
/usr/bin/python3 - "$work/shared" <<'PY'
import plistlib, sys
base = sys.argv[1]
common = {"field%02d" % i: "shared value number %d of the common part" % i for i in range(40)}
docs = {
    # Records that each hold one dictionary they all share.
    "shared dictionaries": [{"id": i, "common": common} for i in range(100000)],
    # One text of a megabyte used 255 times.
    "one 1 MB text x255": ["Lorem ipsum dolor sit amet. " * 37450] * 255,
    # One text of 31 million characters beyond Latin-1 (62 MB in the
    # document, 93 MB in UTF-8) used seven times.
    "62 MB text x7": ["\u65e5\u672c" * 15500000] * 7,
}
for n, (name, value) in enumerate(docs.items()):
    with open("%s.%d" % (base, n), "wb") as f:
        plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
PY
n=0
while read -r name; do
    file="$work/shared.$n"
    read -r ours_t ours_m < <(measure "$driver" "$file")
    read -r py_t py_m < <(plistlib_load "$file")
    size_mb="$(awk -v b="$(stat -c %s "$file")" 'BEGIN{printf "%.1f", b/1000000}')"
    echo "plist: $name, $size_mb MB of binary"
    printf '  %-24s %8s s  %8d KB peak\n' "kit::plist::readFile" "$ours_t" "$ours_m" \
           "python3 plistlib" "$py_t" "$py_m"
    awk -v o="$ours_m" -v p="$py_m" 'BEGIN{
        printf "  %s peak memory ours / plistlib = %.2f (goal <= 1)\n", (o <= p ? "PASS" : "FAIL"), o / p }'
    n=$((n + 1))
done < <(/usr/bin/python3 -c 'print("shared dictionaries\none 1 MB text x255\n62 MB text x7")')
fi

if part records; then
# Writing it back, once, as a side note.
write_t="$("$driver" "$doc" "$work/copy.pmk" | sed -n 's/^wrote it in \([0-9.]*\) s$/\1/p')"
echo "  kit::plist::writeFile of the same document in XML: $write_t s"
fi

if part run; then
    if [ "$(id -u)" -eq 0 ]; then
        mkdir "$work/root"
        unshare -mu bash "$0" inside "$work"
    else
        echo "  (the whole PellmarkTool run needs root: skipped)"
    fi
fi
