#!/bin/sh
# Builds the tools and the simulated switch, then runs each tool on a fresh
# simulated switch the way an operator would on the real one, and shows
# after each part what changed and the switch's front.
set -eu
cd "$(dirname "$0")/.."
# The tour needs what a fresh machine has (cmake, g++): no tests, so no
# GoogleTest; the test command's own configure turns them back on.
cmake --preset default -DKELVORA_TESTS=OFF >/dev/null
# As many jobs as CMAKE_BUILD_PARALLEL_LEVEL says (a shared machine), else
# every core.
cmake --build --preset default -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target switchsim switchsim_preload \
    kelvoractl vlanctl portctl filterctl >/dev/null
export PATH="$PWD/build/default/switchsim/cli:$PWD/build/default/kelvoractl:$PWD/build/default/vlanctl:$PWD/build/default/portctl:$PWD/build/default/filterctl:$PATH"
# switchsim's own default folder, a folder of this user's alone.
if [ -z "${SWITCHSIM_DIR:-}" ]; then
    if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
        SWITCHSIM_DIR=$XDG_RUNTIME_DIR/switchsim
    else
        SWITCHSIM_DIR=/tmp/switchsim-$(id -u)
    fi
fi
export SWITCHSIM_DIR

step() { printf '\n$ %s\n' "$*"; "$@"; }
say() { printf '\n# %s\n' "$*"; }

step switchsim init --ports 24
say "PoE on two ports; then port 3 has link, and the link rule refuses it"
step switchsim exec --diff -- kelvoractl --poe 1=48vh 2=24v
step switchsim set link 3 up speed=1g fdx=full
step switchsim exec --diff -- kelvoractl --poe 1=48vh 2=24v 3=48v
step switchsim exec -- kelvoractl --poe_led 1=48v 2=24v
step switchsim show panel
say "VLAN 5 on ports 1-4 and 6, ports 1-4 C-ports with ingress filtering"
step switchsim exec --diff -- vlanctl members 5 1-4,6
step switchsim exec -- vlanctl members 5
step switchsim exec --diff -- vlanctl 1-4 cport filter
step switchsim exec -- vlanctl -l 1-6
step switchsim show panel
say "Port 3 forced to 100 Mbit/s full duplex with a larger MTU"
step switchsim exec -- portctl -p 3
step switchsim exec --diff -- portctl -p 3 -m 9000 100m fdx
say "the link partner follows"
step switchsim set link 3 up speed=100m fdx=full
step switchsim show panel
say "STP frames to the CPU: a filter in the driver, then an access control entry"
step switchsim exec --diff -- filterctl -l 1518 stp
step switchsim show filter
step switchsim exec -- filterctl -c
step switchsim exec --diff -- filterctl -a 5 stp
say "A fault: the next member read of VLAN 5 fails"
step switchsim fail vtss_vlan_port_members_get --key 5 --times 1
step switchsim exec -- vlanctl members 5
step switchsim fail --list
printf '\nThe simulated switch is in %s; try: switchsim shell\n' "$SWITCHSIM_DIR"
