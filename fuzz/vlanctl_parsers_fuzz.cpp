// libFuzzer harness for vlanctl's parsers: the port range, the portcfg
// record and its VLAN list pieces.  Checks the invariants the program
// relies on: table entries are 0 or 1, a rejected token lies inside the
// text, a record's VLAN list lies inside the argument, and a clipped span
// stays within the VLAN ids 1 to 4095.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vlanctl/number_scan.h"
#include "vlanctl/port_range.h"
#include "vlanctl/portcfg_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    const std::string arg(text.c_str());  // as an argument: up to the first NUL

    uint8_t table[kRangePorts];
    RangeScan scan = scan_port_range(table, arg);
    for (uint8_t entry : table)
        if (entry > 1)
            abort();
    if (scan.result != 0 && !scan.bad_token.empty() &&
        (scan.bad_token.data() < arg.data() ||
         scan.bad_token.data() + scan.bad_token.size() > arg.data() + arg.size()))
        abort();

    PortcfgRecord rec{};
    if (parse_portcfg_record(arg.c_str(), &rec) == kPortcfgFields) {
        if (rec.vlan_list.empty() || rec.vlan_list.data() < arg.data() ||
            rec.vlan_list.data() + rec.vlan_list.size() > arg.data() + arg.size())
            abort();
        std::string_view rest = rec.vlan_list;
        std::string_view piece;
        while (next_comma_piece(&rest, &piece)) {
            VlanSpan span = clip_vlan_span(vlan_piece_span(piece));
            if (span.first <= span.last && (span.first < 1 || span.last > 4095))
                abort();
        }
    }
    return 0;
}
