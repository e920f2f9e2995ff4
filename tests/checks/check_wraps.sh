#!/bin/sh
# check_wraps.sh NM WRAPPED PRELOAD: the preload layer defines every name it
# claims to wrap.
nm=$1 wrapped=$2 lib=$3
defined=$("$nm" -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//')
status=0
for sym in $(sed 's/#.*//' "$wrapped" | awk 'NF {print $1}'); do
    echo "$defined" | grep -qx "$sym" || { echo "$lib does not define $sym"; status=1; }
done
exit $status
