// The words and numbers of filterctl's command line.
#include "filterctl/command_line.h"

#include <strings.h>

namespace filterctl {

namespace {

constexpr uint32_t kU32Max = 0xFFFFFFFFu;

bool is_scanf_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct FilterWord {
    const char *word;
    FilterKind kind;
};

constexpr FilterWord kFilterWords[] = {
    {"stp", FilterKind::kStp},
};

}  // namespace

bool scan_u32_lenient(const char *text, uint32_t *value)
{
    const char *p = text;
    while (is_scanf_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    // The magnitude is kept in 64 bits and clamped, so that the host gives
    // what the target's 32-bit strtoul gives.
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (!overflow) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
            overflow = magnitude > kU32Max;
        }
    }
    if (overflow) {
        *value = kU32Max;
        return true;
    }
    uint32_t v = static_cast<uint32_t>(magnitude);
    *value = negative ? 0u - v : v;
    return true;
}

FilterKind filter_by_word(const char *word)
{
    for (const FilterWord &entry : kFilterWords) {
        if (strcasecmp(entry.word, word) == 0)
            return entry.kind;
    }
    return FilterKind::kUnknown;
}

}  // namespace filterctl
