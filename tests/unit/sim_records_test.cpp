// The record tables as the stand-in's trace reads them: a _set call names
// each field it changed as switchsim show names it, with the value read at
// the field's own place and width in the library's record, and never a
// field that the simulator keeps beside the record.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "switchlib/vtss_switch.h"
#include "switchsim/common/sim_state.h"
#include "tests/support/rows.h"
#include "tests/support/sim_test_dir.h"

namespace {

using simtest::rows::operator<<;

using simunit::SimDirTest;

struct TracedSetRow {
    const char *name;
    std::function<vtss_rc()> call;  // a _set of port index 2
    const char *line;               // the trace line it writes
};

const TracedSetRow kTracedSetRows[] = {
    {"signed_field_of_the_makers_record",
     [] {
         port_conf_t c{};
         port_conf_get(2, &c);
         c.mtu = 9000;
         return port_conf_set(2, &c);
     },
     "port_conf_set 2 = 0 | t=0 port=3 mtu=1518->9000"},
    {"byte_past_the_named_fields_under_its_own_name",
     [] {
         port_conf_t c{};
         port_conf_get(2, &c);
         c.reserved19 = 0xa5;
         return port_conf_set(2, &c);
     },
     "port_conf_set 2 = 0 | t=0 port=3 byte19=0->165"},
    {"unsigned_32_bits_not_read_as_negative",
     [] {
         vtss_port_conf_t c{};
         vtss_port_conf_get(nullptr, 2, &c);
         c.max_frame_length = 4294967295u;
         return vtss_port_conf_set(nullptr, 2, &c);
     },
     "vtss_port_conf_set 2 = 0 | t=0 port=3 max_frame_length=1518->4294967295"},
    {"sixteen_bit_field_whole",
     [] {
         vtss_vlan_port_conf_t c{};
         vtss_vlan_port_conf_get(nullptr, 2, &c);
         c.pvid = 4095;
         return vtss_vlan_port_conf_set(nullptr, 2, &c);
     },
     "vtss_vlan_port_conf_set 2 = 0 | t=0 port=3 pvid=1->4095"},
    {"array_element_by_index",
     [] {
         vtss_qos_port_conf_t c{};
         vtss_qos_port_conf_get(nullptr, 2, &c);
         c.pcp_map[5] = 3;
         c.shaper_rate = 1000;
         return vtss_qos_port_conf_set(nullptr, 2, &c);
     },
     "vtss_qos_port_conf_set 2 = 0 | t=0 port=3 pcp_map[5]=0->3 shaper_rate=4294967295->1000"},
    {"negative_value_of_a_signed_field",
     [] {
         vtss_phy_conf_t c{};
         c.mdi = -1;
         return vtss_phy_conf_set(nullptr, 2, &c);
     },
     "vtss_phy_conf_set 2 = 0 | t=0 port=3 mdi=0->-1"},
    // The call count kept beside the record moves on every call; it is
    // the simulator's, not a field the call changed.
    {"call_count_beside_the_record_is_no_change",
     [] {
         vtss_phy_conf_t c{};
         return vtss_phy_conf_set(nullptr, 2, &c);
     },
     "vtss_phy_conf_set 2 = 0 | t=0 port=3 unchanged"},
    {"last_field_of_a_record",
     [] {
         vtss_phy_reset_conf_t c{};
         c.rgmii_skew = 2;
         return vtss_phy_reset(nullptr, 2, &c);
     },
     "vtss_phy_reset 2 = 0 | t=0 port=3 rgmii_skew=0->2"},
};

class SimRecords : public SimDirTest, public ::testing::WithParamInterface<TracedSetRow> {};

TEST_P(SimRecords, ASetCallTracesEachChangedFieldByItsShownName)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    s->hdr.trace = 1;
    ASSERT_EQ(GetParam().call(), 0);
    const std::vector<std::string> lines = trace_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Rows, SimRecords, ::testing::ValuesIn(kTracedSetRows), simtest::row_name);

}  // namespace
