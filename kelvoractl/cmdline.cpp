// Lenient conversions of command-line and file text.
#include "kelvoractl/cmdline.h"

#include <climits>

namespace kelvoractl {
namespace {

// scanf's white space in the C locale.
bool is_scan_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

int scan_int_lenient(const char *text, int *value)
{
    int k = 0;
    while (is_scan_space(text[k]))
        ++k;
    bool negative = false;
    if (text[k] == '+' || text[k] == '-') {
        negative = text[k] == '-';
        ++k;
    }
    if (!is_digit(text[k]))
        return 0;
    // Accumulate the magnitude, stopping at the bound so that nothing
    // wraps; the remaining digits are still consumed, as strtol does.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long magnitude = 0;
    for (; is_digit(text[k]); ++k) {
        if (magnitude < limit) {
            magnitude = magnitude * 10 + (text[k] - '0');
            if (magnitude > limit)
                magnitude = limit;
        }
    }
    *value = static_cast<int>(negative ? -magnitude : magnitude);
    return k;
}

bool parse_port_word(const char *arg, int *port, char (&word)[kWordMax + 1])
{
    int number = 0;
    const int used = scan_int_lenient(arg, &number);
    if (used == 0 || arg[used] != '=')
        return false;
    const char *p = arg + used + 1;
    while (is_scan_space(*p))
        ++p;
    int n = 0;
    while (n < kWordMax && p[n] != '\0' && !is_scan_space(p[n])) {
        word[n] = p[n];
        ++n;
    }
    if (n == 0)
        return false;
    word[n] = '\0';
    *port = number;
    return true;
}

int parse_pin_arg(const char *arg, int *pin, int *value)
{
    const int used = scan_int_lenient(arg, pin);
    if (used == 0)
        return 0;
    if (arg[used] != '=')
        return 1;
    return scan_int_lenient(arg + used + 1, value) > 0 ? 2 : 1;
}

}  // namespace kelvoractl
