// The member ports of a VLAN as the members line shows them: runs of
// consecutive port numbers, "1-4,6,8,9", or "None".
#ifndef VLANCTL_MEMBERS_LINE_H
#define VLANCTL_MEMBERS_LINE_H

#include <cstddef>
#include <cstdint>

namespace vlanctl {

// The longest line is 26 numbers of up to two digits with 25 separators
// (68 characters); "None" is shorter.
constexpr std::size_t kMembersLineSize = 96;

// Writes the runs of the 26 flags of members (by port index) into buf,
// or "None" when no port is a member; returns buf.
const char *format_members_line(const uint8_t members[26], char *buf, std::size_t size);

}  // namespace vlanctl

#endif
