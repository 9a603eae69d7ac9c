#!/usr/bin/env bash
# The lint gate: lint.sh format | tidy BUILD-FOLDER
# format: every tracked C and C++ file is as the root .clang-format lays it out.
# tidy: every tracked source in BUILD-FOLDER/compile_commands.json, and the
# tracked headers it includes, passes the root .clang-tidy.
# Fails, naming each finding, on the first kind of finding it meets.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."

die() { echo "lint: $*" >&2; exit 2; }

mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c')
[ ${#files[@]} -gt 0 ] || die "no tracked C or C++ files (not a git checkout?)"

format() {
    command -v clang-format >/dev/null || die "clang-format is not installed"
    # --Werror turns each place that would change into an error line.
    if ! clang-format --dry-run --Werror "${files[@]}"; then
        echo "lint: run clang-format -i on the files named above" >&2
        return 1
    fi
}

tidy() {
    local build=${1:-}
    [ -n "$build" ] || die "usage: lint.sh tidy BUILD-FOLDER"
    [ -f "$build/compile_commands.json" ] || die "$build/compile_commands.json is missing: configure first"
    command -v run-clang-tidy-14 >/dev/null || die "run-clang-tidy-14 (clang-tidy) is not installed"
    # Only tracked top folders: a build folder inside the tree, and the files
    # generated into it (moc, QML registrations), are not ours to lint.
    local src folders
    src=$(pwd)
    folders=$(printf '%s\n' "${files[@]}" | grep / | cut -d/ -f1 | sort -u | paste -sd'|')
    local scope="^$src/($folders)/"
    local out status=0
    out=$(mktemp)
    trap 'rm -f "$out"' RETURN
    run-clang-tidy-14 -quiet -p "$build" -j "${KIT_LINT_JOBS:-3}" -header-filter "$scope" \
        "$scope.*\\.(cpp|c)\$" >"$out" 2>&1 || status=$?
    # run-clang-tidy colours its output; a header included by several
    # sources is reported once per source.
    local findings
    findings=$(sed 's/\x1b\[[0-9;]*m//g' "$out" |
        grep -E '^/[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u || true)
    if [ -n "$findings" ]; then
        echo "$findings"
        echo "lint: $(echo "$findings" | wc -l) clang-tidy findings" >&2
        return 1
    fi
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$out" >&2
        echo "lint: run-clang-tidy-14 failed with status $status" >&2
        return 1
    fi
}

case "${1:-}" in
    format) format ;;
    tidy) tidy "${2:-}" ;;
    *) die "usage: lint.sh format | tidy BUILD-FOLDER" ;;
esac
