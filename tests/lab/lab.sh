# Test hosts for DNS-SD tests: each host is a network namespace with its own
# dbus-daemon and avahi-daemon; hosts are joined by veth pairs. Everything a
# test makes here is removed by lab_teardown (run from an EXIT trap).
#
#   source "$SRC/tests/lab/lab.sh"
#   lab_init                 # once; sets LAB_DIR and the trap
#   lab_host a; lab_host b   # two hosts
#   lab_link a b             # a veth pair: a is 10.77.0.1, b 10.77.0.2
#   lab_avahi_start a; lab_avahi_start b
#   lab_run b avahi-browse -rtp _x._tcp
#
# LAB_AVAHI_SERVER_OPTIONS, when set, holds lines added to the daemons'
# [server] section (a benchmark's objects-per-client-max, say).
#
# Names carry the test's process number, so tests can run side by side.
# Routed subnets and a DNS server for unicast DNS-SD: tests/lab/dnslab.sh.

LAB_ID=""
LAB_DIR=""
LAB_HOSTS=()
declare -A LAB_AVAHI_PID=()
declare -A LAB_DBUS_PID=()
declare -A LAB_LINKS=()
LAB_BG_PIDS=()

lab_init() {
    LAB_ID="k$$"
    LAB_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kit-lab.XXXXXX")
    chmod 755 "$LAB_DIR"
    trap 'lab_teardown' EXIT
    trap 'exit 130' INT TERM
}

lab_ns() { echo "${LAB_ID}-$1"; }

# lab_pair [HOST ...]: a fresh lab of hosts a and b joined by one link; each
# HOST named gets its avahi-daemon started.
lab_pair() {
    local host
    lab_init
    lab_host a
    lab_host b
    lab_link a b
    for host in "$@"; do lab_avahi_start "$host"; done
}

# lab_host NAME: a network namespace with loopback up and a dbus-daemon.
lab_host() {
    local name=$1 ns
    ns=$(lab_ns "$name")
    # A test killed before its teardown may have left this name behind; no
    # running test can hold it, as names carry the process number.
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns" # its resolver (dnslab.sh), left behind alike
    ip netns add "$ns"
    LAB_HOSTS+=("$name")
    ip -n "$ns" link set lo up
    mkdir -p "$LAB_DIR/$name"
    cat > "$LAB_DIR/$name/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$LAB_DIR/$name/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
    ip netns exec "$ns" dbus-daemon --config-file="$LAB_DIR/$name/bus.conf" --nofork \
        --nopidfile > "$LAB_DIR/$name/dbus.log" 2>&1 &
    LAB_DBUS_PID[$name]=$!
    lab_wait 10 test -S "$LAB_DIR/$name/bus" || { echo "lab: no bus on $name" >&2; return 1; }
}

# lab_link A B: a veth pair, eth0 in both hosts, IPv4 10.77.0.1 and .2.
lab_link() {
    local a=$1 b=$2 va="v${LAB_ID}a" vb="v${LAB_ID}b"
    ip link del "$va" 2>/dev/null || true  # left behind by a killed test
    ip link add "$va" type veth peer name "$vb"
    ip link set "$va" netns "$(lab_ns "$a")"
    ip link set "$vb" netns "$(lab_ns "$b")"
    ip -n "$(lab_ns "$a")" link set "$va" name eth0
    ip -n "$(lab_ns "$b")" link set "$vb" name eth0
    ip -n "$(lab_ns "$a")" addr add 10.77.0.1/24 dev eth0
    ip -n "$(lab_ns "$b")" addr add 10.77.0.2/24 dev eth0
    ip -n "$(lab_ns "$a")" link set eth0 up
    ip -n "$(lab_ns "$b")" link set eth0 up
}

# lab_env NAME: the environment a client on host NAME needs.
lab_env() { echo "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$LAB_DIR/$1/bus"; }

# lab_run NAME COMMAND...: runs a command on host NAME.
lab_run() {
    local name=$1
    shift
    ip netns exec "$(lab_ns "$name")" env "$(lab_env "$name")" "$@"
}

# lab_bg NAME LOGFILE COMMAND...: runs a command on host NAME in the
# background (its process number in LAB_PID); ended by lab_teardown.
lab_bg() {
    local name=$1 log=$2
    shift 2
    ip netns exec "$(lab_ns "$name")" env "$(lab_env "$name")" "$@" > "$log" 2>&1 &
    LAB_PID=$!
    LAB_BG_PIDS+=("$LAB_PID")
}

# lab_avahi_start NAME: an avahi-daemon on host NAME that sees only eth0, with
# private /run and an empty static services folder; waits until it runs.
lab_avahi_start() {
    local name=$1 dir="$LAB_DIR/$1"
    cat > "$dir/avahi.conf" <<CONF
[server]
host-name=${LAB_ID}$name
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=eth0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
${LAB_AVAHI_SERVER_OPTIONS:-}
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
CONF
    ip netns exec "$(lab_ns "$name")" env "$(lab_env "$name")" unshare -m sh -c '
        mount -t tmpfs lab-run /run && mkdir /run/avahi-daemon &&
        mount -t tmpfs lab-services /etc/avahi/services &&
        exec avahi-daemon -f "$1" --no-chroot --no-drop-root --no-rlimits --no-proc-title
    ' avahi "$dir/avahi.conf" >> "$dir/avahi.log" 2>&1 &
    LAB_AVAHI_PID[$name]=$!
    lab_wait 20 lab_avahi_running "$name" || {
        echo "lab: avahi-daemon on $name did not start" >&2
        cat "$dir/avahi.log" >&2
        return 1
    }
}

# True when the daemon of host NAME answers and has its host name.
lab_avahi_running() {
    lab_run "$1" dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'
}

# lab_avahi_stop NAME: ends the daemon of host NAME and waits for its end.
lab_avahi_stop() {
    local pid=${LAB_AVAHI_PID[$1]:-}
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset "LAB_AVAHI_PID[$1]"
}

# lab_wait SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds;
# fails after SECONDS.
lab_wait() {
    local deadline=$((SECONDS + $1))
    shift
    while ! "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

lab_teardown() {
    local pid name
    if declare -F display_stop > /dev/null; then display_stop; fi
    lab_dns_teardown
    # Clients, then daemons, then their buses; only the lab's own processes
    # are waited for, and one that has already ended fails nothing.
    local pids=("${LAB_BG_PIDS[@]}" "${LAB_AVAHI_PID[@]}" "${LAB_DBUS_PID[@]}")
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    for name in "${LAB_HOSTS[@]}"; do ip netns del "$(lab_ns "$name")" 2>/dev/null || true; done
    [ -z "$LAB_DIR" ] || rm -rf "$LAB_DIR"
}

# lab_resolved HOST TYPE: the services of TYPE that HOST resolves over IPv4,
# one "name;address;port;txt" line each (avahi-browse's escaping), sorted.
# avahi-browse may resolve a service found over IPv4 to an IPv6 address
# when that answer comes first: such a listing is asked for again, a few
# times at most.
lab_resolved() {
    local out try
    for try in 1 2 3 4 5; do
        out=$(lab_run "$1" avahi-browse -rtp "$2" 2>/dev/null |
            awk -F';' '$1 == "=" && $3 == "IPv4" { print $4 ";" $8 ";" $9 ";" $10 }' | sort)
        awk -F';' '$2 ~ /:/ { found = 1 } END { exit !found }' <<< "$out" || break
    done
    [ -z "$out" ] || printf '%s\n' "$out"
}

# lab_has FILE LINE: FILE holds LINE as one whole line.
lab_has() { grep -qxF -- "$2" "$1" 2>/dev/null; }

# lab_lacks FILE TEXT: FILE exists and does not hold TEXT.
lab_lacks() { [ -e "$1" ] && ! grep -qF -- "$2" "$1"; }

# check WHAT COMMAND...: one check that COMMAND succeeds (check_not: fails).
check() {
    local what=$1
    shift
    CHECKS=$((CHECKS + 1))
    "$@" || fail "$what"
}
check_not() {
    local what=$1
    shift
    CHECKS=$((CHECKS + 1))
    ! "$@" || fail "$what"
}

source "$(dirname "${BASH_SOURCE[0]}")/dnslab.sh"
