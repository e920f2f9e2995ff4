// Records of vlanctl's portcfg batch: the "%d,%d,%d,%d,%d,%s" scan, the
// VLAN list pieces, and the values a record gives its port.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/rows.h"
#include "vlanctl/portcfg_record.h"

namespace {

using simtest::rows::operator<<;

using vlanctl::PortcfgRecord;
using vlanctl::VlanSpan;
using vlanctl::clip_vlan_span;
using vlanctl::parse_portcfg_record;
using vlanctl::portcfg_enable_flag;
using vlanctl::untagged_vid_for;
using vlanctl::vlan_piece_span;

// Checks how one comma-separated batch record is read and which port settings follow from it.
// Three stages are tested apart from each other: the scan of five numbers and a trailing VLAN
// list, the reading and clipping of a single list piece, and the untagged VLAN id and enable flag
// worked out from a finished record. The scan reports how many fields it read, and that count
// decides which values the test may compare.
struct RecordRow {
    const char *name;
    std::string arg;
    // Fields read before the scan stopped, 0 to 6. "3 ,0,0,10,1,20" gives 1, because the blank
    // after the 3 stands where a comma must follow.
    int fields;
    // Expected values of the fields read (ignored past `fields`).
    int32_t index, max_tags, frame_type, pvid, port_type;
    std::string vlan_list;
};

class PortcfgRecordScan : public ::testing::TestWithParam<RecordRow> {};

TEST_P(PortcfgRecordScan, Table)
{
    const RecordRow &row = GetParam();
    PortcfgRecord rec{};
    // Ends the test on a wrong count, since the comparisons below rely on row.fields and would
    // otherwise look at fields that were not read.
    ASSERT_EQ(parse_portcfg_record(row.arg.c_str(), &rec), row.fields);
    const int32_t want[] = {row.index, row.max_tags, row.frame_type, row.pvid, row.port_type};
    const int32_t got[] = {rec.port_index, rec.max_tags, rec.frame_type, rec.pvid, rec.port_type};
    // The bound of 5 keeps a six-field row inside the two arrays; the sixth field is text and is
    // compared separately.
    for (int i = 0; i < row.fields && i < 5; ++i)
        EXPECT_EQ(got[i], want[i]) << "field " << i + 1;
    if (row.fields == 6) {
        EXPECT_EQ(std::string(rec.vlan_list), row.vlan_list);
    }
}

// The sixth field keeps its commas and runs to the next blank or the end, so "20,30 40" gives the
// list "20,30". If it is empty or blank, the count stays at 5. A number too large for 32 bits
// becomes INT32_MAX: 4294967297 must not turn into PVID 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, PortcfgRecordScan,
    ::testing::Values(
        RecordRow{"example", "3,1,0,10,1,20,30-40", 6, 3, 1, 0, 10, 1, "20,30-40"},
        RecordRow{"five_fields", "3,0,0,10,1", 5, 3, 0, 0, 10, 1, ""},
        RecordRow{"empty_sixth_field", "3,0,0,10,1,", 5, 3, 0, 0, 10, 1, ""},
        RecordRow{"blank_sixth_field", "3,0,0,10,1, ", 5, 3, 0, 0, 10, 1, ""},
        RecordRow{"sixth_field_after_blanks", "3,0,0,10,1,  20", 6, 3, 0, 0, 10, 1, "20"},
        RecordRow{"sixth_field_ends_at_blank", "3,0,0,10,1,20,30 40", 6, 3, 0, 0, 10, 1, "20,30"},
        RecordRow{"blank_before_numbers", " 3, 0,0,\t10,1,x", 6, 3, 0, 0, 10, 1, "x"},
        RecordRow{"blank_before_comma_stops", "3 ,0,0,10,1,20", 1, 3, 0, 0, 0, 0, ""},
        RecordRow{"junk_in_number_stops", "3,1x,0,10,1,20", 2, 3, 1, 0, 0, 0, ""},
        RecordRow{"no_number", "x,1,0,10,1,20", 0, 0, 0, 0, 0, 0, ""},
        RecordRow{"empty", "", 0, 0, 0, 0, 0, 0, ""},
        RecordRow{"negative_numbers", "-1,-2,-3,-4,-5,-", 6, -1, -2, -3, -4, -5, "-"},
        RecordRow{"past_32_bits_saturates", "4294967296,99999999999,0,4294967297,0,1", 6, INT32_MAX,
                  INT32_MAX, 0, INT32_MAX, 0, "1"},
        RecordRow{"long_sixth_field", "0,0,0,1,1," + std::string(5000, '7'), 6, 0, 0, 0, 1, 1,
                  std::string(5000, '7')}),
    simtest::row_name);

struct PieceRow {
    const char *name;
    const char *piece;
    int32_t first, last;            // as read
    int32_t clip_first, clip_last;  // after clipping; first > last: nothing
};

TEST(VlanPiece, ReadAndClipped)
{
    // In "-5" the minus serves twice, as the sign of the first number and as the dash before the
    // second, so it reads as -5 to 5 and clips to 1 to 5. In "7-" the missing end reads as 0,
    // which makes the span 7 to 0 and so nothing, not VLAN 7 alone.
    const PieceRow rows[] = {
        {"single", "20", 20, 20, 20, 20},
        {"range", "30-40", 30, 40, 30, 40},
        {"reversed_is_nothing", "40-30", 40, 30, 1, 0},
        {"no_number_is_zero", "x", 0, 0, 1, 0},
        {"zero", "0", 0, 0, 1, 0},
        {"top_id", "4095", 4095, 4095, 4095, 4095},
        {"past_top_id", "4096", 4096, 4096, 1, 0},
        {"range_clipped_at_top", "4090-9999", 4090, 9999, 4090, 4095},
        {"range_clipped_at_bottom", "0-3", 0, 3, 1, 3},
        {"leading_minus_is_a_sign", "-5", -5, 5, 1, 5},
        {"second_dash_ignored", "3-5-9", 3, 5, 3, 5},
        {"junk_after_numbers", "7a-9b", 7, 9, 7, 9},
        {"dash_without_end", "7-", 7, 0, 1, 0},
        {"past_32_bits_never_wraps_to_small", "1-4294967297", 1, INT32_MAX, 1, 4095},
        {"huge_start_is_nothing", "4294967297", INT32_MAX, INT32_MAX, 1, 0},
        {"zero_range_is_nothing", "0-0", 0, 0, 1, 0},
    };
    for (const PieceRow &row : rows) {
        SCOPED_TRACE(row.name);
        VlanSpan span = vlan_piece_span(row.piece);
        EXPECT_EQ(span.first, row.first);
        EXPECT_EQ(span.last, row.last);
        VlanSpan clipped = clip_vlan_span(span);
        // Rows write an empty span as 1 and 0, but any first above last is accepted, because a
        // loop from first to last then does not run.
        if (row.clip_first > row.clip_last) {
            EXPECT_GT(clipped.first, clipped.last);
        } else {
            EXPECT_EQ(clipped.first, row.clip_first);
            EXPECT_EQ(clipped.last, row.clip_last);
        }
    }
}

struct ValueRow {
    const char *name;
    int32_t max_tags, frame_type, pvid, port_type;
    uint16_t untagged_vid;
    uint8_t enable;
};

TEST(PortcfgValues, UntaggedVidAndEnableFlag)
{
    // The value 0x1000 is 4096, one above the highest VLAN id 4095, so it matches no real VLAN.
    // The PVID 65546 is 65536 + 10, and its low 16 bits give 10. The enable flag is 0 just for
    // port type 0 with no tags; one allowed tag, or port type 1 or 2, makes it 1.
    const ValueRow rows[] = {
        {"unaware_untags_everything", 0, 0, 10, 0, 0x1000, 0},
        {"unaware_with_tags_is_enabled", 1, 0, 10, 0, 0x1000, 1},
        {"s_port_tags_everything", 0, 0, 10, 2, 0, 1},
        {"c_port_tagged_only_tags_everything", 0, 1, 10, 1, 0, 1},
        {"c_port_all_frames_untags_pvid", 0, 0, 10, 1, 10, 1},
        {"c_port_untagged_only_untags_pvid", 2, 2, 10, 1, 10, 1},
        {"pvid_low_16_bits", 0, 0, 65546, 1, 10, 1},
        {"unaware_tagged_only_still_untags_everything", 0, 1, 10, 0, 0x1000, 0},
    };
    for (const ValueRow &row : rows) {
        SCOPED_TRACE(row.name);
        // The values are matched by position, with port index 0 first and an empty list last.
        // Reordering the numeric members of PortcfgRecord would swap them here without a compile
        // error.
        PortcfgRecord rec{0, row.max_tags, row.frame_type, row.pvid, row.port_type, {}};
        EXPECT_EQ(untagged_vid_for(rec), row.untagged_vid);
        EXPECT_EQ(portcfg_enable_flag(rec), row.enable);
    }
}

}  // namespace
