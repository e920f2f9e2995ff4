#!/bin/sh
# doc_commands.sh SOURCE_DIR BUILD_DIR HOST_SWITCHSIM: runs, as a reader
# would type them, the command blocks of docs/recording.md and
# docs/porting.md that the line "<!-- run by tests/checks/doc_commands.sh -->"
# marks, so that what the docs tell a reader to type cannot go stale.  Each
# block runs in a folder of its own, where build/ is the folder that holds
# BUILD_DIR and its sibling presets' builds (as the presets make them; the
# release build of check.release_archive among them), with the host's
# switchsim on PATH; every command must succeed (sh -e; trace diff fails
# when the traces differ).
set -u
src=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
sim_dir=$(cd "$(dirname "$3")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-docs.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
for doc in docs/recording.md docs/porting.md; do
    # Block k of the document into $work/DOC.k.sh.
    name=$(basename "$doc" .md)
    awk -v out="$work/$name" '
        /^<!-- run by tests\/checks\/doc_commands.sh -->$/ { marked = 1; next }
        marked && /^```sh$/ { n++; inside = 1; marked = 0; next }
        inside && /^```$/ { inside = 0; next }
        inside { print > (out "." n ".sh") }
        { marked = 0 }
    ' "$src/$doc"
    for block in "$work/$name".*.sh; do
        [ -e "$block" ] || { echo "FAILED: $doc marks no block"; failed=$((failed + 1)); continue; }
        here=$work/run.$(basename "$block" .sh)
        mkdir -p "$here"
        ln -s "$(dirname "$build")" "$here/build"
        if (cd "$here" && SWITCHSIM_DIR=$here/switch PATH=$sim_dir:$PATH sh -e "$block") \
            >"$here.log" 2>&1; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "FAILED: $doc, block $(basename "$block" .sh | sed 's/.*\.//'):"
            sed 's/^/  | /' "$block"
            sed 's/^/  > /' "$here.log"
        fi
    done
done
echo "command blocks of the docs: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
