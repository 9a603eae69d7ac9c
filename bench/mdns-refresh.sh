# The publisher's refresh reads only the end of the log: one refresh on a
# 1 GiB log costs no more than twice one on a 1 KiB log.
set -euo pipefail
cd "$(dirname "$0")/.."
B=build/bench/mdns_refresh
D=$(mktemp -d "${TMPDIR:-/tmp}/kit-bench.XXXXXX")
trap 'rm -rf "$D"' EXIT

line='2026-12-16 22:00:01,imaging,42%'
make_log() {  # FILE BYTES: lines of status up to BYTES
    : > "$1"
    if [ "$2" -gt 4096 ]; then
        # Months of lines, without the disk: a sparse start, real lines last.
        truncate -s $(($2 - 4096)) "$1"
    fi
    while [ "$(stat -c %s "$1")" -lt "$2" ]; do printf '%s\n' "$line" >> "$1"; done
    truncate -s "$2" "$1"
    printf '%s\n' "$line" >> "$1"
}
make_log "$D/small" 1024
make_log "$D/large" $((1024 * 1024 * 1024))

# The best of five runs each, alternating: other load on the machine only
# ever adds time.
best() { sort -g | head -1; }
small=$(for i in 1 2 3 4 5; do "$B" "$D/small" 20000; done | best)
large=$(for i in 1 2 3 4 5; do "$B" "$D/large" 20000; done | best)
ratio=$(awk -v s="$small" -v l="$large" 'BEGIN { printf "%.2f", l / s }')
echo "mdns-refresh: 1 KiB log ${small} us CPU per refresh, 1 GiB log ${large} us; ratio ${ratio} (limit 2)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 2.0) }' || { echo "mdns-refresh: FAILED" >&2; exit 1; }
