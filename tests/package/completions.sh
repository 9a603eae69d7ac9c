#!/usr/bin/env bash
# The bash completions, through bash-completion as an interactive shell
# loads them: each command line so far against what TAB offers.
source "$TESTLIB"
make_scratch
[ -f /usr/share/bash-completion/bash_completion ] || { fail "bash-completion is not installed"; finish; }

# Disks as lsblk lists them, an image file and a folder, and a command.
mkdir "$SCRATCH/path" "$SCRATCH/home"
printf '#!/bin/sh\nprintf "/dev/sda\\n/dev/nvme0n1\\n"\n' > "$SCRATCH/path/lsblk"
printf '#!/bin/sh\n' > "$SCRATCH/path/kitstagedcmd"
chmod +x "$SCRATCH/path/lsblk" "$SCRATCH/path/kitstagedcmd"
touch "$SCRATCH/disk.img" "$SCRATCH/homefile"

# offered LINE: what TAB offers at the end of LINE, sorted, on one line.
cat > "$SCRATCH/offered.sh" <<'SH'
set +eu
source /usr/share/bash-completion/bash_completion
for f in "$COMPLETIONS"/*; do source "$f"; done
read -ra COMP_WORDS <<< "$1"
[[ $1 == *' ' ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$1
COMP_POINT=${#COMP_LINE}
spec=$(complete -p "${COMP_WORDS[0]}")
fn=${spec#*-F }
fn=${fn%% *}
$fn "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
SH

while IFS='|' read -r line expected; do
    actual=$(cd "$SCRATCH" && PATH=$SCRATCH/path:$PATH COMPLETIONS=$SRC/packaging/completions \
        bash "$SCRATCH/offered.sh" "$line" 2> "$SCRATCH/stderr")
    expect_eq "'$line'" "$expected" "$actual"
    # compopt only works under a real TAB; any other complaint is a fault.
    if grep -v 'compopt: not currently executing' "$SCRATCH/stderr" >&2; then fail "'$line' complained"; fi
done <<'TABLE'
partweave -|--help --version -a -f -h -m -u -v -w
partweave -v -|-a -f -h -m -u -v -w
partweave -a |1 2 3 4
partweave -v /dev/|/dev/nvme0n1 /dev/sda
partweave -w disk.|disk.img
PellmarkTool -|--help --version -V -d -h -i -m -s -u -v
PellmarkTool -d -|-V -d -h -i -m -s -u -v
PellmarkTool -u ht|http:// https://
byhostrename -|--help --version -m -u
byhostrename -u -|-m -u
byhostrename -u hom|home
byhostrename /home |
fwsecurity |--help --version -mode -pass
fwsecurity -mode |0 1 2
fwsecurity -pass |
mdnspublish --|--help --version
mdnspublish _imaging._tcp l|local.
mdnspublish _imaging._tcp local. lab-12 548 disk|disk.img
runelevated kitstaged|kitstagedcmd
runelevated fwsecurity -m|-mode
runelevated -|
TABLE

finish
