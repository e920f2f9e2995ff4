#!/bin/sh
# packaging_archive.sh BUILD READELF CROSS SYSTEM [--stripped]: packs the
# build with cpack and checks the archives: the tools archive is named after
# what it runs on (SYSTEM: linux-mipsel-musl, ...) and holds exactly the four
# programs, their man pages and completion, and the recorder, under usr/ so that it unpacks
# onto a root file system; its programs are built for the same machine as
# the build's (and, with --stripped, a release's: carry no symbol table,
# need only the C library and libvtss_switch.so, 16 KiB at most); a cross build
# packs nothing else, and no archive but the simulator's holds the stand-in
# libvtss_switch.so.
set -u
build=$1 readelf=$2 cross=$3 system=$4 stripped=${5:-}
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
case $(basename "$tools_archive") in
kelvora-*-"$system"-tools.tar.gz) ;;
*) fail "$(basename "$tools_archive") is not named after $system" ;;
esac

expected='usr/lib/libkelvora-record.so
usr/sbin/filterctl
usr/sbin/kelvoractl
usr/sbin/portctl
usr/sbin/vlanctl
usr/share/bash-completion/completions/filterctl -> kelvora
usr/share/bash-completion/completions/kelvora
usr/share/bash-completion/completions/kelvoractl -> kelvora
usr/share/bash-completion/completions/portctl -> kelvora
usr/share/bash-completion/completions/vlanctl -> kelvora
usr/share/man/man8/filterctl.8
usr/share/man/man8/kelvoractl.8
usr/share/man/man8/portctl.8
usr/share/man/man8/vlanctl.8'
# The files as unpacked, a symbolic link with its target: the completion
# is one file and a link per tool.
mkdir "$work/root"
tar -C "$work/root" -xzf "$tools_archive" || fail "unpacking $(basename "$tools_archive")"
got=$(cd "$work/root" && find . ! -type d | sed 's|^\./||' | sort | while read -r f; do
    if [ -L "$f" ]; then echo "$f -> $(readlink "$f")"; else echo "$f"; fi
done)
[ "$got" = "$expected" ] || fail "$(basename "$tools_archive"): want
$expected
got
$got"
for tool in kelvoractl vlanctl portctl filterctl; do
    f="$work/root/usr/sbin/$tool"
    [ -f "$f" ] || continue
    want=$("$readelf" -h "$build/$tool/$tool" | grep 'Machine:')
    have=$("$readelf" -h "$f" | grep 'Machine:')
    [ "$have" = "$want" ] || fail "$tool in the archive is for '$have', the build for '$want'"
    if [ "$stripped" = --stripped ] && "$readelf" -S "$f" | grep -q '\.symtab'; then
        fail "$tool in the archive is not stripped"
    fi
    [ "$stripped" = --stripped ] || continue
    # A release program needs the C library and the switch's library,
    # nothing else, and fits the switch's flash budget: 16 KiB each.
    for lib in $("$readelf" -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        case $lib in
        libc.so|libc.so.*|libvtss_switch.so) ;;
        *) fail "$tool in the archive needs $lib" ;;
        esac
    done
    size=$(stat -c %s "$f")
    [ "$size" -le 16384 ] || fail "$tool in the archive is $size bytes, over 16 KiB"
done

# The recorder is for the same machine; a release's needs the C library
# (libdl where dlsym lives there) and nothing else, and is stripped.
f="$work/root/usr/lib/libkelvora-record.so"
if [ -f "$f" ]; then
    want=$("$readelf" -h "$build/record/libkelvora-record.so" | grep 'Machine:')
    have=$("$readelf" -h "$f" | grep 'Machine:')
    [ "$have" = "$want" ] || fail "the recorder in the archive is for '$have', the build for '$want'"
    if [ "$stripped" = --stripped ]; then
        "$readelf" -S "$f" | grep -q '\.symtab' && fail "the recorder in the archive is not stripped"
        for lib in $("$readelf" -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            case $lib in
            libc.so|libc.so.*|libdl.so|libdl.so.*) ;;
            *) fail "the recorder in the archive needs $lib" ;;
            esac
        done
    fi
fi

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
