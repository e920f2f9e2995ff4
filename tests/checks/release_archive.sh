#!/bin/sh
# release_archive.sh: builds the switch release (preset mipsel-release:
# -Os, stripped), makes its archive with cpack, checks the archive, and
# deploys it into a scratch root file system where each tool runs under
# qemu-user on a simulated switch, as it would from the switch image.
set -eu
cd "$(dirname "$0")/../.."
build=build/mipsel-release
cmake --preset mipsel-release >/dev/null
cmake --build --preset mipsel-release -j"$(nproc)"
cpack --preset mipsel-release
sh tests/checks/packaging_archive.sh "$build" readelf 1 --stripped

archive=$(ls "$build"/kelvora-*-tools.tar.gz)
root=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-rootfs.XXXXXX")
trap 'rm -rf "$root"' EXIT
tar -C "$root" --no-same-owner -xzf "$archive"

# The maker's library is not in the archive; the build's stand-in and the
# preload layer play the switch around the deployed programs.
lib=$PWD/$build/switchsim/lib
preload=$PWD/$build/switchsim/preload/libswitchsim-preload.so
export SWITCHSIM_DIR="$root/switch"
on_switch() {
    qemu-mipsel -L /usr/mipsel-linux-gnu -E SWITCHSIM_DIR="$SWITCHSIM_DIR" \
        -E LD_LIBRARY_PATH="$lib" -E LD_PRELOAD="$preload" "$@"
}
sim() { qemu-mipsel -L /usr/mipsel-linux-gnu "$build/switchsim/cli/switchsim" "$@"; }
check() {
    if [ "$2" != "$3" ]; then
        printf 'FAIL: %s\n  want: %s\n  got:  %s\n' "$1" "$3" "$2"
        exit 1
    fi
}

sim init --ports 24
on_switch "$root/usr/sbin/kelvoractl" --poe 1=48v 2=24v
check "kelvoractl --poe 1=48v 2=24v" "$(sim show poe | head -2 | tr '\n' ' ')" "port 1: 48V port 2: 24V "
on_switch "$root/usr/sbin/vlanctl" members 5 1-4,6
check "vlanctl members 5" "$(on_switch "$root/usr/sbin/vlanctl" members 5)" "Members of VLAN 5: 1-4,6"
check "portctl -p 3" "$(on_switch "$root/usr/sbin/portctl" -p 3 | head -1)" "Port  3 settings"
check "filterctl -a 5 stp" "$(on_switch "$root/usr/sbin/filterctl" -a 5 stp)" "Added ACE 5 for STP capture"
echo "$(basename "$archive"): deployed and run under qemu-mipsel"
