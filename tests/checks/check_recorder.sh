#!/bin/sh
# check_recorder.sh LIBRARY READELF NM HEADER: the recorder, which goes into a
# switch image beside the tools, needs the C library alone (and libdl
# where dlsym lives there), nothing of the C++ runtime, and defines every
# operation of the switch library.  Sanitizer builds carry their runtimes, so
# there the dependency rule says nothing.
lib=$1 readelf=$2 nm=$3 header=$4
dyn=$("$readelf" -d "$lib") || exit 1
status=0
if ! echo "$dyn" | grep -q 'libasan\|libubsan'; then
    for n in $(echo "$dyn" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        case $n in
        libc.so|libc.so.*|libdl.so|libdl.so.*) ;;
        *) echo "$lib: NEEDED $n"; status=1 ;;
        esac
    done
fi
cxx=$("$nm" -u "$lib" | awk '{print $NF}' | grep -E '^(_Z|__cxa_|__gxx_)' | grep -v '^__cxa_finalize' || true)
[ -z "$cxx" ] || { echo "$lib: imports C++ runtime symbols:"; echo "$cxx"; status=1; }
# Every library operation of the switch library header is wrapped.
ops=$(grep -oE '^vtss_rc [a-z_0-9]+\(' "$header" | sed 's/^vtss_rc //; s/($//')
[ -n "$ops" ] || { echo "$header: no library operations found"; exit 1; }
for op in $ops; do
    "$nm" -D --defined-only "$lib" | awk '{print $NF}' | grep -qx "$op" ||
        { echo "$lib: does not wrap $op"; status=1; }
done
[ $status -eq 0 ] && echo "$lib: NEEDED" $(echo "$dyn" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
exit $status
