// Port range parser of vlanctl.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/rows.h"
#include "vlanctl/port_range.h"

namespace {

using simtest::rows::operator<<;

using vlanctl::RangeScan;
using vlanctl::kRangePorts;
using vlanctl::parse_port_range;
using vlanctl::scan_port_range;

// Checks the parser that turns a text such as "1-4,6,8-9" into a table with one byte for each
// port. For accepted texts the table is converted back into a list of port numbers counted from 1;
// for rejected ones the result 1 and the offending token are compared. Both groups call the scan
// directly, while the printing form is checked for its return value and its exact output. Texts of
// several thousand characters show that length alone changes nothing.
std::vector<int> ports_of(const uint8_t table[kRangePorts])
{
    std::vector<int> ports;
    for (int i = 0; i < kRangePorts; ++i) {
        // This check does not end the test, so an entry left at the fill value 7 is reported with
        // its index and then still counted as a port below.
        EXPECT_LE(table[i], 1) << "entry " << i;
        if (table[i])
            ports.push_back(i + 1);
    }
    return ports;
}

std::vector<int> all_ports()
{
    std::vector<int> v;
    for (int p = 1; p <= 26; ++p)
        v.push_back(p);
    return v;
}

struct AcceptRow {
    const char *name;
    std::string text;
    std::vector<int> ports;
};

class PortRangeAccepts : public ::testing::TestWithParam<AcceptRow> {};

TEST_P(PortRangeAccepts, Table)
{
    const AcceptRow &row = GetParam();
    uint8_t table[kRangePorts];
    memset(table, 7, sizeof table);  // every entry must be written
    RangeScan scan = scan_port_range(table, row.text);
    EXPECT_EQ(scan.result, 0);
    // The table is a set, so order and repeats in the text vanish: "4,1-3" gives 1, 2, 3, 4 and
    // "3,3,2-3" gives 2, 3. For "none" the list is empty only if each entry was overwritten with
    // 0.
    EXPECT_EQ(ports_of(table), row.ports);
}

// Blanks are skipped before a number but not before the dash. " 2- 4" is therefore the range 2 to
// 4, while in "2 -4" the number ends at the blank and the rest is ignored as junk, leaving port 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, PortRangeAccepts,
    ::testing::Values(
        AcceptRow{"all", "all", all_ports()}, AcceptRow{"none_is_the_empty_set", "none", {}},
        AcceptRow{"example", "1-4,6,8-9", {1, 2, 3, 4, 6, 8, 9}},
        AcceptRow{"whole_span", "1-26", all_ports()}, AcceptRow{"lowest_port", "1", {1}},
        AcceptRow{"highest_port", "26", {26}}, AcceptRow{"single_port", "3", {3}},
        AcceptRow{"empty_tokens_skipped", ",1,,2,", {1, 2}},
        AcceptRow{"junk_after_number", "5T", {5}}, AcceptRow{"junk_after_number_x", "7x", {7}},
        AcceptRow{"dash_without_second_number", "5-", {5}},
        AcceptRow{"second_dash_ignored", "1-4-6", {1, 2, 3, 4}},
        AcceptRow{"blank_before_each_number", " 2- 4", {2, 3, 4}},
        AcceptRow{"blank_before_dash_is_a_single_port", "2 -4", {2}},
        AcceptRow{"signed_ends", "+2-+3", {2, 3}},
        AcceptRow{"order_does_not_matter", "4,1-3", {1, 2, 3, 4}},
        AcceptRow{"repeated_port", "3,3,2-3", {2, 3}},
        AcceptRow{"long_text_of_repeats",
                  [] {
                      std::string s;
                      // Builds 6000 characters that name port 26 again and again. Port 1 stands at
                      // the very end, so it is selected only if the scan gets through the whole
                      // text.
                      for (int i = 0; i < 2000; ++i)
                          s += "26,";
                      return s + "1";
                  }(),
                  {1, 26}},
        AcceptRow{"long_run_of_empty_tokens", std::string(5000, ',') + "9", {9}}),
    simtest::row_name);

struct RejectRow {
    const char *name;
    std::string text;
    // The whole token between commas, not just the part at fault: "2,9-7" gives "9-7". It is empty
    // when the text holds no token at all, as with ",,,".
    std::string bad_token;
};

class PortRangeRejects : public ::testing::TestWithParam<RejectRow> {};

TEST_P(PortRangeRejects, Table)
{
    const RejectRow &row = GetParam();
    // Neither filled beforehand nor read afterwards, so these rows promise nothing about the
    // table's content after a rejection.
    uint8_t table[kRangePorts];
    RangeScan scan = scan_port_range(table, row.text);
    EXPECT_EQ(scan.result, 1);
    EXPECT_EQ(std::string(scan.bad_token), row.bad_token);
}

// 4294967299 is 2^32 + 3 and 4294967298 is 2^32 + 2, so a reader that wrapped at 32 bits would
// take them for ports 3 and 2. "all" and "none" are refused as members of a list, and a range
// needs its first port below its second, which rules out "3-3".
INSTANTIATE_TEST_SUITE_P(
    Rows, PortRangeRejects,
    ::testing::Values(
        RejectRow{"port_zero", "0", "0"}, RejectRow{"port_27", "27", "27"},
        RejectRow{"range_from_zero", "0-5", "0-5"}, RejectRow{"range_to_27", "1-27", "1-27"},
        RejectRow{"equal_ends", "3-3", "3-3"}, RejectRow{"descending_second_token", "2,9-7", "9-7"},
        RejectRow{"negative_port", "-3", "-3"}, RejectRow{"negative_second_end", "1--4", "1--4"},
        RejectRow{"word", "x", "x"}, RejectRow{"upper_case_all", "ALL", "ALL"},
        RejectRow{"all_inside_a_list", "all,5", "all"},
        RejectRow{"none_inside_a_list", "1,none", "none"},
        RejectRow{"keyword_as_range", "cport", "cport"}, RejectRow{"hex", "0x1f", "0x1f"},
        RejectRow{"blank_token", "1, ", " "},
        RejectRow{"past_32_bits_is_not_a_small_port", "4294967299", "4294967299"},
        RejectRow{"eleven_digits", "99999999999", "99999999999"},
        RejectRow{"range_past_32_bits", "1-4294967298", "1-4294967298"},
        RejectRow{"empty_text", "", ""}, RejectRow{"commas_only", ",,,", ""},
        RejectRow{"long_bad_token", std::string(3000, '9'), std::string(3000, '9')}),
    simtest::row_name);

TEST(PortRange, TextIsNotModified)
{
    // A writable array, so that a parser cutting tokens by storing terminators would show: the
    // text would then read back as "1-2".
    char text[] = "1-2,,5";
    uint8_t table[kRangePorts];
    ASSERT_EQ(scan_port_range(table, text).result, 0);
    EXPECT_STREQ(text, "1-2,,5");
}

struct MessageRow {
    const char *name;
    const char *text;
    int result;
    const char *out;
};

TEST(ParsePortRange, PrintsTheRejectedTokenAndTheWholeText)
{
    const MessageRow rows[] = {
        {"equal_ends", "3-3", 1, "Invalid token \"3-3\" in range: 3-3\n"},
        {"second_token", "2,9-7", 1, "Invalid token \"9-7\" in range: 2,9-7\n"},
        {"all_in_list", "all,5", 1, "Invalid token \"all\" in range: all,5\n"},
        {"empty_text", "", 1, "Invalid token \"\" in range: \n"},
        {"commas_only", ",,", 1, "Invalid token \"\" in range: ,,\n"},
        {"accepted_prints_nothing", "1-4", 0, ""},
    };
    for (const MessageRow &row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t table[kRangePorts];
        ::testing::internal::CaptureStdout();
        // No expectation runs while standard output is captured; the comparisons wait until the
        // capture has ended, so their failure messages are not swallowed by it.
        int result = parse_port_range(table, row.text);
        // Printed text may still sit in the stdio buffer, and flushing moves it into the capture
        // before that is read back.
        fflush(stdout);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(out, row.out);
    }
}

}  // namespace
