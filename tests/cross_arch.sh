#!/bin/sh
# cross_arch.sh HOST_BUILD MIPSEL_BUILD: one state file, written by mipsel
# programs under qemu-user and read by the host's switchsim (and the other
# way round), must mean the same thing to both.
set -u
host=$(cd "$1" && pwd) mips=$(cd "$2" && pwd)
dir=$(mktemp -d "$host/testtmp/cross.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export SWITCHSIM_DIR="$dir"
qemu="qemu-mipsel -L /usr/mipsel-linux-gnu -E LD_PRELOAD=$mips/switchsim/preload/libswitchsim-preload.so -E LD_BIND_NOW=1"
hsim="$host/switchsim/cli/switchsim"
msim="qemu-mipsel -L /usr/mipsel-linux-gnu $mips/switchsim/cli/switchsim"
passed=0 failed=0
check() {  # check NAME EXPECTED-LINE OUTPUT
    if printf '%s\n' "$3" | grep -qxF "$2"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1)); echo "FAILED: $1: no line '$2' in:"; printf '%s\n' "$3"
    fi
}

$hsim init --ports 12 >/dev/null
$qemu "$mips/portctl/portctl" -p 3 -m 9000 100m fdx >/dev/null
check "mipsel portctl, host show" "conf.mtu=9000" "$($hsim show port 3)"
check "mipsel portctl, host show" "conf.speed=2" "$($hsim show port 3)"

$msim set link 3 up speed=3 fdx=1 >/dev/null
check "mipsel set link, host portctl" "Current: 1G fdx" "$(LD_PRELOAD=$host/switchsim/preload/libswitchsim-preload.so $host/portctl/portctl -p 3)"

$qemu "$mips/kelvoractl/kelvoractl" --poe 1=48v 2=24v >/dev/null 2>&1
check "mipsel kelvoractl, host show poe" "port 1: 48V" "$($hsim show poe)"
check "mipsel kelvoractl, host show poe" "port 2: 24V" "$($hsim show poe)"

$hsim trace on >/dev/null
$qemu "$mips/vlanctl/vlanctl" members 7 1-3,9 >/dev/null
check "mipsel vlanctl, host show vlan" "members=1-3,9" "$($hsim show vlan 7)"
check "mipsel vlanctl, host trace" "vtss_vlan_port_members_set 7 = 0 | members=1-3,9 added=1-3,9" \
    "$($hsim trace show --op vtss_vlan_port_members_set | sed 's/ t=[0-9]*//')"

# A fault set by the host names the same error for a mipsel program, whose
# errno numbers differ from 35 on.
$hsim fail eth0_setfilt --errno ETIMEDOUT --times 1 >/dev/null
err=$($qemu "$mips/filterctl/filterctl" stp 2>&1 >/dev/null)
check "host errno fault, mipsel filterctl" "SIOCETHDRVSETFILT: error: Connection timed out" "$err"
$msim fail i2c_read --errno EREMOTEIO --times 1 >/dev/null
check "mipsel errno fault, host list" "fault 1 op=i2c_read key=any errno=EREMOTEIO times=1 fired=0" "$($hsim fail --list)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
