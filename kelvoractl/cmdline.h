// Text conversions of the command line and the port count file, lenient
// in the way the C library's scanf is on the 32-bit target.  Pure.
#ifndef KELVORACTL_CMDLINE_H
#define KELVORACTL_CMDLINE_H

namespace kelvoractl {

// Longest mode word kept; longer words are cut to this many characters.
constexpr int kWordMax = 15;

// Reads a decimal int as scanf's "%d" does on the 32-bit target: leading
// white space, an optional sign, then digits; a value past the int range
// saturates to INT_MAX or INT_MIN as the 32-bit strtol does.  Returns the
// number of characters consumed, 0 when no number is there (*value is
// then untouched).
int scan_int_lenient(const char *text, int *value);

// "<port>=<word>" as "%d=%15s": true when both fields were read; the word
// (at most kWordMax characters, white space ends it) goes to word.
bool parse_port_word(const char *arg, int *port, char (&word)[kWordMax + 1]);

// "<pin>=<value>" as "%d=%d": each field that is read replaces the old
// value.  Returns the number of fields read (0, 1 or 2).
int parse_pin_arg(const char *arg, int *pin, int *value);

}  // namespace kelvoractl

#endif
