#!/usr/bin/env bash
# What the packages hold, as Debian wants it: lintian finds no error, every
# binary is stripped and hardened, administrator programs in sbin with their
# pages in section 8, applications in bin, one version for the whole kit.
source "$TESTLIB"
: "${DEBS:?DEBS names the folder of the .deb files (./run package)}"
make_scratch

tools=$(ls "$DEBS"/kit-tools_*.deb)
desktop=$(ls "$DEBS"/kit-desktop_*.deb)

lintian --fail-on error "$tools" "$desktop" > "$SCRATCH/lintian" 2>&1 ||
    { cat "$SCRATCH/lintian" >&2; fail "lintian found errors"; }
CHECKS=$((CHECKS + 1))

for package in tools desktop; do
    expect_eq "kit-$package version" "$KIT_VERSION" "$(dpkg-deb -f "$DEBS"/kit-"$package"_*.deb Version)"
done
grep -q 'libc6' <<< "$(dpkg-deb -f "$tools" Depends)" || fail "kit-tools Depends lacks libc6"
grep -q 'libqt6quick6' <<< "$(dpkg-deb -f "$desktop" Depends)" || fail "kit-desktop Depends lacks Qt Quick"

# path, mode: what each package must hold.
listing=$(dpkg-deb -c "$tools"; dpkg-deb -c "$desktop")
while read -r path mode; do
    line=$(awk -v p="./$path" '$6 == p' <<< "$listing")
    [ -n "$line" ] || { fail "not packaged: $path"; continue; }
    expect_eq "$path mode" "$mode" "$(cut -c1-10 <<< "$line")"
done <<'TABLE'
usr/sbin/mdnspublish -rwxr-xr-x
usr/sbin/partweave -rwxr-xr-x
usr/sbin/PellmarkTool -rwxr-xr-x
usr/sbin/byhostrename -rwxr-xr-x
usr/sbin/fwsecurity -rwxr-xr-x
usr/sbin/runelevated -rwxr-xr-x
usr/share/man/man8/mdnspublish.8.gz -rw-r--r--
usr/share/man/man8/partweave.8.gz -rw-r--r--
usr/share/man/man8/PellmarkTool.8.gz -rw-r--r--
usr/share/man/man8/byhostrename.8.gz -rw-r--r--
usr/share/man/man8/fwsecurity.8.gz -rw-r--r--
usr/share/man/man8/runelevated.8.gz -rw-r--r--
usr/share/doc/kit-tools/copyright -rw-r--r--
usr/share/doc/kit-tools/changelog.gz -rw-r--r--
usr/lib/systemd/system/mdnspublish@.service -rw-r--r--
usr/bin/corbel -rwxr-xr-x
usr/bin/corbel-helper -rwxr-xr-x
usr/share/man/man1/corbel.1.gz -rw-r--r--
usr/share/man/man1/corbel-helper.1.gz -rw-r--r--
usr/share/applications/corbel.desktop -rw-r--r--
usr/share/applications/corbel-helper.desktop -rw-r--r--
usr/share/icons/hicolor/scalable/apps/corbel.svg -rw-r--r--
usr/share/doc/kit-desktop/copyright -rw-r--r--
usr/share/doc/kit-desktop/changelog.gz -rw-r--r--
TABLE
if grep -E '^[-d]..[sS]|^[-d].....[sS]' <<< "$listing"; then fail "set-user-id or set-group-id file packaged"; fi

# Every ELF file: stripped, and with Debian's hardening as hardening-check
# finds it (PIE, stack protector, fortified functions, RELRO, bind now).
# Control flow protection is left out: Debian 12's own start files carry no
# IBT and SHSTK marks, so no program linked there can show them.
mkdir "$SCRATCH/tools" "$SCRATCH/desktop"
dpkg-deb -x "$tools" "$SCRATCH/tools"
dpkg-deb -x "$desktop" "$SCRATCH/desktop"
elves=$(find "$SCRATCH/tools" "$SCRATCH/desktop" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
[ "$(wc -l <<< "$elves")" -ge 8 ] || fail "binaries missing: $elves"
for elf in $elves; do
    file "$elf" | grep -q ', stripped' || fail "not stripped: ${elf#"$SCRATCH"}"
    # What hardening-check cannot see for want of anything to find: no
    # function of the launcher or of the generated QML plugins holds an
    # array, so -fstack-protector-strong leaves no canary; the helper's one
    # fortifiable call (memmove) copies a size that only the run knows.
    case $elf in
        */runelevated | */lib*_plugin.so) skip=--nostackprotector ;;
        */libcorbelhelper.so) skip=--nofortify ;;
        *) skip= ;;
    esac
    hardening-check --nocfprotection $skip "$elf" > "$SCRATCH/hardening" 2>&1 || {
        cat "$SCRATCH/hardening" >&2
        fail "not hardened: ${elf#"$SCRATCH"}"
    }
    CHECKS=$((CHECKS + 2))
done

# The unit runs the installed program.
grep -q '^ExecStart=/usr/sbin/mdnspublish ' "$SCRATCH/tools/usr/lib/systemd/system/mdnspublish@.service" ||
    fail "unit's ExecStart"

finish
