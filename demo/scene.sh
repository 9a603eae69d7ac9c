# What the network scenes share, sourced first: the kit's folders, the test
# network of tests/lab (its checks counted), and a heading.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
BIN=$PWD/build/bin
OUT=$PWD/build/demo
FAILURES=0 CHECKS=0
source tests/lab/lab.sh
source tests/lab/display.sh

say() { printf '\n== %s\n' "$*"; }

# scene_display PROGRAM: the user's display when there is one, else Xvfb.
scene_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then
        say "$1 opens on your display ($DISPLAY)"
    else
        display_start
        say "No display: $1 runs under Xvfb ($DISPLAY); screenshots go to build/demo/"
    fi
}
