// libFuzzer harness for vlanctl's parsers: the port range, the portcfg
// record and its VLAN list pieces.  The C library is the oracle: sscanf's
// "%ld-%ld" and "%ld,%ld,%ld,%ld,%ld,%s" and strtol, each number clamped
// to 32 bits as the target's 32-bit strtol saturates.  Besides agreeing
// with it, table entries are 0 or 1, a rejected token lies inside the
// text, a record's VLAN list lies inside the argument, and a clipped span
// stays within the VLAN ids 1 to 4095.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vlanctl/number_scan.h"
#include "vlanctl/port_range.h"
#include "vlanctl/portcfg_record.h"

namespace {

using vlanctl::PortcfgRecord;
using vlanctl::RangeScan;
using vlanctl::VlanSpan;
using vlanctl::clip_vlan_span;
using vlanctl::kPortcfgFields;
using vlanctl::kRangePorts;
using vlanctl::next_comma_piece;
using vlanctl::parse_portcfg_record;
using vlanctl::scan_port_range;
using vlanctl::vlan_piece_span;

int32_t clamp32(long v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t ref_atoi(const std::string &s)
{
    return clamp32(strtol(s.c_str(), nullptr, 10));
}

bool is_port(long n)
{
    return n >= 1 && n <= kRangePorts;
}

// The range rules written from the C library: result, rejected token and
// table.  A text without tokens is rejected with an empty token.
struct RefRange {
    int result = 0;
    std::string bad;
    uint8_t table[kRangePorts] = {};
};

RefRange ref_port_range(const std::string &text)
{
    RefRange r;
    if (text == "all") {
        memset(r.table, 1, sizeof r.table);
        return r;
    }
    if (text == "none")
        return r;
    bool any = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string token = text.substr(start, comma - start);
        start = comma + 1;
        if (token.empty())
            continue;
        any = true;
        long a = 0, b = 0;
        bool ok;
        if (sscanf(token.c_str(), "%ld-%ld", &a, &b) == 2) {
            int32_t first = clamp32(a), last = clamp32(b);
            ok = first < last && is_port(first) && is_port(last);
            for (int32_t p = first; ok && p <= last; ++p)
                r.table[p - 1] = 1;
        } else {
            int32_t port = ref_atoi(token);
            ok = is_port(port);
            if (ok)
                r.table[port - 1] = 1;
        }
        if (!ok) {
            r.result = 1;
            r.bad = token;
            return r;
        }
    }
    if (!any)
        r.result = 1;
    return r;
}

void check_port_range(const std::string &arg)
{
    uint8_t table[kRangePorts];
    memset(table, 0xEE, sizeof table);
    RangeScan scan = scan_port_range(table, arg);
    for (uint8_t entry : table)
        if (entry > 1)
            abort();
    if (scan.result != 0 && !scan.bad_token.empty() &&
        (scan.bad_token.data() < arg.data() ||
         scan.bad_token.data() + scan.bad_token.size() > arg.data() + arg.size()))
        abort();
    RefRange want = ref_port_range(arg);
    if (scan.result != want.result || std::string(scan.bad_token) != want.bad ||
        memcmp(table, want.table, sizeof table) != 0)
        abort();
}

void check_portcfg_record(const std::string &arg)
{
    PortcfgRecord rec{};
    const int fields = parse_portcfg_record(arg.c_str(), &rec);
    long n[5] = {};
    std::vector<char> list(arg.size() + 1);
    int want = sscanf(arg.c_str(), "%ld,%ld,%ld,%ld,%ld,%s", &n[0], &n[1], &n[2], &n[3], &n[4],
                      list.data());
    if (want < 0)
        want = 0;  // EOF: nothing but white space
    if (fields != want)
        abort();
    const int32_t got[5] = {rec.port_index, rec.max_tags, rec.frame_type, rec.pvid, rec.port_type};
    for (int k = 0; k < fields && k < 5; ++k)
        if (got[k] != clamp32(n[k]))
            abort();
    if (fields < kPortcfgFields)
        return;
    if (rec.vlan_list.empty() || rec.vlan_list.data() < arg.data() ||
        rec.vlan_list.data() + rec.vlan_list.size() > arg.data() + arg.size() ||
        std::string(rec.vlan_list) != list.data())
        abort();
    std::string_view rest = rec.vlan_list;
    std::string_view piece;
    while (next_comma_piece(&rest, &piece)) {
        const std::string p(piece);
        VlanSpan span = vlan_piece_span(piece);
        const size_t dash = p.find('-');
        const int32_t first = ref_atoi(p);
        const int32_t last = dash == std::string::npos ? first : ref_atoi(p.substr(dash + 1));
        if (span.first != first || span.last != last)
            abort();
        VlanSpan clipped = clip_vlan_span(span);
        if (clipped.first <= clipped.last && (clipped.first < 1 || clipped.last > 4095 ||
                                              clipped.first < first || clipped.last > last))
            abort();
        // Nothing of a span that reaches into 1 to 4095 is lost.
        if (first <= last && last >= 1 && first <= 4095 && clipped.first > clipped.last)
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    const std::string arg(text.c_str());  // as an argument: up to the first NUL
    check_port_range(arg);
    check_portcfg_record(arg);
    return 0;
}
