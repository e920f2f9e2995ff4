#!/bin/sh
# The whole test run: installs what it needs (scripts/deps.sh), then builds
# and runs every test of the host, sanitizer, mipsel (glibc), mipsel-musl
# and mipsel-uclibc presets (the last builds uClibc-ng first, once per build
# folder).  The mipsel builds' own tests include the release archive of each
# C library, deployed and run under qemu-user, and the check that a mipsel
# program and the host switchsim read one state file alike; the host's, a
# short run of every fuzz harness.  So ctest in each build runs all of it.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
for preset in default asan mipsel mipsel-musl mipsel-uclibc; do
    echo "=== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$jobs"
    ctest --preset "$preset" -j"$jobs"
done
