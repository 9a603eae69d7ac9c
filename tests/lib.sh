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

# A private temporary folder, removed when the test ends.
make_scratch() {
    SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/kit-test.XXXXXX")
    trap 'rm -rf "$SCRATCH"' EXIT
}

# Ends the test with its verdict.
finish() {
    echo "$CHECKS checks, $FAILURES failed"
    [ "$FAILURES" -eq 0 ]
}
