// The records of the portcfg batch and the pieces of their VLAN lists.
#ifndef VLANCTL_PORTCFG_RECORD_H
#define VLANCTL_PORTCFG_RECORD_H

#include <cstdint>
#include <string_view>

namespace vlanctl {

struct PortcfgRecord {
    int32_t port_index;
    int32_t max_tags;
    int32_t frame_type;
    int32_t pvid;
    int32_t port_type;
    std::string_view vlan_list;  // view into the argument, any length
};

constexpr int kPortcfgFields = 6;

// Reads arg as sscanf(arg, "%d,%d,%d,%d,%d,%s") would (numbers saturated at
// 32 bits); returns the number of fields read, 0 to 6.
int parse_portcfg_record(const char *arg, PortcfgRecord *rec);

// VLAN ids named by one piece of a VLAN list, first to last.
struct VlanSpan {
    int32_t first;
    int32_t last;
};

// The ids of one piece as written: "20" is 20 to 20, "30-40" is 30 to 40,
// each end read as atoi reads it; the end behind the first "-" only when
// the piece holds one.
VlanSpan vlan_piece_span(std::string_view piece);

// The part of a span inside the VLAN ids 1 to 4095; first > last when the
// span is reversed or lies wholly outside.
VlanSpan clip_vlan_span(VlanSpan span);

// The untagged VLAN id a record gives its port: 0x1000 for a VLAN-unaware
// port, 0 for an S-port or a port accepting tagged frames only, else the
// low 16 bits of the PVID.
uint16_t untagged_vid_for(const PortcfgRecord &rec);

// 1 when the record asks for a VLAN-aware port or for tags, else 0.
uint8_t portcfg_enable_flag(const PortcfgRecord &rec);

}  // namespace vlanctl

#endif
