// vlanctl's portcfg batch on the simulated switch: VLAN port settings,
// memberships, maximum tags and the port settings records after the run.
// A record that changes a port makes more than 8188 library calls, so such
// runs turn the trace off and are checked through the state and the call
// counters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace {

using simtest::RunResult;

constexpr uint64_t kSweepCalls = 4094;  // reads (and writes) of one sweep

class PortcfgTest : public simtest::SimTest {
protected:
    uint64_t calls(int op) { return state()->calls[op]; }

    // Runs a batch with the trace off; the run must print `out` and nothing
    // on standard error, and exit 0.
    void batch(const std::vector<std::string> &records, const std::string &out = "")
    {
        state()->hdr.trace = 0;
        std::vector<std::string> args = {"vlanctl", "portcfg"};
        args.insert(args.end(), records.begin(), records.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, "");
    }

    // VLANs from 1 to 4095 that hold the port index.
    std::vector<int> vlans_of(int index)
    {
        std::vector<int> v;
        for (int vid = 1; vid <= 4095; ++vid)
            if (state()->vlan_members[vid][index])
                v.push_back(vid);
        return v;
    }

    vtss_vlan_port_conf_t &vlan(int index) { return state()->ports[index].vlan; }
    vtss_port_conf_t &vendor(int index) { return state()->ports[index].vendor; }
    port_conf_t &conf(int index) { return state()->ports[index].conf; }
};

bool same_port(const sim::PortState &a, const sim::PortState &b)
{
    return memcmp(&a.conf, &b.conf, sizeof a.conf) == 0 &&
           memcmp(&a.vendor, &b.vendor, sizeof a.vendor) == 0 &&
           memcmp(&a.vlan, &b.vlan, sizeof a.vlan) == 0;
}

// ---- records that are skipped ------------------------------------------

TEST_F(PortcfgTest, MalformedRecordsAreSkippedSilently)
{
    sim::State before = *state();
    // "--": a record that begins with "-" would otherwise be read as options.
    RunResult r = run({"vlanctl", "--", "portcfg", "3,0,0,10,1", "3,0,0,10,1,", "3,0,0,10,1, ", "x",
                       "", "26,0,0,10,1,20", "-1,0,0,10,1,20", "4294967299,0,0,10,1,20"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // No record counted: the final pass visits port index 0 only, which no
    // record reached, and writes nothing.
    EXPECT_EQ(trace(), std::vector<std::string>{"port_conf_get 0 = 0"});
    for (int i = 0; i < VTSS_PORT_COUNT; ++i)
        EXPECT_TRUE(same_port(before.ports[i], state()->ports[i])) << "port index " << i;
    EXPECT_EQ(memcmp(before.vlan_members, state()->vlan_members, sizeof before.vlan_members), 0);
}

TEST_F(PortcfgTest, RecordBeginningWithAMinusIsAnOption)
{
    RunResult r = run({"vlanctl", "portcfg", "-1,0,0,10,1,20"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              simtest::libc_text(simtest::tool_path("vlanctl") + ": invalid option -- '1'\n"));
    EXPECT_EQ(trace(), std::vector<std::string>{});
}

TEST_F(PortcfgTest, ListFlagHasNoEffect)
{
    RunResult r = run({"vlanctl", "-l", "portcfg", "2,0,0,1,0,x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(conf(2).enable, 0);  // applied, not listed
}

// ---- a record equal to the port's settings ---------------------------------

TEST_F(PortcfgTest, UnchangedRecordSkipsTheSweepAndTheVlanList)
{
    // Factory settings of port index 3: unaware, PVID 1, all frames.
    RunResult r = run({"vlanctl", "portcfg", "3,0,0,1,0,20,30-40"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(trace(), (std::vector<std::string>{"vtss_vlan_port_conf_get 3 = 0",
                                                 "vtss_port_conf_get 3 = 0", "port_conf_get 0 = 0",
                                                 "port_conf_get 1 = 0", "port_conf_get 2 = 0",
                                                 "port_conf_get 3 = 0", "port_conf_set 3 = 0"}));
    EXPECT_EQ(vlans_of(3), std::vector<int>{1});
    // Unaware without tags: the port is disabled, max_tags written with it.
    EXPECT_EQ(conf(3).enable, 0);
    EXPECT_EQ(conf(3).max_tags, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(conf(i).enable, 1) << "port index " << i;
}

TEST_F(PortcfgTest, UnchangedRecordStillSetsMaxTagsButNotWithoutEnable)
{
    vlan(3) = vtss_vlan_port_conf_t{1, 10, 10, 0, 0, {0, 0, 0}};
    RunResult r = run({"vlanctl", "portcfg", "3,2,0,10,1,20"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(trace(), (std::vector<std::string>{
                           "vtss_vlan_port_conf_get 3 = 0", "vtss_port_conf_get 3 = 0",
                           "vtss_port_conf_set 3 = 0", "port_conf_get 0 = 0", "port_conf_get 1 = 0",
                           "port_conf_get 2 = 0", "port_conf_get 3 = 0"}));
    EXPECT_EQ(vendor(3).max_tags, 2);
    EXPECT_EQ(vlan(3).ingress_filter, 0);  // the VLAN record was not written
    EXPECT_EQ(vlans_of(3), std::vector<int>{1});
    // enable was already 1: max_tags of the settings record changes only with it.
    EXPECT_EQ(conf(3).enable, 1);
    EXPECT_EQ(conf(3).max_tags, 0);
}

// ---- a record that changes the port --------------------------------------

TEST_F(PortcfgTest, ChangedRecordSetsVlanRecordMembershipsTagsAndEnable)
{
    conf(3).enable = 0;
    conf(3).reserved16 = 0xA5;
    conf(3).reserved19 = 0x5A;
    state()->vlan_members[77][3] = 1;    // swept away
    state()->vlan_members[77][4] = 1;    // another port: stays
    state()->vlan_members[4095][3] = 1;  // outside the sweep: stays
    sim::PortState port4 = state()->ports[4];
    batch({"3,1,0,10,1,20,40-30,30-40"});

    const vtss_vlan_port_conf_t &v = vlan(3);
    EXPECT_EQ(v.port_type, 1);
    EXPECT_EQ(v.pvid, 10);
    EXPECT_EQ(v.untagged_vid, 10);
    EXPECT_EQ(v.frame_type, 0);
    EXPECT_EQ(v.ingress_filter, 1);
    std::vector<int> want = {10, 20};
    for (int vid = 30; vid <= 40; ++vid)
        want.push_back(vid);
    want.push_back(4095);
    EXPECT_EQ(vlans_of(3), want);
    EXPECT_EQ(state()->vlan_members[1][2], 1);
    EXPECT_EQ(state()->vlan_members[77][4], 1);
    EXPECT_EQ(conf(3).enable, 1);
    EXPECT_EQ(conf(3).max_tags, 1);
    EXPECT_EQ(conf(3).reserved16, 0xA5);
    EXPECT_EQ(conf(3).reserved19, 0x5A);
    EXPECT_EQ(vendor(3).max_tags, 1);
    EXPECT_TRUE(same_port(port4, state()->ports[4]));

    EXPECT_EQ(calls(sim::kOpVlanPortMembersGet), kSweepCalls + 1 + 11);
    EXPECT_EQ(calls(sim::kOpVlanPortMembersSet), kSweepCalls + 1 + 11);
    EXPECT_EQ(calls(sim::kOpVlanPortConfSet), 1u);
    EXPECT_EQ(calls(sim::kOpPortConfSet), 1u);
    EXPECT_EQ(calls(sim::kOpMakerPortConfGet), 4u);
    EXPECT_EQ(calls(sim::kOpMakerPortConfSet), 1u);
}

// The steps of a changed record in their order: the two reads, the VLAN
// port write, the sweep from VLAN 1 up to 4094 (a read and a write of
// each), the record's VLAN list, the max-tags write, then the final pass
// from port index 0 up to the record's.
TEST_F(PortcfgTest, ChangedRecordStepsInOrder)
{
    conf(2).enable = 0;
    RunResult r = run({"vlanctl", "portcfg", "2,1,0,10,1,20"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> steps;
    std::vector<std::string> sweep;
    bool list_seen = false;
    for (const std::string &l : trace()) {
        if (l.rfind("vtss_vlan_port_members_", 0) != 0) {
            steps.push_back(l);
            continue;
        }
        if (sweep.size() < 2 * kSweepCalls) {
            sweep.push_back(l);
            if (sweep.size() == 1)
                steps.push_back("<sweep>");
            continue;
        }
        steps.push_back(l);
        list_seen = true;
    }
    EXPECT_TRUE(list_seen);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "vtss_vlan_port_conf_get 2 = 0", "vtss_port_conf_get 2 = 0",
                         "vtss_vlan_port_conf_set 2 = 0", "<sweep>",
                         "vtss_vlan_port_members_get 20 = 0", "vtss_vlan_port_members_set 20 = 0",
                         "vtss_port_conf_set 2 = 0", "port_conf_get 0 = 0", "port_conf_get 1 = 0",
                         "port_conf_get 2 = 0", "port_conf_set 2 = 0"}));
    ASSERT_EQ(sweep.size(), 2 * kSweepCalls);
    for (uint64_t k = 0; k < kSweepCalls; ++k) {
        const std::string vid = std::to_string(k + 1);
        ASSERT_EQ(sweep[2 * k], "vtss_vlan_port_members_get " + vid + " = 0");
        ASSERT_EQ(sweep[2 * k + 1], "vtss_vlan_port_members_set " + vid + " = 0");
    }
}

struct UntaggedRow {
    const char *name;
    std::string record;
    int32_t port_type;
    int32_t frame_type;
    uint16_t untagged_vid;
    uint8_t enable;
};

TEST_F(PortcfgTest, UntaggedVidAndEnableByRecordKind)
{
    const UntaggedRow rows[] = {
        {"unaware_untags_every_vlan", "0,0,0,5,0,x", 0, 0, 0x1000, 0},
        {"unaware_with_tags_enables", "0,1,0,5,0,x", 0, 0, 0x1000, 1},
        {"s_port_tags_everything", "0,0,0,5,2,x", 2, 0, 0, 1},
        {"c_port_tagged_only_tags_everything", "0,0,1,5,1,x", 1, 1, 0, 1},
        {"c_port_all_frames_untags_its_pvid", "0,0,0,5,1,x", 1, 0, 5, 1},
        {"c_port_untagged_only_untags_its_pvid", "0,0,2,5,1,x", 1, 2, 5, 1},
    };
    for (const UntaggedRow &row : rows) {
        SCOPED_TRACE(row.name);
        vlan(0) = vtss_vlan_port_conf_t{0, 1, 1, 0, 0, {0, 0, 0}};
        conf(0).enable = row.enable ? 0 : 1;
        batch({row.record});
        EXPECT_EQ(vlan(0).port_type, row.port_type);
        EXPECT_EQ(vlan(0).frame_type, row.frame_type);
        EXPECT_EQ(vlan(0).pvid, 5);
        EXPECT_EQ(vlan(0).untagged_vid, row.untagged_vid);
        EXPECT_EQ(vlan(0).ingress_filter, 1);
        EXPECT_EQ(vlans_of(0), std::vector<int>{5});
        EXPECT_EQ(conf(0).enable, row.enable);
    }
}

// A record is applied when any one of the three settings it is compared
// by differs from the port's: a record that differed in its acceptable
// frame type alone once counted as unchanged, and neither its frame type
// nor its VLAN list reached the port.
struct OneDifferenceRow {
    const char *name;
    std::string record;
    int32_t port_type;
    int32_t frame_type;
    uint16_t pvid;
};

TEST_F(PortcfgTest, ADifferenceInAnyOneSettingAppliesTheRecord)
{
    // The port before each row: a C-port with PVID 5 that takes all frames.
    const OneDifferenceRow rows[] = {
        {"frame_type_alone_differs", "0,0,1,5,1,30", 1, 1, 5},
        {"port_type_alone_differs", "0,0,0,5,2,30", 2, 0, 5},
        {"pvid_alone_differs", "0,0,0,6,1,30", 1, 0, 6},
    };
    for (const OneDifferenceRow &row : rows) {
        SCOPED_TRACE(row.name);
        vlan(0) = vtss_vlan_port_conf_t{1, 5, 5, 0, 0, {0, 0, 0}};
        batch({row.record});
        EXPECT_EQ(vlan(0).port_type, row.port_type);
        EXPECT_EQ(vlan(0).frame_type, row.frame_type);
        EXPECT_EQ(vlan(0).pvid, row.pvid);
        EXPECT_EQ(vlan(0).ingress_filter, 1);
        EXPECT_EQ(vlans_of(0), (std::vector<int>{row.pvid, 30}));
    }
}

TEST_F(PortcfgTest, PvidOf4095LeavesThePortInNoSweptVlan)
{
    batch({"0,0,0,4095,1,x"});
    EXPECT_EQ(vlan(0).pvid, 4095);
    EXPECT_EQ(vlans_of(0), std::vector<int>{});
    EXPECT_EQ(calls(sim::kOpVlanPortMembersSet), kSweepCalls);
}

TEST_F(PortcfgTest, VlanListIdsOutsideTheRangeAreSkipped)
{
    batch({"0,0,0,5,1,0-2,x,,4094-99999999999,-1"});
    // "0-2" gives 1 and 2, "x" nothing, "4094-..." 4094 and 4095 (never
    // past it), "-1" is -1 to 1 and gives 1.
    EXPECT_EQ(vlans_of(0), (std::vector<int>{1, 2, 5, 4094, 4095}));
    EXPECT_EQ(calls(sim::kOpVlanPortMembersGet), kSweepCalls + 2 + 2 + 1);
    EXPECT_EQ(calls(sim::kOpVlanPortMembersSet), kSweepCalls + 2 + 2 + 1);
}

TEST_F(PortcfgTest, LongVlanListIsAccepted)
{
    std::string list;
    for (int i = 0; i < 600; ++i)
        list += "100,";
    list += "200";
    ASSERT_GT(list.size(), 1023u);
    batch({"0,0,0,5,1," + list});
    EXPECT_EQ(vlans_of(0), (std::vector<int>{5, 100, 200}));
    EXPECT_EQ(calls(sim::kOpVlanPortMembersGet), kSweepCalls + 601);
}

TEST_F(PortcfgTest, MaxTagsKeepsTheLow8BitsInTheSettingsRecord)
{
    conf(1).enable = 0;
    batch({"1,511,0,1,0,x"});
    EXPECT_EQ(conf(1).enable, 1);
    EXPECT_EQ(conf(1).max_tags, 255);
    EXPECT_EQ(calls(sim::kOpVlanPortMembersGet), 0u);  // unchanged VLAN settings
}

// ---- the final pass --------------------------------------------------------

TEST_F(PortcfgTest, FinalPassEndsAtTheLastIndexNotTheHighest)
{
    RunResult r = run({"vlanctl", "portcfg", "5,0,0,1,0,x", "2,0,0,1,0,x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(trace(),
              (std::vector<std::string>{"vtss_vlan_port_conf_get 5 = 0", "vtss_port_conf_get 5 = 0",
                                        "vtss_vlan_port_conf_get 2 = 0", "vtss_port_conf_get 2 = 0",
                                        "port_conf_get 0 = 0", "port_conf_get 1 = 0",
                                        "port_conf_get 2 = 0", "port_conf_set 2 = 0"}));
    EXPECT_EQ(conf(2).enable, 0);
    EXPECT_EQ(conf(5).enable, 1);  // beyond the last index
}

TEST_F(PortcfgTest, SkippedRecordStillMovesTheLastIndex)
{
    // Index 4's configuration cannot be read: its record stops there, but
    // the last index is 4 and the pass covers 0 to 4, writing only index 1.
    add_fault(sim::kOpVlanPortConfGet, 5, -1);
    RunResult r = run({"vlanctl", "portcfg", "1,0,0,1,0,x", "4,0,0,1,0,x", "26,0,0,1,0,x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(trace(), (std::vector<std::string>{
                           "vtss_vlan_port_conf_get 1 = 0", "vtss_port_conf_get 1 = 0",
                           "vtss_vlan_port_conf_get 4 = -1", "port_conf_get 0 = 0",
                           "port_conf_get 1 = 0", "port_conf_set 1 = 0", "port_conf_get 2 = 0",
                           "port_conf_get 3 = 0", "port_conf_get 4 = 0"}));
    EXPECT_EQ(conf(4).enable, 1);
}

TEST_F(PortcfgTest, UnreadSettingsRecordIsNeverWritten)
{
    add_fault(sim::kOpMakerPortConfGet, 3, -1);  // port index 2
    RunResult r = run({"vlanctl", "portcfg", "1,0,0,1,0,x", "2,0,0,1,0,x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(trace_matching("port_conf_"),
              (std::vector<std::string>{"port_conf_get 0 = 0", "port_conf_get 1 = 0",
                                        "port_conf_set 1 = 0", "port_conf_get 2 = -1"}));
    EXPECT_EQ(conf(1).enable, 0);
    EXPECT_EQ(conf(2).enable, 1);
}

TEST_F(PortcfgTest, EveryPortInAscendingOrder)
{
    std::vector<std::string> records;
    for (int i = 0; i < VTSS_PORT_COUNT; ++i)
        records.push_back(std::to_string(i) + ",1,0," + std::to_string(100 + i) + ",1," +
                          std::to_string(2000 + i));
    for (int i = 0; i < VTSS_PORT_COUNT; i += 2)
        conf(i).enable = 0;  // the even indexes get enabled by the pass
    batch(records);
    for (int i = 0; i < VTSS_PORT_COUNT; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vlan(i).port_type, 1);
        EXPECT_EQ(vlan(i).pvid, 100 + i);
        EXPECT_EQ(vlans_of(i), (std::vector<int>{100 + i, 2000 + i}));
        EXPECT_EQ(vendor(i).max_tags, 1);
        EXPECT_EQ(conf(i).enable, 1);
        EXPECT_EQ(conf(i).max_tags, i % 2 == 0 ? 1 : 0);
    }
    EXPECT_EQ(calls(sim::kOpVlanPortMembersGet), 26 * (kSweepCalls + 1));
    EXPECT_EQ(calls(sim::kOpMakerPortConfGet), 26u);
    EXPECT_EQ(calls(sim::kOpMakerPortConfSet), 13u);
}

// ---- failures in the sweep and the VLAN list -------------------------------

TEST_F(PortcfgTest, FailedMemberReadSkipsThatVlansWrite)
{
    state()->vlan_members[7][0] = 1;
    add_fault(sim::kOpVlanPortMembersGet, 7, 1);
    add_fault(sim::kOpVlanPortMembersSet, 9, 1);
    add_fault(sim::kOpVlanPortMembersGet, 4095, 1);
    batch({"0,0,0,5,1,4095,30"},
          "Error getting vlan(7) members\nError setting vlan(9) members\n"
          "Error getting vlan(4095) members\n");
    // VLAN 7 was not read, so nothing was written to it: the port stays.
    EXPECT_EQ(vlans_of(0), (std::vector<int>{5, 7, 30}));
    EXPECT_EQ(calls(sim::kOpVlanPortMembersGet), kSweepCalls + 2);
    EXPECT_EQ(calls(sim::kOpVlanPortMembersSet), kSweepCalls - 1 + 1);
    EXPECT_EQ(state()->vlan_members[1][1], 1);  // other ports keep VLAN 1
}

TEST_F(PortcfgTest, IgnoredWriteResultsPrintNothing)
{
    add_fault(sim::kOpVlanPortConfSet, 1, -1);
    add_fault(sim::kOpPortConfSet, 1, -1);
    add_fault(sim::kOpMakerPortConfSet, 1, -1);
    conf(0).enable = 0;
    batch({"0,2,0,5,1,x"});
    EXPECT_EQ(vlan(0).port_type, 0);  // its write failed
    EXPECT_EQ(vlans_of(0), std::vector<int>{5});
    EXPECT_EQ(conf(0).enable, 0);
    EXPECT_EQ(calls(sim::kOpMakerPortConfSet), 1u);
}

// VLAN 4095 is outside the sweep, so the only write to it is the list's.
// The list goes on with its next piece, and the final pass still runs.
TEST_F(PortcfgTest, FailedVlanListWriteIsReportedAndTheListGoesOn)
{
    conf(0).enable = 0;
    add_fault(sim::kOpVlanPortMembersSet, 4095, 1);
    batch({"0,1,0,5,1,4095,40"}, "Error setting vlan(4095) members\n");
    EXPECT_EQ(vlans_of(0), (std::vector<int>{5, 40}));
    EXPECT_EQ(calls(sim::kOpVlanPortMembersSet), kSweepCalls + 2u);
    EXPECT_EQ(vlan(0).pvid, 5);
    EXPECT_EQ(vendor(0).max_tags, 1);
    EXPECT_EQ(conf(0).enable, 1);
    EXPECT_EQ(conf(0).max_tags, 1);
}

}  // namespace
