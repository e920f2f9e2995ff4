// Lenient number reading of vlanctl: atoi/"%d" leniency with the 32-bit
// target's saturation, and comma cutting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlanctl/number_scan.h"

namespace {

using vlanctl::DecimalScan;
using vlanctl::atoi_saturating;
using vlanctl::next_comma_piece;
using vlanctl::scan_decimal_saturating;

// Runs the decimal reader and the comma cutter through tables of boundary texts. Each decimal text
// is read twice, by the scan that also reports success and stopping place and by the form that
// returns the value alone, and both must give the same number. The comma cutter is called until it
// reports no further piece, and the pieces are compared as a list.
struct DecimalRow {
    const char *name;
    const char *text;
    bool found;
    int32_t value;
    // Offset just past the last digit read, with skipped blanks and the sign counted: " 7" gives 2
    // and "7x" gives 1. Without a number it is 0, even when blanks or a sign came first, as in "-
    // 3".
    std::size_t end;
};

const DecimalRow kDecimalRows[] = {
    {"empty_reads_nothing", "", false, 0, 0},
    {"leading_blank_skipped", " 7", true, 7, 2},
    {"plus_sign", "+7", true, 7, 2},
    {"minus_one", "-1", true, -1, 2},
    {"junk_after_digits_ignored", "7x", true, 7, 1},
    {"hex_prefix_reads_zero", "0x1f", true, 0, 1},
    {"int_max", "2147483647", true, 2147483647, 10},
    {"past_int_max_saturates", "2147483648", true, 2147483647, 10},
    {"past_uint_max_saturates_not_wraps", "4294967296", true, 2147483647, 10},
    {"eleven_digits_saturate", "99999999999", true, 2147483647, 11},
    {"int_min", "-2147483648", true, INT32_MIN, 11},
    {"past_int_min_saturates", "-2147483649", true, INT32_MIN, 11},
    {"very_long_number_saturates", "123456789012345678901234567890", true, 2147483647, 30},
    {"sign_alone", "-", false, 0, 0},
    {"two_signs", "+-3", false, 0, 0},
    {"blank_between_sign_and_digit", "- 3", false, 0, 0},
    {"all_c_blanks_skipped", "\t\n\v\f\r 12", true, 12, 8},
    {"letters_only", "abc", false, 0, 0},
    {"leading_zeros", "007", true, 7, 3},
};

TEST(ScanDecimalSaturating, BoundaryRows)
{
    for (const DecimalRow &row : kDecimalRows) {
        SCOPED_TRACE(row.name);
        DecimalScan scan = scan_decimal_saturating(row.text);
        EXPECT_EQ(scan.found, row.found);
        EXPECT_EQ(scan.value, row.value);
        EXPECT_EQ(scan.end, row.end);
        // A text without a number must give 0 here, so this form cannot tell "abc" from "0"; only
        // the found flag of the scan can.
        EXPECT_EQ(atoi_saturating(row.text), row.value);
    }
}

TEST(ScanDecimalSaturating, StopsAtTheEndOfTheView)
{
    // A view into "12,34" that holds only "1" must not read the digit behind it.
    const char text[] = "12,34";
    EXPECT_EQ(atoi_saturating(std::string_view(text, 1)), 1);
}

struct PieceRow {
    const char *name;
    const char *text;
    std::vector<std::string> pieces;
};

TEST(NextCommaPiece, Rows)
{
    const PieceRow rows[] = {
        {"empty_text_has_no_piece", "", {}},
        {"commas_only_have_no_piece", ",,,", {}},
        {"single_piece", "abc", {"abc"}},
        {"empty_pieces_skipped", ",1,,2,", {"1", "2"}},
        {"blank_piece_is_kept", "1, ,2", {"1", " ", "2"}},
    };
    for (const PieceRow &row : rows) {
        SCOPED_TRACE(row.name);
        // The cutter advances this view past each piece it returns, so every row starts with a
        // fresh one.
        std::string_view rest = row.text;
        std::string_view piece;
        std::vector<std::string> got;
        // For "" and ",,," the very first call must return false, which leaves the list empty.
        // ",1,,2," gives two pieces, and the blank in "1, ,2" counts as a piece.
        while (next_comma_piece(&rest, &piece))
            got.emplace_back(piece);
        EXPECT_EQ(got, row.pieces);
    }
}

}  // namespace
