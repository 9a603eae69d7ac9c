#!/usr/bin/env bash
# fwsecurity against a staged firmware: a tmpfs over /sys/firmware inside a
# private mount namespace, so the real firmware is never touched.
source "$TESTLIB"
enter_private_mounts
make_scratch

fw() { "$BIN/fwsecurity" "$@"; }
GUID=7C436110-AB2A-4BBB-A880-FE41995C9F82
VARS=/sys/firmware/efi/efivars
mount -t tmpfs kit-firmware /sys/firmware

# No EFI variables at all: a failure, not a silent success.
out=$(fw -mode 1) && status=0 || status=$?
expect_eq "no efivars: message" "failed! err = 3758097136" "$out"
expect_eq "no efivars: status" 1 "$status"

mkdir -p "$VARS"
out=$(fw -mode 1) && status=0 || status=$?
expect_eq "mode 1: silent" "" "$out"
expect_eq "mode 1: status" 0 "$status"
expect_hex "mode 1: bytes" 07000000636f6d6d616e64 "$VARS/security-mode-$GUID"

# The firmware marks its variables immutable; a rewrite clears the flag first.
chattr +i "$VARS/security-mode-$GUID"
fw -mode 2
expect_hex "immutable variable rewritten" 0700000066756c6c "$VARS/security-mode-$GUID"

# Without the right to clear the flag the system refuses, and says so.
chattr +i "$VARS/security-mode-$GUID"
out=$(setpriv --bounding-set=-linux_immutable "$BIN/fwsecurity" -mode 0) && status=0 || status=$?
expect_eq "refused: message" "failed! err = 3758097089" "$out"
expect_eq "refused: status" 1 "$status"
expect_hex "refused: value kept" 0700000066756c6c "$VARS/security-mode-$GUID"
chattr -i "$VARS/security-mode-$GUID"

# An unprivileged user cannot create a variable either.
chmod 755 "$VARS"
out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$BIN/fwsecurity" -pass x) && status=0 || status=$?
expect_eq "unprivileged: message" "failed! err = 3758097089" "$out"
expect_eq "unprivileged: status" 1 "$status"

# The password is the firmware's secret: it shows up nowhere but in the variable.
out=$(fw -pass 'Se cr3t' 2>&1) && status=0 || status=$?
expect_eq "password: silent" "" "$out"
expect_hex "password: xored" 07000000f9cf8ac9d899de "$VARS/security-password-$GUID"

fw -pass ''
expect_hex "empty password" 07000000 "$VARS/security-password-$GUID"

# From standard input the password stays out of the process list.
printf 'Se cr3t\n' | fw -pass -
expect_hex "password from standard input" 07000000f9cf8ac9d899de "$VARS/security-password-$GUID"
# An endless input is refused once it is too long, not read to its end.
out=$(yes | timeout 10 "$BIN/fwsecurity" -pass -) && status=0 || status=$?
expect_eq "endless password: message" "failed! err = 3758097090" "$out"
expect_eq "endless password: status" 1 "$status"
expect_hex "endless password: value kept" 07000000f9cf8ac9d899de "$VARS/security-password-$GUID"

# A mode is a digit: a word never turns security off.
out=$(fw -mode full) && status=0 || status=$?
expect_eq "mode full: message" "failed! err = 3758097090" "$out"
expect_eq "mode full: status" 1 "$status"
expect_hex "mode full: value kept" 0700000066756c6c "$VARS/security-mode-$GUID"

finish
