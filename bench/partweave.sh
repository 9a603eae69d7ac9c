# partweave: a read-only run on a disk with a full 128-entry GPT, against
# sfdisk --dump of the same image; whole processes, one after the other.
# partweave must not be slower.
set -euo pipefail
cd "$(dirname "$0")/.."
PW="$PWD/build/bin/partweave"
RUNS=${RUNS:-300}

if [ "$(id -u)" -ne 0 ]; then
    echo "bench partweave: skipped (partweave runs as root only)"
    exit 0
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/partweave-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
img="$dir/disk.img"
truncate -s 256M "$img"
args=()
for n in $(seq 128); do
    args+=("-n$n:$((2048 * n)):+1M" "-t$n:$([ "$n" -eq 1 ] && echo ef00 || echo 0700)")
done
sgdisk "${args[@]}" "$img" >/dev/null

# time_runs COMMAND...: microseconds for $RUNS runs
time_runs() {
    local start end i
    start=${EPOCHREALTIME/./}
    for ((i = 0; i < RUNS; i++)); do "$@" >/dev/null 2>&1; done
    end=${EPOCHREALTIME/./}
    echo $((end - start))
}

"$PW" "$img" | grep -q "128  GPT part" || { echo "bench partweave: listing incomplete" >&2; exit 1; }
time_runs "$PW" "$img" >/dev/null  # warm the cache
pw=$(time_runs "$PW" "$img")
sf=$(time_runs sfdisk --dump "$img")
printf 'bench partweave: %d runs, 128-entry GPT: partweave %d us/run, sfdisk --dump %d us/run\n' \
    "$RUNS" $((pw / RUNS)) $((sf / RUNS))
if [ "$pw" -gt "$sf" ]; then
    echo "bench partweave: FAILED, partweave is slower than sfdisk --dump" >&2
    exit 1
fi
echo "bench partweave: ok"
