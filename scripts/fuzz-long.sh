#!/bin/sh
# The long fuzz campaign, run by hand: every harness for FUZZ_RUNS
# executions (10 million by default), FUZZ_PARALLEL harnesses at a time
# (default 4).  The corpus grows in $FUZZ_BUILD/fuzz-long/<harness>/corpus
# and is reused by the next campaign.  Prints one line of figures per
# harness (executions, seconds, coverage edges, features, corpus entries)
# and exits non-zero when any harness found something.
set -eu
. "$(dirname "$0")/fuzz-common.sh"
runs=${FUZZ_RUNS:-10000000}
work=$FUZZ_BUILD/fuzz-long
mkdir -p "$work"

run_one() {
    h=$1
    mkdir -p "$work/$h/corpus" "$work/$h/artifacts"
    start=$(date +%s)
    if "$FUZZ_BUILD/fuzz/$h" -runs="$runs" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$work/$h/artifacts/" "$work/$h/corpus" "fuzz/corpus/$h" \
        >"$work/$h/log" 2>&1; then
        status=ok
    else
        status=FAIL
    fi
    end=$(date +%s)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$h/log")
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$h/log" | tail -1)
    cov=$(echo "$done_line" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$done_line" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    corp=$(echo "$done_line" | sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p')
    echo "$status $h executions=${execs:-?} seconds=$((end - start)) cov=${cov:-?} ft=${ft:-?} corpus=${corp:-?}" \
        >"$work/$h/summary"
}

pids=""
n=0
for h in $harnesses; do
    run_one "$h" &
    pids="$pids $!"
    n=$((n + 1))
    if [ "$n" -ge "${FUZZ_PARALLEL:-4}" ]; then
        wait
        n=0
    fi
done
wait
failed=0
for h in $harnesses; do
    cat "$work/$h/summary"
    case $(cat "$work/$h/summary") in FAIL*) failed=1 ;; esac
done
exit $failed
