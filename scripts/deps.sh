#!/bin/sh
# Installs the Debian packages that the whole test run needs, when any is
# missing: through apt-get when run as root, otherwise it prints the one
# apt-get line to run and stops with status 1.  The one place that lists
# them; .ci/run and scripts/test-all.sh both come through here.
set -eu

# Packages of the build machine's own architecture.
host_packages="cmake make g++ clang libclang-rt-14-dev googletest libgtest-dev
    libbenchmark-dev g++-mipsel-linux-gnu qemu-user libpcap-dev tcpdump binutils
    groff-base man-db bash-completion hyperfine valgrind sigrok-cli jq"
# Packages of the target's architecture (Debian multiarch).
mipsel_packages="musl-dev:mipsel"

missing=""
for p in $host_packages $mipsel_packages; do
    dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed ||
        missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "missing packages:$missing" >&2
    echo "run as root: dpkg --add-architecture mipsel && apt-get update && apt-get install -y$missing" >&2
    exit 1
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx mipsel || dpkg --add-architecture mipsel
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq $missing >/dev/null
