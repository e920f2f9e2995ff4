// Lenient number reading with the 32-bit target's saturation, and comma
// cutting over a view of the caller's text (no copy, so no length limit).
#include "vlanctl/number_scan.h"

namespace vlanctl {

// Written out so that no locale can change the set.
bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

DecimalScan scan_decimal_saturating(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The magnitude is capped just past the 32-bit range, so it never
    // overflows however many digits follow.
    constexpr int64_t kCap = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    std::size_t digits_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kCap)
            magnitude = kCap;
        ++i;
    }
    if (i == digits_start)
        return DecimalScan{false, 0, 0};
    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return DecimalScan{true, static_cast<int32_t>(value), i};
}

int32_t atoi_saturating(std::string_view text)
{
    return scan_decimal_saturating(text).value;
}

bool next_comma_piece(std::string_view *rest, std::string_view *piece)
{
    while (!rest->empty()) {
        std::size_t comma = rest->find(',');
        std::size_t len = comma == std::string_view::npos ? rest->size() : comma;
        *piece = std::string_view(rest->data(), len);
        rest->remove_prefix(comma == std::string_view::npos ? len : len + 1);
        if (!piece->empty())
            return true;
    }
    return false;
}

}  // namespace vlanctl
