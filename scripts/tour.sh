#!/bin/sh
# Builds the tools and the simulated switch, then runs each tool on a fresh
# simulated switch the way an operator would on the real one.
set -eu
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target switchsim switchsim_preload \
    kelvoractl vlanctl portctl filterctl >/dev/null
export PATH="$PWD/build/default/switchsim/cli:$PWD/build/default/kelvoractl:$PWD/build/default/vlanctl:$PWD/build/default/portctl:$PWD/build/default/filterctl:$PATH"
export SWITCHSIM_DIR="${SWITCHSIM_DIR:-/tmp/switchsim}"

step() { printf '\n$ %s\n' "$*"; "$@"; }

step switchsim init --ports 24
step switchsim exec -- kelvoractl --poe 1=48v 2=24v
step switchsim show poe
step switchsim exec -- vlanctl members 5 1-4,6
step switchsim exec -- vlanctl members 5
step switchsim exec -- vlanctl -l 1-6
step switchsim set link 3 up speed=3 fdx=1
step switchsim exec -- portctl -p 3
step switchsim exec -- portctl -p 3 -m 9000 100m fdx
step switchsim exec -- portctl -p 3
step switchsim exec -- filterctl stp
step switchsim show filter
step switchsim exec -- filterctl -c
step switchsim exec -- filterctl -a 5 stp
step switchsim show acl
printf '\nThe simulated switch is in %s; try: switchsim shell\n' "$SWITCHSIM_DIR"
