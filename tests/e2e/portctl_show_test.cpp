// portctl on the simulated switch: the command line and the display of a
// port's stored settings and current link, checked through stdout, stderr,
// the exit status and the library calls in the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace {

using simtest::RunResult;

// The name goes in as the tool prints it: Options passes bin(), the path of the binary, although
// argv[0] there is the bare "portctl".
std::string usage(const std::string &name)
{
    // Compared whole with stdout, so a changed blank or line break in the tool's help must be
    // repeated here.
    return "Usage: " + name +
           " [-hva] [-p port] [-m mtu] [ena|dis|auto|hdx|fdx|10m|100m|1g|2.5g|5g|10g|fc] "
           "[adv_dis <hex-mask>] [txbw <limit>] [rxbw <limit>] [rxpps <limit>] [txpps <limit>]\n"
           " -v: Verbose\n -p: Port number\n -m: MTU size (bytes)\n -h: Display this\n";
}

// The display of a port as the factory leaves it, link down.
std::string factory_display(const std::string &port)
{
    // The caller pads the number to two columns, " 1" or "26", which is why port 1 reads "Port  1"
    // with two blanks. There is no Speed line because autoneg is on, and no Current line because
    // the link is down.
    return "Port " + port +
           " settings\n================\nEnable   : on\nAuto     : on\n"
           "adv_dis  : 0x0\nMTU      : 1518\nFlow ctrl: 0 off\n";
}

// Takes the library's index, one less than the port number: port 26 is expected as "port_conf_get
// 25 = 0", then the status read of 25. The order counts, since the whole vector is compared.
std::vector<std::string> display_calls(int index)
{
    const std::string i = std::to_string(index);
    return {"port_conf_get " + i + " = 0", "vtss_port_status_get " + i + " = 0"};
}

class PortctlShow : public simtest::SimTest {
protected:
    std::string bin() { return simtest::tool_path("portctl"); }

    // Takes the number used on the command line, from 1, so port(3) is ports[2]; 0 would fall
    // before the array. The result is a reference into the simulated state, so what a test assigns
    // here is what the next run reads.
    sim::PortState &port(int number) { return state()->ports[number - 1]; }

    // Looks at the call counters and not at the port's values, so a write that stores the value
    // already there fails the check too.
    void expect_nothing_written()
    {
        for (int op : {sim::kOpMakerPortConfSet, sim::kOpPortConfSet, sim::kOpQosPortConfSet,
                       sim::kOpPhyConfSet, sim::kOpPhyReset, sim::kOpStpPortStateSet})
            EXPECT_EQ(state()->calls[op], 0u) << sim::op_name(op);
    }
};

// ---- options -----------------------------------------------------------

struct OptionRow {
    const char *name;
    // Empty for a run with no arguments at all, which shows port 1.
    std::vector<std::string> args;  // after the program name
    std::string out;                // "@usage" for the usage text
    std::string err;                // "@name" stands for the program's path
    // 1 only for an invalid port number; the messages about unknown options and missing arguments
    // go with 0.
    int status;
    // Empty means the run must end before its first library call, as for help, a bad port or -t.
    std::vector<std::string> trace;
};

// A marker and not real output: the usage text holds the tool's path, which the fixture supplies,
// so Options swaps it in when the row runs. It has to stay above the table, whose initialisation
// copies it.
const std::string kUsage = "@usage";

// clang-format off
const std::vector<OptionRow> kOptionRows = {
    {"no_options_show_port_1", {}, factory_display(" 1"), "", 0, display_calls(0)},
    {"verbose_shows_port_1_the_same", {"-v"}, factory_display(" 1"), "", 0, display_calls(0)},
    {"long_verbose", {"--verbose"}, factory_display(" 1"), "", 0, display_calls(0)},
    {"port_26_is_index_25", {"-p", "26"}, factory_display("26"), "", 0, display_calls(25)},
    {"port_trailing_junk_ignored", {"-p", "7x"}, factory_display(" 7"), "", 0, display_calls(6)},
    {"port_leading_blank_and_sign", {"-p", " +9"}, factory_display(" 9"), "", 0, display_calls(8)},
    {"long_port", {"--port", "3"}, factory_display(" 3"), "", 0, display_calls(2)},
    {"long_port_with_equals", {"--port=12"}, factory_display("12"), "", 0, display_calls(11)},
    {"later_port_replaces_earlier", {"-p", "3", "-p", "4"}, factory_display(" 4"), "", 0, display_calls(3)},
    {"port_0_invalid", {"-p", "0"}, "Invalid port number: 0\n", "", 1, {}},
    {"port_27_invalid", {"-p", "27"}, "Invalid port number: 27\n", "", 1, {}},
    {"port_minus_1_invalid", {"-p", "-1"}, "Invalid port number: -1\n", "", 1, {}},
    {"port_letters_invalid", {"-p", "abc"}, "Invalid port number: abc\n", "", 1, {}},
    {"port_empty_invalid", {"-p", ""}, "Invalid port number: \n", "", 1, {}},
    {"port_past_32_bits_is_not_port_1", {"-p", "4294967297"}, "Invalid port number: 4294967297\n", "", 1, {}},
    {"port_far_negative_invalid", {"-p", "-4294967295"}, "Invalid port number: -4294967295\n", "", 1, {}},
    {"invalid_port_after_valid", {"-p", "3", "-p", "99", "ena"}, "Invalid port number: 99\n", "", 1, {}},
    {"mtu_without_keywords_changes_nothing", {"-m", "9000"}, factory_display(" 1"), "", 0, display_calls(0)},
    {"long_mtu_without_keywords", {"--mtu", "64", "-p", "2"}, factory_display(" 2"), "", 0, display_calls(1)},
    {"t_ends_the_run_quietly", {"-t", "5"}, "", "", 0, {}},
    {"t_ends_the_run_before_keywords", {"-p", "5", "-t", "x", "ena"}, "", "", 0, {}},
    {"help", {"-h"}, kUsage, "", 0, {}},
    {"long_help", {"--help"}, kUsage, "", 0, {}},
    {"help_before_bad_port_wins", {"-h", "-p", "99"}, kUsage, "", 0, {}},
    {"bad_port_before_help_wins", {"-p", "99", "-h"}, "Invalid port number: 99\n", "", 1, {}},
    {"a_in_usage_is_unrecognised", {"-a"}, "", "@name: invalid option -- 'a'\n", 0, {}},
    {"unknown_long_option", {"--bogus", "ena"}, "", "@name: unrecognized option '--bogus'\n", 0, {}},
    {"port_without_argument", {"-p"}, "", "@name: option requires an argument -- 'p'\n", 0, {}},
    {"t_without_argument", {"-t"}, "", "@name: option requires an argument -- 't'\n", 0, {}},
};
// clang-format on

TEST_F(PortctlShow, Options)
{
    for (const OptionRow &row : kOptionRows) {
        SCOPED_TRACE(row.name);
        // Set up anew for each row, because expect_nothing_written needs counters that start at
        // zero.
        init(24);
        std::vector<std::string> argv = {"portctl"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const RunResult r = run(argv);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, row.out == kUsage ? usage(bin()) : row.out);
        std::string err = row.err;
        // With position 0, rfind matches only at the start of the text. The five characters of
        // "@name" are then cut and the path put in front of the rest, so "@name: invalid option"
        // becomes the path followed by ": invalid option".
        if (err.rfind("@name", 0) == 0)
            err = bin() + err.substr(5);
        // These messages are worded by the C library's option parser and not by portctl, so the
        // expected text goes through libc_text first.
        EXPECT_EQ(r.err, simtest::libc_text(err));
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(trace(), row.trace);
        expect_nothing_written();
        // Port 1 is the one used when no -p is given, so this is where a stray "-m 9000" would
        // show.
        EXPECT_EQ(port(1).conf.mtu, 1518);
    }
}

// ---- display -------------------------------------------------------------

struct Seed {
    // The rows fill these by position, so the order matters: {1, 1, 0, 3, 576, 0, 1, 3, 1} is
    // enabled, autoneg on, fc 0, speed 3, MTU 576, adv_dis 0, link up at speed 3, full duplex.
    uint8_t enable, autoneg, fc;
    // The stored speed is displayed only with autoneg off; the first row stores 3 and expects no
    // Speed line.
    int32_t speed, mtu;
    uint8_t adv_dis;
    // With 0 here the Current line is left out, even if link_speed and link_fdx are filled in.
    uint8_t link;
    int32_t link_speed;
    uint8_t link_fdx;
};

struct DisplayRow {
    const char *name;
    Seed seed;  // port 3
    // Makes the status read fail once; the rest of the display must still appear, with exit status
    // 0.
    bool status_fails;
    std::string out;
};

// clang-format off
const std::vector<DisplayRow> kDisplayRows = {
    {"example_autoneg_on_link_1g_fdx", {1, 1, 0, 3, 576, 0, 1, 3, 1}, false,
     "Port  3 settings\n================\nEnable   : on\nAuto     : on\nadv_dis  : 0x0\n"
     "MTU      :  576\nCurrent: 1G fdx\nFlow ctrl: 0 off\n"},
    {"autoneg_off_speed_between_auto_and_adv_dis", {0, 0, 1, 2, 1518, 0, 1, 1, 0}, false,
     "Port  3 settings\n================\nEnable   : off\nAuto     : off\nSpeed    : 100M\n"
     "adv_dis  : 0x0\nMTU      : 1518\nCurrent: 10M hdx\nFlow ctrl: 1 on\n"},
    {"adv_dis_31_wide_mtu_fc_2", {1, 1, 2, 3, 123456, 31, 1, 4, 1}, false,
     "Port  3 settings\n================\nEnable   : on\nAuto     : on\nadv_dis  : 0x1f\n"
     "MTU      : 123456\nCurrent: 2.5G fdx\nFlow ctrl: 2 on\n"},
    {"link_down_no_current_line", {1, 1, 0, 3, 1518, 0, 0, 3, 1}, false,
     "Port  3 settings\n================\nEnable   : on\nAuto     : on\nadv_dis  : 0x0\n"
     "MTU      : 1518\nFlow ctrl: 0 off\n"},
    {"failed_status_read_no_current_line_no_message", {1, 1, 0, 3, 1518, 0, 1, 3, 1}, true,
     "Port  3 settings\n================\nEnable   : on\nAuto     : on\nadv_dis  : 0x0\n"
     "MTU      : 1518\nFlow ctrl: 0 off\n"},
};
// clang-format on

TEST_F(PortctlShow, Display)
{
    for (const DisplayRow &row : kDisplayRows) {
        SCOPED_TRACE(row.name);
        init(24);
        // Taken after init, so that the seed lands in the state this row's run will read.
        sim::PortState &p = port(3);
        p.conf.enable = row.seed.enable;
        p.conf.autoneg = row.seed.autoneg;
        p.conf.fc = row.seed.fc;
        p.conf.speed = row.seed.speed;
        p.conf.mtu = row.seed.mtu;
        p.conf.adv_dis = row.seed.adv_dis;
        p.status.link = row.seed.link;
        p.status.speed = row.seed.link_speed;
        p.status.fdx = row.seed.link_fdx;
        // The rule is keyed by the port number, 3, while the trace below names the same port by
        // its index, 2.
        if (row.status_fails)
            add_fault(sim::kOpPortStatusGet, 3, 1);
        const RunResult r = run({"portctl", "-p", "3"});
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        const std::string status_rc = row.status_fails ? "-1" : "0";
        EXPECT_EQ(trace(), (std::vector<std::string>{"port_conf_get 2 = 0",
                                                     "vtss_port_status_get 2 = " + status_rc}));
        expect_nothing_written();
    }
}

// The keywords store 5 for "5g" and 6 for "10g"; past that there is no name.
TEST_F(PortctlShow, SpeedCodesOnBothLines)
{
    // Indexed by speed code: 0 is "Undefined", and 7, the first code past "10G", is "Unknown".
    const char *const kNames[] = {"Undefined", "10M", "100M", "1G", "2.5G", "5G", "10G", "Unknown"};
    // The link gets 7 - code, so each code appears once on both lines and the two never agree:
    // code 3 expects "Speed    : 1G" and "Current: 2.5G". A display that mixed up the two fields
    // would fail.
    for (int32_t code = 0; code <= 7; ++code) {
        SCOPED_TRACE(code);
        // Without this the Speed line would not be printed.
        port(8).conf.autoneg = 0;
        port(8).conf.speed = code;
        port(8).status.link = 1;
        port(8).status.speed = 7 - code;
        port(8).status.fdx = 1;
        const RunResult r = run({"portctl", "-p", "8"});
        EXPECT_EQ(
            r.out,
            std::string("Port  8 settings\n================\nEnable   : on\nAuto     : off\n") +
                "Speed    : " + kNames[code] + "\nadv_dis  : 0x0\nMTU      : 1518\n" +
                "Current: " + kNames[7 - code] + " fdx\nFlow ctrl: 0 off\n");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(PortctlShow, FailedRecordReadShowsNothingElse)
{
    // Keyed by port number 4 and good for one call; the trace shows the failing read with index 3.
    add_fault(sim::kOpMakerPortConfGet, 4, 1);
    const RunResult r = run({"portctl", "-p", "4"});
    EXPECT_EQ(r.out, "Error getting port config: 4\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // A single entry: after the failed read the link status must not be asked for.
    EXPECT_EQ(trace(), std::vector<std::string>{"port_conf_get 3 = -1"});
}

// A change starts from the stored record, so when that cannot be read nothing may be written back.
TEST_F(PortctlShow, FailedRecordReadStopsAChangeRun)
{
    add_fault(sim::kOpMakerPortConfGet, 4, 1);
    const RunResult r = run({"portctl", "-p", "4", "dis"});
    EXPECT_EQ(r.out, "Error getting port config: 4\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(trace(), std::vector<std::string>{"port_conf_get 3 = -1"});
    expect_nothing_written();
    // "dis" would have made this 0.
    EXPECT_EQ(port(4).conf.enable, 1);
}

}  // namespace
