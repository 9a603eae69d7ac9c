# mdnspublish and the troubles of its log file: a file that appears only
# after the start, a gigabyte without a line feed, a last line far too long
# for a status line. Each trouble is logged once, with its reason; the
# record is kept meanwhile, and the publisher runs on under a memory limit
# far below what reading the whole file would take.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
PROBE="$BIN/../tests/mdnsprobe"
T=_kitlog._tcp

lab_pair a b
D=$LAB_DIR
L=$D/status.log
lab_bg b "$D/probe.log" "$PROBE" browse $T local. "$D/state" monitor 8
lab_bg a "$D/pub.log" prlimit --as=$((64 << 20)) "$BIN/mdnspublish" $T local. lab 548 "$L" "K1 K2 K3"
PUB=$LAB_PID

check "published before its log exists" lab_wait 20 lab_has "$D/state" "txt lab.local."
check "the missing file is logged" lab_wait 10 grep -q 'is unreadable!' "$D/pub.log"
printf 'A,B,C\n' > "$L"
check "its line, once it is there" lab_wait 20 lab_has "$D/state" "txt lab.local.	K1=A	K2=B	K3=C"

# A preallocated log: a gigabyte of holes after the last line.
truncate -s +1G "$L"
check "no line within reach is logged" lab_wait 20 grep -q 'has no complete line' "$D/pub.log"
# Then a last line of 1 MB.
head -c 1000000 /dev/zero | tr '\0' x >> "$L"
printf '\n' >> "$L"
sleep 13  # two refreshes: neither may log again, fail or change the record
check "still running" kill -0 "$PUB"
check "the record is kept" lab_has "$D/state" "txt lab.local.	K1=A	K2=B	K3=C"

printf 'X,Y,Z\n' >> "$L"
check "a status line again" lab_wait 20 lab_has "$D/state" "txt lab.local.	K1=X	K2=Y	K3=Z"
expect_eq "published: logged once" 1 "$(grep -c '\] Published lab (_kitlog._tcp in local., port 548)\.$' "$D/pub.log")"
expect_eq "each change of trouble logged once" "$L is unreadable! (No such file or directory)
$L is readable again.
$L has no complete line within its last 65536 bytes; the TXT record is left as it is.
$L is readable again." "$(grep -v '\] Published ' "$D/pub.log" | sed 's/^.*\] //')"

finish
