#!/bin/sh
# readme_tour.sh README BUILD_DIR: runs the shell blocks of the README's
# tour, as a reader would type them, on a fresh simulated switch of the
# build; every command must succeed and the outputs the README quotes must
# appear.
set -eu
readme=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^## A short tour/ { t = 1; next } /^## / { t = 0 } t' "$readme" |
    awk '/^```sh/ { c = 1; next } /^```/ { c = 0; next } c' |
    sed "s#^B=.*#B=$build#" > "$work/tour.sh"
[ -s "$work/tour.sh" ] || { echo "no tour in $readme"; exit 1; }
export SWITCHSIM_DIR="$work/switch"
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0
if ! sh -eu "$work/tour.sh" > "$work/out" 2>&1; then
    echo "the tour stops:"; cat "$work/out"; exit 1
fi
status=0
for quoted in "Port 3 has link, not enabling PoE" "Members of VLAN 5: 1-4,6" \
    "Added packet filter for STP capture, max frame length 1518" \
    "Error getting vlan(5) members" "port 1 poe: off -> 48vh" "| link --   100m " "no change"; do
    grep -qF -- "$quoted" "$work/out" || { echo "missing from the tour's output: $quoted"; status=1; }
done
[ $status = 0 ] || cat "$work/out"
exit $status
