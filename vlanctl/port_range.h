// Port range parser: "1-4,6,8-9", "all" or "none" into a port table of
// 26 one-byte flags by port index, the layout the VLAN member operations
// take.
#ifndef VLANCTL_PORT_RANGE_H
#define VLANCTL_PORT_RANGE_H

#include <cstdint>
#include <string_view>

namespace vlanctl {

constexpr int kRangePorts = 26;

struct RangeScan {
    int result;                  // 0 accepted, 1 a token was rejected
    std::string_view bad_token;  // the rejected token, as cut (no commas)
};

// Fills table (every entry, every call) from text without printing.  A
// text with no token at all (empty, or commas only) is rejected with an
// empty token, so an empty shell variable never empties a VLAN.
RangeScan scan_port_range(uint8_t table[kRangePorts], std::string_view text);

// scan_port_range, then on rejection prints
// "Invalid token \"<token>\" in range: <text>\n".  Returns 0 or 1.
int parse_port_range(uint8_t table[kRangePorts], const char *text);

}  // namespace vlanctl

#endif
