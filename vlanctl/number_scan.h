// Lenient number reading and comma cutting shared by vlanctl's parsers.
// The command line of the switch has always been read with atoi and
// sscanf("%d"); these helpers keep that leniency and define what happens
// past 32 bits the way the switch's 32-bit C library does.
#ifndef VLANCTL_NUMBER_SCAN_H
#define VLANCTL_NUMBER_SCAN_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vlanctl {

// White space as the C locale's isspace has it (scanf and strtol skip it).
bool is_c_space(char c);

struct DecimalScan {
    bool found;       // at least one digit was read
    int32_t value;    // 0 when nothing was found
    std::size_t end;  // characters consumed (0 when nothing was found)
};

// Reads a base-10 number at the start of text as a 32-bit strtol does:
// leading white space and one sign allowed, reading stops at the first
// non-digit, and a value past the 32-bit range saturates to INT32_MAX or
// INT32_MIN (never wraps), on the 64-bit host as on the target.
DecimalScan scan_decimal_saturating(std::string_view text);

// atoi as the target's C library gives it: the number at the start of
// text, 0 when there is none, saturated at 32 bits.
int32_t atoi_saturating(std::string_view text);

// Cuts the next comma-separated piece off *rest, skipping empty pieces.
// Returns false when only commas (or nothing) remain.
bool next_comma_piece(std::string_view *rest, std::string_view *piece);

}  // namespace vlanctl

#endif
