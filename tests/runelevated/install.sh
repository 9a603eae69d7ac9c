#!/usr/bin/env bash
# Installing the kit never hands out a set-user-id launcher, and every
# installed program comes with its man page.
source "$TESTLIB"
make_scratch

cmake --install "$BIN/.." --prefix "$SCRATCH/prefix" >/dev/null
expect_eq "launcher mode" "755" "$(stat -c %a "$SCRATCH/prefix/bin/runelevated")"
for program in "$SCRATCH"/prefix/bin/*; do
    name=$(basename "$program")
    [ -f "$SCRATCH/prefix/share/man/man8/$name.8" ] || fail "no man page for $name"
    CHECKS=$((CHECKS + 1))
done
[ -z "$(find "$SCRATCH/prefix" -perm /6000)" ] || fail "set-user-id or set-group-id file installed"

finish
