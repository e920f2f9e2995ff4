#!/bin/sh
# switch_library.sh SOURCE_DIR HOST_BUILD: a build against a library named
# with -DKELVORA_SWITCH_LIBRARY, as for the maker's libvtss_switch.so.  In
# a scratch folder: the stand-in is built apart and put where a maker's
# library would be; the tree is then configured against it: the four
# programs are built and link that library (their build run path points
# to its folder, nothing of the simulator is built), the install holds the
# tools and the recorder alone, and a program so built runs on the host build's simulated
# switch through that library.
set -u
src=$1 host=$(cd "$2" && pwd)
work=$(mktemp -d "$host/testtmp/switch-library.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
step() {  # step LOG COMMAND...: runs quietly, shows the log on failure
    log=$1
    shift
    "$@" >"$work/$log.log" 2>&1 || { cat "$work/$log.log"; echo "FAIL: $*"; exit 1; }
}

# The "maker's" library: the stand-in, built on its own.
step standin-configure cmake -S "$src" -B "$work/standin" -DKELVORA_TESTS=OFF
step standin-build cmake --build "$work/standin" --target vtss_switch
mkdir -p "$work/maker/lib"
cp "$work/standin/switchsim/lib/libvtss_switch.so" "$work/maker/lib/"
lib=$work/maker/lib/libvtss_switch.so

step tools-configure cmake -S "$src" -B "$work/tools" -DKELVORA_SWITCH_LIBRARY="$lib"
step tools-build cmake --build "$work/tools"
for p in kelvoractl vlanctl portctl filterctl; do
    bin=$work/tools/$p/$p
    [ -x "$bin" ] || { fail "$p not built"; continue; }
    runpath=$(readelf -d "$bin" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "${runpath%:}" = "$work/maker/lib" ] || fail "$p: run path '$runpath', not the library's folder"
    needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
    [ "$needed" = "libc.so.6 libvtss_switch.so " ] || fail "$p: NEEDED $needed"
done
[ ! -e "$work/tools/switchsim" ] || fail "the simulator is configured in a build against the maker's library"

step install env DESTDIR="$work/root" cmake --install "$work/tools" --prefix /usr
got=$(cd "$work/root" && find . ! -type d | sort | tr '\n' ' ')
want='./usr/lib/libkelvora-record.so ./usr/sbin/filterctl ./usr/sbin/kelvoractl ./usr/sbin/portctl ./usr/sbin/vlanctl '
case $got in
"$want"*) ;;
*) fail "install: want the recorder and the four tools first, got: $got" ;;
esac
echo "$got" | grep -q 'switchsim\|libvtss_switch' && fail "install holds the simulator: $got"

# The program, built against the library at PATH, on a simulated switch.
export SWITCHSIM_DIR="$work/switch"
sim=$host/switchsim/cli/switchsim
"$sim" init --ports 24 >/dev/null || fail "switchsim init"
LD_PRELOAD=$host/switchsim/preload/libswitchsim-preload.so "$work/tools/vlanctl/vlanctl" members 9 2-5 ||
    fail "vlanctl built against the library does not run"
members=$("$sim" show vlan 9 | head -1)
[ "$members" = "members=2-5" ] || fail "VLAN 9 after vlanctl: $members"

[ $status -eq 0 ] && echo "built against $lib: four tools, install: $(echo "$got" | wc -w) files, vlanctl ran on it"
exit $status
