# awk -v name=TABLE -f table_words.awk FILE: the words of a constant table
# in a C++ source, one a line.  An entry begins on a line at the level of
# the table's own braces: its words are every {"word" on that line, or else the line's
# first string literal (an entry written through a helper or a macro,
# scalar("mtu", ...)).  Lines inside an entry (a row wrapped onto the next
# line) add nothing.  A table written on one line gives every {"word" of
# it.  In a file of preprocessor rows, NAME(word, ...) at
# a line's start gives word (name=ERRNO for errno_names.def).  The checks that keep the man pages and the
# completion in step with the code read the tables through this.
function depth_change(line,   t, opens) {
    t = line
    gsub(/"([^"\\]|\\.)*"/, "", t)
    gsub(/'([^'\\]|\\.)*'/, "", t)
    sub(/\/\/.*/, "", t)
    opens = gsub(/[({]/, "", t)
    return opens - gsub(/[)}]/, "", t)
}
!inside && match($0, "^" name "\\([A-Za-z0-9_]+") {
    print substr($0, length(name) + 2, RLENGTH - length(name) - 1)
    next
}
!inside && $0 ~ ("[^A-Za-z0-9_]" name "[[:space:]]*(\\[[^]]*\\])?[[:space:]]*=[^=]") {
    depth = depth_change($0)
    if (depth <= 0) {
        # A table on one line: {{"no", 0}, {"yes", 1}}.
        line = substr($0, index($0, "="))
        while (match(line, /\{"[^"]+"/)) {
            print substr(line, RSTART + 2, RLENGTH - 3)
            line = substr(line, RSTART + RLENGTH)
        }
        next
    }
    inside = 1
    level = depth  # 2 for std::array's "= {{"
    next
}
inside {
    line = $0
    if (depth == level && line !~ /^[[:space:]]*\/\//) {
        if (index(line, "{\"")) {
            while (match(line, /\{"[^"]+"/)) {
                print substr(line, RSTART + 2, RLENGTH - 3)
                line = substr(line, RSTART + RLENGTH)
            }
        } else if (match(line, /"[^"]+"/)) {
            print substr(line, RSTART + 1, RLENGTH - 2)
        }
    }
    depth += depth_change($0)
    if (depth <= 0)
        inside = 0
}
