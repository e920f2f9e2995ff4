// portctl's lenient number conversions: 32-bit C library results on every
// build, checked against the host's own C library where the two agree.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "portctl/numbers.h"

namespace {

using portctl::lenient_atoi;
using portctl::lenient_scan_decimal;
using portctl::scan_whole_c_integer;

// One line of input with its expected result, used by the decimal table and the mask table alike.
// When read is false the expected value is not used as such: the scan tests want the output left
// alone, the atoi test wants 0.
struct Row {
    const char *name;
    const char *text;
    bool read;      // a number was converted
    int32_t value;  // when read
    bool in_range;  // no saturation: the host's C library must agree
};

// sscanf "%d" / "%ld" and atoi on a 32-bit target.
// clang-format off
const Row kDecimalRows[] = {
    {"empty", "", false, 0, true},
    {"blanks_only", "   ", false, 0, true},
    {"leading_blank", " 7", true, 7, true},
    {"leading_tab_newline", "\t\n12", true, 12, true},
    {"plus_sign", "+7", true, 7, true},
    {"minus_one", "-1", true, -1, true},
    {"sign_alone", "-", false, 0, true},
    {"blank_after_sign", "+ 7", false, 0, true},
    {"trailing_junk_ignored", "7x", true, 7, true},
    {"hex_reads_leading_zero", "0x1f", true, 0, true},
    {"letters", "abc", false, 0, true},
    {"leading_zeros_are_decimal", "010", true, 10, true},
    {"int_max", "2147483647", true, INT32_MAX, true},
    {"past_int_max_saturates", "2147483648", true, INT32_MAX, false},
    {"two_to_32_saturates", "4294967296", true, INT32_MAX, false},
    {"port_one_past_32_bits_saturates", "4294967297", true, INT32_MAX, false},
    {"eleven_digits_saturate", "99999999999", true, INT32_MAX, false},
    {"many_digits_saturate", "123456789012345678901234567890", true, INT32_MAX, false},
    {"int_min", "-2147483648", true, INT32_MIN, true},
    {"below_int_min_saturates", "-2147483649", true, INT32_MIN, false},
    {"far_below_int_min_saturates", "-99999999999", true, INT32_MIN, false},
};
// clang-format on

TEST(PortctlNumbers, LenientScanDecimalAsOn32BitTarget)
{
    for (const Row &row : kDecimalRows) {
        SCOPED_TRACE(row.name);
        // No row has 12345 as its value, so it shows whether a failed conversion wrote to the
        // output anyway.
        int32_t value = 12345;
        EXPECT_EQ(lenient_scan_decimal(row.text, &value), row.read);
        EXPECT_EQ(value, row.read ? row.value : 12345) << "untouched when nothing is read";
        // C leaves a conversion that does not fit the type undefined, so the saturating rows are
        // checked only against the table and not against the host.
        if (row.in_range) {
            int host = 0;
            // sscanf returns 0 when no number matches and EOF when the text is empty or blank.
            // Comparing with 1 turns both into "not read".
            EXPECT_EQ(sscanf(row.text, "%d", &host) == 1, row.read);
            if (row.read)
                EXPECT_EQ(host, row.value);
        }
    }
}

// Runs the same rows through the variant that can't report failure: unread text gives 0. "abc" and
// "0x1f" therefore both end as 0, though only the second was converted.
TEST(PortctlNumbers, LenientAtoiAsOn32BitTarget)
{
    for (const Row &row : kDecimalRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lenient_atoi(row.text), row.read ? row.value : 0);
        if (row.in_range)
            EXPECT_EQ(atoi(row.text), row.read ? row.value : 0);
    }
}

// sscanf "%i" on a 32-bit target, with the whole text as the constant.
// clang-format off
const Row kMaskRows[] = {
    {"empty", "", false, 0, true},
    {"leading_blank", " 7", true, 7, true},
    {"plus_sign", "+7", true, 7, true},
    {"minus_one", "-1", true, -1, true},
    {"trailing_junk_rejected", "7x", false, 0, false},
    {"hex_prefix", "0x1f", true, 31, true},
    {"hex_prefix_upper", "0X1F", true, 31, true},
    {"negative_hex", "-0x10", true, -16, true},
    {"octal", "010", true, 8, true},
    {"not_octal_digit_rejected", "08", false, 0, false},
    {"hex_without_prefix_rejected", "1f", false, 0, false},
    {"prefix_without_digits_rejected", "0x", false, 0, false},
    {"zero", "0", true, 0, true},
    {"decimal_past_a_byte", "511", true, 511, true},
    {"trailing_blank_rejected", "7 ", false, 0, false},
    {"int_max", "2147483647", true, INT32_MAX, true},
    {"past_int_max_saturates", "2147483648", true, INT32_MAX, false},
    {"two_to_32_saturates", "4294967296", true, INT32_MAX, false},
    {"hex_past_int_max_saturates", "0xffffffff", true, INT32_MAX, false},
    {"below_int_min_saturates", "-0x80000001", true, INT32_MIN, false},
};
// clang-format on

TEST(PortctlNumbers, WholeCIntegerAsOn32BitTarget)
{
    // The base follows the prefix: "010" is 8, "0x1f" is 31 and "511" is decimal. Unlike the
    // decimal scan, anything left over after the number rejects the text, a trailing blank
    // included.
    for (const Row &row : kMaskRows) {
        SCOPED_TRACE(row.name);
        int32_t value = 12345;
        EXPECT_EQ(scan_whole_c_integer(row.text, &value), row.read);
        EXPECT_EQ(value, row.read ? row.value : 12345) << "untouched when nothing is read";
        // Rejected rows skip the host check, because sscanf by itself would take the 7 from "7x"
        // and report success.
        if (row.in_range && row.read) {
            int host = 0;
            char rest = 0;
            // The extra %c catches a leftover character. A result of 1 means that only the number
            // was there; "7x" would give 2.
            EXPECT_EQ(sscanf(row.text, "%i%c", &host, &rest), 1);
            EXPECT_EQ(host, row.value);
        }
    }
}

}  // namespace
