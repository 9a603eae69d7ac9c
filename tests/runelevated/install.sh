#!/usr/bin/env bash
# Installing the kit never hands out a set-user-id launcher, and every
# installed program comes with its man page.
source "$TESTLIB"
make_scratch

cmake --install "$BIN/.." --prefix "$SCRATCH/prefix" >/dev/null
expect_eq "launcher mode" "755" "$(stat -c %a "$SCRATCH/prefix/bin/runelevated")"
for program in "$SCRATCH"/prefix/bin/*; do
    name=$(basename "$program")
    [ -f "$SCRATCH/prefix/share/man/man8/$name.8" ] || [ -f "$SCRATCH/prefix/share/man/man1/$name.1" ] ||
        fail "no man page for $name"
    CHECKS=$((CHECKS + 1))
done
# The desktop applications find their libraries where they were installed.
for app in corbel corbel-helper; do
    expect_eq "$app desktop entry" "Exec=$app" "$(grep '^Exec=' "$SCRATCH/prefix/share/applications/$app.desktop")"
    [ -f "$SCRATCH/prefix/share/icons/hicolor/scalable/apps/$app.svg" ] || fail "no icon for $app"
    status=0
    HOME=$SCRATCH XDG_CONFIG_HOME=$SCRATCH QT_QPA_PLATFORM=offscreen DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
        timeout 3 "$SCRATCH/prefix/bin/$app" > "$SCRATCH/$app.log" 2>&1 || status=$?
    expect_eq "installed $app runs until ended" 124 "$status"
done
[ -z "$(find "$SCRATCH/prefix" -perm /6000)" ] || fail "set-user-id or set-group-id file installed"

finish
