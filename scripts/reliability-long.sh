#!/bin/sh
# The long reliability runs, by hand (CI runs the same tests with 20
# trials each): 1000 trials of concurrent kelvoractl runs, of portctl and
# vlanctl on one port, and of kelvoractl killed mid-run or stopped halfway
# through saving; then the run-end test once.  Each test prints its figures on standard error.
#
#   scripts/reliability-long.sh [BUILD_DIR] [TRIALS]
#
# BUILD_DIR defaults to build/default (configured and built here if the
# test binaries are missing); TRIALS to 1000.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
trials=${2:-1000}
tests="reliability_concurrency_test reliability_crash_test reliability_ends_test"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# shellcheck disable=SC2086
cmake --build "$build" -j4 --target $tests

status=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for t in $tests; do
    echo "=== $t (RELIABILITY_TRIALS=$trials)"
    start=$(date +%s)
    if RELIABILITY_TRIALS=$trials "$build/tests/$t" >"$log" 2>&1; then
        result=passed
    else
        result=FAILED
        status=1
    fi
    # The figures, and on failure what went wrong.
    grep -E '^(kelvoractl|portctl|vlanctl|filterctl|  [0-9])' "$log" || true
    [ "$result" = passed ] || grep -E -A12 'Failure' "$log" | head -60
    echo "    $result in $(($(date +%s) - start)) s"
done
exit $status
