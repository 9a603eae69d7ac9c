# Runs the property-list fuzzer for a bounded time from a few small XML and
# binary documents; any crash or sanitizer report fails the test.
source "$TESTLIB"
make_scratch
FUZZER="$BIN/../tests/plist_fuzz"
mkdir "$SCRATCH/corpus"

python3 - "$SCRATCH/corpus" <<'PY'
import datetime, plistlib, sys
records = {"cacheExpires": 7, "map": [
    {"MAC": "00:11:22:aa:bb:cc", "Computer Name": "Lab 1", "Text2": "a < b & c\r\n"},
    {"MAC": "00:11:22:aa:bb:cd", "Serial#": "W80000001Z", "Text3": "Grüße 🎉"}]}
scalars = {"n": -42, "big": 2**64 - 1, "r": 0.1, "inf": float("inf"), "yes": True,
           "when": datetime.datetime(2001, 1, 1), "far": datetime.datetime(4001, 1, 1),
           "bytes": bytes(range(40)), "empty": [{}, [], ""]}
shared = {"a": [records["map"][0]] * 3, "b": ["same"] * 4, "uid": plistlib.UID(7)}
for name, value in {"records": records, "scalars": scalars}.items():
    for fmt, ext in ((plistlib.FMT_XML, "xml"), (plistlib.FMT_BINARY, "bin")):
        open(f"{sys.argv[1]}/{name}.{ext}", "wb").write(plistlib.dumps(value, fmt=fmt))
open(f"{sys.argv[1]}/shared.bin", "wb").write(plistlib.dumps(shared, fmt=plistlib.FMT_BINARY))
open(f"{sys.argv[1]}/doctype.xml", "wb").write(
    b'<?xml version="1.0"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
    b'"http://www.apple.com/DTDs/PropertyList-1.0.dtd" []>\n'
    b'<plist><dict><key>k</key><string>&amp;&#x263A;</string></dict></plist>\n')
PY

run_fuzzer "$FUZZER" "$SCRATCH/corpus"
finish
