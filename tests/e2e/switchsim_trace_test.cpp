// The simulator's trace as a person and a logic analyzer read it: the
// fields after each call (1-based port, what a _set changed, member
// ranges, GPIO roles and levels, expander registers), `trace show` filters, `trace summary`,
// and `trace vcd` decoded by sigrok-cli's SPI decoder, which none of us
// wrote, back into the bit strings kelvoractl shifted in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/kelvoractl_support.h"
#include "tests/support/sim_fixture.h"

namespace {

using simtest::RunResult;
using Strings = std::vector<std::string>;

using kelvoractl_test::bits;

// Text with the process ids of its run lines written alike, in text
// ("pid=123") and in JSON ("pid":123): they differ from run to run.
std::string pids_hidden(const std::string &text)
{
    static const std::regex kPid(R"((pid=|"pid":)[0-9]+)");
    return std::regex_replace(text, kPid, "$1PID");
}

std::string lines_of(const Strings &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

class TraceTest : public kelvoractl_test::KelvoractlTest {
protected:
    void SetUp() override
    {
        KelvoractlTest::SetUp();
        expander_ready();
    }

    // The expander already holds its start-up values, so that a
    // kelvoractl run starts at virtual time 0 with the chain.
    void expander_ready()
    {
        state()->expander.regs[1] = 249;
        state()->expander.regs[3] = 249;
    }

    void run_ok(const Strings &args)
    {
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }

    // Each wanted line appears whole in the trace, in this order.
    void expect_in_order(const Strings &want)
    {
        const Strings got = trace_lines();
        size_t at = 0;
        for (const std::string &w : want) {
            while (at < got.size() && got[at] != w)
                ++at;
            ASSERT_LT(at, got.size()) << "missing, or out of order: " << w << "\ntrace:\n"
                                      << lines_of(got);
            ++at;
        }
    }
};

// ---- the fields of a line, per tool --------------------------------------

// A QoS record's priority map as a fresh switch holds it: 64 zeros.
constexpr char kNoPcpMap[] =
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";

TEST_F(TraceTest, PortctlChangeShowsPortAndChangedFields)
{
    run_ok({"portctl", "-p", "3", "-m", "9000", "100m", "fdx"});
    expect_in_order({
        "port_conf_get 2 = 0 | t=0 port=3 enable=1 autoneg=1 fdx=1 fc=0 speed=3 media=4 mtu=1518 "
        "byte16=0 adv_dis=0 max_tags=0 byte19=0",
        "vtss_qos_port_conf_get 2 = 0 | t=0 port=3 default_prio=0 policer_rate=4294967295 "
        "policer_frame_rate=0 policer_fc=0 policer_enable=0 dscp_mode=0 pcp_map=" +
            std::string(kNoPcpMap) + " shaper_rate=4294967295",
        "port_conf_set 2 = 0 | t=0 port=3 autoneg=1->0 speed=3->2 mtu=1518->9000",
        "vtss_qos_port_conf_set 2 = 0 | t=0 port=3 unchanged",
    });
}

TEST_F(TraceTest, FailedSetChangesNothingAndSaysSo)
{
    add_fault(sim::kOpMakerPortConfSet, 3, 1);
    run({"portctl", "-p", "3", "-m", "9000", "100m"});
    // The failing call is traced with the rule's result and as unchanged.
    expect_in_order({"port_conf_set 2 = -1 | t=0 port=3 unchanged"});
}

TEST_F(TraceTest, VlanctlMemberCallsShowRangesAndWhatChanged)
{
    run_ok({"vlanctl", "members", "5", "1-4,6"});
    run_ok({"vlanctl", "members", "5", "2-4,6,7"});
    run_ok({"vlanctl", "members", "5", "2-4,6,7"});
    run_ok({"vlanctl", "members", "5"});
    run_ok({"vlanctl", "2", "cport", "filter"});
    expect_in_order({
        "vtss_vlan_port_members_set 5 = 0 | t=0 members=1-4,6 added=1-4,6",
        "vtss_isolated_vlan_set 5 1 = 0 | t=0 isolated=0->1",
        "vtss_vlan_port_members_set 5 = 0 | t=0 members=2-4,6-7 added=7 removed=1",
        "vtss_isolated_vlan_set 5 1 = 0 | t=0 unchanged",
        "vtss_vlan_port_members_set 5 = 0 | t=0 members=2-4,6-7 unchanged",
        "vtss_vlan_port_members_get 5 = 0 | t=0 members=2-4,6-7",
        "vtss_vlan_port_conf_set 1 = 0 | t=0 port=2 port_type=0->1 ingress_filter=0->1",
    });
}

// 24 ports, port 1 at 24 V: "10" then 54 zeros.  Resets at 0, 50 and 100
// us; 56 bits of three 50 us writes each from 150 us; the readback from
// 8550 us brings the one '1' to data_out on its 55th clock.
TEST_F(TraceTest, KelvoractlRunShowsRolesLevelsTimesAndDataOut)
{
    unlink(root_path("/tmp/poestate").c_str());
    run_ok({"kelvoractl", "--poe", "1=24v"});
    expect_in_order({
        "vtss_gpio_mode_set 0 26 0 = 0 | t=0 line=poe_clock mode=in->out",
        "vtss_gpio_mode_set 0 23 1 = 0 | t=0 line=poe_data_out unchanged",
        "vtss_port_status_get 0 = 0 | t=0 port=1 link=0 link_down=0 speed=0 fdx=0 remote_fault=0 "
        "aneg_complete=0",
        "vtss_gpio_write 0 28 1 = 0 | t=0 line=poe_reset level=0->1",
        "usleep 50 | t=0",
        "vtss_gpio_write 0 28 0 = 0 | t=50 line=poe_reset level=1->0",
        "vtss_gpio_write 0 25 0 = 0 | t=150 line=poe_data level=0",
        "vtss_gpio_write 0 26 1 = 0 | t=200 line=poe_clock level=0->1",
        "usleep 50 | t=200",
        "vtss_gpio_write 0 26 0 = 0 | t=250 line=poe_clock level=1->0",
        "vtss_gpio_write 0 25 1 = 0 | t=8400 line=poe_data level=0->1",
        "vtss_gpio_read 0 23 = 0 -> 0 | t=8550 line=poe_data_out",
        "vtss_gpio_write 0 26 1 = 0 | t=16700 line=poe_clock level=0->1 poe_data_out=0->1",
        "vtss_gpio_read 0 23 = 0 -> 1 | t=16800 line=poe_data_out",
        "vtss_gpio_write 0 26 1 = 0 | t=16850 line=poe_clock level=0->1 poe_data_out=1->0",
        "vtss_gpio_write 0 27 1 = 0 | t=16950 line=poe_load level=0->1",
    });
}

// Register 3 needs two writes of 249 before it holds; register 1 holds
// its start-up value already.
TEST_F(TraceTest, KelvoractlStartupShowsRegistersAndWhatEachWriteDid)
{
    state()->expander.regs[3] = 0;
    state()->expander.writes_needed = 2;
    run_ok({"kelvoractl", "--poe", "1=24v"});
    expect_in_order({
        "i2c_write 0x03 = 1 | t=0 reg=3",
        "i2c_read = 1 -> 0x00 | t=0 reg=3",
        "i2c_write 0xf9 = 1 | t=0 reg=3 unchanged pending=1",
        "usleep 100000 | t=0",
        "i2c_read = 1 -> 0x00 | t=100000 reg=3",
        "i2c_write 0xf9 = 1 | t=100000 reg=3 value=0x00->0xf9",
        "i2c_read = 1 -> 0xf9 | t=200000 reg=3",
        "i2c_write 0x01 = 1 | t=200000 reg=1",
        "i2c_read = 1 -> 0xf9 | t=200000 reg=1",
        "vtss_gpio_write 0 28 1 = 0 | t=200000 line=poe_reset level=0->1",
    });
}

// ---- show filters ----------------------------------------------------------

TEST_F(TraceTest, ShowFiltersByOperationPortAndLast)
{
    run_ok({"portctl", "-p", "3", "-m", "9000"});
    run_ok({"vlanctl", "members", "5", "1-4,6"});
    run_ok({"vlanctl", "members", "7", "5-6"});
    const std::string p3_get =
        "port_conf_get 2 = 0 | t=0 port=3 enable=1 autoneg=1 fdx=1 fc=0 speed=3 media=4 mtu=1518 "
        "byte16=0 adv_dis=0 max_tags=0 byte19=0\n";
    const std::string p3_status =
        "vtss_port_status_get 2 = 0 | t=0 port=3 link=0 link_down=0 "
        "speed=0 fdx=0 remote_fault=0 aneg_complete=0\n";
    const std::string v5 = "vtss_vlan_port_members_set 5 = 0 | t=0 members=1-4,6 added=1-4,6\n";
    const std::string i5 = "vtss_isolated_vlan_set 5 1 = 0 | t=0 isolated=0->1\n";
    const std::string v7 = "vtss_vlan_port_members_set 7 = 0 | t=0 members=5-6 added=5-6\n";
    const std::string i7 = "vtss_isolated_vlan_set 7 1 = 0 | t=0 isolated=0->1\n";
    // A line shown comes under the run line of its run.
    const std::string r1 = "run portctl -p 3 -m 9000 | t=0 pid=PID model=24\n";
    const std::string r2 = "run vlanctl members 5 1-4,6 | t=0 pid=PID model=24\n";
    const std::string r3 = "run vlanctl members 7 5-6 | t=0 pid=PID model=24\n";
    struct Row {
        const char *name;
        Strings args;
        std::string out;
    } rows[] = {
        {"no_filter_prints_every_line", {}, r1 + p3_get + p3_status + r2 + v5 + i5 + r3 + v7 + i7},
        {"port_keeps_its_calls_and_the_member_lists_holding_it",
         {"--port", "3"},
         r1 + p3_get + p3_status + r2 + v5},
        {"port_in_a_range_of_two", {"--port", "6"}, r2 + v5 + r3 + v7},
        {"port_nothing_touched", {"--port", "26"}, ""},
        {"op_glob", {"--op", "vtss_*_set"}, r2 + v5 + i5 + r3 + v7 + i7},
        {"op_exact_name", {"--op", "port_conf_get"}, r1 + p3_get},
        {"op_driver_request_no_line_holds", {"--op", "SIOCETHDRV*"}, ""},
        {"last_after_the_other_filters", {"--op", "vtss_vlan_*", "--last", "1"}, r3 + v7},
        {"last_more_than_there_are", {"--port", "5", "--last", "9"}, r3 + v7},
        {"last_zero", {"--last", "0"}, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Strings args = {"trace", "show"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        EXPECT_EQ(pids_hidden(sim(args)), row.out);
    }
}

TEST_F(TraceTest, UsageErrorsOfTheTraceCommands)
{
    struct Row {
        const char *name;
        Strings args;
        const char *message;
    } rows[] = {
        {"port_zero",
         {"trace", "show", "--port", "0"},
         "trace show: --port takes a port number 1 to 26, not '0'"},
        {"port_27",
         {"trace", "show", "--port", "27"},
         "trace show: --port takes a port number 1 to 26, not '27'"},
        {"last_negative",
         {"trace", "show", "--last", "-1"},
         "trace show: --last takes a count of lines, not '-1'"},
        {"op_without_glob", {"trace", "show", "--op"}, "trace show: option '--op' needs a value"},
        {"op_that_names_nothing",
         {"trace", "show", "--op", "vtss_gpio_wrte"},
         "trace show: no operation is named 'vtss_gpio_wrte' (did you mean 'vtss_gpio_write'?)"},
        {"op_a_rows_name_no_line_is_shown_by_names_the_one_they_are",
         {"trace", "show", "--op", "i2c_value_write"},
         "trace show: no operation is named 'i2c_value_write' (did you mean 'i2c_write'?)"},
        {"op_a_driver_rows_name_names_its_request",
         {"trace", "show", "--op", "eth0_clrfilt"},
         "trace show: no operation is named 'eth0_clrfilt' (did you mean 'SIOCETHDRVCLRFILT'?)"},
        {"op_misspelt_driver_request",
         {"trace", "show", "--op", "SIOCETHDRVSETFLT"},
         "trace show: no operation is named 'SIOCETHDRVSETFLT' (did you mean "
         "'SIOCETHDRVSETFILT'?)"},
        {"show_unknown_option", {"trace", "show", "--all"}, "trace show: unknown option '--all'"},
        {"show_argument", {"trace", "show", "3"}, "trace show: unexpected argument '3'"},
        {"summary_argument", {"trace", "summary", "x"}, "trace summary: takes no arguments"},
        {"vcd_two_files", {"trace", "vcd", "a", "b"}, "trace vcd: unexpected argument 'b'"},
        {"vcd_option", {"trace", "vcd", "--gz"}, "trace vcd: unknown option '--gz'"},
        {"gtkw_without_a_vcd_file",
         {"trace", "vcd", "--gtkw", "x.gtkw"},
         "trace vcd: --gtkw names the VCD it opens: give the VCD a file"},
        {"from_not_a_time",
         {"trace", "vcd", "--from", "soon"},
         "trace vcd: --from takes a time in us or first-edge, not 'soon'"},
        {"on_argument", {"trace", "on", "now"}, "trace on: unexpected argument 'now'"},
        {"status_argument", {"trace", "status", "all"}, "trace status: unexpected argument 'all'"},
        {"json_of_on",
         {"-j", "trace", "on"},
         "trace on: only trace show, summary and status print JSON (-j, --json)"},
        {"json_of_vcd",
         {"-j", "trace", "vcd"},
         "trace vcd: only trace show, summary and status print JSON (-j, --json)"},
        {"json_of_diff",
         {"-j", "trace", "diff", "a", "b"},
         "trace diff: only trace show, summary and status print JSON (-j, --json)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RunResult r = sim_run(row.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string("switchsim: ") + row.message + "\n", 0), 0u) << r.err;
    }
}

// ---- the trace's own state ---------------------------------------------------

// With the trace off, show and summary say so on standard error, print
// what an earlier run left, and still succeed; with it on they say
// nothing more.  status tells which, where the trace goes and its size.
TEST_F(TraceTest, TraceOffIsSaidAndStatusTellsIt)
{
    run_ok({"vlanctl", "members", "5", "1-4"});
    const Strings whole = trace_lines();
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(pids_hidden(whole[0]), "run vlanctl members 5 1-4 | t=0 pid=PID model=24");
    const std::string lines = whole[0] +
                              "\nvtss_vlan_port_members_set 5 = 0 | t=0 members=1-4 added=1-4\n"
                              "vtss_isolated_vlan_set 5 1 = 0 | t=0 isolated=0->1\n";
    const std::string off = "switchsim: the trace is off; run: switchsim trace on\n";
    const std::string file =
        "file=" + dir() + "/trace.log\nbytes=" + std::to_string(lines.size()) + "\n";
    struct Row {
        const char *name;
        bool on;
        Strings args;
        std::string out;
        std::string err;
    } rows[] = {
        {"show_on_says_nothing_more", true, {"trace", "show"}, lines, ""},
        {"show_off_says_so_and_prints_what_is_there", false, {"trace", "show"}, lines, off},
        {"show_off_filtered", false, {"trace", "show", "--op", "vtss_ace_add"}, "", off},
        {"summary_on_says_nothing_more", true, {"trace", "summary"}, "", ""},
        {"summary_off_says_so", false, {"trace", "summary"}, "", off},
        {"status_on", true, {"trace", "status"}, "trace=on\n" + file, ""},
        {"status_off", false, {"trace", "status"}, "trace=off\n" + file, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sim({"trace", row.on ? "on" : "off"});
        RunResult r = sim_run(row.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, row.err);
        if (row.args[1] == "summary") {
            EXPECT_NE(r.out.find("all calls                                 2\n"),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(r.out, row.out);
        }
    }
}

// A switch whose trace was never written: status says so by its size.
TEST_F(TraceTest, StatusOfATraceNeverWritten)
{
    ASSERT_EQ(unlink((dir() + "/trace.log").c_str()) == 0 || errno == ENOENT, true);
    sim({"trace", "off"});
    EXPECT_EQ(sim({"trace", "status"}), "trace=off\nfile=" + dir() + "/trace.log\nbytes=0\n");
}

// ---- JSON -------------------------------------------------------------------

// -j trace show: one object a line, each field under its own name, in
// the JSON conventions of show: numbers as numbers (0x.. too), port sets
// as arrays of port numbers, a change as its old and new value, a bare
// word as true, a line without a time with "t":null.
TEST_F(TraceTest, JsonShowGivesOneObjectPerLine)
{
    struct Row {
        const char *name;
        const char *line;
        const char *json;
    } rows[] = {
        {"port_number_and_changes",
         "port_conf_set 2 = 0 | t=0 port=3 autoneg=1->0 speed=3->2 mtu=1518->9000",
         R"({"t":0,"op":"port_conf_set","call":"port_conf_set 2 = 0","fields":{"port":3,)"
         R"("autoneg":{"old":1,"new":0},"speed":{"old":3,"new":2},"mtu":{"old":1518,"new":9000}}})"},
        {"unchanged_is_true", "vtss_qos_port_conf_set 2 = 0 | t=7 port=3 unchanged",
         R"({"t":7,"op":"vtss_qos_port_conf_set","call":"vtss_qos_port_conf_set 2 = 0",)"
         R"("fields":{"port":3,"unchanged":true}})"},
        {"member_ranges_are_port_arrays",
         "vtss_vlan_port_members_set 5 = 0 | t=0 members=2-4,6-7 added=7 removed=1",
         R"({"t":0,"op":"vtss_vlan_port_members_set","call":"vtss_vlan_port_members_set 5 = 0",)"
         R"("fields":{"members":[2,3,4,6,7],"added":[7],"removed":[1]}})"},
        {"no_members_is_an_empty_array", "vtss_vlan_port_members_get 9 = 0 | t=0 members=none",
         R"({"t":0,"op":"vtss_vlan_port_members_get","call":"vtss_vlan_port_members_get 9 = 0",)"
         R"("fields":{"members":[]}})"},
        {"gpio_role_level_and_data_out",
         "vtss_gpio_write 0 26 1 = 0 | t=16700 line=poe_clock level=0->1 poe_data_out=0->1",
         R"({"t":16700,"op":"vtss_gpio_write","call":"vtss_gpio_write 0 26 1 = 0","fields":)"
         R"({"line":"poe_clock","level":{"old":0,"new":1},"poe_data_out":{"old":0,"new":1}}})"},
        {"words_stay_strings", "vtss_gpio_mode_set 0 26 0 = 0 | t=0 line=poe_clock mode=in->out",
         R"({"t":0,"op":"vtss_gpio_mode_set","call":"vtss_gpio_mode_set 0 26 0 = 0","fields":)"
         R"({"line":"poe_clock","mode":{"old":"in","new":"out"}}})"},
        {"hex_values_are_numbers", "i2c_write 0xf9 = 1 | t=100000 reg=3 value=0x00->0xf9",
         R"({"t":100000,"op":"i2c_write","call":"i2c_write 0xf9 = 1","fields":)"
         R"({"reg":3,"value":{"old":0,"new":249}}})"},
        {"request_is_the_operation", "eth0 SIOCETHDRVCLRFILT = 0 | t=3",
         R"({"t":3,"op":"SIOCETHDRVCLRFILT","call":"eth0 SIOCETHDRVCLRFILT = 0","fields":{}})"},
        {"syslog_text_with_a_bar_stays_in_the_call",
         "syslog ident=k option=0 facility=8 level=4 text=a | \"b\" | t=5",
         R"({"t":5,"op":"syslog","call":"syslog ident=k option=0 facility=8 level=4 text=a | )"
         R"(\"b\"","fields":{}})"},
        {"older_line_without_a_time", "eth0 SIOCETHDRVCLRFILT = 0",
         R"({"t":null,"op":"SIOCETHDRVCLRFILT","call":"eth0 SIOCETHDRVCLRFILT = 0","fields":{}})"},
        {"a_backslash_is_escaped", "syslog text=C:\\\\x\\n | t=0",
         R"({"t":0,"op":"syslog","call":"syslog text=C:\\\\x\\n","fields":{}})"},
        {"a_control_byte_is_escaped", "syslog text=\x1b[2J | t=0",
         R"({"t":0,"op":"syslog","call":"syslog text=\u001b[2J","fields":{}})"},
        {"utf8_stays_as_it_is", "open /tmp/caf\xc3\xa9 = 0 | t=0",
         "{\"t\":0,\"op\":\"open\",\"call\":\"open /tmp/caf\xc3\xa9 = 0\",\"fields\":{}}"},
        {"a_byte_that_is_not_utf8_is_a_private_code_point",
         "open /tmp/\xff\xc3 = 0 | t=0 name=\xe9t\xe9",
         R"({"t":0,"op":"open","call":"open /tmp/\udbff\udfff\udbff\udfc3 = 0","fields":)"
         R"({"name":"\udbff\udfe9t\udbff\udfe9"}})"},
        {"a_code_point_of_those_is_written_byte_by_byte", "open /tmp/\xf4\x8f\xbe\x80 = 0 | t=0",
         R"({"t":0,"op":"open","call":"open /tmp/\udbff\udff4\udbff\udf8f\udbff\udfbe)"
         R"(\udbff\udf80 = 0","fields":{}})"},
    };
    const bool jq = simtest::on_path("jq");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FILE *f = std::fopen((dir() + "/trace.log").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "%s\n", row.line);
        std::fclose(f);
        const std::string out = sim({"-j", "trace", "show"});
        EXPECT_EQ(out, std::string(row.json) + "\n");
        // A strict parser takes every line.
        if (jq) {
            EXPECT_EQ(
                simtest::run_command({"jq", "-e", "-c", ".call"}, base_env(), 60000, out).status,
                0);
        }
    }
}

// Text views write a file's control bytes, and bytes that are no UTF-8,
// as \xHH, so that a hand-made trace cannot drive the terminal; UTF-8
// text prints as it is.
TEST_F(TraceTest, TextShowWritesControlBytesEscaped)
{
    struct Row {
        const char *name;
        const char *line;
        const char *out;
    } rows[] = {
        {"escape_sequence", "syslog text=\x1b[2J | t=0", "syslog text=\\x1b[2J | t=0"},
        {"c1_control",
         "syslog text=\xc2\x9b"
         "2J | t=0",
         "syslog text=\\xc2\\x9b2J | t=0"},
        {"tab_and_delete", "a\tb\x7f = 0 | t=0", "a\\x09b\\x7f = 0 | t=0"},
        {"not_utf8", "open /tmp/\xff = 0 | t=0", "open /tmp/\\xff = 0 | t=0"},
        {"utf8_as_it_is", "open /tmp/caf\xc3\xa9 = 0 | t=0", "open /tmp/caf\xc3\xa9 = 0 | t=0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FILE *f = std::fopen((dir() + "/trace.log").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "%s\n", row.line);
        std::fclose(f);
        EXPECT_EQ(sim({"trace", "show"}), std::string(row.out) + "\n");
    }
}

// Each run begins with its run line.  show prints it in place, and,
// filtered, before the first line of the run that passes (counting for
// nothing in --last), so that every line stands under its run; summary
// counts the runs by command line and model, apart from the calls.
TEST_F(TraceTest, RunsStandApartInShowAndSummary)
{
    const std::string run1 = "run kelvoractl --poe 3=48v | t=0 pid=10 model=24";
    const std::string run2 = "run vlanctl members 5 1-4 | t=50 pid=11 model=24";
    const std::string run3 = "run kelvoractl --poe 3=48v | t=50 pid=12 model=24";
    const std::string write = "vtss_gpio_write 0 26 1 = 0 | t=0 line=poe_clock level=0->1";
    const std::string members = "vtss_vlan_port_members_set 5 = 0 | t=50 members=1-4 added=1-4";
    const Strings all = {run1, write, "usleep 50 | t=0", run2, members, run3, "usleep 50 | t=50"};
    {
        std::ofstream(dir() + "/trace.log") << lines_of(all);
    }
    struct Row {
        const char *name;
        Strings args;
        std::string out;
    } rows[] = {
        {"unfiltered_as_it_is", {"trace", "show"}, lines_of(all)},
        {"filtered_under_its_run",
         {"trace", "show", "--op", "usleep"},
         lines_of({run1, "usleep 50 | t=0", run3, "usleep 50 | t=50"})},
        {"last_counts_no_run_line",
         {"trace", "show", "--op", "usleep", "--last", "1"},
         lines_of({run3, "usleep 50 | t=50"})},
        {"by_port", {"trace", "show", "--port", "2"}, lines_of({run2, members})},
        {"json_too",
         {"-j", "trace", "show", "--port", "2"},
         R"({"t":50,"op":"run","call":"run vlanctl members 5 1-4","fields":{"pid":11,"model":24}})"
         "\n"
         R"({"t":50,"op":"vtss_vlan_port_members_set","call":"vtss_vlan_port_members_set 5 = 0",)"
         R"("fields":{"members":[1,2,3,4],"added":[1,2,3,4]}})"
         "\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sim(row.args), row.out);
    }
    const std::string text = sim({"trace", "summary"});
    EXPECT_EQ(text.rfind("run                                       model      count\n"
                         "kelvoractl --poe 3=48v                       24          2\n"
                         "vlanctl members 5 1-4                        24          1\n"
                         "all runs                                                 3\n\n"
                         "operation",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("all calls                                 4\n"), std::string::npos)
        << text;
    const std::string json = sim({"-j", "trace", "summary"});
    const std::string runs =
        R"("runs":[{"run":"kelvoractl --poe 3=48v","model":24,"count":2},)"
        R"({"run":"vlanctl members 5 1-4","model":24,"count":1}],"all_runs":3})"
        "\n";
    ASSERT_GT(json.size(), runs.size());
    EXPECT_EQ(json.substr(json.size() - runs.size()), runs);
}

// A switch folder whose name holds an escape and a byte that is not
// UTF-8: the name=value text writes both as \xHH, the JSON as valid
// UTF-8 (the byte as U+10FFFF, U+10FF00 plus the byte), and a message
// that names its trace as \xHH too.
TEST_F(TraceTest, AFolderNameOfOutsideBytesIsEscapedInTextAndJson)
{
    const std::string odd = dir() + "/sw\x1b[2J\xff";
    std::map<std::string, std::string> env = base_env();
    env["SWITCHSIM_DIR"] = odd;
    auto run_sim = [&](const Strings &args) {
        Strings argv = simtest::switchsim_command();
        argv.insert(argv.end(), args.begin(), args.end());
        return simtest::run_command(argv, env, 60000, "");
    };
    ASSERT_EQ(run_sim({"init"}).status, 0);
    RunResult text = run_sim({"trace", "status"});
    EXPECT_EQ(text.out, "trace=off\nfile=" + dir() + "/sw\\x1b[2J\\xff/trace.log\nbytes=0\n");
    RunResult json = run_sim({"-j", "trace", "status"});
    EXPECT_EQ(json.out, R"({"trace":false,"file":")" + dir() +
                            R"(/sw\u001b[2J\udbff\udfff/trace.log","bytes":0})" + "\n");
    ASSERT_EQ(symlink("/dev/null", (odd + "/trace.log").c_str()), 0);
    RunResult unread = run_sim({"trace", "show"});
    EXPECT_EQ(unread.status, 1);
    EXPECT_EQ(unread.err, "switchsim: cannot read " + dir() +
                              "/sw\\x1b[2J\\xff/trace.log: Too many levels of symbolic links\n");
}

// A trace line longer than the reader holds (1 MiB) is an error naming
// the file and the line, status 2, in every reader, never a trace that
// ends there in silence; a device is refused; a name of outside bytes is
// shown escaped.  A line of just the limit is still a line.
TEST_F(TraceTest, ALineTooLongIsAnErrorNamingTheFileAndLine)
{
    const std::string t = dir() + "/long.trace";
    const std::string ok_file = dir() + "/ok.trace";
    const std::string limit(1u << 20, 'x');
    {
        std::ofstream(t) << "a = 0 | t=0\n" << limit << "y\nb = 0 | t=0\n";
        std::ofstream(ok_file) << "vtss_gpio_write 0 7 1 = 0 | t=0 level=0->1\n" << limit << "\n";
    }
    const std::string too_long =
        "switchsim: " + t + ":2: a line longer than 1048576 bytes; no trace has one\n";
    struct Row {
        const char *name;
        Strings args;
        std::string in;
        int status;
        std::string err;
    } rows[] = {
        {"show", {"trace", "show", "--file", t}, "", 2, too_long},
        {"show_last", {"trace", "show", "--last", "1", "--file", t}, "", 2, too_long},
        {"summary", {"trace", "summary", "--file", t}, "", 2, too_long},
        {"vcd", {"trace", "vcd", "--file", t, "/dev/null"}, "", 2, too_long},
        {"diff", {"trace", "diff", t, ok_file}, "", 2, too_long},
        {"diff_second", {"trace", "diff", ok_file, t}, "", 2, too_long},
        {"standard_input_read_once",
         {"trace", "show", "--file", "-"},
         limit + "z\n",
         2,
         "switchsim: standard input:1: a line longer than 1048576 bytes; no trace has one\n"},
        {"standard_input_copied_for_two_passes",
         {"trace", "vcd", "--file", "-", "/dev/null"},
         "a = 0\n" + limit + "z",
         2,
         "switchsim: standard input:2: a line longer than 1048576 bytes; no trace has one\n"},
        {"a_device",
         {"trace", "show", "--file", "/dev/zero"},
         "",
         2,
         "switchsim: /dev/zero is a device, not a trace file\n"},
        {"a_name_shown_escaped",
         {"trace", "summary", "--file", dir() + "/no\x1b[2J"},
         "",
         1,
         "switchsim: cannot read " + dir() + "/no\\x1b[2J: No such file or directory\n"},
        {"a_line_of_the_limit_is_read", {"trace", "summary", "--file", ok_file}, "", 0, ""},
        {"a_line_of_the_limit_is_compared", {"trace", "diff", ok_file, ok_file}, "", 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Strings argv = simtest::switchsim_command();
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        RunResult r = simtest::run_command(argv, base_env(), 60000, row.in);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
    }
}

// The filters and a real run: each line that passes is one object.
TEST_F(TraceTest, JsonShowOfARunFollowsTheFilters)
{
    run_ok({"vlanctl", "members", "5", "1-4,6"});
    EXPECT_EQ(pids_hidden(sim({"-j", "trace", "show", "--op", "vtss_*_set", "--last", "1"})),
              R"({"t":0,"op":"run","call":"run vlanctl members 5 1-4,6",)"
              R"("fields":{"pid":PID,"model":24}})"
              "\n"
              R"({"t":0,"op":"vtss_isolated_vlan_set","call":"vtss_isolated_vlan_set 5 1 = 0",)"
              R"("fields":{"isolated":{"old":0,"new":1}}})"
              "\n");
}

TEST_F(TraceTest, JsonSummaryAndStatus)
{
    const std::string seeded =
        "vtss_gpio_write 0 26 1 = 0 | t=100 line=poe_clock level=0->1\n"
        "usleep 50 | t=100\n"
        "vtss_gpio_write 0 26 0 = 0 | t=150 line=poe_clock level=1->0\n"
        "usleep 50 | t=150\n";
    FILE *f = std::fopen((dir() + "/trace.log").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(seeded.c_str(), f);
    std::fclose(f);
    EXPECT_EQ(sim({"-j", "trace", "summary"}),
              R"({"calls":[{"op":"usleep","count":2},{"op":"vtss_gpio_write","count":2}],)"
              R"("all_calls":4,"pauses":[{"pause":"usleep 50","count":2,"us":100}],)"
              R"("all_pauses":{"count":2,"us":100},)"
              R"("virtual_time":{"pause_us":100,"from":100,"to":200},"runs":[],"all_runs":0})"
              "\n");
    EXPECT_EQ(sim({"-j", "trace", "status"}), R"({"trace":true,"file":")" + dir() +
                                                  R"(/trace.log","bytes":)" +
                                                  std::to_string(seeded.size()) + "}\n");
    sim({"trace", "off"});
    EXPECT_EQ(sim({"-j", "trace", "status"}), R"({"trace":false,"file":")" + dir() +
                                                  R"(/trace.log","bytes":)" +
                                                  std::to_string(seeded.size()) + "}\n");
    // Without times, the span has no ends.
    f = std::fopen((dir() + "/trace.log").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("usleep 50\n", f);
    std::fclose(f);
    RunResult r = sim_run({"-j", "trace", "summary"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              R"({"calls":[{"op":"usleep","count":1}],"all_calls":1,)"
              R"("pauses":[{"pause":"usleep 50","count":1,"us":50}],)"
              R"("all_pauses":{"count":1,"us":50},)"
              R"("virtual_time":{"pause_us":50,"from":null,"to":null},"runs":[],"all_runs":0})"
              "\n");
    EXPECT_EQ(r.err, "switchsim: the trace is off; run: switchsim trace on\n");
}

// ---- summary ---------------------------------------------------------------

// A trace written here: the sums are checked against arithmetic done by
// hand.  A syslog text may hold " | "; a line of an older trace has no time.
TEST_F(TraceTest, SummaryCountsCallsPausesAndVirtualTime)
{
    const std::string seeded =
        "vtss_gpio_write 0 26 1 = 0 | t=100 line=poe_clock level=0->1\n"
        "usleep 50 | t=100\n"
        "vtss_gpio_write 0 26 0 = 0 | t=150 line=poe_clock level=1->0\n"
        "usleep 50 | t=150\n"
        "nanosleep 1500 | t=200\n"
        "sleep 2 | t=202\n"
        "usleep 100000 | t=2000202\n"
        "syslog ident=k option=0 facility=8 level=4 text=a | b | t=2100202\n"
        "eth0 SIOCETHDRVCLRFILT = 0\n";
    FILE *f = std::fopen((dir() + "/trace.log").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(seeded.c_str(), f);
    std::fclose(f);
    EXPECT_EQ(sim({"trace", "summary"}),
              "operation                             calls\n"
              "usleep                                    3\n"
              "vtss_gpio_write                           2\n"
              "SIOCETHDRVCLRFILT                         1\n"
              "nanosleep                                 1\n"
              "sleep                                     1\n"
              "syslog                                    1\n"
              "all calls                                 9\n"
              "\n"
              "pause                                 count           us\n"
              "nanosleep 1500                            1            2\n"
              "sleep 2                                   1      2000000\n"
              "usleep 100000                             1       100000\n"
              "usleep 50                                 2          100\n"
              "all pauses                                5      2100102\n"
              "\n"
              "virtual time: 2100102 us in pauses, from t=100 to t=2100202\n");
    EXPECT_EQ(sim({"trace", "show", "--op", "syslog"}),
              "syslog ident=k option=0 facility=8 level=4 text=a | b | t=2100202\n");
}

// On a real run the summary's virtual time is what the clock advanced.
TEST_F(TraceTest, SummaryTimeIsTheClocksAdvance)
{
    state()->expander.regs[1] = 0;  // one start-up write of 249 and its 100 ms pause
    const uint64_t before = state()->hdr.clock_us;
    run_ok({"kelvoractl", "--poe", "2=48v"});
    const uint64_t spent = state()->hdr.clock_us - before;
    std::string summary = sim({"trace", "summary"});
    std::string want = "virtual time: " + std::to_string(spent) +
                       " us in pauses, from t=0 to t=" + std::to_string(spent) + "\n";
    EXPECT_NE(summary.find(want), std::string::npos) << summary;
    EXPECT_NE(summary.find("usleep 100000                             1       100000\n"),
              std::string::npos)
        << summary;
}

// ---- a long trace ------------------------------------------------------------

// The peak resident memory (KiB) of one switchsim run on the fixture's
// switch, its output discarded; -1 when it did not exit 0.
long peak_kib(const std::map<std::string, std::string> &env, const Strings &args)
{
    Strings words = simtest::switchsim_command();
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> pairs;
    for (const auto &kv : env)
        pairs.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp;
    for (std::string &p : pairs)
        envp.push_back(p.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru = {};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return ru.ru_maxrss;
}

// show, show --last, summary, vcd and diff go through a trace of 32 MiB holding
// a small part of it at a time: each stays below half the file (a reader
// that holds the file needs several times its size), and still gives the
// right answer from its end.
TEST_F(TraceTest, ALongTraceIsReadOneLineAtATime)
{
    if (simtest::switchsim_command().size() > 1)
        GTEST_SKIP() << "switchsim runs under an emulator, whose own memory counts";
    // A fork child's peak starts at this process's size, and under the
    // sanitizer that size and switchsim's own runtime are each near half the
    // file before a line is read.
    if (simtest::sanitized())
        GTEST_SKIP() << "the sanitizer's runtime counts in every peak";
    const uint64_t kBytes = 32u << 20;
    uint64_t written = 0;
    uint64_t rounds = 0;
    {
        FILE *f = std::fopen((dir() + "/trace.log").c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (uint64_t t = 0; written < kBytes; t += 150, ++rounds) {
            int n = std::fprintf(f,
                                 "vtss_gpio_write 0 26 1 = 0 | t=%" PRIu64
                                 " line=poe_clock level=0->1\n"
                                 "usleep 50 | t=%" PRIu64
                                 "\n"
                                 "vtss_gpio_write 0 26 0 = 0 | t=%" PRIu64
                                 " line=poe_clock level=1->0\n"
                                 "usleep 100 | t=%" PRIu64
                                 "\n"
                                 "port_conf_get 2 = 0 | t=%" PRIu64 " port=3\n",
                                 t, t, t + 50, t + 50, t + 150);
            ASSERT_GT(n, 0);
            written += static_cast<uint64_t>(n);
        }
        ASSERT_EQ(std::fclose(f), 0);
    }
    const uint64_t end = rounds * 150;
    const std::string last = "port_conf_get 2 = 0 | t=" + std::to_string(end) + " port=3\n";
    EXPECT_EQ(sim({"trace", "show", "--op", "port_conf_get", "--last", "1"}), last);
    std::string summary = sim({"trace", "summary"});
    char calls[64];
    std::snprintf(calls, sizeof calls, "%-32s %10" PRIu64 "\n", "vtss_gpio_write", 2 * rounds);
    EXPECT_NE(summary.find(calls), std::string::npos) << summary;
    EXPECT_NE(summary.find("from t=0 to t=" + std::to_string(end) + "\n"), std::string::npos)
        << summary;
    const long half_kib = static_cast<long>(written / 2 / 1024);
    const std::map<std::string, std::string> env = base_env();
    for (const Strings &args :
         {Strings{"trace", "show"}, Strings{"trace", "show", "--last", "3"},
          Strings{"trace", "summary"}, Strings{"trace", "vcd", dir() + "/long.vcd"},
          Strings{"trace", "diff", dir() + "/trace.log", dir() + "/trace.log"}}) {
        SCOPED_TRACE(args[1] + (args.size() > 2 ? " " + args[2] : ""));
        long kib = peak_kib(env, args);
        EXPECT_GT(kib, 0) << "the run failed";
        EXPECT_LT(kib, half_kib);
    }
    // The dump ends with the last pause, after the last clock edge.
    FILE *vcd = std::fopen((dir() + "/long.vcd").c_str(), "r");
    ASSERT_NE(vcd, nullptr);
    ASSERT_EQ(std::fseek(vcd, -32, SEEK_END), 0);
    char tail[33] = {};
    size_t n = std::fread(tail, 1, 32, vcd);
    std::fclose(vcd);
    const std::string want_end =
        "#" + std::to_string(end - 150 + 50) + "\n0!\n#" + std::to_string(end) + "\n";
    EXPECT_NE(std::string(tail, n).find(want_end), std::string::npos) << tail;
}

// ---- VCD and the sigrok decoder ------------------------------------------

// A VCD file reduced to what the checks need.
struct Vcd {
    std::string header;                                     // up to $enddefinitions
    std::vector<std::string> wires;                         // declared names, in order
    std::vector<uint64_t> stamps;                           // every #time, in order
    std::vector<std::pair<uint64_t, std::string>> changes;  // time, "1poe_reset"
};

Vcd parse_vcd(const std::string &text)
{
    Vcd v;
    std::istringstream in(text);
    std::string line;
    std::vector<std::pair<std::string, std::string>> codes;  // code, name
    bool body = false;
    bool in_dump = false;
    uint64_t now = 0;
    while (std::getline(in, line)) {
        if (!body) {
            v.header += line + "\n";
            std::istringstream w(line);
            std::string a, type, size, code, name;
            if (w >> a >> type >> size >> code >> name && a == "$var") {
                v.wires.push_back(name);
                codes.emplace_back(code, name);
            }
            if (line.rfind("$enddefinitions", 0) == 0)
                body = true;
            continue;
        }
        // The initial values between $dumpvars and $end are no changes.
        if (line == "$dumpvars")
            in_dump = true;
        if (line == "$end")
            in_dump = false;
        if (line.empty() || line[0] == '$' || in_dump)
            continue;
        if (line[0] == '#') {
            now = std::stoull(line.substr(1));
            v.stamps.push_back(now);
            continue;
        }
        for (const auto &c : codes) {
            if (line.substr(1) == c.first)
                v.changes.emplace_back(now, line.substr(0, 1) + c.second);
        }
    }
    return v;
}

// A hexadecimal word as sigrok prints it, as a string of `size` bits.
std::string hex_bits(const std::string &hex, int size)
{
    std::string out;
    for (char ch : hex) {
        int v = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
        for (int b = 3; b >= 0; --b)
            out += ((v >> b) & 1) ? '1' : '0';
    }
    while (static_cast<int>(out.size()) > size && out[0] == '0')
        out.erase(0, 1);
    while (static_cast<int>(out.size()) < size)
        out.insert(0, "0");
    return out;
}

class TraceVcdTest : public TraceTest {
protected:
    void SetUp() override
    {
        TraceTest::SetUp();
        if (!simtest::on_path("sigrok-cli")) {
            if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
                FAIL() << "sigrok-cli is missing (scripts/deps.sh installs it)";
            GTEST_SKIP() << "sigrok-cli is not installed";
        }
    }

    std::string vcd_path() const { return dir() + "/run.vcd"; }

    Vcd vcd()
    {
        sim({"trace", "vcd", vcd_path()});
        std::string text;
        FILE *f = std::fopen(vcd_path().c_str(), "r");
        if (f == nullptr)
            return {};
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
        return parse_vcd(text);
    }

    // The words sigrok's SPI decoder reads on `direction` (mosi: what was
    // shifted in; miso: what the chain's data_out presented): clock, data
    // and data_out of the chain, its reset line as the (active-high) chip
    // select, so that every attempt is a transfer of its own; the first
    // bit clocked in is the one that ends in the last stage, i.e. the
    // last character.
    Strings decode(const std::string &chain, int wordsize, const std::string &direction = "mosi")
    {
        const std::string decoder =
            "spi:clk=" + chain + "_clock:mosi=" + chain + "_data:miso=" + chain +
            "_data_out:cs=" + chain +
            "_reset:cs_polarity=active-high:" + "wordsize=" + std::to_string(wordsize) +
            ":bitorder=lsb-first";
        Strings words;
        for (const std::string &line :
             sigrok({"-P", decoder, "-A", "spi=" + direction + "-data"}, "spi-1: ")) {
            words.push_back(hex_bits(line, wordsize));
        }
        return words;
    }

    // The annotations sigrok's I2C decoder gives on i2c_scl and i2c_sda.
    Strings decode_i2c()
    {
        return sigrok({"-P", "i2c:scl=i2c_scl:sda=i2c_sda", "-A",
                       "i2c=address-read:address-write:data-read:data-write:nack"},
                      "i2c-1: ");
    }

    // sigrok-cli on the dump: each output line without its prefix.
    Strings sigrok(const Strings &args, const std::string &prefix)
    {
        Strings argv = {"sigrok-cli", "-I", "vcd", "-i", vcd_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = simtest::run_command(argv, {{"PATH", std::getenv("PATH")}, {"HOME", dir()}},
                                           60000, "", false);
        EXPECT_EQ(r.status, 0) << r.err;
        Strings lines;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line.substr(prefix.size()));
        }
        return lines;
    }

    // Every write to a chain's line is followed by its 50 us pause before
    // the next one: the stamps of the lines a program drives are 50 us
    // apart at least.
    void expect_paced(const Vcd &v)
    {
        std::vector<uint64_t> driven;
        for (const auto &c : v.changes) {
            const std::string &w = c.second;
            bool chain =
                w.find("_clock") != std::string::npos || w.find("_data") != std::string::npos ||
                w.find("_load") != std::string::npos || w.find("_reset") != std::string::npos;
            if (chain && w.find("_data_out") == std::string::npos &&
                (driven.empty() || driven.back() != c.first)) {
                driven.push_back(c.first);
            }
        }
        ASSERT_FALSE(driven.empty());
        for (size_t i = 1; i < driven.size(); ++i) {
            ASSERT_GE(driven[i], driven[i - 1] + 50)
                << "#" << driven[i - 1] << " then #" << driven[i];
        }
    }

    // A data_out line changes after the edge that moves it, never at the
    // same time stamp as a change of its chain's clock or reset.
    void expect_output_after_edge(const Vcd &v, const std::string &chain)
    {
        std::set<uint64_t> edges;
        for (const auto &c : v.changes) {
            if (c.second.substr(1) == chain + "_clock" || c.second.substr(1) == chain + "_reset")
                edges.insert(c.first);
        }
        int outputs = 0;
        for (const auto &c : v.changes) {
            if (c.second.substr(1) != chain + "_data_out")
                continue;
            ++outputs;
            EXPECT_EQ(edges.count(c.first), 0u) << "data_out changes with an edge at #" << c.first;
            EXPECT_EQ(edges.count(c.first - 1), 1u) << "no edge 1 us before #" << c.first;
        }
        EXPECT_GT(outputs, 0);
    }
};

TEST_F(TraceVcdTest, DecoderReadsBackTheShiftedBitStrings)
{
    struct Row {
        const char *name;
        int ports;
        Strings args;
        const char *chain;
        std::string want;
    } rows[] = {
        {"poe_8_ports",
         8,
         {"--poe", "1=48v", "3=24v", "8=48v"},
         "poe",
         bits("01 00 10 00 00 00 00 01 | 00 | 000000")},
        {"poe_12_ports",
         12,
         {"--poe", "2=24v", "12=48v"},
         "poe",
         bits("00 10 00 00 00 00 00 00 00 00 00 01 | 0000 | 0000")},
        {"poe_24_ports",
         24,
         {"--poe", "1=24v", "2=48v", "24=48v"},
         "poe",
         bits("10 01 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | "
              "00 00 00 00 00 00 00 00 00 00 00 01")},
        {"led_12_ports",
         12,
         {"--poe_led", "1=48v", "2=24v", "12=24v"},
         "led",
         bits("10 01 00 00 00 00 00 00 00 00 00 01")},
        {"led_24_ports",
         24,
         {"--poe_led", "1=24v", "2=48v", "24=48v"},
         "led",
         bits("01 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(row.ports);
        Strings args = {"kelvoractl"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        run_ok(args);
        const Vcd v = vcd();
        EXPECT_NE(v.header.find("$timescale 1 us $end\n"), std::string::npos) << v.header;
        const std::string c = row.chain;
        // The run marker first.
        Strings wires = {"run",       c + "_clock", c + "_data",
                         c + "_load", c + "_reset", c + "_data_out"};
        // The 8-port model has no expander, and two lines of its own.
        if (row.ports == 8)
            wires.insert(wires.end(), {"chain_enable_1", "chain_enable_2"});
        else
            wires.insert(wires.end(), {"i2c_scl", "i2c_sda"});
        EXPECT_EQ(v.wires, wires);
        const int size = static_cast<int>(row.want.size());
        EXPECT_EQ(latched(c == "poe" ? sim::kChainPoe : sim::kChainLed), row.want);
        // The string shifted in, then the same string read back through it.
        EXPECT_EQ(decode(c, size), (Strings{row.want, row.want}));
        // The chain presents the stages after the reset (all zero) while
        // the string goes in, then, on the readback, the string itself.
        EXPECT_EQ(decode(c, size, "miso"), (Strings{std::string(row.want.size(), '0'), row.want}));
        expect_paced(v);
        expect_output_after_edge(v, c);
    }
}

// A readback bit that flips on every attempt: ten attempts, each a reset
// pulse and a full shift, then a readback cut short at the flipped bit.
TEST_F(TraceVcdTest, FlippedReadbackShowsTenShiftSequences)
{
    fresh(8);
    sim({"set", "chain", "poe", "flip_bit=5", "flip_attempts=10"});
    RunResult r = run({"kelvoractl", "--poe", "1=48v", "3=24v", "8=48v"});
    EXPECT_EQ(r.status, 0);
    const Vcd v = vcd();
    const std::string want = bits("01 00 10 00 00 00 00 01 | 00 | 000000");
    EXPECT_EQ(decode("poe", 24), Strings(10, want));
    int resets = 0;
    int loads = 0;
    for (const auto &c : v.changes) {
        resets += c.second == "0poe_reset" ? 1 : 0;
        loads += c.second == "1poe_load" ? 1 : 0;
    }
    EXPECT_EQ(resets, 10);
    EXPECT_EQ(loads, 0) << "nothing is latched";
    expect_paced(v);
}

// What sigrok's I2C decoder says of transfers written "W 41 03" (address
// 0x41 written, then the byte 0x03), "R 41 F9" (a byte read; the master
// ends it with its not-acknowledge) and "W 41 NACK" (nobody answered the
// address).
Strings i2c_annotations(const Strings &transfers)
{
    Strings out;
    for (const std::string &t : transfers) {
        std::istringstream in(t);
        std::string dir, address, data;
        in >> dir >> address >> data;
        const bool read = dir == "R";
        out.push_back(read ? "Read" : "Write");
        out.push_back(std::string(read ? "Address read: " : "Address write: ") + address);
        if (data == "NACK") {
            out.push_back("NACK");
            continue;
        }
        out.push_back(std::string(read ? "Data read: " : "Data write: ") + data);
        if (read)
            out.push_back("NACK");
    }
    return out;
}

// The expander's start-up in the same dump as the chains: each one-byte
// write or read is a transfer of its own, as the bus carries it.
TEST_F(TraceVcdTest, I2cWiresDecodeToTheExpanderTransfers)
{
    const Strings factory = {
        "W 41 03", "R 41 FF", "W 41 03", "W 41 F9",                        // reg 3 set, 100 ms
        "W 41 03", "R 41 F9", "W 41 01", "R 41 FF", "W 41 01", "W 41 F9",  // reg 1 set, 100 ms
        "W 41 01", "R 41 F9",
    };
    const Strings two_writes = {
        "W 41 03", "R 41 00", "W 41 03", "W 41 F9",  // the first write does not hold
        "W 41 03", "R 41 00", "W 41 03", "W 41 F9",  // the second does
        "W 41 03", "R 41 F9", "W 41 01", "R 41 F9",
    };
    struct Row {
        const char *name;
        int ports;
        const char *expander;  // set expander ... (factory: none)
        Strings transfers;
    } rows[] = {
        {"factory_start_up_12_ports", 12, nullptr, factory},
        {"factory_start_up_24_ports", 24, nullptr, factory},
        {"a_register_that_needs_two_writes", 24, "reg=3", two_writes},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(row.ports, false);
        if (row.expander != nullptr) {
            state()->expander.regs[1] = 249;
            state()->expander.regs[3] = 0;
            state()->expander.writes_needed = 2;
        }
        run_ok({"kelvoractl", "--poe", "1=48v"});
        const Vcd v = vcd();
        EXPECT_EQ(decode_i2c(), i2c_annotations(row.transfers));
        // Each transfer of an address and a byte takes 205 us on the
        // bus: the chain's first reset comes that much later than the
        // trace's t=200000 for every transfer before it.
        const uint64_t bus = 205 * row.transfers.size();
        EXPECT_NE(v.header.find(std::to_string(bus) + " us in all $end\n"), std::string::npos)
            << v.header;
        uint64_t first_reset = 0;
        for (const auto &c : v.changes) {
            if (c.second == "1poe_reset") {
                first_reset = c.first;
                break;
            }
        }
        EXPECT_EQ(first_reset, 200000 + bus);
    }
}

// An expander that never answers: every transfer is an address that
// nobody acknowledges, one for each write and read that the trace says
// failed.
TEST_F(TraceVcdTest, AnExpanderThatNeverAnswersDecodesAsUnansweredAddresses)
{
    fresh(12, false);
    sim({"set", "expander", "never_answers=1"});
    run({"kelvoractl", "--poe", "1=48v"});
    vcd();
    Strings want;
    for (const std::string &l : trace_lines()) {
        if (l.rfind("i2c_write 0x", 0) == 0 && l.find(" = -1 EREMOTEIO |") != std::string::npos)
            want.push_back("W 41 NACK");
        else if (l.rfind("i2c_read = -1 ", 0) == 0)
            want.push_back("R 41 NACK");
    }
    ASSERT_GT(want.size(), 2u);
    EXPECT_EQ(decode_i2c(), i2c_annotations(want));
}

// Without a wire to draw vcd fails and writes nothing; with the trace
// off, it says that first, as that is why.
TEST_F(TraceTest, VcdOfATraceWithoutGpioIsRefused)
{
    struct Row {
        const char *name;
        bool on;
        bool run;
        std::string err;
    } rows[] = {
        {"trace_on_without_gpio", true, true, "switchsim: the trace holds no GPIO write or read\n"},
        {"trace_off_says_so", false, false,
         "switchsim: the trace is off; run: switchsim trace on\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sim({"trace", "clear"});
        sim({"trace", row.on ? "on" : "off"});
        if (row.run)
            run_ok({"vlanctl", "members", "5", "1-4"});
        RunResult r = sim_run({"trace", "vcd", dir() + "/none.vcd"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
        EXPECT_NE(access((dir() + "/none.vcd").c_str(), F_OK), 0);
    }
}

// The dump of hand-made traces, whole: a pulse on the run wire where each
// run begins; a read at a clock edge's own time is what the program saw
// at that time, so neither a change the edge would bring 1 us later nor a
// level before it shows what it did not read; --from starts the dump 1 us
// before a time or a chain clock's first edge, the levels there as they
// were.
TEST_F(TraceTest, VcdMarksRunsShowsReadsAsReadAndStartsWhereAsked)
{
    const std::string pins =
        "run kelvoractl --pin 7=1 | t=0 pid=5 model=24\n"
        "vtss_gpio_write 0 7 1 = 0 | t=0 level=0->1\nusleep 10 | t=0\n"
        "run kelvoractl --pin 7=0 | t=10 pid=6 model=24\n"
        "vtss_gpio_write 0 7 0 = 0 | t=10 level=1->0\nusleep 10 | t=10\n";
    const std::string edge =
        "vtss_gpio_write 0 7 1 = 0 | t=0 level=0->1\nusleep 100 | t=0\n"
        "vtss_gpio_write 0 26 1 = 0 | t=100 line=poe_clock level=0->1\nusleep 50 | t=100\n"
        "vtss_gpio_write 0 26 0 = 0 | t=150 line=poe_clock level=1->0\nusleep 50 | t=150\n";
    const std::string clock_data =
        "$var wire 1 ! poe_clock $end\n$var wire 1 \" poe_data_out $end\n";
    struct Row {
        const char *name;
        std::string trace;
        Strings options;
        std::string vars;  // the $var lines
        std::string body;  // from the first time stamp on
    } rows[] = {
        {"a_pulse_where_each_run_begins",
         pins,
         {},
         "$var wire 1 ! run $end\n$var wire 1 \" gpio7 $end\n",
         "#0\n$dumpvars\n0!\n0\"\n$end\n1!\n1\"\n#1\n0!\n#10\n1!\n0\"\n#11\n0!\n#20\n"},
        {"read_at_the_edge_hides_the_change_after_it",
         "vtss_gpio_read 0 23 = 0 -> 0 | t=50 line=poe_data_out\n"
         "vtss_gpio_write 0 26 1 = 0 | t=100 line=poe_clock level=0->1 poe_data_out=0->1\n"
         "vtss_gpio_read 0 23 = 0 -> 0 | t=100 line=poe_data_out\nusleep 50 | t=100\n",
         {},
         clock_data,
         "#0\n$dumpvars\n0!\n0\"\n$end\n#100\n1!\n#150\n"},
        {"flipped_read_at_the_edge_shows_at_the_read",
         "vtss_gpio_read 0 23 = 0 -> 0 | t=50 line=poe_data_out\n"
         "vtss_gpio_write 0 26 1 = 0 | t=100 line=poe_clock level=0->1\n"
         "vtss_gpio_read 0 23 = 0 -> 1 | t=100 line=poe_data_out\nusleep 50 | t=100\n",
         {},
         clock_data,
         "#0\n$dumpvars\n0!\n0\"\n$end\n#100\n1!\n1\"\n#150\n"},
        {"from_the_first_edge",
         edge,
         {"--from", "first-edge"},
         "$var wire 1 ! poe_clock $end\n$var wire 1 \" gpio7 $end\n",
         "#99\n$dumpvars\n0!\n1\"\n$end\n#100\n1!\n#150\n0!\n#200\n"},
        {"from_a_time",
         edge,
         {"--from", "150"},
         "$var wire 1 ! poe_clock $end\n$var wire 1 \" gpio7 $end\n",
         "#149\n$dumpvars\n1!\n1\"\n$end\n#150\n0!\n#200\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir() + "/hand.trace";
        std::ofstream(path) << row.trace;
        Strings args = {"trace", "vcd", "--file", path};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const std::string vcd = sim(args);
        size_t vars = vcd.find("$var ");
        size_t up = vcd.find("$upscope");
        size_t body = vcd.find("$enddefinitions $end\n");
        ASSERT_NE(vars, std::string::npos) << vcd;
        ASSERT_NE(body, std::string::npos) << vcd;
        EXPECT_EQ(vcd.substr(vars, up - vars), row.vars);
        EXPECT_EQ(vcd.substr(body + 21), row.body);
    }
}

// --gtkw writes a GTKWave save file for the VCD: it opens that VCD, names
// every wire of it once and no other, each in its group (the run marker,
// each chain, the expander's bus, the other lines), with named marker A
// where the first run begins on the dump's clock.
TEST_F(TraceTest, GtkwaveSaveFileNamesEveryWireOfItsVcd)
{
    state()->expander.regs[1] = 0;  // start-up transfers: the bus is drawn
    state()->expander.regs[3] = 0;
    run_ok({"kelvoractl", "--poe", "1=24v"});
    run_ok({"kelvoractl", "--poe_led", "1=24v"});
    run_ok({"kelvoractl", "--pin", "7=1"});
    {
        std::ofstream(dir() + "/trace.log", std::ios::app)
            << "run kelvoractl --pin 7=0 | t=900000000 pid=1 model=24\n"
            << "vtss_gpio_write 0 7 0 = 0 | t=900000000 level=1->0\n";
    }
    const std::string vcd_file = dir() + "/run.vcd";
    const std::string gtkw_file = dir() + "/run.gtkw";
    RunResult r = sim_run({"trace", "vcd", vcd_file, "--gtkw", gtkw_file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream vin(vcd_file), gin(gtkw_file);
    std::stringstream vs, gs;
    vs << vin.rdbuf();
    gs << gin.rdbuf();
    const Vcd vcd = parse_vcd(vs.str());
    std::map<std::string, std::string> group_of;  // wire, group
    std::string group, line;
    std::vector<std::string> tokens;
    bool dumpfile = false;
    std::istringstream g(gs.str());
    while (std::getline(g, line)) {
        dumpfile = dumpfile || line == "[dumpfile] \"" + vcd_file + "\"";
        if (line == "@800200" && std::getline(g, line)) {
            group = line.substr(1);
        } else if (line == "@1000200" && std::getline(g, line)) {
            EXPECT_EQ(line.substr(1), group);
            group.clear();
        } else if (line.rfind("switch.", 0) == 0) {
            EXPECT_TRUE(group_of.emplace(line.substr(7), group).second) << "twice: " << line;
        } else if (!line.empty() && line[0] == '*') {
            for (std::istringstream t(line); t >> line;)
                tokens.push_back(line);
        }
    }
    EXPECT_TRUE(dumpfile) << gs.str();
    EXPECT_EQ(group, "") << "a group left open";
    std::set<std::string> declared(vcd.wires.begin(), vcd.wires.end());
    std::set<std::string> named;
    for (const auto &[wire, in] : group_of) {
        named.insert(wire);
        std::string want = wire == "run"                ? "run"
                           : wire.rfind("poe_", 0) == 0 ? "PoE chain"
                           : wire.rfind("led_", 0) == 0 ? "LED chain"
                           : wire.rfind("i2c_", 0) == 0 ? "I2C bus"
                                                        : "other lines";
        EXPECT_EQ(in, want) << wire;
    }
    EXPECT_EQ(named, declared);
    for (const char *w : {"run", "poe_clock", "led_clock", "i2c_scl", "gpio7"})
        EXPECT_EQ(declared.count(w), 1u) << w;
    // Zoom, primary marker, then A to Z: one where each of the four runs
    // begins (the run wire rises).
    ASSERT_EQ(tokens.size(), 28u) << gs.str();
    std::vector<uint64_t> rises;
    for (const auto &[t, change] : vcd.changes) {
        if (change == "1run")
            rises.push_back(t);
    }
    ASSERT_EQ(rises.size(), 4u) << vs.str();
    EXPECT_GT(rises[3], 900000000u);
    for (size_t k = 0; k < rises.size(); ++k)
        EXPECT_EQ(tokens[2 + k], std::to_string(rises[k])) << k;
    EXPECT_EQ(tokens[6], "-1");
}

// A single pin outside the chains is a wire named by its number; the
// dump goes to standard output without a file.
TEST_F(TraceTest, VcdNamesALineOutsideTheChainsByNumber)
{
    run_ok({"kelvoractl", "--pin", "7=1"});
    EXPECT_EQ(sim({"trace", "vcd"}),
              "$version switchsim trace vcd $end\n"
              "$comment GPIO lines of the simulated switch over its virtual time $end\n"
              "$comment run: high for 1 us where each run begins $end\n"
              "$timescale 1 us $end\n"
              "$scope module switch $end\n"
              "$var wire 1 ! run $end\n"
              "$var wire 1 \" gpio7 $end\n"
              "$upscope $end\n"
              "$enddefinitions $end\n"
              "#0\n"
              "$dumpvars\n"
              "0!\n"
              "0\"\n"
              "$end\n"
              "1!\n"
              "1\"\n"
              "#1\n"
              "0!\n");
}

}  // namespace
