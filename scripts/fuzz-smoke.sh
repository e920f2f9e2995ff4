#!/bin/sh
# Runs every libFuzzer harness for a fixed short time (FUZZ_SECONDS, 10 s
# by default) from its seed corpus; exits non-zero when any harness finds
# a crash, a sanitizer report, a leak or a slow input.  New inputs go to a
# scratch folder, never into the checked-in seeds.
set -eu
. "$(dirname "$0")/fuzz-common.sh"
seconds=${FUZZ_SECONDS:-10}
work=$FUZZ_BUILD/fuzz-smoke
rm -rf "$work"
failed=0
for h in $harnesses; do
    mkdir -p "$work/$h/corpus" "$work/$h/artifacts"
    if "$FUZZ_BUILD/fuzz/$h" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$work/$h/artifacts/" "$work/$h/corpus" "fuzz/corpus/$h" \
        >"$work/$h/log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$h/log")
        echo "ok   $h: $runs runs in ${seconds} s"
    else
        echo "FAIL $h: see $work/$h/log and $work/$h/artifacts/"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$work/$h/log" | head -5 || true
        failed=1
    fi
done
exit $failed
