#!/bin/sh
# Builds and runs every test: host, sanitizers, and the mipsel cross build
# under qemu-user; then checks that a mipsel program and the host switchsim
# read one state file the same way.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
for preset in default asan mipsel; do
    echo "=== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$jobs"
    ctest --preset "$preset" -j"$jobs"
done
echo "=== cross-architecture state"
sh tests/cross_arch.sh build/default build/mipsel
