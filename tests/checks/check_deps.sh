#!/bin/sh
# check_deps.sh BINARY READELF NM: the binary needs the C library (glibc's libc.so.6, uClibc's libc.so.0, musl's libc.so) and
# libvtss_switch.so only, and imports nothing of the C++ runtime.
# Sanitizer builds carry their runtimes, so there the rule says nothing.
bin=$1 readelf=$2 nm=$3
dyn=$("$readelf" -d "$bin") || exit 1
if echo "$dyn" | grep -q 'libasan\|libubsan'; then
    echo "$bin: sanitizer build, dependency rule not applicable"
    exit 0
fi
status=0
needed=$(echo "$dyn" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
    case $lib in
    libc.so|libc.so.*|libvtss_switch.so) ;;
    *) echo "$bin: NEEDED $lib"; status=1 ;;
    esac
done
cxx=$("$nm" -u "$bin" | awk '{print $NF}' | grep -E '^(_Z|__cxa_|__gxx_)' | grep -v '^__cxa_finalize' || true)
if [ -n "$cxx" ]; then
    echo "$bin: imports C++ runtime symbols:"; echo "$cxx"; status=1
fi
[ $status -eq 0 ] && echo "$bin: NEEDED" $needed
exit $status
