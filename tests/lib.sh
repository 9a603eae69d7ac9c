# Shared helpers of the end-to-end tests; sourced as "$TESTLIB".
# Every test runs as root against the real binaries in $BIN.
set -euo pipefail

: "${BIN:?BIN names the folder of the built programs}"
FAILURES=0
CHECKS=0

fail() {
    echo "FAIL: $*" >&2
    FAILURES=$((FAILURES + 1))
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
    CHECKS=$((CHECKS + 1))
    if [ "$2" != "$3" ]; then
        fail "$1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' >&2 || true
    fi
}

# expect_hex WHAT EXPECTED_HEX FILE: the file's exact bytes, as hex.
expect_hex() {
    local actual
    actual=$(od -An -v -tx1 "$3" | tr -d ' \n')
    expect_eq "$1" "$2" "$actual"
}

# A private temporary folder, removed when the test ends together with
# anything the test mounted inside it.
make_scratch() {
    SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/kit-test.XXXXXX")
    trap remove_scratch EXIT
}

remove_scratch() {
    local m
    for m in $(awk -v s="$SCRATCH" 'index($2, s) == 1 {print $2}' /proc/self/mounts | sort -r); do
        umount -l "$m" 2>/dev/null || true
    done
    rm -rf "$SCRATCH"
}

# Runs the rest of the calling script in a private mount namespace, so that
# whatever it mounts is seen by it alone and vanishes with it.
enter_private_mounts() {
    if [ -z "${KIT_PRIVATE_MOUNTS:-}" ]; then
        KIT_PRIVATE_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
    fi
}

# Ends the test with its verdict.
# run_fuzzer FUZZER CORPUS: a libFuzzer target for a bounded time from CORPUS
# (in $SCRATCH); a crash or any sanitizer report fails the test.
run_fuzzer() {
    local rc=0
    "$1" -max_total_time=20 -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$SCRATCH/" "$2" >"$SCRATCH/fuzz.log" 2>&1 || rc=$?
    expect_eq "fuzzer ends cleanly" 0 "$rc"
    CHECKS=$((CHECKS + 1))
    if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$SCRATCH/fuzz.log"; then
        fail "sanitizer report"
    fi
    [ "$FAILURES" -eq 0 ] || tail -n 40 "$SCRATCH/fuzz.log" >&2
    grep -E '^#[0-9]+.*DONE' "$SCRATCH/fuzz.log" || true
}

finish() {
    echo "$CHECKS checks, $FAILURES failed"
    [ "$FAILURES" -eq 0 ]
}
