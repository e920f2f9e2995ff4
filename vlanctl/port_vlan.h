// Words of the port VLAN mode form and the names of the listing.
#ifndef VLANCTL_PORT_VLAN_H
#define VLANCTL_PORT_VLAN_H

#include <cstdint>

namespace vlanctl {

// Mode settings collected from the keywords; the defaults are a
// VLAN-unaware port without ingress filtering.
struct PortVlanMode {
    int32_t port_type = 0;
    uint8_t ingress_filter = 0;
};

// Applies one keyword ("cport", "sport", "unaware", "filter", "nofilter",
// compared exactly) to mode; false for any other word, mode unchanged.
bool apply_mode_keyword(const char *word, PortVlanMode *mode);

// "ALL" for 0, "TAGGED" for 1, "UNTAGGED" for every other value.
const char *frame_type_name(int32_t frame_type);

}  // namespace vlanctl

#endif
