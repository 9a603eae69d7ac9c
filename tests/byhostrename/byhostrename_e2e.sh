#!/usr/bin/env bash
# byhostrename against staged users folders, with a staged /sys (network
# interfaces, product UUID) on a tmpfs in a private mount namespace.
source "$TESTLIB"

if [ -z "${BYHOST_E2E_NS:-}" ]; then
    exec env BYHOST_E2E_NS=1 unshare -m --propagation private bash "$0" "$@"
fi

make_scratch
READONLY=()
trap 'for m in "${READONLY[@]}"; do umount "$m" 2>/dev/null || true; done; rm -rf "$SCRATCH"' EXIT
mount -t tmpfs byhost-sys /sys

PROG="$BIN/byhostrename"
MAC=001b639fabcd
UUID=1b4e28ba-2fa1-11d2-883f-0016d3cca427
OLD=000d93abcdef
U="$SCRATCH/Users"

# stage_net NAME TYPE IFINDEX ADDRESS
stage_net() {
    mkdir -p "/sys/class/net/$1"
    echo "$2" >"/sys/class/net/$1/type"
    echo "$3" >"/sys/class/net/$1/ifindex"
    echo "$4" >"/sys/class/net/$1/address"
}

# The usual machine: en0 with a lower-case address, and a product UUID in
# the upper case some firmware uses.
stage_sys() {
    rm -rf /sys/class
    mkdir -p /sys/class/dmi/id
    stage_net lo 772 1 00:00:00:00:00:00
    stage_net en0 1 2 00:1b:63:9f:ab:cd
    echo 1B4E28BA-2FA1-11D2-883F-0016D3CCA427 >/sys/class/dmi/id/product_uuid
}

# byhost [ARG ...]: runs the program; RC, and $SCRATCH/out and err.
byhost() {
    RC=0
    "$PROG" "$@" >"$SCRATCH/out" 2>"$SCRATCH/err" || RC=$?
}

# expect_lines WHAT FILE [LINE ...]: FILE holds exactly these lines.
expect_lines() {
    local what=$1 file=$2 expected=.
    shift 2
    [ $# -eq 0 ] || expected=$(printf '%s\n' "$@"; printf .)
    expect_eq "$what" "$expected" "$(cat "$file"; printf .)"
}

# fresh: an empty users folder.
fresh() {
    rm -rf "$U"
    mkdir -p "$U"
}

# byhost_dir HOME: makes and names the ByHost folder of HOME in $U.
byhost_dir() {
    mkdir -p "$U/$1/Library/Preferences/ByHost"
    echo "$U/$1/Library/Preferences/ByHost"
}

# put FILE [DATE]: a file holding its own name, modified at DATE if given.
put() {
    echo "${1##*/}" >"$1"
    [ $# -lt 2 ] || touch -d "$2" "$1"
}

listing() { (cd "$1" && ls -A); }

renaming() { echo "Renaming ByHost preferences in $1 with substitution string $2 [$3]"; }

stage_sys

# --- The renaming rule over one folder, and a second run that does nothing.
fresh
B=$(byhost_dir student)
put "$B/com.example.a.$OLD.plist"
put "$B/com.example.b.$MAC.plist"
put "$B/notes.txt"
put "$B/x.plist"
put "$B/y.$OLD.PLIST"
mkdir "$B/sub"
put "$B/sub/com.example.c.$OLD.plist"
mkdir -p "$U/guest/Library/Preferences"
put "$U/.localized"
byhost "$U"
expect_eq "status" 0 "$RC"
expect_lines "one line for the home folder" "$SCRATCH/out" "$(renaming "$U/student" $MAC "MAC address")"
expect_lines "no complaints" "$SCRATCH/err"
expect_eq "renamed and left alone" \
    "$(printf '%s\n' $MAC.plist com.example.a.$MAC.plist com.example.b.$MAC.plist notes.txt sub y.$OLD.PLIST)" \
    "$(listing "$B")"
expect_eq "the renamed file is the same file" "com.example.a.$OLD.plist" "$(cat "$B/com.example.a.$MAC.plist")"
expect_eq "sub-folders are not entered" "com.example.c.$OLD.plist" "$(listing "$B/sub")"
before=$(listing "$B")
byhost "$U/"
expect_lines "a trailing slash joins with one slash" "$SCRATCH/out" "$(renaming "$U/student" $MAC "MAC address")"
expect_eq "a second run renames nothing" "$before" "$(listing "$B")"

# A home folder's name is shown escaped, never as a line of its own; the
# files are renamed as they are.
fresh
B=$(byhost_dir $'forged\nRenaming ByHost preferences in x\a')
put "$B/app.$OLD.plist"
byhost "$U"
expect_lines "control characters escaped" "$SCRATCH/out" \
    "$(renaming "$U/forged\\nRenaming ByHost preferences in x\\x07" $MAC "MAC address")"
expect_eq "control characters: renamed" "app.$MAC.plist" "$(listing "$B")"

# --- Options: the last one wins, parsing stops at the first other argument.
while IFS='|' read -r args name; do
    fresh
    B=$(byhost_dir student)
    put "$B/app.$OLD.plist"
    # shellcheck disable=SC2086
    byhost ${args//USERS/$U}
    id=$MAC
    [ "$name" = "System UUID" ] && id=$UUID
    expect_eq "$args: status" 0 "$RC"
    expect_lines "$args: line" "$SCRATCH/out" "$(renaming "$U/student" $id "$name")"
    expect_eq "$args: file" "app.$id.plist" "$(listing "$B")"
done <<'CASES'
USERS|MAC address
-m USERS|MAC address
-u USERS|System UUID
-u -m USERS|MAC address
-m -u USERS|System UUID
-um USERS|MAC address
-- USERS|MAC address
CASES

# "USERS -u": option reading stops at USERS, and the users folder is the
# last argument, -u, relative to the working folder.
fresh
B=$(byhost_dir student)
put "$B/app.$OLD.plist"
mkdir -p "$SCRATCH/cwd/-u/student/Library/Preferences/ByHost"
put "$SCRATCH/cwd/-u/student/Library/Preferences/ByHost/app.$OLD.plist"
(cd "$SCRATCH/cwd" && byhost "$U" -u && echo "$RC" >"$SCRATCH/rc")
expect_eq "USERS -u: status" 0 "$(cat "$SCRATCH/rc")"
expect_lines "USERS -u: the folder -u, by address" "$SCRATCH/out" "$(renaming -u/student $MAC "MAC address")"
expect_eq "USERS -u: -u renamed" "app.$MAC.plist" "$(listing "$SCRATCH/cwd/-u/student/Library/Preferences/ByHost")"
expect_eq "USERS -u: USERS untouched" "app.$OLD.plist" "$(listing "$B")"

# The single argument -u: the UUID is still obtained, then the folder -u
# is missing; with the UUID unreadable the same run fails on that first.
(cd "$SCRATCH" && byhost -u && echo "$RC" >"$SCRATCH/rc")
expect_eq "-u alone: status" 1 "$(cat "$SCRATCH/rc")"
expect_lines "-u alone: nothing printed" "$SCRATCH/out"
expect_lines "-u alone: the missing folder" "$SCRATCH/err" \
    "Cannot read the users folder -u: No such file or directory"
mv /sys/class/dmi/id/product_uuid /sys/class/dmi/id/hidden
(cd "$SCRATCH" && byhost -u && echo "$RC" >"$SCRATCH/rc")
expect_eq "-u alone, no UUID: status" 1 "$(cat "$SCRATCH/rc")"
expect_lines "-u alone, no UUID: message" "$SCRATCH/out" "Error getting system UUID: No such file or directory"
mv /sys/class/dmi/id/hidden /sys/class/dmi/id/product_uuid

# --- Usage errors.
byhost
expect_eq "no arguments: status" 1 "$RC"
expect_lines "no arguments: usage" "$SCRATCH/err" \
    "Usage: $PROG [-u | -m] /path/to/Users" \
    "$(printf '\t-m : Use the primary MAC address as the replacement string (default)')" \
    "$(printf '\t-u : Use the system UUID as the replacement string')"
expect_lines "no arguments: nothing on standard output" "$SCRATCH/out"
byhost -x "$U"
expect_eq "-x: status" 1 "$RC"
expect_lines "-x: complaint and usage" "$SCRATCH/err" \
    "$PROG: invalid option -- 'x'" \
    "Usage: $PROG [-u | -m] /path/to/Users" \
    "$(printf '\t-m : Use the primary MAC address as the replacement string (default)')" \
    "$(printf '\t-u : Use the system UUID as the replacement string')"
expect_eq "-x: nothing renamed" "app.$OLD.plist" "$(listing "$B")"

# --- Identities that cannot be had: the message, status 1, nothing renamed.
check_failure() {  # WHAT ARGS STREAM EXPECTED-LINE...
    local what=$1 args=$2 stream=$3 other=err
    shift 3
    [ "$stream" = err ] && other=out
    # shellcheck disable=SC2086
    byhost $args "$U"
    expect_eq "$what: status" 1 "$RC"
    expect_lines "$what: message" "$SCRATCH/$stream" "$@"
    expect_lines "$what: the other stream" "$SCRATCH/$other"
    expect_eq "$what: nothing renamed" "app.$OLD.plist" "$(listing "$B")"
}
echo not-a-uuid >/sys/class/dmi/id/product_uuid
check_failure "malformed UUID" -u out "Error getting system UUID: Invalid argument"
rm /sys/class/dmi/id/product_uuid
check_failure "missing UUID" -u out "Error getting system UUID: No such file or directory"
stage_sys
rm -rf /sys/class/net/en0
check_failure "no interface" -m err "/sbin/ifconfig failed with error 1"
stage_net en0 1 2 00:0d:93:ab:cd
check_failure "four colons" -m err "Failed to parse MAC address from ifconfig output: " \
    '\tether 00:0d:93:ab:cd ' ""
stage_net en0 1 2 00:0d:93:ab:cd:ef:01
check_failure "six colons" -m err "Failed to parse MAC address from ifconfig output: " \
    '\tether 00:0d:93:ab:cd:ef:01 ' ""
printf '00:0d:93:ab:cd:ef\r\x1b[2J \n' >/sys/class/net/en0/address
check_failure "controls in the address" -m err "Failed to parse MAC address from ifconfig output: " \
    '\tether 00:0d:93:ab:cd:ef\r\x1b[2J  ' ""

# The address keeps its letter case; without en0 the first Ethernet
# interface by index is the primary one.
stage_sys
stage_net en0 1 2 00:0D:93:AB:CD:EF
byhost "$U"
expect_eq "upper case kept" "app.000D93ABCDEF.plist" "$(listing "$B")"
rm -rf /sys/class/net/en0
stage_net eth1 1 5 02:00:00:00:00:05
stage_net eth0 1 3 02:00:00:00:00:03
byhost "$U"
expect_eq "lowest index without en0" "app.020000000003.plist" "$(listing "$B")"
stage_sys

# --- A read-only ByHost folder is reported and skipped; the walk goes on.
fresh
RO=$(byhost_dir locked)
put "$RO/app.$OLD.plist"
RW=$(byhost_dir open)
put "$RW/app.$OLD.plist"
mount --bind "$RO" "$RO"
READONLY+=("$RO")
mount -o remount,bind,ro "$RO"
byhost "$U"
umount "$RO"
expect_eq "read-only: status" 0 "$RC"
expect_lines "read-only: message" "$SCRATCH/err" "$RO is not writable!"
expect_lines "read-only: only the other home" "$SCRATCH/out" "$(renaming "$U/open" $MAC "MAC address")"
expect_eq "read-only: left alone" "app.$OLD.plist" "$(listing "$RO")"
expect_eq "read-only: the other renamed" "app.$MAC.plist" "$(listing "$RW")"

# Run by an ordinary user: a folder it may write is announced even when it
# cannot list it; one it may not write is reported.
fresh
chmod 755 "$SCRATCH"
install -d -m 755 "$SCRATCH/bin"
install -m 755 "$PROG" "$SCRATCH/bin/byhostrename"
WO=$(byhost_dir blind)
put "$WO/app.$OLD.plist"
chown 65534 "$WO"
chmod 333 "$WO"
RO=$(byhost_dir theirs)
RC=0
setpriv --reuid=65534 --regid=65534 --clear-groups "$SCRATCH/bin/byhostrename" "$U" \
    >"$SCRATCH/out" 2>"$SCRATCH/err" || RC=$?
expect_eq "unprivileged: status" 0 "$RC"
expect_lines "unprivileged: the writable folder" "$SCRATCH/out" "$(renaming "$U/blind" $MAC "MAC address")"
expect_lines "unprivileged: the other" "$SCRATCH/err" "$RO is not writable!"
chmod 755 "$WO"
expect_eq "unprivileged: nothing renamed" "app.$OLD.plist" "$(listing "$WO")"

# --- Symbolic links: a ByHost path through a link is skipped with a line;
# links among the files are renamed as links, never followed.
fresh
OUT="$SCRATCH/outside"
rm -rf "$OUT"
mkdir -p "$OUT/home/Library/Preferences/ByHost"
put "$OUT/home/Library/Preferences/ByHost/victim.$OLD.plist"
put "$OUT/target.plist"
put "$OUT/keep.plist"
mkdir -p "$U/l1" "$U/l2/Library" "$U/l3/Library/Preferences"
ln -s "$OUT/home/Library" "$U/l1/Library"
ln -s "$OUT/home/Library/Preferences" "$U/l2/Library/Preferences"
ln -s "$OUT/home/Library/Preferences/ByHost" "$U/l3/Library/Preferences/ByHost"
ln -s "$OUT/home" "$U/l4"
ln -s "$SCRATCH/nowhere" "$U/l5"
B=$(byhost_dir l6)
ln -s "$OUT/target.plist" "$B/link.$OLD.plist"
put "$B/pref.$OLD.plist"
ln -s "$OUT/keep.plist" "$B/pref.$MAC.plist"
touch -h -d 2000-01-01 "$B/pref.$MAC.plist"
byhost "$U"
expect_eq "links: status" 0 "$RC"
expect_lines "links: each linked path named" "$SCRATCH/err" \
    "Skipping $U/l1/Library/Preferences/ByHost: its path passes through a symbolic link" \
    "Skipping $U/l2/Library/Preferences/ByHost: its path passes through a symbolic link" \
    "Skipping $U/l3/Library/Preferences/ByHost: its path passes through a symbolic link" \
    "Skipping $U/l4/Library/Preferences/ByHost: its path passes through a symbolic link"
expect_lines "links: only the real home" "$SCRATCH/out" "$(renaming "$U/l6" $MAC "MAC address")"
expect_eq "links: nothing outside renamed" "victim.$OLD.plist" \
    "$(listing "$OUT/home/Library/Preferences/ByHost")"
expect_eq "links: a linked file moves as a link" "$OUT/target.plist" "$(readlink "$B/link.$MAC.plist")"
expect_eq "links: its target untouched" "target.plist" "$(cat "$OUT/target.plist")"
expect_eq "links: a link at the new name is replaced, not its target" \
    "pref.$OLD.plist keep.plist" "$(cat "$B/pref.$MAC.plist") $(cat "$OUT/keep.plist")"
expect_eq "links: the home's files" "link.$MAC.plist pref.$MAC.plist" "$(listing "$B" | tr '\n' ' ' | sed 's/ $//')"

# The users folder itself is the administrator's, and a link to it is followed.
fresh
B=$(byhost_dir student)
put "$B/app.$OLD.plist"
ln -sfn "$U" "$SCRATCH/UsersLink"
byhost "$SCRATCH/UsersLink"
expect_lines "linked users folder" "$SCRATCH/out" "$(renaming "$SCRATCH/UsersLink/student" $MAC "MAC address")"
expect_eq "linked users folder: renamed" "app.$MAC.plist" "$(listing "$B")"

# --- A users folder that cannot be read is reported, with the reason, and
# ends the run with 1: a mistyped path is no empty walk.
put "$SCRATCH/plain"
mkdir -p "$SCRATCH/sealed/student"
chmod 700 "$SCRATCH/sealed"
chmod 755 "$SCRATCH"
while IFS='|' read -r what folder user reason; do
    RC=0
    setpriv --reuid="$user" --regid="$user" --clear-groups "$SCRATCH/bin/byhostrename" \
        "$folder" >"$SCRATCH/out" 2>"$SCRATCH/err" || RC=$?
    expect_eq "$what: status" 1 "$RC"
    expect_lines "$what: nothing on standard output" "$SCRATCH/out"
    expect_lines "$what: reason" "$SCRATCH/err" "Cannot read the users folder $folder: $reason"
done <<CASES
missing|$SCRATCH/no-such-folder|0|No such file or directory
a file|$SCRATCH/plain|0|Not a directory
not readable|$SCRATCH/sealed|65534|Permission denied
CASES

# --- Several files for one new name: the most recent one takes it, the
# others stay and are named; a file already at the name counts too.
fresh
B=$(byhost_dir c)
put "$B/app.aaaaaaaaaaaa.plist" 2001-01-01
put "$B/app.bbbbbbbbbbbb.plist" 2003-01-01
put "$B/app.cccccccccccc.plist" 2002-01-01
put "$B/keep.$MAC.plist" 2005-01-01
put "$B/keep.dddddddddddd.plist" 2004-01-01
put "$B/new.$MAC.plist" 2000-01-01
put "$B/new.eeeeeeeeeeee.plist" 2006-01-01
put "$B/dir.$OLD.plist"
mkdir "$B/dir.$MAC.plist"
put "$B/dir.$MAC.plist/inside" 2000-01-01
touch -d 2000-01-01 "$B/dir.$MAC.plist"
F=$(byhost_dir d)
put "$F/app.$OLD.plist"
byhost "$U"
expect_eq "collisions: status" 0 "$RC"
expect_lines "collisions: lines" "$SCRATCH/out" \
    "$(renaming "$U/c" $MAC "MAC address")" "$(renaming "$U/d" $MAC "MAC address")"
expect_lines "collisions: those that stay, and the failed move" "$SCRATCH/err" \
    "Not renaming $B/app.aaaaaaaaaaaa.plist: $B/app.bbbbbbbbbbbb.plist is more recent" \
    "Not renaming $B/app.cccccccccccc.plist: $B/app.bbbbbbbbbbbb.plist is more recent" \
    "Failed to rename $B/dir.$OLD.plist" \
    "Not renaming $B/keep.dddddddddddd.plist: $B/keep.$MAC.plist is more recent"
expect_eq "collisions: files" \
    "$(printf '%s\n' app.$MAC.plist app.aaaaaaaaaaaa.plist app.cccccccccccc.plist dir.$OLD.plist dir.$MAC.plist \
        keep.$MAC.plist keep.dddddddddddd.plist new.$MAC.plist)" "$(listing "$B")"
expect_eq "collisions: contents" \
    "app.bbbbbbbbbbbb.plist keep.$MAC.plist new.eeeeeeeeeeee.plist inside" \
    "$(cat "$B/app.$MAC.plist" "$B/keep.$MAC.plist" "$B/new.$MAC.plist" "$B/dir.$MAC.plist/inside" | tr '\n' ' ' | sed 's/ $//')"
expect_eq "collisions: the walk goes on" "app.$MAC.plist" "$(listing "$F")"

finish
