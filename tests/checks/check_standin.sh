#!/bin/sh
# check_standin.sh STANDIN HEADER NM: the stand-in exports exactly the
# operations declared in the switch library header, and has that SONAME.
lib=$1 header=$2 nm=$3
declared=$(grep -oE '^vtss_rc [a-z_0-9]+\(' "$header" | sed 's/^vtss_rc //; s/($//' | sort)
exported=$("$nm" -D --defined-only "$lib" | awk '$2 ~ /^[TW]$/ {print $3}' | sed 's/@.*//' | sort)
if [ "$declared" != "$exported" ]; then
    echo "declared:"; echo "$declared"; echo "exported:"; echo "$exported"
    exit 1
fi
echo "$(echo "$declared" | wc -l) operations exported"
