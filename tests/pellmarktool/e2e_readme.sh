#!/usr/bin/env bash
# What the README's PellmarkTool section shows of the tool's version and
# usage is what the tool prints: each example "# PellmarkTool ARGS" there
# whose ARGS only print (-v, -h, --version, --help) is run and its output
# compared with the lines the README gives after it.
source "$TESTLIB"

# The examples of the section: "ARGS<TAB>expected output", one a line, the
# output's line feeds as \n.
examples=$(/usr/bin/python3 - "$SRC/README.md" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
section = text.split("\n## PellmarkTool\n", 1)[1].split("\n## ", 1)[0]
lines = section.split("\n")
for i, line in enumerate(lines):
    m = re.fullmatch(r"    # PellmarkTool((?: (?:-v|-h|--version|--help))+)", line)
    if not m:
        continue
    shown = []
    for after in lines[i + 1:]:
        if not after.startswith("    ") or after.startswith("    # "):
            break
        shown.append(after[4:])
    print(m.group(1).strip() + "\t" + "\\n".join(shown))
PY
)

checked=0
while IFS=$'\t' read -r args shown; do
    [ -n "$args" ] || continue
    # shellcheck disable=SC2086 # the arguments are words
    expect_eq "README: PellmarkTool $args" "$(printf '%b' "$shown")" "$("$BIN/PellmarkTool" $args)"
    checked=$((checked + 1))
done <<<"$examples"
# The section shows both version answers.
expect_eq "README: examples of -v and --version" yes \
    "$(grep -q '^-v	' <<<"$examples" && grep -q '^--version	' <<<"$examples" && echo yes ||
        echo "$examples")"
[ "$checked" -gt 0 ] || fail "no example checked"
finish
