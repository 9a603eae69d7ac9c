# The README's mdnspublish example, taken from README.md as written: its
# status line and command run on host A against a real avahi-daemon; host
# B sees the README's avahi-browse line, and corbel's monitor page there
# shows the machine with its progress, phase and detail filled; on host A
# corbel's Progress page and corbel-helper read the line as the same three.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
QML=/usr/lib/qt6/bin/qml

# The indented example lines of README's mdnspublish section, prompts off.
example() {
    awk '/^## mdnspublish/{on=1; next} /^##/{on=0} on && /^    /' "$SRC/README.md" |
        sed -n "s/^    $1/\1/p" | head -n 1
}
STATUS=$(example '# \(printf .*\)')
PUBLISH=$(example '# \(mdnspublish .*\) &$')
SHOWN=$(example '\(=;.*\)')
check "README shows a status line" test -n "$STATUS"
check "README shows the command" test -n "$PUBLISH"
check "README shows what another machine sees" test -n "$SHOWN"

lab_pair a b
D=$LAB_DIR
mkdir -p "$D/probe/.config"

# As written, with the log file and the program where this test keeps them.
export PATH="$BIN:$PATH"
LOG=/var/log/imaging.log
lab_run a bash -c "${STATUS//$LOG/$D/imaging.log}"
lab_bg a "$D/pub.log" bash -c "exec ${PUBLISH//$LOG/$D/imaging.log}"

# avahi-browse's fields after the port: the TXT record as README shows it.
txt_of() { cut -d';' -f10-; }
browsed() { lab_run b avahi-browse -rtp _imaging._tcp 2>/dev/null | awk -F';' '$1 == "=" && $3 == "IPv4"' | txt_of; }
expected=$(txt_of <<< "$SHOWN")
check "another machine sees README's record" lab_wait 30 eval '[ "$(browsed)" = "$expected" ]'
expect_eq "README's record" "$expected" "$(browsed)"

# corbel's monitor page with its settings as first started, its rows as CSV.
lab_bg b "$D/probe.log" env QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS= \
    XDG_RUNTIME_DIR="$D/probe" HOME="$D/probe" XDG_CONFIG_HOME="$D/probe/.config" \
    "$QML" -I "$BIN/../qml" "$SRC/tests/app/view_probe.qml" -- "$D/shown.csv"
IFS=, read -r progress phase detail < "$D/imaging.log"
row="lab-12,local.,10.77.0.1,548,$progress,$phase,$detail,"
check "README's line splits in three" test -n "$detail"
starts_row() { awk -v r="$row" 'index($0, r) == 1 { f = 1 } END { exit !f }' "$D/shown.csv" 2>/dev/null; }
check "corbel shows the machine with phase and detail" lab_wait 30 starts_row

# corbel's Progress page and corbel-helper read the same line the same way.
lab_bg a "$D/status.log" env QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS= \
    XDG_RUNTIME_DIR="$D/probe" HOME="$D/probe" XDG_CONFIG_HOME="$D/probe/.config" \
    "$QML" -I "$BIN/../qml" "$SRC/tests/app/status_probe.qml" -- "$D/imaging.log"
check "corbel's Progress page reads its three fields" \
    lab_wait 20 grep -qxF "qml: progress $progress|$phase|$detail" "$D/status.log"
check "corbel-helper reads them alike" grep -qxF "qml: helper $progress|$phase|$detail" "$D/status.log"

[ "$FAILURES" -eq 0 ] || { echo "--- csv" >&2; cat "$D/shown.csv" >&2 || true; echo "--- pub" >&2;
    cat "$D/pub.log" >&2; echo "--- browse" >&2; browsed >&2 || true; }
finish
