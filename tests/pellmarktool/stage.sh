# Staging for the end-to-end tests of PellmarkTool; sourced after $TESTLIB.
#
# The outer part of a test makes the scratch folder and the web server; the
# inner part runs in a private mount and UTS namespace (unshare -mu) and
# builds there a root whose /sys, /etc, /run, /tmp and /Library are private
# (tmpfs), everything else bound from the real root. The programs then run
# chrooted into it, so nothing of the real machine is read or changed.

PM_DIR=$(dirname "${BASH_SOURCE[0]}")
# Loopback and file URLs only: no proxy or other certificate store of the
# caller's environment may step in.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY \
    SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE

# pm_scratch: a scratch folder, removed at exit without crossing mounts.
pm_scratch() {
    SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/pellmark-e2e.$$.XXXXXX")
    mkdir "$SCRATCH/root"
    PM_PIDS=()
    trap 'pm_cleanup' EXIT
}

# pm_rerun_inside FLAGS [ARG ...]: reruns the calling script in the new
# namespaces of "unshare FLAGS" as "SCRIPT inside SCRATCH ARG ...", then ends
# with its status.
pm_rerun_inside() {
    local flags=$1 status=0
    shift
    unshare "$flags" bash "$0" inside "$SCRATCH" "$@" || status=$?
    exit "$status"
}

pm_cleanup() {
    local pid
    for pid in "${PM_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PM_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf --one-file-system "$SCRATCH"
}

# pm_server FOLDER [CERT KEY]: starts the web server; sets PM_PORT.
pm_server() {
    local portfile="$SCRATCH/port.$RANDOM"
    /usr/bin/python3 "$PM_DIR/server.py" "$1" "$portfile" "${@:2}" &
    PM_PIDS+=($!)
    local i
    # Bounded, but with room for a slow machine under a parallel test load.
    for i in $(seq 400); do
        [ -s "$portfile" ] && break
        sleep 0.05
    done
    PM_PORT=$(cat "$portfile")
}

# pm_stage_root ROOT: inside the namespace, builds the staged root at ROOT.
pm_stage_root() {
    local root=$1 entry name
    mount --make-rprivate /
    mount -t tmpfs -o mode=0755 pellmark-root "$root"
    for entry in /*; do
        name=${entry#/}
        case $name in sys | etc | run | tmp | Library) continue ;; esac
        if [ -L "$entry" ]; then
            cp -P "$entry" "$root/$name"
        elif [ -d "$entry" ]; then
            mkdir "$root/$name"
            mount --rbind "$entry" "$root/$name"
        fi
    done
    mkdir "$root/sys" "$root/etc" "$root/run" "$root/tmp" "$root/Library"
    mount -t tmpfs -o mode=0755 pellmark-sys "$root/sys"
    mount -t tmpfs -o mode=0755 pellmark-etc "$root/etc"
    cp -a /etc/. "$root/etc/"
    mount -t tmpfs -o mode=0755 pellmark-run "$root/run"
    mkdir -p "$root/run/lock"
    mount -t tmpfs -o mode=1777 pellmark-tmp "$root/tmp"
    mkdir -p "$root/Library/Preferences" "$root/Library/Caches"
    # The programs under test must be found at the same path inside, even
    # when the checkout lives below one of the folders replaced above.
    if [ ! -e "$root$BIN" ]; then
        mkdir -p "$root$BIN"
        mount --bind "$BIN" "$root$BIN"
    fi
}

# pm_tmp_entries ROOT: the staged /tmp's entries, one a line, sorted; not the
# folder that holds the programs when the checkout itself lives below /tmp.
pm_tmp_entries() {
    local mine=
    case $BIN in /tmp/*) mine=${BIN#/tmp/} mine=${mine%%/*} ;; esac
    ls -A "$1/tmp" | sort | grep -vxF -- "$mine" || true
}

# pm_stage_lab SCRATCH: inside the namespaces, ROOT becomes the staged root
# of SCRATCH with the lab machine (en0 00:11:22:aa:bb:cc, serial W80123456AB).
pm_stage_lab() {
    ROOT=$1/root
    pm_stage_root "$ROOT"
    pm_stage_machine "$ROOT" 00:11:22:aa:bb:cc W80123456AB
}

# pm_stage_machine ROOT ADDRESS SERIAL: the interface en0 and the serial.
pm_stage_machine() {
    local root=$1
    rm -rf "$root/sys/class"
    mkdir -p "$root/sys/class/net/en0" "$root/sys/class/dmi/id"
    printf '%s\n' "$2" > "$root/sys/class/net/en0/address"
    printf '1\n' > "$root/sys/class/net/en0/type"
    printf '2\n' > "$root/sys/class/net/en0/ifindex"
    printf '%s\n' "$3" > "$root/sys/class/dmi/id/product_serial"
}

# plist_get FILE KEY: one top-level value of a property list, or <none>.
plist_get() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import plistlib, sys
try:
    with open(sys.argv[1], "rb") as f:
        d = plistlib.load(f)
    print(d.get(sys.argv[2], "<none>"))
except FileNotFoundError:
    print("<no file>")
PY
}

# settings_document FILE FORMAT EXPIRES RECORDS-JSON: writes a settings
# document (FORMAT xml or binary; EXPIRES "" for none).
settings_document() {
    /usr/bin/python3 - "$@" <<'PY'
import json, plistlib, sys
path, form, expires, records = sys.argv[1:5]
doc = {"map": json.loads(records)}
if expires:
    doc["cacheExpires"] = json.loads(expires)
with open(path, "wb") as f:
    plistlib.dump(doc, f, fmt=plistlib.FMT_BINARY if form == "binary" else plistlib.FMT_XML)
PY
}
