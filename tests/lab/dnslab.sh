# Test hosts on routed subnets with a real BIND 9 for unicast DNS-SD.
# Sourced by lab.sh; everything made here goes in lab_teardown.
#
#   lab_init
#   lab_dns_net p1 p2 b          # router r; p1 on 10.78.1.0/24, p2 on .2, b on .3
#   lab_dns_start r lab.example.org.   # named on r, zone open to TSIG updates
#   lab_run p1 nsupdate -k "$LAB_DNS_KEYDIR/lab.example.org.key" ...
#   lab_run b dig +short lab.example.org. SOA   # each host's resolver is named
#
# Host N of lab_dns_net (counting from 1) has 10.78.N.2 and fd00:78:N::2 on
# eth0, the router 10.78.N.1 and fd00:78:N::1; the router forwards unicast
# only, so multicast never crosses from one subnet to another. Each host is
# a machine of its own: its own /etc/machine-id.

LAB_DNS_KEYDIR=""          # key files, one ZONE.key (no final dot) per zone, mode 0600
LAB_DNS_SERVER=""          # IPv4 address of the host running named
declare -A LAB_DNS_PID=()
declare -A LAB_DNS_ADDR=() # host -> its IPv4 address
LAB_DNS_ETC=()             # /etc/netns folders made here

# lab_dns_net HOST...: a router namespace r and one subnet per HOST.
lab_dns_net() {
    local n=0 host ns rns
    lab_host r
    rns=$(lab_ns r)
    ip netns exec "$rns" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
    for host in "$@"; do
        n=$((n + 1))
        lab_host "$host"
        ns=$(lab_ns "$host")
        local vr="v${LAB_ID}r$n" vh="v${LAB_ID}h$n"
        ip link del "$vr" 2>/dev/null || true # left behind by a killed test
        ip link add "$vr" type veth peer name "$vh"
        ip link set "$vr" netns "$rns"
        ip link set "$vh" netns "$ns"
        ip -n "$rns" link set "$vr" name "eth$n"
        ip -n "$ns" link set "$vh" name eth0
        ip -n "$rns" addr add "10.78.$n.1/24" dev "eth$n"
        ip -n "$rns" addr add "fd00:78:$n::1/64" dev "eth$n" nodad
        ip -n "$ns" addr add "10.78.$n.2/24" dev eth0
        ip -n "$ns" addr add "fd00:78:$n::2/64" dev eth0 nodad
        ip -n "$rns" link set "eth$n" up
        ip -n "$ns" link set eth0 up
        ip -n "$ns" route add default via "10.78.$n.1"
        ip -n "$ns" -6 route add default via "fd00:78:$n::1"
        LAB_DNS_ADDR[$host]="10.78.$n.2"
        # A machine of its own: ip netns exec shows the file as /etc/machine-id.
        mkdir -p "/etc/netns/$ns"
        LAB_DNS_ETC+=("/etc/netns/$ns")
        od -An -tx1 -N16 /dev/urandom | tr -d ' \n' > "/etc/netns/$ns/machine-id"
        echo >> "/etc/netns/$ns/machine-id"
    done
    LAB_DNS_ADDR[r]="10.78.1.1"
}

# lab_dns_lab ZONE: the lab of most unicast tests: publishers p1 and p2
# and a browser b, each on a subnet of its own, and ns serving ZONE.
lab_dns_lab() {
    lab_init
    lab_dns_net p1 p2 b ns
    lab_dns_start ns "$1."
}

# lab_dns_start HOST ZONE...: named on HOST, authoritative for each ZONE
# (with its final dot), each zone open to updates of DNS-SD's record types
# signed with its own key
# ($LAB_DNS_KEYDIR/ZONE.key without the final dot, BIND's tsig-keygen
# format). Every lab host's resolver is then this named. A zone holds its
# SOA (primary ns.ZONE), NS and ns.ZONE's A record. LAB_DNS_CONF (more
# statements, such as a key's include) and LAB_DNS_ZONE_OPTIONS (more
# clauses of each zone, such as allow-transfer) go in as they are.
lab_dns_start() {
    local host=$1 zone name dir="$LAB_DIR/dns-$1" addr
    shift
    addr=${LAB_DNS_ADDR[$host]:?lab: $host has no address}
    LAB_DNS_KEYDIR="$LAB_DIR/dns-keys"
    mkdir -p "$dir" "$LAB_DNS_KEYDIR"
    chmod 700 "$LAB_DNS_KEYDIR"
    cat > "$dir/named.conf" <<CONF
options {
    directory "$dir";
    pid-file "$dir/named.pid";
    session-keyfile "$dir/session.key";
    managed-keys-directory "$dir";
    listen-on { $addr; 127.0.0.1; };
    listen-on-v6 { none; };
    recursion no;
    allow-query { any; };
    dnssec-validation no;
    notify no;
    querylog yes;
    // A type of more than 100 services is one RRset of as many PTR records.
    max-records-per-type 0;
};
controls { };
// Everything to one file in the lab: queries (for counts), updates with
// their times; nothing to this machine's syslog.
logging { channel q { file "$dir/queries.log" versions 1 size 256m; print-time yes;
                      print-category yes; severity info; };
          category default { q; }; category queries { q; }; category update { q; };
          category update-security { q; }; category xfer-out { q; }; };
${LAB_DNS_CONF:-}
CONF
    for zone in "$@"; do
        name=${zone%.}
        tsig-keygen -a hmac-sha256 "$name" > "$LAB_DNS_KEYDIR/$name.key"
        chmod 600 "$LAB_DNS_KEYDIR/$name.key"
        cat >> "$dir/named.conf" <<CONF
include "$LAB_DNS_KEYDIR/$name.key";
zone "$name" {
    type primary;
    file "$dir/$name.zone";
    update-policy { grant "$name" zonesub PTR SRV TXT A AAAA; };
    ${LAB_DNS_ZONE_OPTIONS:-}
};
CONF
        cat > "$dir/$name.zone" <<ZONE
\$TTL 60
@ IN SOA ns.$name. admin.$name. 1 60 30 600 30
@ IN NS ns.$name.
ns IN A $addr
ZONE
    done
    named-checkconf "$dir/named.conf" || return 1
    # -f, not -g: the logging above holds, -g would send it all to stderr.
    ip netns exec "$(lab_ns "$host")" named -f -c "$dir/named.conf" > "$dir/named.log" 2>&1 &
    LAB_DNS_PID[$host]=$!
    LAB_DNS_SERVER=$addr
    lab_wait 20 lab_dns_answers "$host" "$1" || {
        echo "lab: named on $host did not start" >&2
        cat "$dir/named.log" "$dir/queries.log" >&2
        return 1
    }
    for name in "${LAB_HOSTS[@]}"; do lab_dns_resolver "$name" "$addr"; done
}

# True when named on HOST answers for ZONE.
lab_dns_answers() {
    lab_run "$1" dig +time=1 +tries=1 @127.0.0.1 "$2" SOA +short 2>/dev/null | grep -q .
}

# lab_dns_resolver HOST ADDRESS: HOST's /etc/resolv.conf names ADDRESS
# (ip netns exec mounts /etc/netns/NS/resolv.conf over it).
lab_dns_resolver() {
    local etc
    etc="/etc/netns/$(lab_ns "$1")"
    mkdir -p "$etc"
    LAB_DNS_ETC+=("$etc")
    printf 'nameserver %s\noptions timeout:1 attempts:2\n' "$2" > "$etc/resolv.conf"
}

# lab_dns_stop HOST: ends HOST's named and waits for its end.
lab_dns_stop() {
    local pid=${LAB_DNS_PID[$1]:-}
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset "LAB_DNS_PID[$1]"
}

# lab_dig HOST ARGS...: dig on HOST asking its resolver, short answers,
# sorted (an observer independent of the kit).
lab_dig() {
    local host=$1
    shift
    lab_run "$host" dig +time=1 +tries=2 +short "$@" 2>/dev/null | LC_ALL=C sort
}

# lab_dig_is EXPECTED HOST ARGS...: lab_dig's answer is EXPECTED (for lab_wait).
lab_dig_is() {
    local expected=$1
    shift
    [ "$(lab_dig "$@")" = "$expected" ]
}

lab_dns_teardown() {
    local host etc
    for host in "${!LAB_DNS_PID[@]}"; do lab_dns_stop "$host"; done
    for etc in "${LAB_DNS_ETC[@]}"; do rm -rf "$etc"; done
}

# lab_dns_run HOST COMMAND... / lab_dns_bg HOST LOGFILE COMMAND...: lab_run
# and lab_bg with the host name HOST (a UTS namespace of its own), as the
# hosts of a zone are told apart by their names; LAB_DNS_HOSTNAME=NAME
# before the call gives it another.
lab_dns_run() {
    local host=$1
    shift
    lab_run "$host" unshare -u sh -c 'hostname "$0" && exec "$@"' "${LAB_DNS_HOSTNAME:-$host}" "$@"
}
lab_dns_bg() {
    local host=$1 log=$2
    shift 2
    lab_bg "$host" "$log" unshare -u sh -c 'hostname "$0" && exec "$@"' \
        "${LAB_DNS_HOSTNAME:-$host}" "$@"
}
