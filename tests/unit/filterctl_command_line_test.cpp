// filterctl's command-line words and its lenient "%u" conversion.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "filterctl/command_line.h"

namespace {

using filterctl::FilterKind;
using filterctl::filter_by_word;
using filterctl::scan_u32_lenient;

// Checks two lookups by table: scan_u32_lenient, first against fixed results and then against the
// sscanf of the build, and filter_by_word against a list of words. Both number tests walk the same
// kScanRows, so a row added there is run through each of them, and its fits_64bit flag decides
// whether the sscanf test may use it with a 64-bit library. The row's name goes into SCOPED_TRACE,
// so a failure tells which input caused it.
struct ScanRow {
    const char *name;
    const char *text;
    bool read;        // sscanf would return 1
    uint32_t value;   // when read
    // False for a text such as "4294967296": the row expects 4294967295, but a library that
    // converts through a 64-bit long can hold the number and leave its low 32 bits, 0.
    bool fits_64bit;  // a 64-bit C library gives the same (no 32-bit saturation)
};

// clang-format off
const ScanRow kScanRows[] = {
    {"empty", "", false, 0, true},
    {"blanks_only", "  ", false, 0, true},
    {"leading_blank", " 7", true, 7, true},
    {"leading_tab_newline", "\t\n12", true, 12, true},
    {"plus_sign", "+7", true, 7, true},
    {"minus_one_wraps", "-1", true, 4294967295u, true},
    {"minus_five_wraps", "-5", true, 4294967291u, true},
    {"minus_zero", "-0", true, 0, true},
    {"minus_max_wraps_to_one", "-4294967295", true, 1, true},
    {"minus_past_32_bits_saturates", "-4294967296", true, 4294967295u, false},
    {"trailing_junk", "7x", true, 7, true},
    {"trailing_junk_100x", "100x", true, 100, true},
    {"hex_reads_leading_zero", "0x1f", true, 0, true},
    {"leading_zeros", "007", true, 7, true},
    {"zero", "0", true, 0, true},
    {"int_max", "2147483647", true, 2147483647u, true},
    {"int_max_plus_one", "2147483648", true, 2147483648u, true},
    {"uint_max", "4294967295", true, 4294967295u, true},
    {"past_32_bits_saturates", "4294967296", true, 4294967295u, false},
    {"far_past_32_bits_saturates", "99999999999", true, 4294967295u, false},
    {"past_64_bits_saturates", "18446744073709551617", true, 4294967295u, false},
    {"word", "x", false, 0, true},
    {"sign_only", "+", false, 0, true},
    {"minus_only", "-", false, 0, true},
    {"blank_after_sign", "- 5", false, 0, true},
    {"double_sign", "+-5", false, 0, true},
};
// clang-format on

TEST(ScanU32Lenient, BoundaryRows)
{
    for (const ScanRow &row : kScanRows) {
        SCOPED_TRACE(row.name);
        // A number no row expects, so a write on a refused text shows. Starting from 0 would hide
        // a stored 0.
        uint32_t value = 12345;
        bool read = scan_u32_lenient(row.text, &value);
        EXPECT_EQ(read, row.read);
        if (row.read)
            EXPECT_EQ(value, row.value);
        else
            EXPECT_EQ(value, 12345u) << "value changed although nothing was read";
    }
}

// The C library of the build is the peer: a 32-bit one (the mipsel build)
// must agree on every row, a 64-bit one wherever no 32-bit saturation
// is involved.
TEST(ScanU32Lenient, AgreesWithThisCLibrarysSscanf)
{
    // The width of long stands for the width the library converts through: at 4 bytes no row is
    // skipped, at 8 the four saturating rows are.
    const bool library_is_32bit = sizeof(long) == 4;
    for (const ScanRow &row : kScanRows) {
        if (!library_is_32bit && !row.fits_64bit)
            continue;
        SCOPED_TRACE(row.name);
        unsigned int theirs = 0;
        int n = sscanf(row.text, "%u", &theirs);
        uint32_t ours = 0;
        bool read = scan_u32_lenient(row.text, &ours);
        // sscanf gives EOF for an empty or blank text and 0 for "x"; comparing with 1 turns both
        // into "not read".
        EXPECT_EQ(read, n == 1);
        if (n == 1)
            EXPECT_EQ(ours, theirs);
    }
}

struct WordRow {
    const char *word;
    FilterKind kind;
};

// The near misses are a letter short, a letter more at either end, a blank at either end and the
// empty word, so a match on a prefix or a part of the word would fail here.
TEST(FilterByWord, StpInAnyCaseOnly)
{
    const WordRow rows[] = {
        {"stp", FilterKind::kStp},      {"STP", FilterKind::kStp},
        {"Stp", FilterKind::kStp},      {"sTp", FilterKind::kStp},
        {"stP", FilterKind::kStp},      {"", FilterKind::kUnknown},
        {"st", FilterKind::kUnknown},   {"stpx", FilterKind::kUnknown},
        {"rstp", FilterKind::kUnknown}, {"stp ", FilterKind::kUnknown},
        {" stp", FilterKind::kUnknown}, {"lldp", FilterKind::kUnknown},
    };
    for (const WordRow &row : rows) {
        // The quotes make the blank in "stp " and " stp" visible in the message.
        SCOPED_TRACE(std::string("word '") + row.word + "'");
        EXPECT_EQ(filter_by_word(row.word), row.kind);
    }
}

}  // namespace
