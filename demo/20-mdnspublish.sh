# mdnspublish: a machine being imaged publishes its status; a second host
# sees the TXT record follow the status log.
source "$(dirname "$0")/scene.sh"
PROBE=$PWD/build/tests/mdnsprobe
show_b() {  # the service as host B sees it: avahi-browse and the library's browser
    echo "-- avahi-browse -rtp _imaging._tcp on host B:"
    lab_run b avahi-browse -rtp _imaging._tcp 2>/dev/null | { grep '^=;.*;IPv4;' || echo '(nothing)'; } |
        sed 's/^/   /'
    echo "-- the library's browser (mdnsBrowser) on host B:"
    sed 's/^/   /' "$LAB_DIR/state"
}
txt_is() { lab_has "$LAB_DIR/state" "txt lab-12.local.	$1"; }
wait_txt() { lab_wait 20 txt_is "$1" || echo "(not seen within 20 s)"; }

say "Two test hosts, A (10.77.0.1) and B (10.77.0.2), each with its own avahi-daemon"
lab_pair a b

LOG=$LAB_DIR/imaging.log
printf '0%%,started,disk0\n' > "$LOG"
say "Host A: mdnspublish _imaging._tcp local. lab-12 548 $LOG \"progress phase detail\""
lab_bg a "$LAB_DIR/pub.log" "$BIN/mdnspublish" _imaging._tcp local. lab-12 548 "$LOG" "progress phase detail"
PUB=$LAB_PID
lab_bg b "$LAB_DIR/probe.log" "$PROBE" browse _imaging._tcp local. "$LAB_DIR/state"
wait_txt 'detail=disk0	phase=started	progress=0%'
show_b

say "The imaging script appends a line to the log on host A"
printf '57%%,restoring,disk0\n' | tee -a "$LOG"
wait_txt 'detail=disk0	phase=restoring	progress=57%'
show_b

say "A half-written line counts only once its line feed is there"
printf '100%%,done,disk0 bless' >> "$LOG"
sleep 7
show_b
printf 'ed\n' >> "$LOG"
wait_txt 'detail=disk0 blessed	phase=done	progress=100%'
show_b

say "mdnspublish ends on SIGTERM and withdraws the service"
kill "$PUB"
lab_wait 10 lab_has "$LAB_DIR/state" empty || echo "(still seen after 10 s)"
show_b
echo
