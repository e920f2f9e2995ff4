#!/bin/sh
# man_render.sh PAGE SECTION...: the page renders without a single warning,
# through groff with every warning on and through man -l where man-db is
# installed, and it has each of the named sections.
set -u
page=$1
shift
status=0

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
    echo "$page: groff warnings:"
    echo "$warnings"
    status=1
fi

if command -v man >/dev/null 2>&1; then
    warnings=$(MANWIDTH=80 MAN_DISABLE_SECCOMP=1 man --warnings=w -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page: man -l warnings:"
        echo "$warnings"
        status=1
    fi
elif [ "${CI:-}" = true ]; then
    echo "$page: man (man-db) is not installed, and CI=true needs the man -l check"
    status=1
fi

# Section headings as a reader sees them: the lines that begin in column 0.
text=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)
headings=$(printf '%s\n' "$text" | grep -E '^[A-Z][A-Z ]+$')
for section in "$@"; do
    if ! printf '%s\n' "$headings" | grep -qxF "$section"; then
        echo "$page: no $section section"
        status=1
    fi
done
[ $status -eq 0 ] && echo "$page: renders cleanly, $# sections present"
exit $status
