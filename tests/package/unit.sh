#!/usr/bin/env bash
# The publisher's unit template, as installed: systemd finds nothing wrong
# with it and scores its sandbox as safe.
source "$TESTLIB"
source "$SRC/tests/package/root.sh"
make_root

in_root dpkg -i "$(deb tools)" > "$SCRATCH/install.log" 2>&1 || { cat "$SCRATCH/install.log" >&2; fail "dpkg -i"; }

out=$(in_root systemd-analyze verify mdnspublish@imaging.service 2>&1) && rc=0 || rc=$?
expect_eq "verify: status" 0 "$rc"
expect_eq "verify: findings" "" "$out"

in_root systemd-analyze security --offline=yes mdnspublish@imaging.service > "$SCRATCH/security" 2>&1 || true
verdict=$(sed -n 's/.*Overall exposure level for mdnspublish@imaging.service: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p' \
    "$SCRATCH/security")
echo "systemd-analyze security: $verdict"
expect_eq "exposure level" SAFE "${verdict#* }"

# What the unit promises beyond the sandbox.
unit=$ROOT/usr/lib/systemd/system/mdnspublish@.service
for line in Wants=avahi-daemon.service After=avahi-daemon.service DynamicUser=yes Restart=on-failure \
    RestartSec=10s RestartPreventExitStatus=1 StartLimitBurst=5 StartLimitIntervalSec=10min; do
    grep -qxF "$line" "$unit" || fail "unit lacks $line"
    CHECKS=$((CHECKS + 1))
done

finish
