#!/bin/sh
# packaging_install.sh BUILD READELF CROSS SIMULATOR: installs each component
# of the build into its own DESTDIR and checks what lands there: exactly the
# expected files, the stand-in libvtss_switch.so nowhere in the tools, no
# run path into the build tree in an installed program.  On a host build
# (CROSS 0) the installed switchsim then runs an installed tool on a fresh
# simulated switch, with the libraries beside it rather than the build's,
# and bash-completion's own loader finds the installed completion.
set -u
build=$1 readelf=$2 cross=$3 simulator=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# The files below the current folder, a symbolic link with its target.
list_files() {
    find . ! -type d | sort | while read -r f; do
        if [ -L "$f" ]; then echo "$f -> $(readlink "$f")"; else echo "$f"; fi
    done
}

install_component() {
    DESTDIR="$work/$1" cmake --install "$build" --prefix /usr --component "$1" >"$work/$1.log" 2>&1 ||
        { cat "$work/$1.log"; fail "cmake --install --component $1"; }
    (cd "$work/$1" 2>/dev/null && list_files)
}

tools_expected='./usr/lib/libkelvora-record.so
./usr/sbin/filterctl
./usr/sbin/kelvoractl
./usr/sbin/portctl
./usr/sbin/vlanctl
./usr/share/bash-completion/completions/filterctl -> kelvora
./usr/share/bash-completion/completions/kelvora
./usr/share/bash-completion/completions/kelvoractl -> kelvora
./usr/share/bash-completion/completions/portctl -> kelvora
./usr/share/bash-completion/completions/vlanctl -> kelvora
./usr/share/man/man8/filterctl.8
./usr/share/man/man8/kelvoractl.8
./usr/share/man/man8/portctl.8
./usr/share/man/man8/vlanctl.8'

switchsim_expected='./usr/bin/switchsim
./usr/lib/switchsim/libswitchsim-preload.so
./usr/lib/switchsim/libvtss_switch.so
./usr/share/bash-completion/completions/switchsim
./usr/share/man/man1/switchsim.1'

# A build without the switchsim command (a target without a C++ runtime)
# installs no simulator at all.
[ "$simulator" = 1 ] || switchsim_expected=''

tools=$(install_component tools)
switchsim=$(install_component switchsim)
[ "$tools" = "$tools_expected" ] ||
    fail "tools component: want
$tools_expected
got
$tools"
[ "$switchsim" = "$switchsim_expected" ] ||
    fail "switchsim component: want
$switchsim_expected
got
$switchsim"
# The list above already leaves the stand-in out; this says why it matters.
if printf '%s\n' "$tools" | grep -q 'libvtss_switch'; then
    fail "the tools component ships the stand-in libvtss_switch.so; a switch must load the maker's"
fi

# An installed program finds libvtss_switch.so where the system keeps it,
# never through a path into this build tree.
for f in "$work"/tools/usr/sbin/* "$work"/switchsim/usr/bin/switchsim; do
    [ -f "$f" ] || continue
    if "$readelf" -d "$f" | grep -qE 'RPATH|RUNPATH'; then
        fail "$f keeps a run path: $("$readelf" -d "$f" | grep -E 'RPATH|RUNPATH')"
    fi
done

if [ "$cross" = 0 ] && [ -x "$work/switchsim/usr/bin/switchsim" ]; then
    sim="$work/switchsim/usr/bin/switchsim"
    export SWITCHSIM_DIR="$work/switch"
    unset SWITCHSIM_PRELOAD SWITCHSIM_LIBDIR
    # A sanitized build's preload layer brings its runtime in after the
    # program's own libraries; that order is fine for these runs.
    export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0"
    "$sim" init --ports 24 || fail "installed switchsim init"
    # exec uses the libraries installed beside the executable.
    env=$("$sim" exec -- sh -c 'echo "$LD_PRELOAD"; echo "$LD_LIBRARY_PATH"')
    want="$work/switchsim/usr/bin/../lib/switchsim/libswitchsim-preload.so
$work/switchsim/usr/bin/../lib/switchsim"
    [ "$env" = "$want" ] || fail "installed switchsim exec environment: want
$want
got
$env"
    out=$("$sim" exec -- "$work/tools/usr/sbin/vlanctl" members 7 1-3 2>&1) ||
        fail "installed vlanctl run"
    [ -z "$out" ] || fail "installed vlanctl members 7 1-3 printed: $out"
    members=$("$sim" show vlan 7)
    [ "$members" = "members=1-3
isolated=yes" ] || fail "VLAN 7 after the installed vlanctl: $members"
    out=$("$sim" exec -- "$work/tools/usr/sbin/vlanctl" members 7)
    [ "$out" = "Members of VLAN 7: 1-3" ] || fail "installed vlanctl show: $out"

    # bash-completion's loader looks in <XDG data dir>/bash-completion/completions.
    loader=/usr/share/bash-completion/bash_completion
    if [ -r "$loader" ] && command -v bash >/dev/null 2>&1; then
        for cmd in kelvoractl vlanctl portctl filterctl switchsim; do
            dir=tools
            [ $cmd = switchsim ] && dir=switchsim
            got=$(XDG_DATA_DIRS="$work/$dir/usr/share" BASH_COMPLETION_USER_DIR="$work/none" \
                  bash --norc --noprofile -c ". $loader; __load_completion $cmd && complete -p $cmd" 2>&1)
            [ "$got" = "complete -F _kelvora_complete $cmd" ] ||
                fail "bash-completion does not load the installed completion of $cmd: $got"
        done
    elif [ "${CI:-}" = true ]; then
        fail "bash-completion is not installed, and CI=true needs its loader check"
    else
        echo "bash-completion not installed: loader check skipped"
    fi
fi

[ $status -eq 0 ] && echo "tools: $(printf "%s" "$tools" | grep -c .) files, switchsim: $(printf "%s" "$switchsim" | grep -c .) files, as expected"
exit $status
