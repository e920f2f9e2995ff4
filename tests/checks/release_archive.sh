#!/bin/sh
# release_archive.sh PRESET [HOST_SWITCHSIM [CMAKE_ARG...]]: builds a switch
# release (mipsel-release: glibc, mipsel-musl-release: musl,
# mipsel-uclibc-release: uClibc-ng; -Os, stripped), configured with the
# CMAKE_ARGs (a uClibc-ng already built, for one), makes
# its archive with cpack, checks the archive, and deploys it into a scratch
# root file system where each tool runs under qemu-user on a simulated
# switch, as it would from the switch image.  The simulated switch is
# driven by the release build's own switchsim under qemu-user, or, for a
# C library without a C++ runtime (musl, uClibc-ng), by the host's
# HOST_SWITCHSIM.
set -eu
cd "$(dirname "$0")/../.."
preset=$1
build=build/$preset
host_sim=${2:-}
[ $# -lt 2 ] || shift 2
cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
cpack --preset "$preset"
libc=$(sed -n 's/^KELVORA_LIBC:STRING=//p' "$build/CMakeCache.txt")
sh tests/checks/packaging_archive.sh "$build" readelf 1 "linux-mipsel-$libc" --stripped

archive=$(ls "$build"/kelvora-*-linux-mipsel-"$libc"-tools.tar.gz)
root=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-rootfs.XXXXXX")
trap 'rm -rf "$root"' EXIT
tar -C "$root" --no-same-owner -xzf "$archive"
# The switch's archive starts on the switch's own loader.
[ "$libc" != uclibc ] || sh tests/checks/check_loader.sh readelf /lib/ld-uClibc.so.0 "$root"/usr/sbin/*

# The root of the C library's loader, as the build's toolchain file names
# it: glibc's in the cross toolchain's folder, musl's in the host's root,
# uClibc-ng's in the build folder.
loader_root=$(sed -n 's/^KELVORA_LOADER_ROOT:PATH=//p' "$build/CMakeCache.txt")
# The maker's library is not in the archive; the build's stand-in and the
# preload layer play the switch around the deployed programs.
lib=$PWD/$build/switchsim/lib
preload=$PWD/$build/switchsim/preload/libswitchsim-preload.so
export SWITCHSIM_DIR="$root/switch"
on_switch() {
    qemu-mipsel -L "$loader_root" -E SWITCHSIM_DIR="$SWITCHSIM_DIR" \
        -E LD_LIBRARY_PATH="$lib" -E LD_PRELOAD="$preload" "$@"
}
if [ -x "$build/switchsim/cli/switchsim" ]; then
    sim() { qemu-mipsel -L "$loader_root" "$build/switchsim/cli/switchsim" "$@"; }
else
    [ -n "$host_sim" ] || { echo "$preset builds no switchsim: name the host's" >&2; exit 1; }
    sim() { "$host_sim" "$@"; }
fi
check() {
    if [ "$2" != "$3" ]; then
        printf 'FAIL: %s\n  want: %s\n  got:  %s\n' "$1" "$3" "$2"
        exit 1
    fi
}

sim init --ports 24
on_switch "$root/usr/sbin/kelvoractl" --poe 1=48v 2=24v
check "kelvoractl --poe 1=48v 2=24v" "$(sim show poe | head -2 | tr '\n' ' ')" "port 1: 48v port 2: 24v "
on_switch "$root/usr/sbin/vlanctl" members 5 1-4,6
check "vlanctl members 5" "$(on_switch "$root/usr/sbin/vlanctl" members 5)" "Members of VLAN 5: 1-4,6"
check "portctl -p 3" "$(on_switch "$root/usr/sbin/portctl" -p 3 | head -1)" "Port  3 settings"
check "filterctl -a 5 stp" "$(on_switch "$root/usr/sbin/filterctl" -a 5 stp)" "Added ACE 5 for STP capture"

# The deploy table of docs/porting.md names the archive's files as they are.
for path in $(sed -n '/^| in the archive |/,/^$/p' docs/porting.md | grep -o '`usr/[^`]*`' | tr -d '`'); do
    [ -e "$root/$path" ] || { echo "FAIL: docs/porting.md deploys $path, which the archive lacks"; exit 1; }
done

# The host's switchsim runs the unpacked tools itself, with the simulator's
# pieces of this build named as docs/porting.md says, and records them with
# the archive's own recorder.
if [ -n "$host_sim" ]; then
    export SWITCHSIM_PRELOAD="$preload" SWITCHSIM_LIBDIR="$lib"
    check "exec of the archive's vlanctl" "$("$host_sim" exec -- "$root/usr/sbin/vlanctl" members 5)" \
        "Members of VLAN 5: 1-4,6"
    "$host_sim" exec --record "$root/run.trace" -- "$root/usr/sbin/portctl" -p 3 >/dev/null
    # The recorder's run line heads the record, as trace show keeps it
    # above a filtered line.
    check "exec --record with the archive's recorder" \
        "$("$host_sim" trace show --file "$root/run.trace" --op 'port_conf_get' | head -2 |
            cut -d' ' -f1-4 | tr '\n' ' ')" \
        "run portctl -p 3 port_conf_get 2 = 0 "
    unset SWITCHSIM_PRELOAD SWITCHSIM_LIBDIR
fi
echo "$(basename "$archive"): deployed and run under qemu-mipsel"
