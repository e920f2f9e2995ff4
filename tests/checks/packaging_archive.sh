#!/bin/sh
# packaging_archive.sh BUILD READELF CROSS [--stripped]: packs the build with
# cpack and checks the archives: the tools archive holds exactly the four
# programs, their man pages and completion, under usr/ so that it unpacks
# onto a root file system; its programs are built for the same machine as
# the build's (and carry no symbol table with --stripped); a cross build
# packs nothing else, and no archive but the simulator's holds the stand-in
# libvtss_switch.so.
set -u
build=$1 readelf=$2 cross=$3 stripped=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-cpack.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
tools_archive=$(ls "$work"/out/*-tools.tar.gz 2>/dev/null)
if [ -z "$tools_archive" ]; then
    ls "$work/out"
    echo "FAIL: no tools archive"
    exit 1
fi

expected='usr/sbin/filterctl
usr/sbin/kelvoractl
usr/sbin/portctl
usr/sbin/vlanctl
usr/share/bash-completion/completions/filterctl
usr/share/bash-completion/completions/kelvoractl
usr/share/bash-completion/completions/portctl
usr/share/bash-completion/completions/vlanctl
usr/share/man/man8/filterctl.8
usr/share/man/man8/kelvoractl.8
usr/share/man/man8/portctl.8
usr/share/man/man8/vlanctl.8'
got=$(tar tzf "$tools_archive" | grep -v '/$' | sed 's|^\./||' | sort)
[ "$got" = "$expected" ] || fail "$(basename "$tools_archive"): want
$expected
got
$got"

mkdir "$work/root"
tar -C "$work/root" -xzf "$tools_archive" || fail "unpacking $(basename "$tools_archive")"
for tool in kelvoractl vlanctl portctl filterctl; do
    f="$work/root/usr/sbin/$tool"
    [ -f "$f" ] || continue
    want=$("$readelf" -h "$build/$tool/$tool" | grep 'Machine:')
    have=$("$readelf" -h "$f" | grep 'Machine:')
    [ "$have" = "$want" ] || fail "$tool in the archive is for '$have', the build for '$want'"
    if [ "$stripped" = --stripped ] && "$readelf" -S "$f" | grep -q '\.symtab'; then
        fail "$tool in the archive is not stripped"
    fi
done

# A cross build (CROSS 1) packs the tools alone.
if [ "$cross" = 1 ]; then
    others=$(ls "$work/out"/*.tar.gz | grep -v -- '-tools\.tar\.gz$')
    [ -z "$others" ] || fail "a cross build packs more than the tools: $others"
fi
for archive in "$work"/out/*.tar.gz; do
    case $archive in *-switchsim.tar.gz) continue ;; esac
    if tar tzf "$archive" | grep -q 'libvtss_switch'; then
        fail "$(basename "$archive") holds the stand-in libvtss_switch.so"
    fi
done

if [ $status -eq 0 ]; then
    for archive in "$work"/out/*.tar.gz; do
        echo "$(basename "$archive"): $(tar tzf "$archive" | grep -vc '/$') files, $(wc -c <"$archive") bytes"
    done
fi
exit $status
