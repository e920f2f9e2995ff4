# Shared by fuzz-smoke.sh and fuzz-long.sh (sourced, not run): configures
# the fuzz preset into $FUZZ_BUILD (default build/fuzz) and builds the
# harnesses only, named after fuzz/*_fuzz.cpp.
cd "$(dirname "$0")/.."
FUZZ_BUILD=${FUZZ_BUILD:-build/fuzz}
harnesses=$(for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
cmake --preset fuzz -B "$FUZZ_BUILD" >/dev/null
# Only the harnesses: the preload library is not meant to link with the
# fuzzer's sanitizer runtime, and nothing here needs it.
# shellcheck disable=SC2086
cmake --build "$FUZZ_BUILD" -j"${FUZZ_JOBS:-4}" --target $harnesses >/dev/null
