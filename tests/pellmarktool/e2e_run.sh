#!/usr/bin/env bash
# PellmarkTool against a staged machine: documents served over HTTP and
# HTTPS on 127.0.0.1, from a file URL, a local preference file and the cache.
source "$TESTLIB"
source "$SRC/tests/pellmarktool/stage.sh"

if [ "${1:-}" != inside ]; then
    pm_scratch
    mkdir "$SCRATCH/www"
    records='[{"MAC": "66:77:88:99:aa:bb", "Computer Name": "Other"},
              {"MAC": "00:11:22:AA:BB:CC", "Computer Name": "Lab Mac 12",
               "Rendezvous Name": "Lab_Mac-12", "Serial#": "LAB-0012",
               "Text2": "Science wing", "Text3": "", "Text4": "Room 5"}]'
    settings_document "$SCRATCH/www/lab.pmk" xml 3 "$records"
    settings_document "$SCRATCH/www/binary.pmk" binary "" "$records"
    head -c 300 "$SCRATCH/www/lab.pmk" > "$SCRATCH/www/truncated.pmk"
    echo "this is not a property list" > "$SCRATCH/www/garbage.pmk"
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$SCRATCH/key.pem" \
        -out "$SCRATCH/cert.pem" 2>/dev/null
    pm_server "$SCRATCH/www"
    http_port=$PM_PORT
    pm_server "$SCRATCH/www" "$SCRATCH/cert.pem" "$SCRATCH/key.pem"
    pm_rerun_inside -mu "$http_port" "$PM_PORT"
fi

SCRATCH=$2
HTTP=http://127.0.0.1:$3
HTTPS=https://127.0.0.1:$4
ROOT=$SCRATCH/root
PREFS=$ROOT/Library/Preferences
ARD=$PREFS/com.apple.RemoteDesktop.plist
CACHE=$ROOT/Library/Caches/com.tarnwick.cachedsettings.pmk
pm_stage_root "$ROOT"
pm_stage_machine "$ROOT" 00:11:22:aa:bb:cc W80123456AB

# tool ARGS...: runs the program in the staged root; sets OUT, ERR, STATUS.
tool() {
    STATUS=0
    OUT=$(chroot "$ROOT" "$BIN/PellmarkTool" "$@" 2>"$SCRATCH/stderr") || STATUS=$?
    ERR=$(cat "$SCRATCH/stderr")
}

# A machine as it was before any run.
reset_machine() {
    rm -rf "$PREFS" "$CACHE"
    mkdir -p "$PREFS"
    /usr/bin/python3 -c 'import plistlib,sys; plistlib.dump({"Text1": "old 1", "Text3": "old 3",
        "AdminConsoleAllowsRemoteControl": True}, open(sys.argv[1], "wb"))' "$ARD"
    printf 'CHASSIS=desktop\nPRETTY_HOSTNAME="Old Name"\n' > "$ROOT/etc/machine-info"
    echo oldname > "$ROOT/etc/hostname"
    printf '127.0.0.1\tlocalhost\n127.0.1.1\toldname.lab.example oldname\n::1\tlocalhost oldname\n# oldname\n' \
        > "$ROOT/etc/hosts"
    chmod 0640 "$ROOT/etc/hosts"
    hostname oldname
}

MATCHED="comparing 001122aabbcc to 66778899aabb
comparing 001122aabbcc to 001122AABBCC
match found
setting text 1
setting computer and rendezvous name
setting text 2
setting text 3
setting text 4"
UNMATCHED="No match found.
setting text 1 to serial: W80123456AB"

# ---- A served document applied ----
reset_machine
tool -V -u "$HTTP/lab.pmk"
expect_eq "served: status" 0 "$STATUS"
expect_eq "served: verbose lines" "$MATCHED" "$OUT"
expect_eq "served: Text1" "LAB-0012" "$(plist_get "$ARD" Text1)"
expect_eq "served: Text2" "Science wing" "$(plist_get "$ARD" Text2)"
expect_eq "served: Text3 kept (empty value)" "old 3" "$(plist_get "$ARD" Text3)"
expect_eq "served: Text4" "Room 5" "$(plist_get "$ARD" Text4)"
expect_eq "served: other key kept" True "$(plist_get "$ARD" AdminConsoleAllowsRemoteControl)"
expect_eq "served: computer name" 'CHASSIS=desktop
PRETTY_HOSTNAME="Lab Mac 12"' "$(cat "$ROOT/etc/machine-info")"
expect_eq "served: local host name" labmac-12 "$(cat "$ROOT/etc/hostname")"
expect_eq "served: host name in effect" labmac-12 "$(hostname)"
expect_eq "served: hosts file follows on its 127.0.1.1 line only" \
    "$(printf '127.0.0.1\tlocalhost\n127.0.1.1\toldname.lab.example labmac-12\n::1\tlocalhost oldname\n# oldname')" \
    "$(cat "$ROOT/etc/hosts")"
expect_eq "served: hosts file keeps its mode" 640 "$(stat -c %a "$ROOT/etc/hosts")"
expect_eq "served: cached for 3 days" 3 "$(plist_get "$CACHE" cacheExpires)"

# The next run takes the cache; the server is not needed.
tool -d
expect_eq "cache: status" 0 "$STATUS"
expect_eq "cache: source" \
    "debug: Loading settings from cached preference file: /Library/Caches/com.tarnwick.cachedsettings.pmk" \
    "$(grep '^debug: Loading' <<<"$OUT")"
expect_eq "cache: match" "verbose: match found" "$(grep 'match found' <<<"$OUT")"
expect_eq "debug: system log line" 1 \
    "$(grep -cE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\.[0-9]{3} PellmarkTool\[[0-9]+\] debug: option -d$' <<<"$ERR")"
expect_eq "debug: serverurl" "debug: serverurl:(null)" "$(grep '^debug: serverurl' <<<"$OUT")"

# The server named, a valid cache: the cache stands in, and says until when.
tool -V -u "$HTTP/missing.pmk"
expect_eq "cache for the server: status" 0 "$STATUS"
expect_eq "cache for the server: said" yes \
    "$(grep -qE "^Using the cached settings instead of $HTTP/missing.pmk, valid until [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} " <<<"$OUT" && echo yes || echo "$OUT")"
expect_eq "cache for the server: nothing on standard error" "" "$ERR"
touch -d '4 days ago' "$CACHE"
before=$(md5sum <"$ARD")
tool -V -u "$HTTP/lab.pmk"
expect_eq "expired cache: status" 1 "$STATUS"
expect_eq "expired cache: Remote Desktop file as it was" "$before" "$(md5sum <"$ARD")"
expect_eq "expired cache: reason" yes \
    "$([[ $ERR == "PellmarkTool: no settings from /Library/Caches/com.tarnwick.cachedsettings.pmk: expired on "*"; $HTTP/lab.pmk is asked on the next run" ]] && echo yes || echo "$ERR")"
expect_eq "expired cache: removed" "<no file>" "$(plist_get "$CACHE" cacheExpires)"

# ---- After a good run, documents that give no settings: the reason goes to
# standard error, the status is 1, and the Remote Desktop file, the names,
# /etc/hosts and the cache stay byte for byte as the good run left them ----
# machine_state: every file a run may change, and the host name in effect.
machine_state() {
    local file
    for file in "$ARD" "$ROOT/etc/machine-info" "$ROOT/etc/hostname" "$ROOT/etc/hosts" "$CACHE"; do
        printf '%s %s\n' "$(md5sum <"$file")" "${file#"$ROOT"}"
    done
    stat -c '%a %n' "$ROOT/etc/hosts"
    hostname
}
# URL|how the reason starts
while IFS='|' read -r url reason; do
    reset_machine
    tool -u "$HTTP/lab.pmk"
    expect_eq "$url: the good run first" "0 LAB-0012 labmac-12" \
        "$STATUS $(plist_get "$ARD" Text1) $(hostname)"
    good=$(machine_state)
    tool -V -i -u "$url"
    expect_eq "$url: status" 1 "$STATUS"
    expect_eq "$url: nothing on standard output" "" "$OUT"
    expect_eq "$url: reason" yes \
        "$([[ $ERR == "$reason"* && $ERR != *$'\n'* ]] && echo yes || echo "$ERR")"
    expect_eq "$url: everything as the good run left it" "$good" "$(machine_state)"
done <<CASES
$HTTP/missing.pmk|PellmarkTool: no settings from $HTTP/missing.pmk: HTTP status 404
http://127.0.0.1:1/lab.pmk|PellmarkTool: no settings from http://127.0.0.1:1/lab.pmk: connection refused
$HTTPS/lab.pmk|PellmarkTool: no settings from $HTTPS/lab.pmk: SSL certificate problem: self-signed certificate
htp://127.0.0.1:$3/lab.pmk|PellmarkTool: no settings from htp://127.0.0.1:$3/lab.pmk: unsupported scheme "htp"
http//127.0.0.1:$3/lab.pmk|PellmarkTool: no settings: "http//127.0.0.1:$3/lab.pmk" is not a URL
$HTTP/garbage.pmk|PellmarkTool: no settings from $HTTP/garbage.pmk: not a property list: 
$HTTP/truncated.pmk|PellmarkTool: no settings from $HTTP/truncated.pmk: not a property list: 
CASES

# No server named and no document: nothing to report, and the serial number
# stands in as ever.
reset_machine
tool -V
expect_eq "no source: status" 0 "$STATUS"
expect_eq "no source: nothing on standard error" "" "$ERR"
expect_eq "no source: lines" "$UNMATCHED" "$OUT"
expect_eq "no source: Text1" W80123456AB "$(plist_get "$ARD" Text1)"

# ---- Other ways to the same document ----
cp "$SCRATCH/www/lab.pmk" "$ROOT/tmp/lab.pmk"
mkdir -p "$ROOT/etc/ssl/certs"
cat "$SCRATCH/cert.pem" >> "$ROOT/etc/ssl/certs/ca-certificates.crt"
for url in "$HTTP/binary.pmk" "$HTTP/redirect/lab.pmk" "file:///tmp/lab.pmk" "$HTTPS/lab.pmk"; do
    reset_machine
    tool -V -i -u "$url"
    expect_eq "$url: status" 0 "$STATUS"
    expect_eq "$url: lines" "$MATCHED" "$OUT"
    expect_eq "$url: Text4" "Room 5" "$(plist_get "$ARD" Text4)"
done

# A document asked for over https never arrives over plain http.
reset_machine
tool -V -i -u "$HTTPS/goto/$HTTP/lab.pmk"
expect_eq "https redirected to http: lines" "" "$OUT"
expect_eq "https redirected to http: status" 1 "$STATUS"
reset_machine
tool -V -i -u "$HTTPS/goto/$HTTPS/lab.pmk"
expect_eq "https redirected to https: lines" "$MATCHED" "$OUT"

# The local preference file names the server when -u is not given.
reset_machine
/usr/bin/python3 -c 'import plistlib,sys; plistlib.dump({"serverURL": sys.argv[2]},
    open(sys.argv[1], "wb"))' "$PREFS/com.tarnwick.pellmark.plist" "$HTTP/lab.pmk"
tool -V
expect_eq "serverURL: lines" "$MATCHED" "$OUT"
tool -d -i
expect_eq "serverURL with -i" "debug: Loading settings from server file: $HTTP/lab.pmk" \
    "$(grep '^debug: Loading' <<<"$OUT")"

# A reader that goes away does not cut the run short.
reset_machine
status=$(chroot "$ROOT" "$BIN/PellmarkTool" -d -u "$HTTP/lab.pmk" 2>/dev/null | true
    echo "${PIPESTATUS[0]}")
expect_eq "closed output: status" 0 "$status"
expect_eq "closed output: run completed" "Room 5" "$(plist_get "$ARD" Text4)"

# ---- The Remote Desktop file: every key kept, in the form it has ----
# ard_file FORM KEYS: the file with KEYS (a Python literal), in FORM: xml,
# binary, or xml-subset (a document type with an empty internal subset).
ard_file() {
    /usr/bin/python3 - "$ARD" "$@" <<'PY'
import plistlib, sys
path, form, keys = sys.argv[1:4]
data = plistlib.dumps(eval(keys), fmt=plistlib.FMT_BINARY if form == "binary" else plistlib.FMT_XML)
if form == "xml-subset":
    data = data.replace(b'PropertyList-1.0.dtd">', b'PropertyList-1.0.dtd" []>')
with open(path, "wb") as f:
    f.write(data)
PY
}

# ard_kept BEFORE: the form of the file now, "kept" when every key of
# BEFORE but the Text fields is there with the same value and none was
# added, and the four fields.
ard_kept() {
    /usr/bin/python3 - "$1" "$ARD" <<'PY'
import plistlib, sys
before = plistlib.load(open(sys.argv[1], "rb"))
raw = open(sys.argv[2], "rb").read()
after = plistlib.loads(raw)
texts = ("Text1", "Text2", "Text3", "Text4")
changed = [k for k in set(before) | set(after) if k not in texts and before.get(k) != after.get(k)]
print("binary" if raw.startswith(b"bplist00") else "xml", "changed " + ",".join(changed) if changed else "kept",
      "|".join(str(after.get(k, "<none>")) for k in texts))
PY
}

# The empty internal subset is read once the XML reader accepts a document
# type that declares nothing.
while IFS='|' read -r what form keys; do
    reset_machine
    ard_file "$form" "$keys"
    cp "$ARD" "$SCRATCH/before"
    tool -u "$HTTP/lab.pmk"
    expect_eq "$what: status and message" "0: " "$STATUS: $ERR"
    expect_eq "$what: keys and fields" "${form%-subset} kept LAB-0012|Science wing|old 3|Room 5" \
        "$(ard_kept "$SCRATCH/before")"
done <<'CASES'
unsigned 64-bit integer in XML|xml|{"Big": 2**64 - 1, "Text3": "old 3", "On": True}
16-byte integer of 2^63 in binary|binary|{"Big": 2**63, "Text3": "old 3", "On": True}
binary text holding NUL|binary|{"Nul": "a\0b", "Text3": "old 3", "Key\0": 1}
binary text holding a control character|binary|{"Bell": "ring\x07", "Text3": "old 3"}
binary dates beyond 32 bits|binary|{"Far": __import__("datetime").datetime(4001, 1, 1), "Text3": "old 3"}
empty internal subset|xml-subset|{"Big": 1, "Text3": "old 3", "On": True}
CASES

# ---- Failures ----
# A file that cannot be read stays as it is: never replaced by one that
# holds only the Text fields.
reset_machine
rm "$ARD"
mkdir "$ARD"
tool -u "$HTTP/lab.pmk"
expect_eq "directory as ard file: status" 1 "$STATUS"
expect_eq "directory as ard file: message" \
    "PellmarkTool: cannot read /Library/Preferences/com.apple.RemoteDesktop.plist: Is a directory" "$ERR"
expect_eq "directory as ard file: left" "directory" "$(stat -c %F "$ARD")"

reset_machine
printf 'not a property list\a' > "$ARD"
before=$(md5sum <"$ARD")
tool -u "$HTTP/lab.pmk"
expect_eq "garbled ard file: status" 1 "$STATUS"
expect_eq "garbled ard file: message" \
    "PellmarkTool: cannot read /Library/Preferences/com.apple.RemoteDesktop.plist: line 1, column 1: syntax error" "$ERR"
expect_eq "garbled ard file: left" "$before" "$(md5sum <"$ARD")"
expect_eq "garbled ard file: the rest of the run" labmac-12 "$(cat "$ROOT/etc/hostname")"

# Mode 000, as a user that the mode keeps out.
reset_machine
chmod 000 "$ARD"
before=$(md5sum <"$ARD")
STATUS=0
chroot "$ROOT" setpriv --reuid=65534 --regid=65534 --clear-groups "$BIN/PellmarkTool" \
    -u "$HTTP/lab.pmk" >/dev/null \
    2>"$SCRATCH/stderr" || STATUS=$?
expect_eq "unreadable ard file: status" 1 "$STATUS"
expect_eq "unreadable ard file: message" \
    "PellmarkTool: cannot read /Library/Preferences/com.apple.RemoteDesktop.plist: Permission denied" \
    "$(cat "$SCRATCH/stderr")"
expect_eq "unreadable ard file: left" "$before 0" "$(md5sum <"$ARD") $(stat -c %a "$ARD")"

reset_machine
rm -rf "$ROOT/sys/class/net/en0"
before=$(md5sum <"$ARD")
tool -V -u "$HTTP/lab.pmk"
expect_eq "no interface: status" 0 "$STATUS"
expect_eq "no interface: output" "" "$OUT"
expect_eq "no interface: ard file untouched" "$before" "$(md5sum <"$ARD")"
tool -m
expect_eq "no interface: -m" "" "$OUT"
rm "$ROOT/sys/class/dmi/id/product_serial"
tool -s
expect_eq "no serial: -s gives the fallback" "0: 12345678910" "$STATUS: $OUT"
pm_stage_machine "$ROOT" 00:11:22:aa:bb:cc W80123456AB

# ---- Options ----
USAGE='Usage: PellmarkTool [-dhivV] [-u <URL>]
       -d Debug operation mode
       -h Print this usage statement and exit
       -i Ignore cached server file if there is one. Will also ignore local preference file if there is one. This will ensure that the latest version of the server file specified with the -u option is downloaded and used.
       -m Print local system'"'"'s MAC address and exit
       -s Print local system'"'"'s serial number and exit
       -u <URL> Location of .pmk file saved from PellmarkSetup app

       -v Print PellmarkTool version information and exit
       -V Verbose operation mode
PellmarkTool: version 0.1a5'
tool -m
expect_eq "-m" "0: 001122aabbcc" "$STATUS: $OUT"
tool -s
expect_eq "-s" "0: W80123456AB" "$STATUS: $OUT"
tool -v
expect_eq "-v" "0: PellmarkTool: version 0.1a5" "$STATUS: $OUT"
tool -V -h
expect_eq "-V -h" "0: $USAGE" "$STATUS: $OUT"
tool -i -u
expect_eq "-u without operand" "206: Option -u requires an operand
$USAGE" "$STATUS: $OUT"
tool -x -m
expect_eq "-x" "206: $USAGE" "$STATUS: $OUT"
reset_machine
tool -u "$HTTP/lab.pmk" -d
expect_eq "-u then -d" "debug: option -d" "$(grep '^debug: option' <<<"$OUT")"
tool -d -u "$HTTP/lab.pmk"
expect_eq "-d then -u" "debug: option -d
debug: option -u with value '$HTTP/lab.pmk'" "$(grep '^debug: option' <<<"$OUT")"

finish
