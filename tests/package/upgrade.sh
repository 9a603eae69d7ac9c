#!/usr/bin/env bash
# The package installs runelevated 0755; an administrator's set-user-id grant
# made the Debian way, with dpkg-statoverride, survives an upgrade.
source "$TESTLIB"
source "$SRC/tests/package/root.sh"
make_root

in_root dpkg -i "$(deb tools)" > "$SCRATCH/install.log" 2>&1 || { cat "$SCRATCH/install.log" >&2; fail "dpkg -i"; }
expect_eq "as packaged" "755 root:root" "$(in_root stat -c '%a %U:%G' /usr/sbin/runelevated)"

# The grant of the manual page.
in_root groupadd imaging
in_root useradd -M -G imaging alice
in_root dpkg-statoverride --update --add root imaging 4750 /usr/sbin/runelevated
expect_eq "granted" "4750 root:imaging" "$(in_root stat -c '%a %U:%G' /usr/sbin/runelevated)"

# The same package with a higher version is an upgrade that rewrites the file.
dpkg-deb -R "$ROOT$(deb tools)" "$SCRATCH/next"
version=$(sed -n 's/^Version: //p' "$SCRATCH/next/DEBIAN/control")
sed -i "s/^Version: .*/Version: $version+1/" "$SCRATCH/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$SCRATCH/next" "$ROOT/var/tmp/next.deb" > /dev/null
in_root dpkg -i /var/tmp/next.deb > "$SCRATCH/upgrade.log" 2>&1 || { cat "$SCRATCH/upgrade.log" >&2; fail "upgrade"; }
expect_eq "upgraded" "$version+1" "$(in_root dpkg-query -W -f '${Version}' kit-tools)"
expect_eq "grant kept" "4750 root:imaging" "$(in_root stat -c '%a %U:%G' /usr/sbin/runelevated)"
expect_eq "a member runs as root" "0 0" \
    "$(in_root setpriv --reuid=alice --regid=alice --init-groups /usr/sbin/runelevated /usr/bin/id -u -r) $(
        in_root setpriv --reuid=alice --regid=alice --init-groups /usr/sbin/runelevated /usr/bin/id -u)"

finish
