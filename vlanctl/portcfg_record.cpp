// Record parser of the portcfg batch and its VLAN list pieces.
#include "vlanctl/portcfg_record.h"

#include <cstring>

#include "vlanctl/number_scan.h"

namespace vlanctl {

namespace {

constexpr int32_t kFirstVid = 1;
constexpr int32_t kLastVid = 4095;
// One past kLastVid (4096), so it cannot be mistaken for a VLAN id from 1 to 4095.
constexpr uint16_t kUntaggedAll = 0x1000;
constexpr int32_t kPortTypeUnaware = 0;
constexpr int32_t kPortTypeS = 2;
constexpr int32_t kFrameTagged = 1;

}  // namespace

int parse_portcfg_record(const char *arg, PortcfgRecord *rec)
{
    std::string_view rest(arg);
    // The order here is the order of the numbers in the text. A scan that stops early leaves the
    // later members of rec as they were, so a caller must check the returned count before using
    // them.
    int32_t *numbers[] = {&rec->port_index, &rec->max_tags, &rec->frame_type, &rec->pvid,
                          &rec->port_type};
    int fields = 0;
    for (int32_t *number : numbers) {
        DecimalScan n = scan_decimal_saturating(rest);
        if (!n.found)
            return fields;
        *number = n.value;
        ++fields;
        rest.remove_prefix(n.end);
        // A literal ',' must follow at once, as in the scan pattern.
        if (rest.empty() || rest[0] != ',')
            return fields;
        rest.remove_prefix(1);
    }
    // "%s": skip white space, then at least one character up to the next.
    std::size_t start = 0;
    while (start < rest.size() && is_c_space(rest[start]))
        ++start;
    std::size_t end = start;
    while (end < rest.size() && !is_c_space(rest[end]))
        ++end;
    if (end == start)
        return fields;
    // The view points into arg, which must outlive its use. Text behind the next white space is
    // dropped: "20,30 40" yields "20,30".
    rec->vlan_list = std::string_view(rest.data() + start, end - start);
    return fields + 1;
}

// A piece with nothing behind the dash, such as "30-", reads as 30 to 0, which clip_vlan_span then
// turns into the empty span.
VlanSpan vlan_piece_span(std::string_view piece)
{
    VlanSpan span{atoi_saturating(piece), 0};
    std::size_t dash = piece.find('-');
    if (dash == std::string_view::npos)
        span.last = span.first;
    else
        span.last =
            atoi_saturating(std::string_view(piece.data() + dash + 1, piece.size() - dash - 1));
    return span;
}

VlanSpan clip_vlan_span(VlanSpan span)
{
    if (span.last < span.first)
        return VlanSpan{kFirstVid, kFirstVid - 1};
    VlanSpan clipped{span.first < kFirstVid ? kFirstVid : span.first,
                     span.last > kLastVid ? kLastVid : span.last};
    // A span wholly above the range crosses over when clipped: 5000 to 6000 becomes 5000 to 4095,
    // returned as the empty span 1 to 0. A partial overlap such as 4090 to 5000 keeps 4090 to
    // 4095.
    if (clipped.first > clipped.last)
        return VlanSpan{kFirstVid, kFirstVid - 1};
    return clipped;
}

uint16_t untagged_vid_for(const PortcfgRecord &rec)
{
    // Tested before the frame type, so an unaware port gets 0x1000 even when its record says
    // tagged frames only.
    if (rec.port_type == kPortTypeUnaware)
        return kUntaggedAll;
    if (rec.port_type == kPortTypeS || rec.frame_type == kFrameTagged)
        return 0;
    return static_cast<uint16_t>(rec.pvid & 0xFFFF);
}

uint8_t portcfg_enable_flag(const PortcfgRecord &rec)
{
    return (rec.port_type != 0 || rec.max_tags != 0) ? 1 : 0;
}

}  // namespace vlanctl
