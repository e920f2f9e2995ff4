#!/bin/bash
# bench.sh: measures every published performance figure in one run and
# prints them against their targets (docs/performance.md explains each).
# Absolute times on a shared machine are noise, so every figure is a ratio
# of a tool against its floor, both measured here, side by side.
#
#   P1  kelvoractl --poe, 24 ports, real sleeps: wall time against the
#       341 x 50 us of mandated pauses and against a bare loop of them
#   P2  vlanctl portcfg, 26 changing records: wall time and instructions
#       against a bare C program making the same library calls, and its
#       wall time with the trace on; the simulator's cost per call (Google
#       Benchmark)
#   P3  portctl -p 3 and vlanctl members 5: instructions (callgrind)
#       against bare C programs with the same calls and the same lines
#   P4  stripped sizes and NEEDED entries of the mipsel release programs,
#       built against glibc, musl and uClibc-ng (the switch's own)
#   P5  switchsim trace show, show --last, summary and vcd on a 1 GB trace,
#       and trace diff of it against a copy with one call changed in its
#       middle: peak resident memory (bounded by the longest line and the
#       difference, not the files) and wall time
#   P6  the recorder's own cost: kelvoractl --poe on 24 ports through the
#       preload layer, instructions (callgrind) recorded against unrecorded
#
# Tools: hyperfine, valgrind (callgrind), Google Benchmark, cmake and the
# mipsel cross compiler.  Environment:
#   BENCH_BUILD   host release build folder  (default build/bench, preset "bench")
#   MIPSEL_BUILD  mipsel release build folder (default build/mipsel-release)
#   MUSL_BUILD    mipsel musl release build folder (default build/mipsel-musl-release)
#   UCLIBC_BUILD  mipsel uClibc-ng release build folder (default build/mipsel-uclibc-release)
#   ROUNDS        rounds of hyperfine runs (default 12)
#   RUNS          runs of each command per round (default 4)
#   NO_BUILD=1    use the build folders as they are
#   TRACE_MB      size of P5's traces in MiB (default 1024; they need three
#                 times that on the disk of /tmp)
#   TRACE_BEFORE  another build's switchsim to measure beside this one in
#                 P5, each run capped at TRACE_LIMIT_MB of address space
#                 (default 12288), so that a build that holds the whole
#                 file fails instead of swapping
#
# Exit status: 0 when every figure was measured (whether or not it meets
# its target), 1 when a measurement could not be made or a tool and its
# floor disagree (different output or different library calls).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bench_build=${BENCH_BUILD:-$root/build/bench}
mipsel_build=${MIPSEL_BUILD:-$root/build/mipsel-release}
musl_build=${MUSL_BUILD:-$root/build/mipsel-musl-release}
uclibc_build=${UCLIBC_BUILD:-$root/build/mipsel-uclibc-release}
rounds=${ROUNDS:-12}
runs=${RUNS:-4}
jobs=${JOBS:-4}

for tool in hyperfine valgrind cmake awk; do
    command -v "$tool" >/dev/null || { echo "bench.sh: $tool is not installed" >&2; exit 1; }
done

# The tools and their bare C floors call the stand-in library without the
# preload layer (P1 adds it where the tool needs its devices), so that a
# ratio measures the tool's own code; the library refuses that unless told.
export SWITCHSIM_STANDALONE=1

work=$(mktemp -d /tmp/kelvora-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "bench.sh: $*" >&2
    exit 1
}

# ---- builds -----------------------------------------------------------------
if [ "${NO_BUILD:-0}" != 1 ]; then
    echo "== building (host release with benchmarks, mipsel release)"
    (cd "$root" && cmake --preset bench -B "$bench_build" >/dev/null)
    cmake --build "$bench_build" -j"$jobs" --target kelvoractl vlanctl portctl filterctl \
        switchsim switchsim_preload vtss_switch kelvora_record sim_call_bench floor_usleep \
        floor_portcfg floor_port_show floor_members_show trace_bench >/dev/null
    (cd "$root" && cmake --preset mipsel-release -B "$mipsel_build" >/dev/null)
    cmake --build "$mipsel_build" -j"$jobs" --target kelvoractl vlanctl portctl filterctl >/dev/null
    (cd "$root" && cmake --preset mipsel-musl-release -B "$musl_build" >/dev/null)
    cmake --build "$musl_build" -j"$jobs" --target kelvoractl vlanctl portctl filterctl >/dev/null
    (cd "$root" && cmake --preset mipsel-uclibc-release -B "$uclibc_build" >/dev/null)
    cmake --build "$uclibc_build" -j"$jobs" --target kelvoractl vlanctl portctl filterctl >/dev/null
fi

bin=$bench_build
switchsim=$bin/switchsim/cli/switchsim
preload=$bin/switchsim/preload/libswitchsim-preload.so
for f in "$switchsim" "$preload" "$bin/kelvoractl/kelvoractl" "$bin/bench/floor_usleep"; do
    [ -e "$f" ] || fail "$f is missing; build first (or drop NO_BUILD)"
done

# Figures for the summary: name, measured, target, verdict.
summary=()
add() { summary+=("| $1 | $2 | $3 | $4 |"); }

# verdict VALUE LIMIT: "met" when VALUE <= LIMIT.
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l) ? "met" : "MISSED" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f", s * 1000 }'; }

# timed LABEL PREPARE NAME CMD [NAME CMD...]: wall times of the commands
# with hyperfine, in $rounds rounds of $runs runs each, so that a change of
# the machine's load between two commands is shared out among all of them
# instead of landing on one.  PREPARE (or "") runs before every run.
timed() {
    local label=$1 prepare=$2 round
    shift 2
    local named=()
    while [ $# -gt 0 ]; do
        named+=(-n "$1" "$2")
        shift 2
    done
    for round in $(seq 1 "$rounds"); do
        # Its warnings about outliers only restate that the machine is shared.
        hyperfine -N --style none --warmup 1 --runs "$runs" ${prepare:+--prepare "$prepare"} \
            --export-csv "$work/$label.$round.csv" "${named[@]}" >/dev/null 2>"$work/hyperfine.err" ||
            { cat "$work/hyperfine.err" >&2; fail "$label: hyperfine failed"; }
    done
}

# median_of: the median of the numbers on standard input.
median_of() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# wall LABEL NAME: the median over the rounds of NAME's median wall time (s).
wall() { awk -F, -v n="$2" '$1 == n { print $4 }' "$work/$1".*.csv | median_of; }
# fastest LABEL NAME: NAME's shortest wall time in all rounds (s).
fastest() { awk -F, -v n="$2" '$1 == n { print $7 }' "$work/$1".*.csv | sort -g | head -n 1; }
# paired LABEL A B: the median over the rounds of median(A) / median(B),
# each round's two medians taken minutes apart at most.
paired() {
    local f
    for f in "$work/$1".*.csv; do
        awk -F, -v a="$2" -v b="$3" '$1 == a { x = $4 } $1 == b { y = $4 } END { print x / y }' "$f"
    done | median_of | awk '{ printf "%.3f", $1 }'
}
# spread LABEL A B: the lowest and highest round ratio, "lo-hi".
spread() {
    local f
    for f in "$work/$1".*.csv; do
        awk -F, -v a="$2" -v b="$3" '$1 == a { x = $4 } $1 == b { y = $4 } END { print x / y }' "$f"
    done | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'
}

# instructions CMD...: the instructions callgrind counts for a whole run
# (loader, C library start-up and exit included).
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" 2>&1 >/dev/null |
        awk '/Collected :/ { print $NF }'
}

# counters: the simulated switch's call counters, one name=count a line.
counters() { "$switchsim" show counters; }

# total_calls FILE: the sum of the library call counters in FILE.
total_calls() { awk -F= '{ n += $2 } END { print n }' "$1"; }

# ---- P1: PoE programming against the mandated pauses ----------------------------
echo
echo "== P1: kelvoractl --poe on 24 ports, real sleeps"
export SWITCHSIM_DIR=$work/p1
"$switchsim" init --ports 24
# The expander already holds 249, so the start-up makes no 100 ms pause of
# its own and only the GPIO pauses remain.
"$switchsim" set expander reg=3 value=0xf9 reg=1 value=0xf9
poe_args=$(for p in $(seq 1 24); do printf '%d=48v ' "$p"; done)
kelvoractl_cmd="env SWITCHSIM_REALTIME=1 LD_PRELOAD=$preload $bin/kelvoractl/kelvoractl --poe $poe_args"
$kelvoractl_cmd
writes=$(counters | awk -F= '$1 == "vtss_gpio_write" { print $2 }')
[ "$writes" = 341 ] || fail "P1: the run made ${writes:-no} GPIO writes, not 341"
timed p1 "" \
    kelvoractl "$kelvoractl_cmd" \
    floor-min-slack "env $bin/bench/floor_usleep --min-slack" \
    floor-default-slack "env $bin/bench/floor_usleep"
floor_pauses=0.01705
total_runs=$((rounds * runs))
p1_tool=$(wall p1 kelvoractl)
p1_min=$(wall p1 floor-min-slack)
p1_default=$(wall p1 floor-default-slack)
echo "kelvoractl $(ms "$p1_tool") ms, bare loop $(ms "$p1_min") ms (smallest slack), $(ms "$p1_default") ms (default slack)"
r=$(ratio "$p1_tool" $floor_pauses)
add "P1 kelvoractl --poe (24 ports) / 17.05 ms of pauses" "$r ($(ms "$p1_tool") ms)" "<= 1.6" "$(verdict "$r" 1.6)"
r=$(ratio "$(fastest p1 kelvoractl)" $floor_pauses)
add "P1 kelvoractl --poe / 17.05 ms, fastest of $total_runs runs" "$r" "-" "-"
r=$(paired p1 kelvoractl floor-min-slack)
add "P1 kelvoractl --poe / bare loop of 341 usleep(50), smallest slack" "$r (rounds $(spread p1 kelvoractl floor-min-slack))" "-" "-"
r=$(ratio "$p1_min" $floor_pauses)
per_pause=$(awk -v s="$p1_min" 'BEGIN { printf "%.1f", s * 1e6 / 341 }')
add "P1 bare loop, smallest slack / 17.05 ms (the kernel's own floor)" "$r ($(ms "$p1_min") ms, $per_pause us a pause)" "-" "-"
r=$(ratio "$p1_default" $floor_pauses)
add "P1 bare loop, default slack / 17.05 ms (without the fix)" "$r ($(ms "$p1_default") ms)" "-" "-"
unset SWITCHSIM_DIR

# ---- P2: the batch against the library floor ------------------------------------
echo
echo "== P2: vlanctl portcfg with 26 changing records"
export SWITCHSIM_DIR=$work/p2
records=()
for i in $(seq 0 25); do records+=("$i,1,0,10,1,20"); done
"$switchsim" init
"$bin/vlanctl/vlanctl" portcfg "${records[@]}"
counters >"$work/p2.tool"
"$switchsim" init
"$bin/bench/floor_portcfg"
counters >"$work/p2.floor"
cmp -s "$work/p2.tool" "$work/p2.floor" ||
    fail "P2: vlanctl and its floor made different calls: $(diff "$work/p2.tool" "$work/p2.floor" | tr '\n' ' ')"
p2_calls=$(total_calls "$work/p2.tool")
echo "library calls of each run: $p2_calls"
timed p2 "$switchsim init" \
    vlanctl "$bin/vlanctl/vlanctl portcfg ${records[*]}" \
    floor "$bin/bench/floor_portcfg"
p2_tool=$(wall p2 vlanctl)
echo "vlanctl $(ms "$p2_tool") ms, bare C $(ms "$(wall p2 floor)") ms"
r=$(paired p2 vlanctl floor)
add "P2 vlanctl portcfg (26 records, $p2_calls calls) / bare C, wall time" "$r ($(ms "$p2_tool") ms; rounds $(spread p2 vlanctl floor))" "<= 1.10" "$(verdict "$r" 1.10)"
r=$(ratio "$(fastest p2 vlanctl)" "$(fastest p2 floor)")
add "P2 vlanctl portcfg / bare C, fastest runs" "$r" "-" "-"
"$switchsim" init
p2_tool_ir=$(instructions "$bin/vlanctl/vlanctl" portcfg "${records[@]}")
"$switchsim" init
p2_floor_ir=$(instructions "$bin/bench/floor_portcfg")
r=$(ratio "$p2_tool_ir" "$p2_floor_ir")
add "P2 vlanctl portcfg / bare C, instructions" "$r ($p2_tool_ir)" "<= 1.10" "$(verdict "$r" 1.10)"
# The same batch with the trace on: a line for every call, written under
# the lock.  A bound rather than a ratio: it stays under a second.
printf '#!/bin/sh\n"%s" init && "%s" trace on\n' "$switchsim" "$switchsim" >"$work/p2-trace-on"
chmod +x "$work/p2-trace-on"
timed p2t "$work/p2-trace-on" traced "env LD_PRELOAD=$preload $bin/vlanctl/vlanctl portcfg ${records[*]}"
p2_traced=$(wall p2t traced)
echo "vlanctl with the trace on: $(ms "$p2_traced") ms"
add "P2 vlanctl portcfg, trace on ($p2_calls lines), wall time" "$(ms "$p2_traced") ms" "< 1000 ms" \
    "$(verdict "$p2_traced" 0.999)"
unset SWITCHSIM_DIR

echo
echo "== P2: the simulator's cost per library call (Google Benchmark, trace off)"
"$bin/bench/sim_call_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null >"$work/gb.csv" || fail "P2: sim_call_bench failed"
# ns per call from the median items per second (each item is one call).
while IFS=, read -r name per_call; do
    echo "$name: $per_call ns per call"
    add "P2 simulator, ${name#BM_}" "$per_call ns per call" "<= 300 ns" "$(verdict "$per_call" 300)"
done < <(awk -F, '$1 ~ /_median"$/ { gsub(/"/, "", $1); sub(/_median$/, "", $1);
                                     printf "%s,%.1f\n", $1, 1e9 / $7 }' "$work/gb.csv")

# ---- P3: start-up -----------------------------------------------------------
echo
echo "== P3: instructions of one display run (callgrind)"
export SWITCHSIM_DIR=$work/p3
"$switchsim" init
"$switchsim" set link 3 up
"$switchsim" set members 5 1-4,6,8-9
p3() {
    local label=$1 floor=$2
    shift 2
    "$@" >"$work/p3.tool"
    "$floor" >"$work/p3.floor"
    cmp -s "$work/p3.tool" "$work/p3.floor" || fail "P3: $label and its floor print different lines"
    local tool_ir floor_ir r
    tool_ir=$(instructions "$@")
    floor_ir=$(instructions "$floor")
    r=$(ratio "$tool_ir" "$floor_ir")
    echo "$label: $tool_ir instructions, bare C $floor_ir"
    add "P3 $label / bare C, instructions" "$r ($tool_ir vs $floor_ir)" "<= 1.10" "$(verdict "$r" 1.10)"
}
p3 "portctl -p 3" "$bin/bench/floor_port_show" "$bin/portctl/portctl" -p 3
p3 "vlanctl members 5" "$bin/bench/floor_members_show" "$bin/vlanctl/vlanctl" members 5
unset SWITCHSIM_DIR

# ---- P4: size and dependencies on the target ----------------------------------
echo
echo "== P4: mipsel release programs (-Os, section GC, stripped), glibc, musl and uClibc-ng"
readelf=mipsel-linux-gnu-readelf
nm=mipsel-linux-gnu-nm
for build in "glibc:$mipsel_build" "musl:$musl_build" "uclibc:$uclibc_build"; do
libc=${build%%:*}
for p in kelvoractl vlanctl portctl filterctl; do
    f=${build#*:}/$p/$p
    [ -e "$f" ] || fail "P4: $f is missing"
    size=$(stat -c %s "$f")
    needed=$("$readelf" -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    stripped=$("$readelf" -S "$f" | grep -q '\.symtab' && echo no || echo yes)
    deps_ok=yes
    for lib in $needed; do
        case $lib in libc.so|libc.so.*|libvtss_switch.so) ;; *) deps_ok=no ;; esac
    done
    # __cxa_finalize is the C library's (crtbegin asks for it), not C++'s.
    cxx=$("$nm" -D --undefined-only "$f" | awk '{ print $NF }' | sed 's/@.*//' |
        grep -E '^(_Z|__cxa_|__gxx_)' | grep -cv '^__cxa_finalize$' || true)
    [ "$cxx" = 0 ] || deps_ok=no
    echo "$p ($libc): $size bytes, stripped $stripped, NEEDED $needed"
    add "P4 $p ($libc), stripped size" "$size B ($(awk -v s="$size" 'BEGIN { printf "%.1f", s / 1024 }') KiB)" "<= 16 KiB" "$(verdict "$size" 16384)"
    add "P4 $p ($libc), NEEDED" "${needed% }" "libc, libvtss_switch.so" "$([ $deps_ok = yes ] && echo met || echo MISSED)"
done
done

# ---- P5: the trace commands on a long trace -----------------------------------
echo
trace_mb=${TRACE_MB:-1024}
echo "== P5: switchsim trace on a ${trace_mb} MiB trace: peak resident memory and time"
export SWITCHSIM_DIR=$work/p5
"$switchsim" init --ports 24
"$switchsim" trace on
# The seed: one session of real runs (the expander's start-up, both chains,
# a member set, a port change), repeated with its times moved on.
env LD_PRELOAD="$preload" "$bin/kelvoractl/kelvoractl" --poe 1=48v 2=24v 24=48v >/dev/null 2>&1
env LD_PRELOAD="$preload" "$bin/kelvoractl/kelvoractl" --poe_led 1=48v 2=24v >/dev/null 2>&1
env LD_PRELOAD="$preload" "$bin/vlanctl/vlanctl" members 5 1-4,6
env LD_PRELOAD="$preload" "$bin/portctl/portctl" -p 3 -m 9000 100m fdx
"$switchsim" trace show >"$work/p5.seed"
"$bin/bench/trace_bench" make "$work/p5.seed" "$trace_mb" "$SWITCHSIM_DIR/trace.log" ||
    fail "P5: cannot make the trace"
echo "trace: $(wc -l <"$SWITCHSIM_DIR/trace.log") lines, $(stat -c %s "$SWITCHSIM_DIR/trace.log") bytes"
# The second trace of the diff: the same with the call in its middle line
# changed, so that diff streams both and prints one hunk.
middle=$(( $(wc -l <"$SWITCHSIM_DIR/trace.log") / 2 ))
awk -v m="$middle" 'NR == m { print "vtss_port_status_get 25 = -1 | t=0"; next } { print }' \
    "$SWITCHSIM_DIR/trace.log" >"$work/p5.other" || fail "P5: cannot make the second trace"
export TRACE_DIFF_WITH=$work/p5.other
"$bin/bench/trace_bench" run "$switchsim" >"$work/p5.now" || fail "P5: trace_bench failed"
cat "$work/p5.now"
# p5_figures FILE LABEL: one figure per command of FILE.
p5_figures() {
    local cmd rss secs status
    while read -r line; do
        cmd=${line%% rss_kib=*}
        rss=$(echo "$line" | sed 's/.* rss_kib=\([0-9]*\).*/\1/')
        secs=$(echo "$line" | sed 's/.* seconds=\([0-9.]*\).*/\1/')
        status=$(echo "$line" | sed 's/.* status=\([0-9-]*\).*/\1/')
        mib=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
        if [ "$2" = now ]; then
            # diff's 1 says that the traces differ, as they do.
            [ "$status" = 0 ] || { [ "$status" = 1 ] && [ "${cmd#trace diff}" != "$cmd" ]; } ||
                fail "P5: switchsim $cmd exited $status"
            add "P5 switchsim $cmd, ${trace_mb} MiB trace, peak RSS" "$mib MiB (${secs} s)" "<= 16 MiB" \
                "$(verdict "$rss" 16384)"
        else
            add "P5 $2 switchsim $cmd, ${trace_mb} MiB trace, peak RSS" \
                "$mib MiB (${secs} s$([ "$status" = 0 ] || echo ", exit $status"))" "-" "-"
        fi
    done <"$1"
}
p5_figures "$work/p5.now" now
if [ -n "${TRACE_BEFORE:-}" ]; then
    "$bin/bench/trace_bench" run "$TRACE_BEFORE" "${TRACE_LIMIT_MB:-12288}" >"$work/p5.before" 2>/dev/null ||
        fail "P5: trace_bench failed on $TRACE_BEFORE"
    cat "$work/p5.before"
    p5_figures "$work/p5.before" before
fi
rm -f "$SWITCHSIM_DIR/trace.log" "$work/p5.other"
unset SWITCHSIM_DIR TRACE_DIFF_WITH

# ---- P6: the recorder's own cost ---------------------------------------------
echo
echo "== P6: kelvoractl --poe on 24 ports through the preload layer, recorded and not (callgrind)"
recorder=$bin/record/libkelvora-record.so
[ -e "$recorder" ] || fail "P6: $recorder is missing"
# p6 PRELOAD LABEL: the run's instructions on a new switch of its own set up
# as P1's, its call counters into $work/p6.LABEL.
p6() {
    export SWITCHSIM_DIR=$work/p6-$2
    "$switchsim" init --ports 24 >/dev/null
    "$switchsim" set expander reg=3 value=0xf9 reg=1 value=0xf9
    # shellcheck disable=SC2086 # the ports are words
    LD_PRELOAD=$1 instructions "$bin/kelvoractl/kelvoractl" --poe $poe_args
    counters >"$work/p6.$2"
}
rm -f "$work/p6.trace"
p6_plain=$(p6 "$preload" plain)
p6_recorded=$(KELVORA_RECORD=$work/p6.trace p6 "$recorder:$preload" recorded)
cmp -s "$work/p6.plain" "$work/p6.recorded" ||
    fail "P6: the recorded run made other calls: $(diff "$work/p6.plain" "$work/p6.recorded" | tr '\n' ' ')"
p6_lines=$(wc -l <"$work/p6.trace")
[ "$p6_lines" -gt 700 ] || fail "P6: the recording holds $p6_lines lines"
r=$(ratio "$p6_recorded" "$p6_plain")
echo "unrecorded $p6_plain instructions, recorded $p6_recorded ($p6_lines lines)"
add "P6 kelvoractl --poe (24 ports, $p6_lines lines) recorded / unrecorded, instructions" "$r ($p6_recorded vs $p6_plain)" "<= 1.5" "$(verdict "$r" 1.5)"
unset SWITCHSIM_DIR

# ---- summary ---------------------------------------------------------------
echo
echo "== figures ($(date -u +%Y-%m-%d), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg), kernel $(uname -r))"
echo "| figure | measured | target | verdict |"
echo "|---|---|---|---|"
printf '%s\n' "${summary[@]}"
