// vlanctl on the simulated switch: the command forms, the members command,
// the port VLAN mode and the listing, checked through stdout, stderr, the
// exit status, the switch's records and memberships, the trace and the
// call counters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/rows.h"
#include "tests/support/sim_fixture.h"

namespace {

using simtest::rows::operator<<;

using simtest::RunResult;

// The path comes from the same helper that names the tool elsewhere in the tests, because the
// program prints its own path in all three command forms. The comparison is exact, so the padding
// before the second and third form and the final line break are part of what is expected.
std::string usage()
{
    const std::string n = simtest::tool_path("vlanctl");
    return "Usage: " + n +
           " members <vlan> [<portrange>]\n"
           "       " +
           n +
           " [<portrange>] [cport|sport|unaware] [filter|nofilter]\n"
           "       " +
           n +
           " -l [<portrange>]\n"
           " -l: List\n"
           " -v: Verbose\n"
           " -h: Display this\n"
           " <portrange>: Ex: '1-4,6,8-9' or 'none' or 'all'\n";
}

// Port arguments of the helpers are numbered from 1, as on the command line, while the switch's
// arrays start at 0, so port 1 is element 0. VLAN ids index their arrays directly, without an
// offset.
class VlanctlTest : public simtest::SimTest {
protected:
    void reset_counters() { memset(state()->calls, 0, sizeof state()->calls); }
    // Calls that fail are counted as well: the failed-writes test below expects 3 VLAN port writes
    // although the one for port 2 returns an error.
    uint64_t calls(int op) { return state()->calls[op]; }
    // Adds up the counters of the operations numbered below kOpLibraryCount. Operations numbered
    // from there on are left out, so a result of 0 speaks for the library calls alone.
    uint64_t library_calls()
    {
        uint64_t n = 0;
        for (int op = 0; op < sim::kOpLibraryCount; ++op)
            n += state()->calls[op];
        return n;
    }

    // Scans the VLAN's row upwards, so the port numbers come back in ascending order. Expected
    // lists compared with the result must be written in that order too.
    std::vector<int> members(int vid)
    {
        std::vector<int> ports;
        for (int i = 0; i < VTSS_PORT_COUNT; ++i)
            if (state()->vlan_members[vid][i])
                ports.push_back(i + 1);
        return ports;
    }
    // Replaces the whole membership: the row is cleared first, so an empty list leaves the VLAN
    // without ports. Ports must lie between 1 and VTSS_PORT_COUNT, since p - 1 is used as an index
    // without a check.
    void set_members(int vid, const std::vector<int> &ports)
    {
        // The length is a count of bytes equal to the count of ports, so this covers the full row
        // as long as one entry takes one byte.
        memset(state()->vlan_members[vid], 0, VTSS_PORT_COUNT);
        for (int p : ports)
            state()->vlan_members[vid][p - 1] = 1;
    }

    // Returns a reference into the switch's state, so a test can prepare a record before a run and
    // read back what the run left in it.
    vtss_vlan_port_conf_t &vlan(int port) { return state()->ports[port - 1].vlan; }
    vtss_port_conf_t &vendor(int port) { return state()->ports[port - 1].vendor; }

    // A port that differs from the factory defaults in every field the mode
    // form may touch.
    void seed_port(int port)
    {
        // The PVID (7) and the untagged VLAN id (8) differ from each other as well as from the
        // default 1, so swapped or reset ids show up in the checks that these two are kept.
        vlan(port) = vtss_vlan_port_conf_t{VTSS_VLAN_PORT_TYPE_C,  7, 8,
                                           VTSS_VLAN_FRAME_TAGGED, 1, {0, 0, 0}};
        vendor(port).max_tags = VTSS_PORT_MAX_TAGS_TWO;
    }

    // Failure messages of the tool go to standard output and the exit status stays 0, so tests of
    // failing calls use this helper too and pass the error text as `out`.
    void expect_clean(const RunResult &r, const std::string &out)
    {
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, "");
    }
};

// The trace names ports by index from 0, so port 1 of the command line is index 0 here. Both
// records are read before anything is written, and the vendor record, when it is written, goes
// before the VLAN record. The vendor write belongs to the unaware mode; C-ports and S-ports pass
// false.
std::vector<std::string> port_trace(int index, bool vendor_write)
{
    std::string i = std::to_string(index);
    std::vector<std::string> t = {"vtss_vlan_port_conf_get " + i + " = 0",
                                  "vtss_port_conf_get " + i + " = 0"};
    if (vendor_write)
        t.push_back("vtss_port_conf_set " + i + " = 0");
    t.push_back("vtss_vlan_port_conf_set " + i + " = 0");
    return t;
}

// Keeps the order of the parts, so a comparison with the joined list also fixes the order in which
// the ports are handled.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ---- command lines that change nothing --------------------------------

struct NoChangeRow {
    const char *name;
    std::vector<std::string> args;  // after the program name
    // The marker keeps the program path out of the table; the test puts the real text in its place
    // when it runs.
    std::string out;                // "@usage" for the usage text
    std::string err;                // after the program path and ": "; "" none
};

class VlanctlNoChange : public VlanctlTest, public ::testing::WithParamInterface<NoChangeRow> {};

// Compares both output streams, then shows in several ways that the switch was left alone: no
// counted call, an empty trace and unchanged state.
TEST_P(VlanctlNoChange, OutputAndNoLibraryCall)
{
    const NoChangeRow &row = GetParam();
    std::vector<std::string> args = {"vlanctl"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    RunResult r = run(args);
    // Bad options, ranges and VLAN ids also end with status 0, so the rows are told apart by their
    // text alone.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out == "@usage" ? usage() : row.out);
    // Option errors use the wording of the C library's getopt, so the expected text passes through
    // libc_text before the exact comparison. A row without an error expects an empty stream, not a
    // bare program path.
    EXPECT_EQ(r.err, row.err.empty()
                         ? ""
                         : simtest::libc_text(simtest::tool_path("vlanctl") + ": " + row.err));
    EXPECT_EQ(library_calls(), 0u);
    EXPECT_EQ(trace(), std::vector<std::string>{});
    // The rows with a usable VLAN id name VLAN 1 or VLAN 5. VLAN 1 starts with all 26 ports, so an
    // empty range taken as "none" would show here; an isolation set before the range was refused
    // would show for VLAN 5.
    EXPECT_EQ(members(1).size(), 26u);
    EXPECT_EQ(state()->vlan_isolated[5], 0);
}

// Several rows depend on order or parsing. "-3" is taken as an option, but after "--" or with a
// leading blank it reaches the VLAN check. 4294967301 is 2^32 + 5 and would become the valid VLAN
// 5 if cut to 32 bits. With "1-27 x y" the extra argument is reported, not the bad range, so that
// check comes first. "-x -h" stops at the bad option, before the help.
INSTANTIATE_TEST_SUITE_P(
    Rows, VlanctlNoChange,
    ::testing::Values(
        NoChangeRow{"no_arguments_do_nothing", {}, "", ""},
        NoChangeRow{"help", {"-h"}, "@usage", ""},
        NoChangeRow{"help_long", {"--help"}, "@usage", ""},
        NoChangeRow{"help_after_a_command", {"members", "5", "1-4", "-h"}, "@usage", ""},
        NoChangeRow{"help_before_list", {"-h", "-l"}, "@usage", ""},
        NoChangeRow{"help_after_verbose_and_range", {"-v", "1-4", "cport", "-h"}, "@usage", ""},
        NoChangeRow{"unknown_option", {"-x", "1-4"}, "", "invalid option -- 'x'\n"},
        NoChangeRow{"unknown_option_before_help", {"-x", "-h"}, "", "invalid option -- 'x'\n"},
        NoChangeRow{"unknown_long_option", {"--bogus"}, "", "unrecognized option '--bogus'\n"},
        NoChangeRow{"option_taking_no_argument",
                    {"--list=3"},
                    "",
                    "option '--list' doesn't allow an argument\n"},
        NoChangeRow{
            "negative_vlan_reads_as_an_option", {"members", "-3"}, "", "invalid option -- '3'\n"},
        NoChangeRow{
            "keyword_alone_is_a_range", {"cport"}, "Invalid token \"cport\" in range: cport\n", ""},
        NoChangeRow{"bad_range_before_keywords",
                    {"2,9-7", "cport"},
                    "Invalid token \"9-7\" in range: 2,9-7\n",
                    ""},
        NoChangeRow{"all_inside_a_list", {"all,5"}, "Invalid token \"all\" in range: all,5\n", ""},
        NoChangeRow{
            "empty_range_never_means_all_ports", {""}, "Invalid token \"\" in range: \n", ""},
        NoChangeRow{"list_with_bad_range", {"-l", "0"}, "Invalid token \"0\" in range: 0\n", ""},
        NoChangeRow{"members_without_vlan", {"members"}, "Bad or missing vlan\n", ""},
        NoChangeRow{"members_vlan_0", {"members", "0"}, "Bad or missing vlan\n", ""},
        NoChangeRow{"members_vlan_4096", {"members", "4096", "1"}, "Bad or missing vlan\n", ""},
        NoChangeRow{"members_vlan_abc", {"members", "abc"}, "Bad or missing vlan\n", ""},
        NoChangeRow{"members_vlan_minus_3", {"--", "members", "-3"}, "Bad or missing vlan\n", ""},
        NoChangeRow{"members_vlan_blank_minus_3", {"members", " -3"}, "Bad or missing vlan\n", ""},
        NoChangeRow{"members_vlan_past_32_bits_never_wraps",
                    {"members", "4294967301", "1"},
                    "Bad or missing vlan\n",
                    ""},
        NoChangeRow{"members_extra_arguments",
                    {"members", "5", "1-4", "6"},
                    "Extra arguments after range: 6\n",
                    ""},
        NoChangeRow{"members_extra_arguments_bad_range",
                    {"members", "5", "1-27", "x", "y"},
                    "Extra arguments after range: x\n",
                    ""},
        NoChangeRow{"members_bad_range",
                    {"members", "5", "1-27"},
                    "Invalid token \"1-27\" in range: 1-27\n",
                    ""},
        NoChangeRow{"members_empty_range_keeps_members",
                    {"members", "1", ""},
                    "Invalid token \"\" in range: \n",
                    ""},
        NoChangeRow{"members_commas_only_keep_members",
                    {"members", "1", ",,"},
                    "Invalid token \"\" in range: ,,\n",
                    ""}),
    simtest::row_name);

// ---- members ------------------------------------------------------------

struct ShowRow {
    const char *name;
    // Must be ascending, because the list is also compared with members() after the run.
    std::vector<int> ports;
    const char *out;
};

// Three or more neighbouring ports are printed as "first-last", while two stay separate:
// 1,2,3,4,6,8,9 gives "1-4,6,8,9" and 25,26 gives "25,26". The rows ending in port 26 cover a run
// that is closed by the end of the port array.
TEST_F(VlanctlTest, MembersShowsRuns)
{
    const ShowRow rows[] = {
        {"example", {1, 2, 3, 4, 6, 8, 9}, "Members of VLAN 5: 1-4,6,8,9\n"},
        {"ports_25_26", {25, 26}, "Members of VLAN 5: 25,26\n"},
        {"ports_24_to_26", {24, 25, 26}, "Members of VLAN 5: 24-26\n"},
        {"ports_1_and_26", {1, 26}, "Members of VLAN 5: 1,26\n"},
        {"no_member", {}, "Members of VLAN 5: None\n"},
    };
    for (const ShowRow &row : rows) {
        SCOPED_TRACE(row.name);
        set_members(5, row.ports);
        // The rows share one switch and the trace grows with each run, so without this the second
        // row would find two reads.
        clear_trace();
        RunResult r = run({"vlanctl", "members", "5"});
        expect_clean(r, row.out);
        EXPECT_EQ(trace(), std::vector<std::string>{"vtss_vlan_port_members_get 5 = 0"});
        EXPECT_EQ(members(5), row.ports);
    }
}

// The members command wins over the flag: the output is the member line, and the trace has no port
// record reads, which a listing would make.
TEST_F(VlanctlTest, MembersShowIgnoresTheListFlag)
{
    set_members(5, {2, 3});
    RunResult r = run({"vlanctl", "-l", "members", "5"});
    expect_clean(r, "Members of VLAN 5: 2,3\n");
    EXPECT_EQ(trace(), std::vector<std::string>{"vtss_vlan_port_members_get 5 = 0"});
}

// The VLAN number is read from its leading digits, so "12x" means VLAN 12, whereas "abc", which
// has none, is refused in the rows above.
TEST_F(VlanctlTest, MembersShowOfTheHighestVlanAndLenientNumber)
{
    RunResult r = run({"vlanctl", "members", "4095"});
    expect_clean(r, "Members of VLAN 4095: None\n");
    r = run({"vlanctl", "members", "12x"});
    expect_clean(r, "Members of VLAN 12: None\n");
}

TEST_F(VlanctlTest, MembersShowReadFailureEndsWithItsMessage)
{
    // For the membership operations the second argument of the fault is the VLAN id, and the third
    // is the result the call returns, as the trace line below shows.
    add_fault(sim::kOpVlanPortMembersGet, 5, -1);
    RunResult r = run({"vlanctl", "members", "5"});
    expect_clean(r, "Error getting vlan(5) members\n");
    EXPECT_EQ(trace(), std::vector<std::string>{"vtss_vlan_port_members_get 5 = -1"});
}

struct SetRow {
    const char *name;
    std::string range;
    std::vector<int> ports;
};

// The VLAN is written without reading its old members first, so the range is the complete new set
// and not an addition. Isolation follows the membership write.
TEST_F(VlanctlTest, MembersReplacesTheSetAndIsolates)
{
    const SetRow rows[] = {
        {"example", "1-4,6", {1, 2, 3, 4, 6}},
        {"none_empties_the_vlan", "none", {}},
        {"all", "all", {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                        14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}},
        {"ports_not_named_leave", "26", {26}},
    };
    for (const SetRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Ports 7 to 9 are members before each run, so a range that leaves them out must remove
        // them. The isolation flag is cleared as well, so that the 1 found afterwards comes from
        // this row's run.
        set_members(5, {7, 8, 9});
        state()->vlan_isolated[5] = 0;
        clear_trace();
        RunResult r = run({"vlanctl", "members", "5", row.range});
        expect_clean(r, "");
        EXPECT_EQ(members(5), row.ports);
        EXPECT_EQ(state()->vlan_isolated[5], 1);
        EXPECT_EQ(trace(), (std::vector<std::string>{"vtss_vlan_port_members_set 5 = 0",
                                                     "vtss_isolated_vlan_set 5 1 = 0"}));
        EXPECT_EQ(members(1).size(), 26u);  // no other VLAN touched
    }
}

// Both ends of the accepted VLAN ids (0 and 4096 are refused above).
TEST_F(VlanctlTest, MembersOfTheLowestAndHighestVlan)
{
    // The two VLANs start from opposite states, VLAN 1 with all ports and VLAN 4095 with none, and
    // must end with the same three members.
    for (int vid : {1, 4095}) {
        const std::string v = std::to_string(vid);
        SCOPED_TRACE("VLAN " + v);
        clear_trace();
        RunResult r = run({"vlanctl", "members", v, "3,25-26"});
        expect_clean(r, "");
        EXPECT_EQ(members(vid), (std::vector<int>{3, 25, 26}));
        EXPECT_EQ(state()->vlan_isolated[vid], 1);
        r = run({"vlanctl", "members", v});
        expect_clean(r, "Members of VLAN " + v + ": 3,25,26\n");
        // The trace is not cleared between the two runs, so it holds the two writes of the first
        // and the read of the second.
        EXPECT_EQ(trace(), (std::vector<std::string>{"vtss_vlan_port_members_set " + v + " = 0",
                                                     "vtss_isolated_vlan_set " + v + " 1 = 0",
                                                     "vtss_vlan_port_members_get " + v + " = 0"}));
    }
}

// A failed membership write does not end the command: VLAN 5 keeps its old member, port 7, and is
// isolated all the same.
TEST_F(VlanctlTest, MembersSetFailureStillIsolates)
{
    set_members(5, {7});
    add_fault(sim::kOpVlanPortMembersSet, 5, -1);
    RunResult r = run({"vlanctl", "members", "5", "1-3"});
    expect_clean(r, "Error setting vlan(5) members\n");
    EXPECT_EQ(members(5), std::vector<int>{7});
    EXPECT_EQ(state()->vlan_isolated[5], 1);
    EXPECT_EQ(trace(), (std::vector<std::string>{"vtss_vlan_port_members_set 5 = -1",
                                                 "vtss_isolated_vlan_set 5 1 = 0"}));
}

// The membership is written before the isolation and is not undone when the isolation fails, so
// port 2 stays a member of a VLAN that is not isolated.
TEST_F(VlanctlTest, MembersIsolationFailureIsReported)
{
    add_fault(sim::kOpIsolatedVlanSet, 4095, -1);
    RunResult r = run({"vlanctl", "members", "4095", "2"});
    expect_clean(r, "Error setting port isolation\n");
    EXPECT_EQ(members(4095), std::vector<int>{2});
    EXPECT_EQ(state()->vlan_isolated[4095], 0);
}

// ---- port VLAN mode -------------------------------------------------------

TEST_F(VlanctlTest, RangeAloneMakesPortsUnaware)
{
    // Port 5 is seeded but not named in the range, so it shows that neighbouring ports keep their
    // settings.
    for (int p = 1; p <= 5; ++p)
        seed_port(p);
    RunResult r = run({"vlanctl", "1-4"});
    expect_clean(r, "");
    for (int p = 1; p <= 4; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(vlan(p).port_type, VTSS_VLAN_PORT_TYPE_UNAWARE);
        EXPECT_EQ(vlan(p).ingress_filter, 0);
        EXPECT_EQ(vlan(p).frame_type, VTSS_VLAN_FRAME_ALL);
        EXPECT_EQ(vendor(p).max_tags, VTSS_PORT_MAX_TAGS_NONE);
        // The two VLAN ids survive because the record is read, changed in part and written back.
        EXPECT_EQ(vlan(p).pvid, 7);
        EXPECT_EQ(vlan(p).untagged_vid, 8);
    }
    EXPECT_EQ(vlan(5).port_type, VTSS_VLAN_PORT_TYPE_C);
    EXPECT_EQ(vendor(5).max_tags, VTSS_PORT_MAX_TAGS_TWO);
    EXPECT_EQ(trace(), concat({port_trace(0, true), port_trace(1, true), port_trace(2, true),
                               port_trace(3, true)}));
}

struct ModeRow {
    const char *name;
    std::vector<std::string> words;
    std::string out;
    int32_t port_type;
    // The filter value expected after the run; its opposite is put into the port beforehand.
    uint8_t filter;
};

// Type and filter are chosen independently, and the last type keyword decides. Keywords are
// case-sensitive: in the last row "Filter" is reported like "bogus" and the filter ends up off,
// while "sport" between them still applies.
TEST_F(VlanctlTest, KeywordsSetTypeAndFilter)
{
    const ModeRow rows[] = {
        {"cport_filter", {"cport", "filter"}, "", VTSS_VLAN_PORT_TYPE_C, 1},
        {"sport_nofilter", {"sport", "nofilter"}, "", VTSS_VLAN_PORT_TYPE_S, 0},
        {"last_type_counts", {"sport", "filter", "cport"}, "", VTSS_VLAN_PORT_TYPE_C, 1},
        {"illegal_word_reported_and_ignored",
         {"bogus", "sport", "Filter"},
         "Illegal keyword: bogus\nIllegal keyword: Filter\n",
         VTSS_VLAN_PORT_TYPE_S,
         0},
    };
    for (const ModeRow &row : rows) {
        SCOPED_TRACE(row.name);
        for (int p = 1; p <= 4; ++p) {
            seed_port(p);
            // seed_port leaves a C-port with the filter on, which some rows expect as their
            // result. Starting from type 0 and the opposite filter value means a row can pass only
            // if the run wrote the record.
            vlan(p).port_type = 0;
            vlan(p).ingress_filter = row.filter ? 0 : 1;
        }
        clear_trace();
        std::vector<std::string> args = {"vlanctl", "1-4"};
        args.insert(args.end(), row.words.begin(), row.words.end());
        RunResult r = run(args);
        expect_clean(r, row.out);
        for (int p = 1; p <= 4; ++p) {
            SCOPED_TRACE(p);
            EXPECT_EQ(vlan(p).port_type, row.port_type);
            EXPECT_EQ(vlan(p).ingress_filter, row.filter);
            // A C-port or S-port keeps its frame type, ids and tags.
            EXPECT_EQ(vlan(p).frame_type, VTSS_VLAN_FRAME_TAGGED);
            EXPECT_EQ(vlan(p).pvid, 7);
            EXPECT_EQ(vlan(p).untagged_vid, 8);
            EXPECT_EQ(vendor(p).max_tags, VTSS_PORT_MAX_TAGS_TWO);
        }
        // The vendor record is read for these types too but not written, which is why max_tags
        // keeps its seeded value.
        EXPECT_EQ(trace(), concat({port_trace(0, false), port_trace(1, false), port_trace(2, false),
                                   port_trace(3, false)}));
    }
}

// The earlier "cport" is overridden, but "filter" still counts, so the port ends as unaware with
// the filter on. Range "2" is index 1 in the trace.
TEST_F(VlanctlTest, LastTypeKeywordUnawareWritesTheVendorRecord)
{
    seed_port(2);
    RunResult r = run({"vlanctl", "2", "cport", "filter", "unaware"});
    expect_clean(r, "");
    EXPECT_EQ(vlan(2).port_type, VTSS_VLAN_PORT_TYPE_UNAWARE);
    EXPECT_EQ(vlan(2).ingress_filter, 1);
    EXPECT_EQ(vlan(2).frame_type, VTSS_VLAN_FRAME_ALL);
    EXPECT_EQ(vendor(2).max_tags, VTSS_PORT_MAX_TAGS_NONE);
    EXPECT_EQ(trace(), port_trace(1, true));
}

// "none" is a valid range without ports, unlike the empty string, which is refused. The words
// after it are still checked, so the illegal one is reported although no port is visited.
TEST_F(VlanctlTest, NoneChangesNoPortButReportsIllegalWords)
{
    RunResult r = run({"vlanctl", "none", "cport", "bogus"});
    expect_clean(r, "Illegal keyword: bogus\n");
    EXPECT_EQ(library_calls(), 0u);
}

// A lone -v is enough to reach the mode form with all ports and no keywords, so it makes them
// unaware. A command line without any arguments does nothing.
TEST_F(VlanctlTest, VerboseAloneSetsAllPortsToTheDefaults)
{
    for (int p = 1; p <= 26; ++p)
        seed_port(p);
    // With the trace off, the call counters below stand in for it: two reads and two writes for
    // each of 26 ports, 104 calls in all.
    state()->hdr.trace = 0;
    RunResult r = run({"vlanctl", "-v"});
    expect_clean(r, "");
    for (int p = 1; p <= 26; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(vlan(p).port_type, 0);
        EXPECT_EQ(vlan(p).ingress_filter, 0);
        EXPECT_EQ(vlan(p).frame_type, 0);
        EXPECT_EQ(vendor(p).max_tags, 0);
        EXPECT_EQ(vlan(p).pvid, 7);
    }
    EXPECT_EQ(calls(sim::kOpVlanPortConfGet), 26u);
    EXPECT_EQ(calls(sim::kOpPortConfGet), 26u);
    EXPECT_EQ(calls(sim::kOpPortConfSet), 26u);
    EXPECT_EQ(calls(sim::kOpVlanPortConfSet), 26u);
    EXPECT_EQ(library_calls(), 104u);
}

// Both reads must succeed before a port is written. Port 1 fails at the first read, so its second
// is not tried; port 3 fails at the second. Neither prints a message, and port 2 between them is
// still set.
TEST_F(VlanctlTest, FailedReadsSkipThePortSilently)
{
    for (int p = 1; p <= 3; ++p)
        seed_port(p);
    // Faults on port operations take the port number from 1, while the trace prints the index:
    // this one appears as "vtss_vlan_port_conf_get 0 = -1".
    add_fault(sim::kOpVlanPortConfGet, 1, -1);
    add_fault(sim::kOpPortConfGet, 3, -1);
    RunResult r = run({"vlanctl", "1-3", "sport"});
    expect_clean(r, "");
    EXPECT_EQ(vlan(1).port_type, VTSS_VLAN_PORT_TYPE_C);
    EXPECT_EQ(vlan(2).port_type, VTSS_VLAN_PORT_TYPE_S);
    EXPECT_EQ(vlan(3).port_type, VTSS_VLAN_PORT_TYPE_C);
    EXPECT_EQ(trace(), (std::vector<std::string>{
                           "vtss_vlan_port_conf_get 0 = -1", "vtss_vlan_port_conf_get 1 = 0",
                           "vtss_port_conf_get 1 = 0", "vtss_vlan_port_conf_set 1 = 0",
                           "vtss_vlan_port_conf_get 2 = 0", "vtss_port_conf_get 2 = -1"}));
}

// The two writes of a port are independent, and a failure of either is reported without stopping
// the run. Port 1 ends with a new VLAN record and old tags, port 2 with the reverse, and port 3 is
// set completely.
TEST_F(VlanctlTest, FailedWritesAreReportedAndTheRestGoesOn)
{
    for (int p = 1; p <= 3; ++p)
        seed_port(p);
    add_fault(sim::kOpPortConfSet, 1, -1);
    add_fault(sim::kOpVlanPortConfSet, 2, -1);
    RunResult r = run({"vlanctl", "1-3"});
    expect_clean(r, "Port  1: Error setting port config\nPort  2: Error setting vlan config\n");
    // Port 1's VLAN record is still written after its vendor record failed.
    EXPECT_EQ(vlan(1).port_type, VTSS_VLAN_PORT_TYPE_UNAWARE);
    EXPECT_EQ(vendor(1).max_tags, VTSS_PORT_MAX_TAGS_TWO);
    EXPECT_EQ(vlan(2).port_type, VTSS_VLAN_PORT_TYPE_C);
    EXPECT_EQ(vendor(2).max_tags, VTSS_PORT_MAX_TAGS_NONE);
    EXPECT_EQ(vlan(3).port_type, VTSS_VLAN_PORT_TYPE_UNAWARE);
    EXPECT_EQ(calls(sim::kOpVlanPortConfSet), 3u);
}

// ---- listing --------------------------------------------------------------

std::string default_line(int p)
{
    // The default line has about 100 characters, so it fits; snprintf would cut a longer one at
    // 127.
    char buf[128];
    snprintf(buf, sizeof buf,
             "Port %2d pvid = 1, port_type 0, untagged_vid 1, ingress_filter off, max_tags 0, "
             "allowed frames ALL\n",
             p);
    return buf;
}

TEST_F(VlanctlTest, ListAloneListsAllPortsAndWritesNothing)
{
    state()->hdr.trace = 0;
    RunResult r = run({"vlanctl", "-l"});
    std::string want;
    for (int p = 1; p <= 26; ++p)
        want += default_line(p);
    expect_clean(r, want);
    // A fixed text checked apart from default_line: the port number is padded to two places, and
    // the line starts directly after a line break.
    EXPECT_NE(r.out.find("\nPort  3 pvid = 1, port_type 0,"), std::string::npos);
    EXPECT_EQ(calls(sim::kOpVlanPortConfGet), 26u);
    EXPECT_EQ(calls(sim::kOpPortConfGet), 26u);
    // 52 is exactly the two reads of 26 ports, which leaves no room for a write.
    EXPECT_EQ(library_calls(), 52u);
}

// Stored values are printed as they are, even 4096. Frame type 0 prints ALL and 1 prints TAGGED;
// the other values tried here, 2, 3 and -1, print UNTAGGED.
TEST_F(VlanctlTest, ListShowsEveryField)
{
    vlan(1) = vtss_vlan_port_conf_t{1, 10, 0, 1, 1, {0, 0, 0}};
    vendor(1).max_tags = 2;
    vlan(2) = vtss_vlan_port_conf_t{2, 4095, 4096, 2, 0, {0, 0, 0}};
    vlan(3).frame_type = 3;
    vlan(4).frame_type = -1;
    // With the list flag the words after the range are not even checked: "bogus" gives no illegal
    // keyword message.
    RunResult r = run({"vlanctl", "--list", "1-4", "cport", "bogus"});
    expect_clean(r,
                 "Port  1 pvid = 10, port_type 1, untagged_vid 0, ingress_filter on, max_tags 2, "
                 "allowed frames TAGGED\n"
                 "Port  2 pvid = 4095, port_type 2, untagged_vid 4096, ingress_filter off, "
                 "max_tags 0, allowed frames UNTAGGED\n"
                 "Port  3 pvid = 1, port_type 0, untagged_vid 1, ingress_filter off, max_tags 0, "
                 "allowed frames UNTAGGED\n"
                 "Port  4 pvid = 1, port_type 0, untagged_vid 1, ingress_filter off, max_tags 0, "
                 "allowed frames UNTAGGED\n");
    EXPECT_EQ(vlan(1).port_type, 1);  // the keywords behind the range are not applied
    EXPECT_EQ(vlan(3).port_type, 0);
    EXPECT_EQ(calls(sim::kOpVlanPortConfSet) + calls(sim::kOpPortConfSet), 0u);
}

// The flag works after the range as well. A port whose records cannot both be read is left out of
// the listing without a message, and the ports after it still appear.
TEST_F(VlanctlTest, ListAfterTheRangeAndSkippedPorts)
{
    add_fault(sim::kOpVlanPortConfGet, 10, -1);
    add_fault(sim::kOpPortConfGet, 12, -1);
    RunResult r = run({"vlanctl", "9-12,26", "-l"});
    expect_clean(r, default_line(9) + default_line(11) + default_line(26));
    // Five ports are named, so there are five VLAN record reads. Port 10 fails there and gets no
    // second read, leaving four; the failing one of port 12 is among them.
    EXPECT_EQ(calls(sim::kOpVlanPortConfGet), 5u);
    EXPECT_EQ(calls(sim::kOpPortConfGet), 4u);
}

}  // namespace
