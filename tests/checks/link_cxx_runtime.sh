#!/bin/sh
# link_cxx_runtime.sh SOURCE_DIR [CMAKE_ARGS...]: the programs' link
# line names no C++ runtime, so a program that uses it does not link.  In a
# scratch project that declares two programs the way the tree does
# (cmake/flags.cmake's kelvora_program): one that needs only libc links,
# one that calls operator new fails with an undefined reference to it.
set -u
src=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-link.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
cat >"$work/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(link_check LANGUAGES C CXX)
include($src/cmake/flags.cmake)
include($src/cmake/target.cmake)
add_library(vtss_switch SHARED standin.c)
kelvora_program(plain MAIN plain.cpp)
kelvora_program(stray MAIN stray.cpp)
CMAKE
echo 'int vtss_standin(void) { return 0; }' >"$work/src/standin.c"
cat >"$work/src/plain.cpp" <<'CXX'
#include <cstdio>
int main() { std::puts("plain"); return 0; }
CXX
# A heap object: operator new lives in the C++ runtime.
cat >"$work/src/stray.cpp" <<'CXX'
int main() { int *p = new int(0); return *p; }
CXX

status=0
cmake -S "$work/src" -B "$work/build" "$@" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; echo "FAIL: configure"; exit 1; }
if ! cmake --build "$work/build" --target plain >"$work/plain.log" 2>&1; then
    cat "$work/plain.log"; echo "FAIL: a program that needs libc alone does not link"; status=1
fi
if cmake --build "$work/build" --target stray >"$work/stray.log" 2>&1; then
    echo "FAIL: a program that calls operator new links: its link line names a C++ runtime"
    status=1
elif ! grep -q 'undefined reference to .operator new' "$work/stray.log"; then
    cat "$work/stray.log"; echo "FAIL: the program failed for another reason than operator new"; status=1
fi
[ $status -eq 0 ] && echo "libc-only program links; operator new: $(grep -m1 'undefined reference' "$work/stray.log" | sed 's/.*: //')"
exit $status
