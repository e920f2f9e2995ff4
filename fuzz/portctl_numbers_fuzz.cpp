// Differential harness of portctl's number conversions: a 32-bit strtol
// saturates where the host's 64-bit one, clamped to 32 bits, does.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portctl/numbers.h"

namespace {

// Reads the same text with portctl's three conversions and with the host's strtol, and aborts when
// success or value differ. The strtol result is narrowed first, so 3000000000 is compared as
// 2147483647.
int32_t clamp32(long v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input has no terminator of its own, so strnlen bounds the search for a NUL.
    const std::string text(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    const char *s = text.c_str();

    char *end = nullptr;
    const long dec = strtol(s, &end, 10);
    const bool dec_read = end != s;
    int32_t got = 0;
    if (portctl::lenient_scan_decimal(s, &got) != dec_read)
        abort();
    if (dec_read && got != clamp32(dec))
        abort();
    if (portctl::lenient_atoi(s) != (dec_read ? clamp32(dec) : 0))
        abort();

    // Base 0 takes 0x10 as 16 and 010 as 8; trailing text, as in 12x, must make the scan fail.
    const long any = strtol(s, &end, 0);
    const bool whole = end != s && *end == '\0';
    got = 0;
    if (portctl::scan_whole_c_integer(s, &got) != whole)
        abort();
    if (whole && got != clamp32(any))
        abort();
    return 0;
}
