// Members line of vlanctl: runs of consecutive member ports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/rows.h"
#include "vlanctl/members_line.h"

namespace {

using simtest::rows::operator<<;

using vlanctl::format_members_line;
using vlanctl::kMembersLineSize;

// Checks how a table of 26 member bytes becomes the text that lists the member ports. A row names
// its ports counted from 1; the test body sets the matching bytes and compares the returned string
// with the expected line. Three or more consecutive ports must join into a dash range, while a
// pair such as 7 and 8 stays "7,8". A separate test hands over a size smaller than the array to
// see where the output stops.
struct Row {
    const char *name;
    std::vector<int> ports;
    const char *line;
};

class MembersLine : public ::testing::TestWithParam<Row> {};

TEST_P(MembersLine, Table)
{
    uint8_t members[26] = {};
    // Ports count from 1 and the table from 0, so port 26 sets members[25], the last byte. A row
    // with a port outside 1 to 26 would write outside the array.
    for (int p : GetParam().ports)
        members[p - 1] = 1;
    char buf[kMembersLineSize];
    EXPECT_STREQ(format_members_line(members, buf, sizeof buf), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MembersLine,
    ::testing::Values(Row{"example", {1, 2, 3, 4, 6, 8, 9}, "1-4,6,8,9"}, Row{"none", {}, "None"},
                      Row{"run_of_one", {7}, "7"}, Row{"run_of_two", {7, 8}, "7,8"},
                      Row{"run_of_three", {7, 8, 9}, "7-9"}, Row{"ports_25_26", {25, 26}, "25,26"},
                      Row{"ports_24_to_26", {24, 25, 26}, "24-26"},
                      Row{"ports_1_and_26", {1, 26}, "1,26"}, Row{"port_26_alone", {26}, "26"},
                      Row{"port_1_alone", {1}, "1"},
                      Row{"all",
                          {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                           14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
                          "1-26"},
                      Row{"runs_of_two_everywhere",
                          {1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17, 19, 20, 22, 23, 25, 26},
                          "1,2,4,5,7,8,10,11,13,14,16,17,19,20,22,23,25,26"},
                      Row{"every_other_port",
                          {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26},
                          "2,4,6,8,10,12,14,16,18,20,22,24,26"},
                      Row{"run_ending_at_25", {23, 24, 25}, "23-25"}),
    simtest::row_name);

TEST(MembersLineBuffer, ShortBufferIsCutNotOverrun)
{
    uint8_t members[26] = {};
    for (int i = 0; i < 26; i += 2)
        members[i] = 1;
    char buf[8];
    memset(buf, 'z', sizeof buf);
    // The size given is 5 although buf holds 8. The four characters "1,3," and the terminator fill
    // buf[0] to buf[4], so buf[5] must keep its 'z'.
    format_members_line(members, buf, 5);
    EXPECT_STREQ(buf, "1,3,");
    EXPECT_EQ(buf[5], 'z');
}

}  // namespace
