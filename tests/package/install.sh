#!/usr/bin/env bash
# Both packages install into a fresh root, every program answers there,
# and removing them leaves nothing behind.
source "$TESTLIB"
source "$SRC/tests/package/root.sh"
make_root

in_root dpkg -i "$(deb tools)" "$(deb desktop)" > "$SCRATCH/install.log" 2>&1 ||
    { cat "$SCRATCH/install.log" >&2; fail "dpkg -i"; }

# Each program's usage, where the command line takes it: program, arguments,
# exit status, a line of what it prints (standard output and error together).
while IFS='|' read -r program args status text; do
    out=$(in_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin $program $args 2>&1) && rc=0 || rc=$?
    expect_eq "$program $args: status" "$status" "$rc"
    grep -qF -- "$text" <<< "$out" || fail "$program $args printed: $out"
done <<'TABLE'
mdnspublish||1|Usage: mdnspublish service domain service_name port /path/to/logfile "keys in logfile"
/usr/sbin/partweave||255|usage: partweave [-vwfu] [-m mbr_path] [-a flag_partition] disk
PellmarkTool|-h|0|Usage: PellmarkTool [-dhivV] [-u <URL>]
byhostrename||1|Usage: byhostrename [-u | -m] /path/to/Users
fwsecurity||1|bad arguments
runelevated|/usr/bin/id -un|0|root
TABLE

# The desktop applications start (and run until ended) where they were installed.
for app in corbel corbel-helper; do
    [ -x "$ROOT/usr/bin/$app" ] || { fail "$app not installed in /usr/bin"; continue; }
    rc=0
    in_root env -i PATH=/usr/bin:/bin HOME=/tmp XDG_RUNTIME_DIR=/tmp QT_QPA_PLATFORM=offscreen \
        DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent timeout 3 "$app" > "$SCRATCH/$app.log" 2>&1 || rc=$?
    expect_eq "$app runs until ended" 124 "$rc"
    [ "$rc" = 124 ] || cat "$SCRATCH/$app.log" >&2
done

# Every program has its manual page and bash completion where man and bash look.
for program in mdnspublish partweave PellmarkTool byhostrename fwsecurity runelevated; do
    in_root man -w 8 "$program" > /dev/null 2>&1 || fail "man 8 $program"
    [ -f "$ROOT/usr/share/bash-completion/completions/$program" ] || fail "no completion for $program"
done

in_root dpkg --purge kit-tools kit-desktop > "$SCRATCH/purge.log" 2>&1 ||
    { cat "$SCRATCH/purge.log" >&2; fail "dpkg --purge"; }
left=$(leftovers)
expect_eq "nothing left after removal" "" "$left"

finish
