#!/bin/sh
# exec_foreign.sh HOST_SWITCHSIM TARGET_BUILD: the host's switchsim runs a
# program built for another architecture (this mipsel build's, against
# glibc, musl or uClibc-ng) itself, under qemu-user, with the preload
# layer, stand-in and loader of that build; and it says clearly what is
# missing when qemu, the preload layer or the loader cannot be found.
set -u
hsim=$1 target=$(cd "$2" && pwd)
libc=$(sed -n 's/^KELVORA_LIBC:STRING=//p' "$target/CMakeCache.txt")
# Outside the build tree, so that a program copied there has no build
# around it.
dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-foreign.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export SWITCHSIM_DIR="$dir/switch"
vlanctl="$target/vlanctl/vlanctl"
passed=0 failed=0
check() {  # check NAME WANT GOT
    if [ "$2" = "$3" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: %s (%s)\n  want: %s\n  got:  %s\n' "$1" "$libc" "$2" "$3"
    fi
}

"$hsim" init --ports 24 >/dev/null
out=$("$hsim" exec -- "$vlanctl" members 5 1-4,6 2>&1)
check "members set through exec: silent" "" "$out"
check "members set through exec: state" "members=1-4,6" "$("$hsim" show vlan 5 | head -1)"
check "members read through exec" "Members of VLAN 5: 1-4,6" \
    "$("$hsim" exec -- "$vlanctl" members 5 2>&1)"
check "exec --diff of a target program" "port 1 poe: off -> 48v" \
    "$("$hsim" exec --diff -- "$target/kelvoractl/kelvoractl" --poe 1=48v 2>&1 | grep '^port 1 poe')"
# The program sees the name it was started by, as a host program does.
check "getopt names the program as typed" "$vlanctl: " \
    "$("$hsim" exec -- "$vlanctl" -Z 2>&1 | head -1 | cut -c1-$((${#vlanctl} + 2)))"
# A program found on PATH, as a host tool is.
check "found on PATH" "Members of VLAN 5: 1-4,6" \
    "$(PATH="$target/vlanctl:$PATH" "$hsim" exec -- vlanctl members 5 2>&1)"

# No qemu for the architecture: the error names the package.
mkdir "$dir/noqemu"
out=$(PATH="$dir/noqemu" "$hsim" exec -- "$vlanctl" members 5 2>&1)
status=$?
check "no qemu: message" "switchsim: $vlanctl is a mipsel program; qemu-mipsel is not on PATH (Debian package qemu-user)" "$out"
check "no qemu: status" 126 "$status"

# A program alone in a folder: no preload layer of its own beside it.
mkdir "$dir/alone"
cp "$vlanctl" "$dir/alone/vlanctl"
out=$("$hsim" exec -- "$dir/alone/vlanctl" members 5 2>&1)
status=$?
check "no preload layer: message" "switchsim: $dir/alone/vlanctl is a mipsel program; no mipsel preload layer (libswitchsim-preload.so) was found in its build folder or install prefix (set SWITCHSIM_PRELOAD)" "$out"
check "no preload layer: status" 126 "$status"

# A loader that is nowhere: a copy of the program that names another one
# of the same length, in a build folder of its own (a cache that names it,
# the build's simulator pieces, no loader root).
interp=$(readelf -l "$vlanctl" | sed -n 's/.*interpreter: \(.*\)]$/\1/p')
nowhere=$(printf '%s' "$interp" | sed 's|^/lib/|/nol/|')
mkdir -p "$dir/tree/vlanctl"
ln -s "$target/switchsim" "$dir/tree/switchsim"
echo "CMAKE_CACHEFILE_DIR:INTERNAL=$dir/tree" >"$dir/tree/CMakeCache.txt"
sed "s|$interp|$nowhere|" "$vlanctl" >"$dir/tree/vlanctl/vlanctl"
chmod +x "$dir/tree/vlanctl/vlanctl"
out=$("$hsim" exec -- "$dir/tree/vlanctl/vlanctl" members 5 2>&1)
status=$?
check "no loader: message" "switchsim: $dir/tree/vlanctl/vlanctl is a mipsel program; its loader $nowhere was not found (set QEMU_LD_PREFIX to the root that holds it)" "$out"
check "no loader: status" 126 "$status"

echo "exec of $libc mipsel programs: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
