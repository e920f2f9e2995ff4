// Lenient number conversions with 32-bit C library semantics.
#include "portctl/numbers.h"

#include <climits>

namespace portctl {
namespace {

struct Scanned {
    bool digits;      // at least one digit was read
    int32_t value;    // saturated to the 32-bit range
    const char *end;  // first character not used
};

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// strtol of a 32-bit C library, base 10 or 0 (prefix chooses 16, 8 or 10).
// The magnitude is capped just past 2^31 so the accumulator never overflows.
Scanned strtol32(const char *text, int base)
{
    const char *p = text;
    while (is_c_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (base == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    }
    constexpr uint64_t kCap = uint64_t{1} << 32;
    uint64_t magnitude = 0;
    const char *digits_start = p;
    while (digit_value(*p) < base) {
        magnitude =
            magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit_value(*p));
        if (magnitude > kCap)
            magnitude = kCap;
        ++p;
    }
    if (p == digits_start)
        return Scanned{false, 0, text};

    int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (value < INT32_MIN)
        value = INT32_MIN;
    return Scanned{true, static_cast<int32_t>(value), p};
}

}  // namespace

bool lenient_scan_decimal(const char *text, int32_t *value)
{
    const Scanned s = strtol32(text, 10);
    if (s.digits)
        *value = s.value;
    return s.digits;
}

int32_t lenient_atoi(const char *text)
{
    int32_t value = 0;
    return lenient_scan_decimal(text, &value) ? value : 0;
}

bool scan_whole_c_integer(const char *text, int32_t *value)
{
    const Scanned s = strtol32(text, 0);
    if (!s.digits || *s.end != '\0')
        return false;
    *value = s.value;
    return true;
}

}  // namespace portctl
