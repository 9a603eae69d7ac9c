# A fresh root to install the packages into: this machine's own system,
# copy-on-write (an overlay whose upper layer is a private tmpfs), entered
# with chroot. Every file that dpkg writes lands in the upper layer, where a
# test finds what an installation changed and what a removal left behind.
# The packages' dependencies are the ones this machine has installed.
# Sourced after $TESTLIB; needs $DEBS.
: "${DEBS:?DEBS names the folder of the .deb files (./run package)}"

enter_private_mounts

# make_root: ROOT, with proc, sys and dev inside and the packages in /var/tmp/debs.
make_root() {
    SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/kit-root.XXXXXX")
    # Everything lives on a tmpfs of this private mount namespace, so it
    # vanishes with the test; only the empty mount point is removed here,
    # never recursively, so nothing of the system below can be reached.
    trap 'cd /; umount -l "$SCRATCH" 2>/dev/null; rmdir "$SCRATCH"' EXIT
    mount -t tmpfs -o size=2g kit-root "$SCRATCH"
    mkdir "$SCRATCH/upper" "$SCRATCH/work" "$SCRATCH/root"
    mount -t overlay kit-root -o "lowerdir=/,upperdir=$SCRATCH/upper,workdir=$SCRATCH/work" "$SCRATCH/root"
    ROOT=$SCRATCH/root
    mount -t proc proc "$ROOT/proc"
    mount -t sysfs sysfs "$ROOT/sys"
    mount -t tmpfs -o mode=755 dev "$ROOT/dev"
    local node
    for node in null zero full random urandom tty; do
        touch "$ROOT/dev/$node"
        mount --bind "/dev/$node" "$ROOT/dev/$node"
    done
    mkdir "$ROOT/dev/shm"
    mount -t tmpfs shm "$ROOT/dev/shm"
    mount -t tmpfs tmp "$ROOT/tmp"
    mount -t tmpfs run "$ROOT/run"
    mkdir -p "$ROOT/var/tmp/debs"
    cp "$DEBS"/kit-*.deb "$ROOT/var/tmp/debs/"
    # A root with the kit already in it would prove nothing.
    local f
    for f in /usr/sbin/partweave /usr/bin/corbel; do
        [ ! -e "$ROOT$f" ] || { echo "this machine already has $f: not a fresh root" >&2; exit 1; }
    done
}

in_root() { chroot "$ROOT" "$@"; }

# deb NAME: the package file of kit-NAME.
deb() {
    local f
    f=$(cd "$ROOT/var/tmp/debs" && ls kit-"$1"_*.deb)
    echo "/var/tmp/debs/$f"
}

# leftovers: what the upper layer holds beyond dpkg's own records and the
# caches that triggers rebuild: files the packages left behind, folders
# they made, and files of the system that went missing.
leftovers() {
    (cd "$SCRATCH/upper" && find . -mindepth 1 \( -type d -printf 'd %P\n' -o -printf 'f %P\n' \)) |
        while read -r kind path; do
            case $path in
                dev | dev/* | tmp | run | var/tmp/debs | var/tmp/debs/*) continue ;;
                var/lib/dpkg/* | var/log/* | var/cache/* | etc/ld.so.cache) continue ;;
                usr/share/applications/mimeinfo.cache | usr/share/icons/hicolor/icon-theme.cache) continue ;;
            esac
            if [ "$kind" = d ]; then
                # A folder of the system is copied up when its content changes.
                [ -d "/$path" ] || echo "folder /$path"
            elif [ -c "$SCRATCH/upper/$path" ] && [ ! -e "$ROOT/$path" ]; then
                echo "removed /$path"
            else
                echo "file /$path"
            fi
        done
}
