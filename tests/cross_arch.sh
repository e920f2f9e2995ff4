#!/bin/sh
# cross_arch.sh HOST_BUILD TARGET_BUILD: one state file, written by the
# target's programs under qemu-user and read by the host's switchsim and
# programs (and the other way round), must mean the same thing to both.
# The target build is a mipsel one, against glibc or musl (its cache says
# which); where it has a switchsim of its own (glibc), that one writes and
# the host's reads too.
set -u
host=$(cd "$1" && pwd) target=$(cd "$2" && pwd)
libc=$(sed -n 's/^KELVORA_LIBC:STRING=//p' "$target/CMakeCache.txt")
mkdir -p "$host/testtmp"
dir=$(mktemp -d "$host/testtmp/cross.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export SWITCHSIM_DIR="$dir"
# The root of the C library's loader, as the build's toolchain file names
# it: glibc's in the cross toolchain's folder, musl's in the host's root,
# uClibc-ng's in the build folder.
loader_root=$(sed -n 's/^KELVORA_LOADER_ROOT:PATH=//p' "$target/CMakeCache.txt")
qemu="qemu-mipsel -L $loader_root -E LD_PRELOAD=$target/switchsim/preload/libswitchsim-preload.so -E LD_BIND_NOW=1"
hsim="$host/switchsim/cli/switchsim"
hrun="env LD_PRELOAD=$host/switchsim/preload/libswitchsim-preload.so"
msim=""
[ -x "$target/switchsim/cli/switchsim" ] && msim="qemu-mipsel -L $loader_root $target/switchsim/cli/switchsim"
passed=0 failed=0
check() {  # check NAME EXPECTED-LINE OUTPUT
    if printf '%s\n' "$3" | grep -qxF "$2"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1)); echo "FAILED: $1: no line '$2' in:"; printf '%s\n' "$3"
    fi
}

$hsim init --ports 12 >/dev/null
$qemu "$target/portctl/portctl" -p 3 -m 9000 100m fdx >/dev/null
check "$libc portctl, host show" "conf.mtu=9000" "$($hsim show port 3)"
check "$libc portctl, host show" "conf.speed=100m" "$($hsim show port 3)"

$hsim set link 4 up speed=3 fdx=1 >/dev/null
check "host set link, $libc portctl" "Current: 1G fdx" "$($qemu "$target/portctl/portctl" -p 4)"
if [ -n "$msim" ]; then
    $msim set link 3 up speed=3 fdx=1 >/dev/null
    check "$libc set link, host portctl" "Current: 1G fdx" "$($hrun "$host/portctl/portctl" -p 3)"
fi

$qemu "$target/kelvoractl/kelvoractl" --poe 1=48v 2=24v >/dev/null 2>&1
check "$libc kelvoractl, host show poe" "port 1: 48v" "$($hsim show poe)"
check "$libc kelvoractl, host show poe" "port 2: 24v" "$($hsim show poe)"

$hsim trace on >/dev/null
$qemu "$target/vlanctl/vlanctl" members 7 1-3,9 >/dev/null
check "$libc vlanctl, host show vlan" "members=1-3,9" "$($hsim show vlan 7)"
check "$libc vlanctl, host trace" "vtss_vlan_port_members_set 7 = 0 | members=1-3,9 added=1-3,9" \
    "$($hsim trace show --op vtss_vlan_port_members_set | sed 's/ t=[0-9]*//')"

# A fault set by the host names the same error for a mipsel program, whose
# errno numbers differ from 35 on; the message is the C library's own.
case $libc in
musl) timedout="Operation timed out" ;;
*) timedout="Connection timed out" ;;
esac
$hsim fail eth0_setfilt --errno ETIMEDOUT --times 1 >/dev/null
err=$($qemu "$target/filterctl/filterctl" stp 2>&1 >/dev/null)
check "host errno fault, $libc filterctl" "SIOCETHDRVSETFILT: error: $timedout" "$err"
if [ -n "$msim" ]; then
    $msim fail i2c_read --errno EREMOTEIO --times 1 >/dev/null
    check "$libc errno fault, host list" "fault 1 op=i2c_read key=any errno=EREMOTEIO times=1 fired=0" "$($hsim fail --list)"
fi

# One lock for both: target and host runs at once, the trace on so that
# each call holds the lock a while, lose no call (each run of one changed
# record reads every VLAN's members once, 4095 reads).
$hsim init >/dev/null
$hsim trace on >/dev/null
pids=""
for port in 0 1 2 3; do
    $qemu "$target/vlanctl/vlanctl" portcfg "$port,1,0,10,1,20" >/dev/null 2>&1 &
    pids="$pids $!"
    $hrun "$host/vlanctl/vlanctl" portcfg "$((port + 4)),1,0,10,1,20" >/dev/null 2>&1 &
    pids="$pids $!"
done
# shellcheck disable=SC2086
wait $pids
check "$libc and host runs at once, one lock" "vtss_vlan_port_members_get=32760" "$($hsim show counters)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
