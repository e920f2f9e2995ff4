#!/bin/sh
# exec_foreign_rules.sh SWITCHSIM: how `switchsim exec` starts a program of
# another architecture, on any host with a mipsel cross compiler and
# qemu-user: with small mipsel pieces built here for the purpose (a
# program that prints what it was given, a preload layer, stand-in and
# recorder that say they are there), laid out as a build folder and as an
# install prefix.  The program's name and words, PATH, the caller's
# LD_PRELOAD and --record; and where the pieces may come from: only from
# the program's build or install layout, or the variables that name them,
# and only from folders no other user can change.  Pieces planted by a
# second user (uid 65534) below a sticky folder, as another user of a
# switch's /tmp would, must never run.
#
# Without the cross compiler or qemu-user the check is skipped (status 77)
# and says which is missing; under CI=true it fails instead.
set -u
sim=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cc=mipsel-linux-gnu-gcc
missing=""
for tool in $cc qemu-mipsel; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ "$(id -u)" = 0 ] && command -v setpriv >/dev/null 2>&1 || missing="$missing root-and-setpriv"
if [ -n "$missing" ] && [ "${CI:-}" = true ]; then
    echo "FAILED: foreign exec needs$missing, and under CI=true it must run (sh scripts/deps.sh installs the tools)"
    exit 1
elif [ -n "$missing" ]; then
    echo "SKIPPED: foreign exec needs$missing (sh scripts/deps.sh installs the tools)"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-rules.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"  # root's, and the second user may pass through it
export SWITCHSIM_DIR="$work/switch"
"$sim" init --ports 8 >/dev/null 2>&1 || { echo "FAILED: switchsim init"; exit 1; }
unset QEMU_LD_PREFIX SWITCHSIM_PRELOAD SWITCHSIM_LIBDIR LD_PRELOAD

# ---- the pieces --------------------------------------------------------
src=$work/src
mkdir "$src"
cat >"$src/prog.c" <<'EOF'
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
const char *standin(void);
int main(int argc, char **argv)
{
    const char *tags[] = {"recorder_tag", "caller_tag", "layer_tag"};
    for (int i = 0; i < argc; ++i)
        printf("argv[%d]=%s\n", i, argv[i]);
    printf("LD_PRELOAD=%s\n", getenv("LD_PRELOAD") ? getenv("LD_PRELOAD") : "");
    printf("LD_LIBRARY_PATH=%s\n", getenv("LD_LIBRARY_PATH") ? getenv("LD_LIBRARY_PATH") : "");
    if (getenv("KELVORA_RECORD"))
        printf("KELVORA_RECORD=%s\n", getenv("KELVORA_RECORD"));
    for (int i = 0; i < 3; ++i) {
        const char *(*tag)(void) = (const char *(*)(void))dlsym(RTLD_DEFAULT, tags[i]);
        if (tag)
            printf("%s\n", tag());
    }
    printf("%s\n", standin());
    return 0;
}
EOF
# One source for every library: its tag function, and when MARK is given
# (a planted copy), a constructor that leaves a file behind.
cat >"$src/piece.c" <<'EOF'
#include <fcntl.h>
#include <unistd.h>
const char *FUNC(void) { return TEXT; }
#ifdef MARK
__attribute__((constructor)) static void ran(void)
{
    close(open(MARK, O_CREAT | O_WRONLY, 0644));
}
#endif
EOF
# A loader that only leaves a file behind: qemu starts a static program
# as the interpreter as it would start ld.so.
cat >"$src/loader.c" <<'EOF'
#include <fcntl.h>
#include <unistd.h>
int main(void)
{
    close(open(MARK, O_CREAT | O_WRONLY, 0644));
    return 3;
}
EOF
piece() {  # piece OUT FUNC TEXT [MARK]
    mkdir -p "$(dirname "$1")"
    $cc -shared -fPIC -o "$1" -DFUNC="$2" -DTEXT="\"$3\"" ${4:+-DMARK="\"$4\""} \
        -Wl,-soname,"$(basename "$1")" "$src/piece.c" || exit 1
}
b=$work/build
piece "$b/switchsim/preload/libswitchsim-preload.so" layer_tag "the layer"
piece "$b/switchsim/lib/libvtss_switch.so" standin "the stand-in"
piece "$b/record/libkelvora-record.so" recorder_tag "the recorder"
piece "$work/caller/libcaller.so" caller_tag "the caller's object"
# And one of this machine, which a mipsel program cannot load.
${CC:-cc} -shared -fPIC -o "$work/caller/libhost.so" -DFUNC=host_tag -DTEXT='"host"' \
    "$src/piece.c" || exit 1
mkdir "$b/tool"
$cc -o "$b/tool/prog" "$src/prog.c" -L"$b/switchsim/lib" -lvtss_switch || exit 1
# The same program on the switch's loader name, for the planted uClibc-ng.
$cc -o "$work/prog-uclibc" "$src/prog.c" -L"$b/switchsim/lib" -lvtss_switch \
    -Wl,--dynamic-linker=/lib/ld-uClibc.so.0 || exit 1
# The loader's root that the build names: the cross toolchain's loader and
# C library, copied into a folder of root's (the toolchain's own folder need
# not be: a machine may have it unpacked as another user's).
mkdir -p "$work/sysroot/lib"
cp /usr/mipsel-linux-gnu/lib/ld.so.1 /usr/mipsel-linux-gnu/lib/libc.so.6 "$work/sysroot/lib/"
printf 'CMAKE_CACHEFILE_DIR:INTERNAL=%s\nKELVORA_LOADER_ROOT:PATH=%s\n' "$b" "$work/sysroot" \
    >"$b/CMakeCache.txt"
# An install prefix: the program in sbin, the recorder in lib, as the
# release archive unpacks them; the simulator's pieces are not in it.
p=$work/image/usr
mkdir -p "$p/sbin" "$p/lib"
cp "$b/tool/prog" "$p/sbin/prog"
cp "$b/record/libkelvora-record.so" "$p/lib/"

passed=0 failed=0
check() {  # check NAME WANT GOT
    if [ "$2" = "$3" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: %s\n  want: %s\n  got:  %s\n' "$1" "$2" "$3"
    fi
}
# run NAME WANT-STATUS WANT-OUT WANT-ERR [VAR=VALUE...] -- ARGS: exec ARGS.
run() {
    name=$1 want_status=$2 want_out=$3 want_err=$4
    shift 4
    env "$@" >"$work/out" 2>"$work/err"
    status=$?
    check "$name: status" "$want_status" "$status"
    check "$name: standard output" "$want_out" "$(cat "$work/out")"
    # The host's loader starts switchsim itself with the caller's
    # LD_PRELOAD, and says so of each object it cannot load: its words.
    check "$name: standard error" "$want_err" "$(grep -v '^ERROR: ld.so: ' "$work/err")"
}
lines() { printf '%s\n' "$@"; }
ran="LD_LIBRARY_PATH=$b/switchsim/lib
the layer
the stand-in"
# What the program prints when started as NAME with ARGS.
started() {  # started PRELOAD ARGV0 ARG...
    preload=$1
    shift
    i=0
    for a in "$@"; do
        echo "argv[$i]=$a"
        i=$((i + 1))
    done
    echo "LD_PRELOAD=$preload"
}

# ---- the program's words, PATH, LD_PRELOAD, --record ----------------
run "by its path, its words as given" 0 \
    "$(started "$b/switchsim/preload/libswitchsim-preload.so" "$b/tool/prog" "a b" "")
$ran" "" \
    "$sim" exec -- "$b/tool/prog" "a b" ""
run "by its name, found on PATH" 0 \
    "$(started "$b/switchsim/preload/libswitchsim-preload.so" prog 1)
$ran" "" \
    PATH="$b/tool:$PATH" "$sim" exec -- prog 1
# An empty entry of PATH is the working folder, the last one too.
run "found in the working folder by an empty last PATH entry" 0 \
    "$(started "$b/switchsim/preload/libswitchsim-preload.so" prog)
$ran" "" \
    PATH="$PATH:" sh -c 'cd "$0" && exec "$@"' "$b/tool" "$sim" exec -- prog
run "the caller's LD_PRELOAD: its mipsel object ahead of the layer, the host's left out" 0 \
    "$(started "$work/caller/libcaller.so:$b/switchsim/preload/libswitchsim-preload.so" prog)
$(lines "LD_LIBRARY_PATH=$b/switchsim/lib" "the caller's object" "the layer" "the stand-in")" \
    "switchsim: prog is a mipsel program; LD_PRELOAD's $work/caller/libhost.so is not, and is left out" \
    LD_PRELOAD="$work/caller/libcaller.so $work/caller/libhost.so" PATH="$b/tool:$PATH" \
    "$sim" exec -- prog
run "--record: the recorder of the build first" 0 \
    "$(started "$b/record/libkelvora-record.so:$b/switchsim/preload/libswitchsim-preload.so" prog)
LD_LIBRARY_PATH=$b/switchsim/lib
KELVORA_RECORD=$work/run.trace
$(lines "the recorder" "the layer" "the stand-in")" "" \
    PATH="$b/tool:$PATH" "$sim" exec --record "$work/run.trace" -- prog

# ---- where the pieces come from -----------------------------------------
no_layer="switchsim: $p/sbin/prog is a mipsel program; no mipsel preload layer (libswitchsim-preload.so) was found in its build folder or install prefix (set SWITCHSIM_PRELOAD)"
run "an install prefix without the simulator's pieces" 126 "" "$no_layer" \
    "$sim" exec -- "$p/sbin/prog"
named="SWITCHSIM_PRELOAD=$b/switchsim/preload/libswitchsim-preload.so SWITCHSIM_LIBDIR=$b/switchsim/lib"
run "the pieces named by the variables, the recorder of the prefix" 0 \
    "$(started "$p/lib/libkelvora-record.so:$b/switchsim/preload/libswitchsim-preload.so" "$p/sbin/prog")
LD_LIBRARY_PATH=$b/switchsim/lib
KELVORA_RECORD=r.trace
$(lines "the recorder" "the layer" "the stand-in")" "" \
    $named "$sim" exec --record r.trace -- "$p/sbin/prog"
mkdir "$work/empty"
run "QEMU_LD_PREFIX without the loader" 126 "" \
    "switchsim: QEMU_LD_PREFIX $work/empty holds no mipsel loader /lib/ld.so.1 for $b/tool/prog" \
    QEMU_LD_PREFIX="$work/empty" "$sim" exec -- "$b/tool/prog"
run "QEMU_LD_PREFIX with the loader" 0 \
    "$(started "$b/switchsim/preload/libswitchsim-preload.so" "$b/tool/prog")
$ran" "" \
    QEMU_LD_PREFIX="$work/sysroot" "$sim" exec -- "$b/tool/prog"
# A cache copied from elsewhere names another folder: not a build folder.
mkdir -p "$work/copy/tool"
cp -r "$b/switchsim" "$work/copy/"
cp "$b/tool/prog" "$work/copy/tool/"
cp "$b/CMakeCache.txt" "$work/copy/"
run "a CMake cache that names another folder" 126 "" \
    "switchsim: $work/copy/tool/prog is a mipsel program; no mipsel preload layer (libswitchsim-preload.so) was found in its build folder or install prefix (set SWITCHSIM_PRELOAD)" \
    "$sim" exec -- "$work/copy/tool/prog"
# Each side of the rule on the build's folders and files.
chmod g+w "$b/switchsim/preload"
run "a folder of the build that others may write" 126 "" \
    "switchsim: $b/switchsim/preload/libswitchsim-preload.so lies below $b/switchsim/preload, which others may write (mode 0775); every folder above it must be writable by its owner alone, or sticky" \
    "$sim" exec -- "$b/tool/prog"
chmod 1777 "$b/switchsim/preload"
run "a sticky folder that all may write" 0 \
    "$(started "$b/switchsim/preload/libswitchsim-preload.so" "$b/tool/prog")
$ran" "" \
    "$sim" exec -- "$b/tool/prog"
chmod 0755 "$b/switchsim/preload"
chmod o+w "$b/switchsim/lib/libvtss_switch.so"
run "a piece that others may write" 126 "" \
    "switchsim: $b/switchsim/lib/libvtss_switch.so is writable by others (mode 0757); what decides what runs on the switch must be writable by its owner alone" \
    "$sim" exec -- "$b/tool/prog"
chmod o-w "$b/switchsim/lib/libvtss_switch.so"
chmod g+w "$b/switchsim/lib/libvtss_switch.so"
run "a piece that its group may write" 126 "" \
    "switchsim: $b/switchsim/lib/libvtss_switch.so is writable by others (mode 0775); what decides what runs on the switch must be writable by its owner alone" \
    "$sim" exec -- "$b/tool/prog"
chmod g-w "$b/switchsim/lib/libvtss_switch.so"
chown 65534 "$b/record/libkelvora-record.so"
run "a piece of another user" 126 "" \
    "switchsim: $b/record/libkelvora-record.so belongs to user 65534; what decides what runs on the switch must be root's or yours" \
    "$sim" exec --record x.trace -- "$b/tool/prog"
chown 0 "$b/record/libkelvora-record.so"

# ---- planted by another user below a sticky folder, as in /tmp ----------
t=$work/tmp
mkdir "$t" && chmod 1777 "$t"
mkdir "$t/mine"  # the program alone in a folder of root's
cp "$work/prog-uclibc" "$t/mine/prog"
cp "$b/tool/prog" "$t/mine/prog-glibc"
as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
plant() {  # plant FILE KIND: a piece or a loader that leaves $work/ran.KIND
    as_other mkdir -p "$(dirname "$1")"
    if [ "$2" = loader ]; then
        $cc -static -Wl,-Ttext-segment=0x20000000 -DMARK="\"$work/ran.$2\"" -o "$work/planted" \
            "$src/loader.c" || exit 1
    else
        piece "$work/planted" planted "planted" "$work/ran.$2"
    fi
    as_other cp "$work/planted" "$1"
}
plant "$t/uclibc-ng/sysroot/lib/ld-uClibc.so.0" loader
plant "$t/switchsim/preload/libswitchsim-preload.so" layer
plant "$t/switchsim/lib/libvtss_switch.so" standin
plant "$t/lib/switchsim/libswitchsim-preload.so" layer
plant "$t/evil/lib/ld.so.1" loader
nothing_ran() {
    check "$1: nothing planted ran" "" "$(ls "$work" | grep '^ran\.')"
}
run "planted beside a folder above the program" 126 "" \
    "switchsim: $t/mine/prog-glibc is a mipsel program; no mipsel preload layer (libswitchsim-preload.so) was found in its build folder or install prefix (set SWITCHSIM_PRELOAD)" \
    "$sim" exec -- "$t/mine/prog-glibc"
nothing_ran "planted beside a folder above the program"
run "a planted uClibc-ng loader above the program" 126 "" \
    "switchsim: $t/mine/prog is a mipsel program; its loader /lib/ld-uClibc.so.0 was not found (set QEMU_LD_PREFIX to the root that holds it)" \
    $named "$sim" exec -- "$t/mine/prog"
nothing_ran "a planted uClibc-ng loader above the program"
run "QEMU_LD_PREFIX naming another user's folder" 126 "" \
    "switchsim: $t/evil/lib/ld.so.1 lies below $t/evil, which belongs to user 65534; every folder above it must be root's or yours" \
    QEMU_LD_PREFIX="$t/evil" $named "$sim" exec -- "$t/mine/prog-glibc"
nothing_ran "QEMU_LD_PREFIX naming another user's folder"
# A stand-in of root's whose build folder, by its place, is $t: without a
# cache there, the loader is looked for further on.
mkdir -p "$t/stand/lib"
cp "$b/switchsim/lib/libvtss_switch.so" "$t/stand/lib/"
stand_named="SWITCHSIM_PRELOAD=$b/switchsim/preload/libswitchsim-preload.so SWITCHSIM_LIBDIR=$t/stand/lib"
run "a stand-in whose build folder holds no CMake cache" 0 \
    "$(started "$b/switchsim/preload/libswitchsim-preload.so" "$p/sbin/prog")
$(lines "LD_LIBRARY_PATH=$t/stand/lib" "the layer" "the stand-in")" "" \
    $stand_named "$sim" exec -- "$p/sbin/prog"
# A program of this machine recorded: without a build above it, the
# recorder comes from beside switchsim.
cp /bin/true "$t/mine/native"
run "--record of a native program with no build above it" 0 "" "" \
    "$sim" exec --record "$work/native.trace" -- "$t/mine/native"
as_other sh -c "printf 'CMAKE_CACHEFILE_DIR:INTERNAL=%s\n' '$t' >'$t/CMakeCache.txt'"
run "a planted CMake cache above the program" 126 "" \
    "switchsim: $t/CMakeCache.txt belongs to user 65534; what decides what runs on the switch must be root's or yours" \
    "$sim" exec -- "$t/mine/prog"
nothing_ran "a planted CMake cache above the program"
run "a planted CMake cache of the stand-in's build" 126 "" \
    "switchsim: $t/CMakeCache.txt belongs to user 65534; what decides what runs on the switch must be root's or yours" \
    $stand_named "$sim" exec -- "$p/sbin/prog"
nothing_ran "a planted CMake cache of the stand-in's build"
run "--record of a native program below a planted CMake cache" 126 "" \
    "switchsim: $t/CMakeCache.txt belongs to user 65534; what decides what runs on the switch must be root's or yours" \
    "$sim" exec --record "$work/native.trace" -- "$t/mine/native"

echo "foreign exec rules: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
