// Differential harness of vlanctl's lenient number reading: the 32-bit
// target's strtol is the host's base-10 strtol clamped to 32 bits.  Also
// the comma cutter (pieces are non-empty, comma-free, in order, and put
// back together give the text without its commas) and the mode keywords
// (exactly five words change the mode, nothing else does).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vlanctl/number_scan.h"
#include "vlanctl/port_vlan.h"

namespace {

using vlanctl::DecimalScan;
using vlanctl::PortVlanMode;
using vlanctl::apply_mode_keyword;
using vlanctl::atoi_saturating;
using vlanctl::next_comma_piece;
using vlanctl::scan_decimal_saturating;

int32_t clamp32(long v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

void check_numbers(const std::string &arg)
{
    const char *s = arg.c_str();
    char *end = nullptr;
    const long want = strtol(s, &end, 10);
    const bool found = end != s;
    DecimalScan got = scan_decimal_saturating(arg);
    if (got.found != found)
        abort();
    if (found && (got.value != clamp32(want) || got.end != static_cast<std::size_t>(end - s)))
        abort();
    if (!found && (got.value != 0 || got.end != 0))
        abort();
    if (atoi_saturating(arg) != (found ? clamp32(want) : 0))
        abort();
}

void check_comma_pieces(std::string_view text)
{
    std::string joined;
    std::string_view rest = text;
    std::string_view piece;
    const char *last_end = text.data();
    while (next_comma_piece(&rest, &piece)) {
        if (piece.empty() || piece.find(',') != std::string_view::npos)
            abort();
        if (piece.data() < last_end || piece.data() + piece.size() > text.data() + text.size())
            abort();
        last_end = piece.data() + piece.size();
        joined.append(piece.data(), piece.size());
    }
    std::string bare;
    for (char c : text)
        if (c != ',')
            bare.push_back(c);
    if (joined != bare)
        abort();
}

void check_mode_word(const char *word)
{
    static const struct {
        const char *word;
        int32_t port_type;
        uint8_t ingress_filter;
    } kWords[] = {
        {"cport", 1, 9}, {"sport", 2, 9}, {"unaware", 0, 9}, {"filter", 7, 1}, {"nofilter", 7, 0},
    };
    PortVlanMode mode;
    mode.port_type = 7;
    mode.ingress_filter = 9;
    const bool applied = apply_mode_keyword(word, &mode);
    for (const auto &w : kWords) {
        if (strcmp(w.word, word) == 0) {
            if (!applied || mode.port_type != w.port_type ||
                mode.ingress_filter != w.ingress_filter)
                abort();
            return;
        }
    }
    if (applied || mode.port_type != 7 || mode.ingress_filter != 9)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string raw(reinterpret_cast<const char *>(data), size);
    const std::string arg(raw.c_str());  // as an argument: up to the first NUL
    check_numbers(arg);
    check_comma_pieces(raw);  // views may hold any byte, NUL included
    check_mode_word(arg.c_str());
    return 0;
}
