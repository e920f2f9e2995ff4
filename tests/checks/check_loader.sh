#!/bin/sh
# check_loader.sh READELF LOADER BINARY...: each binary asks for LOADER as
# its program interpreter, the one the switch's C library installs; a
# program linked against another C library's startup files names that
# library's loader instead and would not start on the switch.
readelf=$1 loader=$2
shift 2
status=0
for bin in "$@"; do
    interp=$("$readelf" -l "$bin" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
    if [ "$interp" = "$loader" ]; then
        echo "$bin: $interp"
    else
        echo "FAIL: $bin asks for '${interp:-no loader}', not $loader"
        status=1
    fi
done
exit $status
