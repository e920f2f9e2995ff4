#!/bin/sh
# check_imports.sh NM WRAPPED PASSTHROUGH PURE BINARY...: every libc symbol
# a binary imports is on one of the three lists, so a new call that touches
# files, descriptors, devices, time or the log cannot slip past the preload
# layer unnoticed.
nm=$1 wrapped=$2 pass=$3 pure=$4
shift 4
known=$(cat "$wrapped" "$pass" "$pure" | sed 's/#.*//' | awk 'NF {print $1}')
status=0
for bin in "$@"; do
    for sym in $("$nm" -D --undefined-only "$bin" | awk '{print $NF}' | sed 's/@.*//'); do
        case $sym in vtss_*|port_conf_*|_ITM_*|__gmon_start__|_Jv_*|__asan_*|__ubsan_*|__sanitizer_*|__lsan_*) continue ;; esac
        echo "$known" | grep -qx "$sym" || { echo "$bin: $sym is not classified"; status=1; }
    done
done
exit $status
