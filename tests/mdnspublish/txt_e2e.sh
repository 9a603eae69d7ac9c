# mdnspublish on host A, seen from host B by avahi-browse and by the
# library's browser: name, port, address, and the TXT record following the
# log file through its edge cases; avahi-publish as an independent peer.
source "$TESTLIB"
source "$SRC/tests/lab/lab.sh"
PROBE="$BIN/../tests/mdnsprobe"
T=_kittxt._tcp

lab_pair a b
D=$LAB_DIR

# One publisher per log file shape, all written before the start.
printf 'A,B,C\n' > "$D/plain"
printf 'A,B,C\nD,E,' > "$D/nofeed"
printf 'a,b,c\r\n' > "$D/crlf"
printf ' a , b ,c \n' > "$D/blanks"
printf 'one\n' > "$D/one"
printf '1,2,3,4,5\n' > "$D/five"
printf 'A,B,C\n\n' > "$D/emptylast"
printf 'A,B,C' > "$D/nofeedonly"
declare -A PUB=()
for f in plain nofeed crlf blanks one five emptylast nofeedonly later; do
    lab_bg a "$D/pub-$f.log" "$BIN/mdnspublish" $T local. "pub $f" 548abc "$D/$f" "K1 K2 K3"
    PUB[$f]=$LAB_PID
done
lab_bg b "$D/probe.log" "$PROBE" browse $T local. "$D/state" monitor 8

expect_txt() {  # NAME "K1=..\tK2=..\tK3=.." as the library's browser shows it
    CHECKS=$((CHECKS + 1))
    lab_wait 20 lab_has "$D/state" "txt pub $1.local.	$2" ||
        fail "TXT of $1: $(grep "^txt pub $1\.local\." "$D/state" || true)"
}
expect_txt plain 'K1=A	K2=B	K3=C'
expect_txt nofeed 'K1=A	K2=B	K3=C'
expect_txt crlf 'K1=a	K2=b	K3=c\x0d'
expect_txt blanks 'K1= a 	K2= b 	K3=c '
expect_txt one 'K1=one	K2=	K3='
expect_txt five 'K1=1	K2=2	K3=3'
expect_txt emptylast 'K1=	K2=	K3='

# The server entry: address of host A, the port as converted from "548abc".
check "server entry" lab_wait 20 lab_has "$D/state" "server pub plain.local.	comp_name=pub plain	domain=local.	ip_address=10.77.0.1	port=548	service=$T."

# avahi-browse on B sees the same name, address, port and record.
browse_has() {
    local out
    out=$(lab_run b avahi-browse -rtp $T 2>/dev/null)
    grep -q -- "$1" <<<"$out"
}
check "avahi-browse sees pub plain" lab_wait 20 browse_has \
    '^=;eth0;IPv4;pub\\032plain;_kittxt._tcp;local;k[0-9]*a.local;10.77.0.1;548;"K1=A" "K2=B" "K3=C"$'
expect_eq "crlf as avahi-browse shows it" 'pub\032crlf;10.77.0.1;548;"K1=a" "K2=b" "K3=c\013"' \
    "$(lab_resolved b $T | grep '^pub\\032crlf;')"

# No complete line: no TXT entries at all. A file made after the start is
# read once it is there.
check "no complete line: empty record" lab_wait 20 lab_has "$D/state" "txt pub nofeedonly.local."
check "file not there yet: empty record" lab_wait 20 lab_has "$D/state" "txt pub later.local."
printf 'A,B,C\n' > "$D/later"
sleep 7  # more than one refresh period: nothing may change
check "no complete line: still empty" lab_has "$D/state" "txt pub nofeedonly.local."
check "file made after start: its line" lab_wait 20 lab_has "$D/state" "txt pub later.local.	K1=A	K2=B	K3=C"
expect_eq "file made after start, avahi-browse" 'pub\032later;10.77.0.1;548;"K1=A" "K2=B" "K3=C"' \
    "$(lab_resolved b $T | grep '^pub\\032later;')"

# A new line replaces the whole record at the next refresh.
printf 'X,Y,Z\n' >> "$D/plain"
expect_txt plain 'K1=X	K2=Y	K3=Z'

# Removal: the server entry and the TXT entry go together.
kill "${PUB[plain]}"
check "pub plain removed from list and tables" lab_wait 10 lab_lacks "$D/state" "pub plain.local."

# An independent publisher; an IPv6-only service; one that cannot resolve.
lab_bg a "$D/ap.log" avahi-publish -s "peer" $T 631 "k=v"
lab_bg a "$D/aa.log" avahi-publish -a -R sixonly.local 2001:db8::5
lab_bg a "$D/as.log" avahi-publish -s -H sixonly.local "six" $T 80
lab_bg a "$D/an.log" avahi-publish -s -H nowhere.local "lost" $T 80
check "avahi-publish peer in the server table" lab_wait 20 lab_has "$D/state" "server peer.local.	comp_name=peer	domain=local.	ip_address=10.77.0.1	port=631	service=$T."
check "avahi-publish peer's TXT" lab_wait 10 lab_has "$D/state" "txt peer.local.	k=v"
check "error line comes" lab_wait 30 grep -qs 'An error occurred with service lost' "$D/probe.log"
expect_eq "failed resolution: one error line" \
    "An error occurred with service lost.$T..local., error code = -72007" \
    "$(grep 'An error occurred with service' "$D/probe.log" | sed 's/^.*\] //')"
check "failed resolution leaves no trace" lab_wait 10 lab_lacks "$D/state" "lost.local."
sleep 1  # the IPv6-only service's resolution has ended too
check "IPv6-only service resolves for avahi-browse" lab_wait 10 browse_has '^=;eth0;IPv6;six;.*;2001:db8::5;80;'
check "IPv6-only service is listed" lab_wait 10 lab_has "$D/state" "list six.local."
check_not "IPv6-only service is never recorded" grep -q "six.local.	" "$D/state"
check_not "IPv6-only service: nothing logged" grep -q "service six" "$D/probe.log"

finish
