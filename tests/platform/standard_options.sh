#!/usr/bin/env bash
# --help and --version, alone on the command line, for every command-line
# program but runelevated: the usage (the one its own errors print) on
# standard output and the kit's version, both with status 0. Anywhere else
# on the command line they keep the meaning the program gives them.
source "$TESTLIB"
: "${KIT_VERSION:?KIT_VERSION names the version of the kit}"
make_scratch
cd "$SCRATCH"

# program | arguments whose output holds the program's usage | on which stream
while IFS='|' read -r program args stream; do
    if [ "$stream" = stdout ]; then
        expected=$("$BIN/$program" $args 2>/dev/null) || true
    else
        expected=$("$BIN/$program" $args 2>&1 >/dev/null) || true
    fi
    [ -n "$expected" ] || fail "$program $args printed no usage"
    for option in --help --version; do
        rc=0
        "$BIN/$program" $option > out 2> err || rc=$?
        expect_eq "$program $option: status" 0 "$rc"
        expect_eq "$program $option: standard error" "" "$(cat err)"
        if [ $option = --help ]; then
            expect_eq "$program --help" "$expected" "$(cat out)"
        else
            expect_eq "$program --version" "$program (kit) $KIT_VERSION" "$(cat out)"
        fi
    done
done <<'TABLE'
mdnspublish||stderr
partweave|-h|stdout
PellmarkTool|-h|stdout
byhostrename||stderr
TABLE

# fwsecurity's command line has no usage text of its own.
expect_eq "fwsecurity --help" "usage: fwsecurity -mode 0|1|2
       fwsecurity -pass password" "$("$BIN/fwsecurity" --help)"
expect_eq "fwsecurity --version" "fwsecurity (kit) $KIT_VERSION" "$("$BIN/fwsecurity" --version)"

# Not alone on the command line they are not answered: the programs'
# own rules for such command lines hold. program | arguments | status
while IFS='|' read -r program args status; do
    rc=0
    "$BIN/$program" $args > out 2> err || rc=$?
    expect_eq "$program $args: status" "$status" "$rc"
    if grep -q "(kit)" out err; then fail "$program $args: answered"; fi
done <<'TABLE'
mdnspublish|--help --version|1
partweave|--version disk.img|255
byhostrename|--help --help|1
fwsecurity|--help x|1
TABLE
# PellmarkTool's own version option stays as it is.
expect_eq "PellmarkTool -v" "PellmarkTool: version 0.1a5" "$("$BIN/PellmarkTool" -v)"

finish
