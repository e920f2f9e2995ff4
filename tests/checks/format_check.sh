#!/bin/sh
# format_check.sh SOURCE_DIR [CLANG_FORMAT]: every C and C++ source of the
# tree is as clang-format makes it with the repository's .clang-format.
# The options there are clang-format 14's (Debian's); another major version
# formats some constructs differently, so it is refused rather than trusted.
# Without clang-format the check is skipped (77), except under CI, where
# the test command installs it and its absence is a failure.
set -u
src=$1
clang_format=${2:-clang-format}

if ! command -v "$clang_format" >/dev/null 2>&1; then
    if [ "${CI:-}" = true ]; then
        echo "format_check: $clang_format not found"
        exit 1
    fi
    echo "format_check: $clang_format not found, skipped"
    exit 77
fi
version=$("$clang_format" --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p')
if [ "$version" != 14 ]; then
    echo "format_check: $clang_format is version ${version:-unknown}," \
        "the options are clang-format 14's"
    exit 1
fi

cd "$src" || exit 1
files=$(find kelvoractl vlanctl portctl filterctl switchlib switchsim tests fuzz bench \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
# shellcheck disable=SC2086
"$clang_format" --dry-run -Werror --style=file $files
