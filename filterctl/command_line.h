// The words and numbers of filterctl's command line.
#ifndef FILTERCTL_COMMAND_LINE_H
#define FILTERCTL_COMMAND_LINE_H

#include <cstdint>

namespace filterctl {

// Reads text as sscanf(text, "%u", ...) does with the target's 32-bit C
// library: leading blanks and one sign are taken, decimal digits are read
// up to the first other character, a magnitude past 32 bits saturates to
// 4294967295 and a negative number wraps as strtoul does.  True when a
// value was read (sscanf would return 1); *value is then set.
bool scan_u32_lenient(const char *text, uint32_t *value);

enum class FilterKind { kUnknown, kStp };

// The filter a command-line word names, compared without regard to case.
FilterKind filter_by_word(const char *word);

}  // namespace filterctl

#endif
