#!/bin/sh
# Installs the Debian packages that the whole test run needs, when any is
# missing: through apt-get when run as root, otherwise it prints the one
# apt-get line to run and stops with status 1.  The one place that lists
# them; .ci/run and scripts/test-all.sh both come through here.  (The tour,
# scripts/tour.sh, needs only cmake and g++.)
set -eu

# Packages of the build machine's own architecture (uclibc-source: the
# sources of uClibc-ng, the switch's C library, which the mipsel-uclibc
# builds compile for themselves).
host_packages="cmake make g++ clang clang-format libclang-rt-14-dev googletest libgtest-dev
    libbenchmark-dev g++-mipsel-linux-gnu qemu-user libpcap-dev tcpdump binutils
    groff-base man-db bash-completion hyperfine valgrind sigrok-cli jq uclibc-source
    python3-jsonschema"
# Packages of the target's architecture (Debian multiarch): musl, the
# second C library the mipsel programs are built against.
mipsel_packages="musl-dev:mipsel"

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "deps.sh: not a Debian system; install the equivalents of:" $host_packages $mipsel_packages >&2
    exit 1
fi

missing=""
for p in $host_packages $mipsel_packages; do
    dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed ||
        missing="$missing $p"
done
# Debian's binutils-mipsel-linux-gnu ships /usr/mipsel-linux-gnu and its
# bin/ owned by its build machine's uid, an account no machine here has.
# switchsim exec takes a foreign program's loader root only from folders
# that nobody but root or the user can change, so such a folder is refused
# (rightly: whoever gets that uid later owns it).  Hand what belongs to no
# account on this machine back to root.
mend_cross_owners() {
    [ "$(id -u)" = 0 ] && [ -d /usr/mipsel-linux-gnu ] || return 0
    find /usr/mipsel-linux-gnu -xdev -nouser -exec chown -h root:root {} +
}

if [ -z "$missing" ]; then
    mend_cross_owners
    exit 0
fi

# A package of the target's architecture needs that architecture known to
# dpkg first.
arch_step=""
case $missing in
*:mipsel*) dpkg --print-foreign-architectures | grep -qx mipsel || arch_step="dpkg --add-architecture mipsel && " ;;
esac
line="${arch_step}apt-get update && apt-get install -y --no-install-recommends$missing"

if [ "$(id -u)" != 0 ]; then
    echo "deps.sh: missing packages:$missing" >&2
    echo "deps.sh: run as root: $line" >&2
    exit 1
fi
echo "deps.sh: installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
[ -z "$arch_step" ] || dpkg --add-architecture mipsel
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
mend_cross_owners
