# corbel: three machines of a test network image themselves and publish
# their status with mdnspublish; the corbel monitor on another host watches
# them. On the user's display when there is one, else under Xvfb; the
# screenshots go to build/demo/.
source "$(dirname "$0")/scene.sh"

# image MACHINE LOG FAIL_AT: writes the machine's status log line by line,
# as an imaging script would; FAIL_AT is the step at which it fails, or 0.
image() {
    local log=$2 fail_at=$3 step=0 line
    for line in "0%,starting,waiting for the image" "10%,restoring,lab-2026.dmg" \
        "35%,restoring,lab-2026.dmg" "60%,restoring,lab-2026.dmg" "80%,installing,printers.pkg" \
        "90%,scripts,set-computer-name.sh" "100%,done,ready to restart"; do
        step=$((step + 1))
        if [ "$step" -eq "$fail_at" ]; then
            echo "${line%%,*},failed,disk0: write error at block 182734" >> "$log"
            return
        fi
        echo "$line" >> "$log"
        sleep 3
    done
}

say "A test network: host A holds three machines being imaged, host B the administrator's console"
lab_pair a b
mkdir -p "$OUT" "$LAB_DIR/home"

scene_display corbel
lab_bg b "$LAB_DIR/corbel.log" env HOME="$LAB_DIR/home" XDG_CONFIG_HOME="$LAB_DIR/home/.config" \
    DISPLAY="$DISPLAY" "$BIN/corbel"
lab_wait 20 window_exists Corbel || { echo "demo: corbel did not open" >&2; cat "$LAB_DIR/corbel.log" >&2; exit 1; }

for m in 1 2 3; do
    : > "$LAB_DIR/lab-$m.log"
    echo "0%,booting,netboot" > "$LAB_DIR/lab-$m.log"
    lab_bg a "$LAB_DIR/pub-$m.log" "$BIN/mdnspublish" _imaging._tcp local. "lab-0$m" 548 \
        "$LAB_DIR/lab-$m.log" "progress phase detail"
done
say "Host A: three mdnspublish processes (lab-01, lab-02, lab-03) publish their status logs"
IMAGING=()
image 1 "$LAB_DIR/lab-1.log" 0 &
IMAGING+=($!)
image 2 "$LAB_DIR/lab-2.log" 0 &
IMAGING+=($!)
image 3 "$LAB_DIR/lab-3.log" 4 &
IMAGING+=($!)
sleep 12
window_shot Corbel "$OUT/corbel-monitor-imaging.png" && echo "   screenshot: build/demo/corbel-monitor-imaging.png"
wait "${IMAGING[@]}"
sleep 8
window_shot Corbel "$OUT/corbel-monitor-done.png" && echo "   screenshot: build/demo/corbel-monitor-done.png"
say "lab-01 and lab-02 are done; lab-03 failed, and its row says why"
for m in 1 2 3; do printf '   lab-0%s: %s\n' "$m" "$(tail -n 1 "$LAB_DIR/lab-$m.log")"; done
echo
