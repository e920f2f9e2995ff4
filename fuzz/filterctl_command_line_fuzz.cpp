// Fuzzes filterctl's lenient "%u" conversion and its filter word lookup.
// The C library's sscanf is the oracle wherever 32-bit saturation cannot
// make the two differ on a 64-bit host.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filterctl/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *s = text.c_str();  // stops at the first NUL, as argv would

    (void)filterctl::filter_by_word(s);

    uint32_t ours = 0;
    bool read = filterctl::scan_u32_lenient(s, &ours);
    unsigned int theirs = 0;
    int n = sscanf(s, "%u", &theirs);
    if (read != (n == 1))
        abort();
    if (!read)
        return 0;
    // Same digits as sscanf consumed; compare only when they fit 32 bits.
    const char *p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    size_t digits = strspn(p, "0123456789");
    std::string magnitude(p, digits);
    while (magnitude.size() > 1 && magnitude[0] == '0')
        magnitude.erase(0, 1);
    if (magnitude.size() < 10 || (magnitude.size() == 10 && magnitude <= "4294967295")) {
        if (ours != theirs)
            abort();
    } else if (ours != 4294967295u) {
        abort();
    }
    return 0;
}
