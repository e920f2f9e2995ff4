#!/bin/sh
# man_options.sh PAGE SECTION SOURCE... [-- FILE:TABLE:SECTION...]
# Every option of the getopt tables in the SOURCE files (each long name of
# a "struct option" table and each letter of a getopt_long option string)
# appears in the page's SECTION as the reader sees it, and every word of
# each named word TABLE (the first string of each entry) appears in the
# page's section named after it ('_' for a blank: FILTER_WORDS).  The
# lists come from the source, so a new option or keyword without its
# documentation fails here.
set -u
page=$1 section=$2
shift 2
sources=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    sources="$sources $1"
    shift
done
[ $# -gt 0 ] && shift
tables="$*"

# Long names of every "struct option" table, then the letters of every
# getopt_long option string ("+:" prefixes and ':' markers dropped).
options=$(
    for src in $sources; do
        awk '/struct option [A-Za-z_0-9]+\[\] *= *\{/ { inside = 1; next }
             inside && /^[[:space:]]*\};/ { inside = 0 }
             inside { while (match($0, /\{"[^"]+"/)) {
                          print "--" substr($0, RSTART + 2, RLENGTH - 3)
                          $0 = substr($0, RSTART + RLENGTH) } }' "$src"
        grep -o 'getopt_long([^"]*"[^"]*"' "$src" | sed 's/^[^"]*"//; s/"$//; s/[+:]//g' |
            fold -w1 | sed 's/^/-/'
    done | sort -u)
if [ -z "$options" ]; then
    echo "no getopt table found in:$sources"
    exit 1
fi

# A table's words (table_words.awk beside this script).
checks=$(dirname "$0")
table_words() {
    awk -v name="$2" -f "$checks/table_words.awk" "$1"
}

# The page as a reader sees it: plain text, wide enough that nothing is
# broken across lines, every minus sign an ASCII hyphen.
text=$(groff -man -Tutf8 -P-cbou -rLL=300n "$page" 2>/dev/null |
       sed 's/\xe2\x88\x92/-/g; s/\xe2\x80\x90/-/g')
section_of() {
    printf '%s\n' "$text" | awk -v s="$1" '
        $0 == s { inside = 1; next }
        inside && /^[A-Z][A-Z ]+$/ { inside = 0 }
        inside'
}
section_text=$(section_of "$section")
if [ -z "$section_text" ]; then
    echo "$page: no $section section"
    exit 1
fi

status=0
checked=0
for opt in $options; do
    checked=$((checked + 1))
    if ! printf '%s\n' "$section_text" | grep -qE -- "(^|[^A-Za-z0-9_-])$opt([^A-Za-z0-9_-]|\$)"; then
        echo "$page: option $opt is not in $section"
        status=1
    fi
done
for spec in $tables; do
    file=${spec%%:*} rest=${spec#*:}
    table=${rest%%:*}
    where=$(printf '%s' "${rest#*:}" | tr _ ' ')
    words=$(table_words "$file" "$table")
    where_text=$(section_of "$where")
    if [ -z "$words" ]; then
        echo "no words in table $table of $file"
        status=1
        continue
    fi
    for word in $words; do
        checked=$((checked + 1))
        pattern=$(printf '%s' "$word" | sed 's/[].[*^$\\]/\\&/g')
        if ! printf '%s\n' "$where_text" | grep -qE -- "(^|[^A-Za-z0-9_])$pattern([^A-Za-z0-9_]|\$)"; then
            echo "$page: word \"$word\" of $table is not in $where"
            status=1
        fi
    done
done
[ $status -eq 0 ] && echo "$page: all $checked options and words present"
exit $status
