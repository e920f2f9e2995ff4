#!/bin/sh
# Builds and runs every test: host, sanitizers, and the mipsel cross build
# under qemu-user; the target release archive; a short run of every fuzz
# harness; then checks that a mipsel program and the host switchsim read
# one state file the same way.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
jobs=$(nproc)
for preset in default asan mipsel mipsel-musl; do
    echo "=== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$jobs"
    ctest --preset "$preset" -j"$jobs"
done
echo "=== mipsel-release archive"
sh tests/checks/release_archive.sh
echo "=== fuzz smoke"
sh scripts/fuzz-smoke.sh
echo "=== cross-architecture state"
sh tests/cross_arch.sh build/default build/mipsel
