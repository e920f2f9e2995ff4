#!/bin/sh
# check_exports.sh PROGRAM STANDIN NM: every switch library symbol that the
# program imports is defined by the stand-in libvtss_switch.so.
prog=$1 lib=$2 nm=$3
defined=$("$nm" -D --defined-only "$lib" | awk '{print $NF}')
status=0
for sym in $("$nm" -D --undefined-only "$prog" | awk '{print $NF}' | sed 's/@.*//' | grep -E '^(vtss_|port_conf_)'); do
    echo "$defined" | grep -qx "$sym" || { echo "$prog imports $sym, not exported by $lib"; status=1; }
done
exit $status
