// Mode keywords and frame type names of vlanctl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlanctl/port_vlan.h"

namespace {

using vlanctl::PortVlanMode;
using vlanctl::apply_mode_keyword;
using vlanctl::frame_type_name;

// Checks two small mappings: keywords that change a port mode, and the name shown for a frame type
// number. The words of a row are applied in order to one mode object, so a later word of the same
// kind replaces the earlier one, and an unknown word changes nothing.
struct KeywordRow {
    const char *name;
    std::vector<const char *> words;
    int32_t port_type;
    uint8_t ingress_filter;
    int illegal;
};

TEST(ModeKeywords, LastOfEachKindCounts)
{
    const KeywordRow rows[] = {
        {"defaults", {}, 0, 0, 0},
        {"cport", {"cport"}, 1, 0, 0},
        {"sport", {"sport"}, 2, 0, 0},
        {"cport_filter", {"cport", "filter"}, 1, 1, 0},
        {"last_port_type_counts", {"cport", "unaware"}, 0, 0, 0},
        {"last_filter_counts", {"filter", "nofilter"}, 0, 0, 0},
        {"filter_before_type", {"filter", "sport"}, 2, 1, 0},
        {"illegal_word_ignored", {"bogus", "sport"}, 2, 0, 1},
        {"case_matters", {"CPORT", "Filter"}, 0, 0, 2},
        {"prefix_is_not_a_keyword", {"cpor", "filters"}, 0, 0, 2},
        {"empty_word", {""}, 0, 0, 1},
    };
    for (const KeywordRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Created anew for each row. The row without words reads it untouched, so a fresh mode
        // must already hold port type 0 and ingress filter 0.
        PortVlanMode mode;
        int illegal = 0;
        for (const char *w : row.words)
            if (!apply_mode_keyword(w, &mode))
                ++illegal;
        EXPECT_EQ(mode.port_type, row.port_type);
        EXPECT_EQ(mode.ingress_filter, row.ingress_filter);
        EXPECT_EQ(illegal, row.illegal);
    }
}

TEST(FrameTypeName, Rows)
{
    struct Row {
        int32_t type;
        const char *name;
    };
    // Just 0 and 1 have names of their own. Other numbers, -1 and INT32_MAX included, fall back to
    // "UNTAGGED", so there is no error result to handle.
    const Row rows[] = {{0, "ALL"},      {1, "TAGGED"},    {2, "UNTAGGED"},
                        {3, "UNTAGGED"}, {-1, "UNTAGGED"}, {INT32_MAX, "UNTAGGED"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_STREQ(frame_type_name(row.type), row.name);
    }
}

}  // namespace
