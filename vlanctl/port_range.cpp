// Port range parser.  Tokens are views into the caller's text: the text is
// never modified (the failure message quotes it whole) and no copy with a
// length limit is needed.
#include "vlanctl/port_range.h"

#include <cstdio>
#include <cstring>

#include "vlanctl/number_scan.h"

namespace vlanctl {

namespace {

constexpr int32_t kFirstPort = 1;
constexpr int32_t kLastPort = kRangePorts;

bool is_port_number(int32_t n)
{
    return n >= kFirstPort && n <= kLastPort;
}

// Reads a token as sscanf(token, "%d-%d") would; returns the fields read.
int scan_range_token(std::string_view token, int32_t *first, int32_t *last)
{
    DecimalScan a = scan_decimal_saturating(token);
    if (!a.found)
        return 0;
    *first = a.value;
    if (a.end >= token.size() || token[a.end] != '-')
        return 1;
    DecimalScan b = scan_decimal_saturating(
        std::string_view(token.data() + a.end + 1, token.size() - a.end - 1));
    if (!b.found)
        return 1;
    *last = b.value;
    return 2;
}

// Adds one token's ports to the table; false when the token is rejected.
bool add_token(uint8_t table[kRangePorts], std::string_view token)
{
    int32_t first = 0;
    int32_t last = 0;
    if (scan_range_token(token, &first, &last) == 2) {
        // Equal ends ('3-3') and descending ranges are rejected as written.
        if (!(first < last && is_port_number(first) && is_port_number(last)))
            return false;
        for (int32_t p = first; p <= last; ++p)
            table[p - 1] = 1;
        return true;
    }
    int32_t port = atoi_saturating(token);
    if (!is_port_number(port))
        return false;
    table[port - 1] = 1;
    return true;
}

}  // namespace

RangeScan scan_port_range(uint8_t table[kRangePorts], std::string_view text)
{
    if (text == "all") {
        memset(table, 1, kRangePorts);
        return RangeScan{0, {}};
    }
    memset(table, 0, kRangePorts);
    if (text == "none")
        return RangeScan{0, {}};

    std::string_view rest = text;
    std::string_view token;
    bool any = false;
    while (next_comma_piece(&rest, &token)) {
        any = true;
        if (!add_token(table, token))
            return RangeScan{1, token};
    }
    if (!any)
        return RangeScan{1, std::string_view("", 0)};
    return RangeScan{0, {}};
}

int parse_port_range(uint8_t table[kRangePorts], const char *text)
{
    RangeScan scan = scan_port_range(table, text);
    if (scan.result != 0)
        printf("Invalid token \"%.*s\" in range: %s\n", static_cast<int>(scan.bad_token.size()),
               scan.bad_token.data(), text);
    return scan.result;
}

}  // namespace vlanctl
