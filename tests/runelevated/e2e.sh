#!/usr/bin/env bash
# runelevated run for real: a copy owned by root with and without the
# set-user-id bit, started by an unprivileged user.
source "$TESTLIB"
enter_private_mounts
make_scratch

# A private tmpfs that allows set-user-id programs, whatever /tmp is mounted with.
mount -t tmpfs -o mode=755 kit-suid "$SCRATCH"
install -o root -g root -m 4755 "$BIN/runelevated" "$SCRATCH/suid"
install -o root -g root -m 0755 "$BIN/runelevated" "$SCRATCH/plain"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

expect_eq "set-user-id: real and effective user" "0 0" \
    "$(as_nobody "$SCRATCH/suid" /bin/sh -c 'echo "$(id -ru) $(id -u)"')"
expect_eq "set-user-id: id" "uid=0(root)" "$(as_nobody "$SCRATCH/suid" /usr/bin/id | cut -d' ' -f1)"
expect_eq "no bit: the caller's identity" "65534 65534" \
    "$(as_nobody "$SCRATCH/plain" /bin/sh -c 'echo "$(id -ru) $(id -u)"')"

# Arguments, argument zero, output and exit status pass through unchanged.
out=$("$SCRATCH/plain" sh -c 'printf "%s|" "$0" "$@"; exit 7' zero 'a b' '' c) && status=0 || status=$?
expect_eq "arguments" "zero|a b||c|" "$out"
expect_eq "exit status" 7 "$status"

# A bare name is looked up on PATH, and argument zero is the name as written.
mkdir "$SCRATCH/path"
cp /bin/cat "$SCRATCH/path/kit-probe"
out=$(PATH="$SCRATCH/path:$PATH" "$SCRATCH/plain" kit-probe /proc/self/cmdline | tr '\0' ' ')
expect_eq "PATH lookup and argument zero" "kit-probe /proc/self/cmdline " "$out"

# Environment and working folder are the caller's.
out=$(cd /usr && KIT_PROBE=kept "$SCRATCH/plain" sh -c 'echo "$PWD $KIT_PROBE"')
expect_eq "environment and folder" "/usr kept" "$out"

# Nothing to start: 255 and not a word.
touch "$SCRATCH/not-executable"
for args in "" "no-such-command-anywhere" "$SCRATCH/not-executable" "$SCRATCH/path"; do
    out=$("$SCRATCH/plain" $args 2>&1) && status=0 || status=$?
    expect_eq "cannot start '$args': status" 255 "$status"
    expect_eq "cannot start '$args': silent" "" "$out"
done

finish
