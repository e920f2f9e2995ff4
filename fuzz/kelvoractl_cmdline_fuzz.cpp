// Differential harness of kelvoractl's lenient conversions: "%d" on the
// 32-bit target is the host's base-10 strtoll clamped to the int range;
// the argument parsers must stay inside their buffers and agree with the
// C library's sscanf of "%ld=%15s" and "%ld=%ld", numbers clamped alike.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelvoractl/cmdline.h"

namespace {

bool blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int clamp_int(long v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *s = text.c_str();  // stops at the first NUL, as argv does

    // The reference only counts when a digit follows the blanks and sign.
    const char *p = s;
    while (blank(*p))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    const bool has_number = *p >= '0' && *p <= '9';

    int value = 7;
    const int used = kelvoractl::scan_int_lenient(s, &value);
    if (!has_number) {
        if (used != 0 || value != 7)
            abort();
    } else {
        char *end = nullptr;
        errno = 0;
        long long want = strtoll(s, &end, 10);
        if (want > INT_MAX)
            want = INT_MAX;
        if (want < INT_MIN)
            want = INT_MIN;
        if (used != end - s || value != want)
            abort();
    }

    int port = 0;
    char word[kelvoractl::kWordMax + 1];
    memset(word, 'x', sizeof word);
    long ref_port = 0;
    char ref_word[kelvoractl::kWordMax + 1] = {};
    const bool ref_read = sscanf(s, "%ld=%15s", &ref_port, ref_word) == 2;
    const bool read = kelvoractl::parse_port_word(s, &port, word);
    if (read != ref_read)
        abort();
    if (read) {
        const size_t n = strnlen(word, sizeof word);
        if (n == 0 || n == sizeof word)
            abort();
        for (size_t i = 0; i < n; ++i)
            if (blank(word[i]))
                abort();
        if (!has_number || port != value)
            abort();
        if (port != clamp_int(ref_port) || strcmp(word, ref_word) != 0)
            abort();
    }

    int pin = -1;
    int pin_value = 0;
    long ref_pin = -1;
    long ref_value = 0;
    int ref_fields = sscanf(s, "%ld=%ld", &ref_pin, &ref_value);
    if (ref_fields < 0)
        ref_fields = 0;
    const int fields = kelvoractl::parse_pin_arg(s, &pin, &pin_value);
    if (fields != ref_fields || (fields == 0) != !has_number)
        abort();
    if (fields > 0 && (pin != value || pin != clamp_int(ref_pin)))
        abort();
    if (fields == 0 && pin != -1)
        abort();
    if (pin_value != (fields == 2 ? clamp_int(ref_value) : 0))
        abort();
    return 0;
}
