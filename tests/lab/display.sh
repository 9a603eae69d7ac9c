# A private X display for desktop tests, the demo and benchmarks, and checks
# of what a screenshot shows. Source after tests/lab/lab.sh.
#
#   display_start            # Xvfb on a free display; sets DISPLAY_NUM, DISPLAY
#   display_shot FILE        # the whole screen as PNG
#   window_id TITLE          # the X window of a top-level window
#   window_shot TITLE FILE   # one window as PNG
#   shot_ok FILE W H         # not blank, and at least W x H
#   window_on_screen TITLE   # the window lies wholly on the screen
# Xvfb is ended by display_stop (lab_teardown calls it when it is defined).

DISPLAY_PID=""
DISPLAY_WIDTH=1280
DISPLAY_HEIGHT=800

display_start() {
    local n
    for n in $(seq 70 120); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
    done
    Xvfb ":$n" -screen 0 "${DISPLAY_WIDTH}x${DISPLAY_HEIGHT}x24" -nolisten tcp -noreset \
        > "${LAB_DIR:-/tmp}/xvfb.log" 2>&1 &
    DISPLAY_PID=$!
    DISPLAY_NUM=$n
    export DISPLAY=":$n"
    lab_wait 20 xdpyinfo -display ":$n" > /dev/null 2>&1 || {
        echo "display: Xvfb :$n did not start" >&2
        return 1
    }
}

display_stop() {
    [ -n "$DISPLAY_PID" ] || return 0
    kill "$DISPLAY_PID" 2>/dev/null || true
    wait "$DISPLAY_PID" 2>/dev/null || true
    DISPLAY_PID=""
}

display_shot() { import -display "$DISPLAY" -window root "$1"; }

window_id() {
    xwininfo -display "$DISPLAY" -root -tree 2>/dev/null |
        awk -v t="\"$1\"" 'index($0, t) { print $1; exit }'
}

window_exists() { [ -n "$(window_id "$1")" ]; }

window_shot() {
    local id
    id=$(window_id "$1")
    [ -n "$id" ] || return 1
    import -display "$DISPLAY" -window "$id" "$2"
}

# shot_ok FILE W H: a picture of at least W x H that shows more than a few
# colours (a blank or half-drawn window has one or two).
shot_ok() {
    local size colours
    [ -s "$1" ] || return 1
    size=$(identify -format '%w %h' "$1") || return 1
    colours=$(identify -format '%k' "$1") || return 1
    set -- $size "$colours" "$2" "$3"
    [ "$1" -ge "$4" ] && [ "$2" -ge "$5" ] && [ "$3" -ge 16 ]
}

# window_on_screen TITLE: the window's frame lies wholly on the screen, so
# nothing of it is cut off.
window_on_screen() {
    local id info x y w h
    id=$(window_id "$1")
    [ -n "$id" ] || return 1
    info=$(xwininfo -display "$DISPLAY" -id "$id")
    x=$(awk '/Absolute upper-left X/ { print $4 }' <<< "$info")
    y=$(awk '/Absolute upper-left Y/ { print $4 }' <<< "$info")
    w=$(awk '/Width:/ { print $2 }' <<< "$info")
    h=$(awk '/Height:/ { print $2 }' <<< "$info")
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$DISPLAY_WIDTH" ] &&
        [ $((y + h)) -le "$DISPLAY_HEIGHT" ]
}
