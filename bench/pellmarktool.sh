#!/usr/bin/env bash
# PellmarkTool on a settings document of 100,000 records (the matching one
# last), in XML (about 38 MB) and in binary form, against python3's
# plistlib loading the same document, and against a run on 10,000 records.
# The runs take the document from a file URL with -i, so each one parses and
# checks it whole, writes the cache and the Remote Desktop file; outside
# verbose mode they keep only the records that can apply to the machine.
# The whole run, from exec to exit, is set against plistlib's load alone,
# timed inside its process (opening the file included; the interpreter's
# start, and freeing what was loaded, not): the run does at least the
# work the load does, and more. Peak memory is each process's own.
# Runs on a staged machine in a private mount and UTS namespace.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$SRC/build/bin}
source "$SRC/tests/pellmarktool/stage.sh"

if [ "${1:-}" != inside ]; then
    [ "$(id -u)" -eq 0 ] || { echo "pellmarktool bench: needs root" >&2; exit 1; }
    pm_scratch
    pm_rerun_inside -mu
fi

SCRATCH=$2
ROOT=$SCRATCH/root
pm_stage_root "$ROOT"
pm_stage_machine "$ROOT" 00:11:22:aa:bb:cc W80123456AB

/usr/bin/python3 - "$ROOT/tmp" <<'PY'
import plistlib, sys
for count, name in ((100_000, "doc100k.pmk"), (10_000, "doc10k.pmk")):
    records = []
    for i in range(count - 1):
        mac = "00:1b:63:%02x:%02x:%02x" % (i >> 16 & 255, i >> 8 & 255, i & 255)
        records.append({"MAC": mac, "Serial#": "W8%09dZ" % i,
                        "Computer Name": "Lab %d Station %d (west wing)" % (i // 40, i % 40),
                        "Rendezvous Name": "lab%d-st%d" % (i // 40, i % 40),
                        "Text2": "Room %d, floor 2" % (i // 40), "Text3": "Asset %07d" % i})
    records.append({"MAC": "00:11:22:AA:BB:CC", "Serial#": "LAB-0001", "Computer Name": "Lab 1",
                    "Rendezvous Name": "lab-1", "Text2": "last", "Text3": "", "Text4": "x"})
    with open(sys.argv[1] + "/" + name, "wb") as f:
        plistlib.dump({"cacheExpires": 7, "map": records}, f)
    if count == 100_000:
        with open(sys.argv[1] + "/doc100k.bplist", "wb") as f:
            plistlib.dump({"cacheExpires": 7, "map": records}, f, fmt=plistlib.FMT_BINARY)
PY

/usr/bin/python3 - "$ROOT" "$BIN/PellmarkTool" "$SRC/build/bench/plist_bench" <<'PY'
import os, resource, subprocess, sys, time
root, tool, reader = sys.argv[1], sys.argv[2], sys.argv[3]

def measure(argv, repeat=5, own_time=False):
    """Best time of `repeat` runs, and the peak resident memory (KiB): the
    process's wall time, or with `own_time` the seconds it prints itself."""
    best, peak = None, 0
    for _ in range(repeat):
        read_end, write_end = os.pipe()
        start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            os.dup2(write_end if own_time else os.open(os.devnull, os.O_WRONLY), 1)
            os.execvp(argv[0], argv)
        os.close(write_end)
        with os.fdopen(read_end) as out:
            printed = out.read()
        _, status, usage = os.wait4(pid, 0)
        elapsed = float(printed) if own_time else time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("failed: %s" % " ".join(argv))
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, usage.ru_maxrss)
    return best, peak

def run(doc):
    return ["chroot", root, tool, "-i", "-u", "file:///tmp/" + doc]

LOAD = """
import plistlib, sys, time
start = time.perf_counter()
with open(sys.argv[1], "rb") as f:
    value = plistlib.load(f)
print(time.perf_counter() - start)
"""

def plistlib_load(doc):
    return measure(["/usr/bin/python3", "-c", LOAD, "%s/tmp/%s" % (root, doc)], own_time=True)

cache = root + "/Library/Caches/com.tarnwick.cachedsettings.pmk"
ard = root + "/Library/Preferences/com.apple.RemoteDesktop.plist"
import plistlib
print("pellmarktool: load average %.2f %.2f %.2f at the start" % os.getloadavg())
checks = []
for doc, form in (("doc100k.pmk", "XML"), ("doc100k.bplist", "binary")):
    size = os.path.getsize(root + "/tmp/" + doc)
    py_time, py_rss = plistlib_load(doc)
    if os.path.exists(cache):
        os.unlink(cache)
    t100, rss100 = measure(run(doc))
    # For scale: the property-list reader alone on the same document, building
    # every value (the whole process, freeing them included).
    t_reader, rss_reader = (measure([reader, root + "/tmp/" + doc])
                            if os.access(reader, os.X_OK) else (None, None))
    applied = plistlib.load(open(ard, "rb")).get("Text2") == "last"
    cached = os.path.exists(cache)
    print("pellmarktool: document of 100,000 records, %.1f MB of %s" % (size / 1e6, form))
    print("  plistlib load (in process):  %7.3f s   peak %7.1f MB" % (py_time, py_rss / 1024))
    print("  PellmarkTool run (100k):     %7.3f s   peak %7.1f MB   %.2f x plistlib"
          % (t100, rss100 / 1024, t100 / py_time))
    if t_reader is not None:
        print("  readFile, every value built: %7.3f s   peak %7.1f MB   %.2f x plistlib"
              % (t_reader, rss_reader / 1024, t_reader / py_time))
    checks += [
        ("%s run applied the last record and wrote the cache" % form, applied and cached),
        ("%s run <= 1/4 of plistlib load  (%.3f <= %.3f s)" % (form, t100, py_time / 4),
         t100 <= py_time / 4),
        ("%s peak memory <= plistlib's    (%.1f <= %.1f MB)" % (form, rss100 / 1024, py_rss / 1024),
         rss100 <= py_rss),
    ]
    if form == "XML":
        t10, rss10 = measure(run("doc10k.pmk"))
        print("  PellmarkTool run (10k):      %7.3f s   peak %7.1f MB" % (t10, rss10 / 1024))
        checks.append(("100k run <= 12 x 10k run     (%.3f <= %.3f s)" % (t100, 12 * t10),
                       t100 <= 12 * t10))
for label, ok in checks:
    print("  %s %s" % ("PASS" if ok else "FAIL", label))
print("  load average %.2f %.2f %.2f at the end" % os.getloadavg())
missed = sum(1 for _, ok in checks if not ok)
print("  %s" % ("all targets met" if not missed else "%d of %d targets missed" % (missed, len(checks))))
PY
