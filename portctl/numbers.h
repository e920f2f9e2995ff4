// Lenient number conversions of portctl's command line, each with the
// semantics of the 32-bit target's C library: a value past the 32-bit range
// saturates as a 32-bit strtol does, on every build.
#ifndef PORTCTL_NUMBERS_H
#define PORTCTL_NUMBERS_H

#include <cstdint>

namespace portctl {

// sscanf "%d" (and "%ld", the same on the 32-bit target): leading white
// space, an optional sign and decimal digits; trailing text is ignored.
// True when digits were read, with the saturated value in *value.
bool lenient_scan_decimal(const char *text, int32_t *value);

// atoi: the same reading, 0 when no digits are found.
int32_t lenient_atoi(const char *text);

// A C integer constant as sscanf "%i" reads it (decimal, 0x/0X hex, 0
// octal, optional sign, leading white space), saturated; unlike sscanf the
// constant must end the text, so a prefix-less hex mask such as "1f" does
// not convert instead of silently reading as 1.
bool scan_whole_c_integer(const char *text, int32_t *value);

}  // namespace portctl

#endif
