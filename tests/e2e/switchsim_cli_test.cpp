// The switchsim command on a fresh simulated switch: what show prints for
// seeded state, what set and fail store, the trace, exec's environment and
// the usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"
#include "tests/support/sim_test_dir.h"

namespace {

using simtest::RunResult;

// Runs the switchsim command and holds its exit status and both output streams against the
// simulated switch's state, which the tests also read and write directly through state(). Data
// flows both ways: some tests seed fields in the state and check what show prints, others run set,
// fail or trace and check the fields stored. Many walk a table of rows on one switch, so what a
// row stores stays for the rows after it unless the loop calls init. After the init command has
// run, the state has to be fetched again with remapped() before it is read. The exec tests near
// the end use a subclass that builds the argument list and environment itself, since they check
// what the started program receives.
class SwitchsimCli : public simtest::SimTest {
protected:
    // Runs switchsim and expects a usage error that names the fault, then
    // the line that points at the command's help.
    void expect_usage_error(const std::vector<std::string> &args, const std::string &message)
    {
        RunResult r = sim_run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The hint names a command only when the first argument is one of these: {"show", "fans"}
        // must end in "Try 'switchsim help show'.", while {"reboot"} and an empty list must end in
        // "Try 'switchsim help'.". A command missing from this list would have its usage errors
        // compared with the wrong hint.
        const std::vector<std::string> commands = {"init", "exec", "shell", "show",
                                                   "set",  "fail", "trace", "help"};
        // The emptiness test has to come first, because args[0] does not exist for the row that
        // runs switchsim without a command.
        bool known =
            !args.empty() && std::find(commands.begin(), commands.end(), args[0]) != commands.end();
        // The whole of standard error is compared, not a part of it, so an additional warning or a
        // second message fails the row as well.
        EXPECT_EQ(r.err, "switchsim: " + message + "\nTry 'switchsim help" +
                             (known ? " " + args[0] : std::string()) + "'.\n");
    }

    // A fresh mapping after another process replaced the state file.
    sim::State *remapped()
    {
        // Dropping the mapping first makes state() map the file that is there now. A pointer taken
        // from state() before this call belongs to the old mapping and must not be used
        // afterwards.
        sim::unmap();
        return state();
    }
};

// ---- init ------------------------------------------------------------

struct ModelRow {
    const char *name;
    std::vector<std::string> args;
    // The three numbers are held against the state itself: the model in its header and the lengths
    // of the PoE and LED chains, counted in bits.
    uint32_t ports;
    uint32_t poe_bits;
    uint32_t led_bits;
    // The whole content of /tmp/config/port_count, with its newline, since the file is compared as
    // a string.
    const char *port_count;
};

TEST_F(SwitchsimCli, InitGivesEachModelItsChainLengthsAndPortCount)
{
    // The last two rows expect the same switch, so a change of the default model has to change the
    // fourth row and leave the third alone. The third also covers the --ports=N spelling, the
    // first two the spelling with a separate value.
    const ModelRow rows[] = {
        {"eight_ports", {"init", "--ports", "8"}, 8, 24, 16, "8\n"},
        {"twelve_ports", {"init", "--ports", "12"}, 12, 32, 24, "12\n"},
        {"twenty_four_ports", {"init", "--ports=24"}, 24, 56, 48, "24\n"},
        {"default_is_twenty_four", {"init"}, 24, 56, 48, "24\n"},
    };
    for (const ModelRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Start from a different model so that the result shows the change.
        init(row.ports == 8 ? 12 : 8);
        // Index 2 is port 3. The value is a marker: if init kept the old port records and changed
        // nothing but the model, the check for 1518 below would find 9000.
        state()->ports[2].conf.mtu = 9000;
        RunResult r = sim_run(row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // The init() call above has already put a switch in this folder, so the command must
        // report that it wiped one, and still exit with 0.
        EXPECT_EQ(r.err, "switchsim: reinitialised the simulated switch in " + dir() +
                             ", its /tmp emptied\n");
        // The command ran in a process of its own and replaced the state file. Without a new
        // mapping the checks below would look at the switch as it was before, with the other model
        // and the marker MTU.
        sim::State *s = remapped();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->hdr.model_ports, row.ports);
        EXPECT_EQ(s->chains[sim::kChainPoe].length, row.poe_bits);
        EXPECT_EQ(s->chains[sim::kChainLed].length, row.led_bits);
        EXPECT_EQ(s->ports[2].conf.mtu, 1518) << "init must restore factory defaults";
        std::string count;
        ASSERT_TRUE(read_root_file("/tmp/config/port_count", &count));
        EXPECT_EQ(count, row.port_count);
        EXPECT_EQ(sim({"show", "model"}), "port_count=" + std::to_string(row.ports) + "\n");
    }
}

// A second init wipes a switch: it says so, on standard error, with the
// status of a success, so that scripts that init before they start keep
// working.  A folder without a switch gets one silently.
TEST_F(SwitchsimCli, InitSaysWhenItWipesASwitch)
{
    // The test's own folder already holds a switch, so the silent first init can be seen only in a
    // folder that has none yet. The second run below uses the same arguments and environment; what
    // differs is that the first run left a switch behind.
    const std::string fresh = dir() + "/fresh";
    std::map<std::string, std::string> env = base_env();
    // Replaces the folder that the base environment names, which is why the command is started
    // through run_command with an environment made here.
    env["SWITCHSIM_DIR"] = fresh;
    std::vector<std::string> argv = simtest::switchsim_command();
    argv.push_back("init");
    RunResult first = simtest::run_command(argv, env, 60000);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "") << "a new switch wipes nothing";
    RunResult again = simtest::run_command(argv, env, 60000);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err,
              "switchsim: reinitialised the simulated switch in " + fresh + ", its /tmp emptied\n");
}

TEST_F(SwitchsimCli, InitRejectsOtherModels)
{
    // '16' is a proper number that is no model, while '8x' begins with a valid one: a parser that
    // stopped at the first non-digit would take it for 8 and wipe the switch.
    expect_usage_error({"init", "--ports", "16"}, "init: the model is 8, 12 or 24 ports, not '16'");
    expect_usage_error({"init", "--ports", "8x"}, "init: the model is 8, 12 or 24 ports, not '8x'");
    expect_usage_error({"init", "--ports"}, "init: option '--ports' needs a value");
    expect_usage_error({"init", "extra"}, "init: unexpected argument 'extra'");
    // The refused commands must not have begun their work: the switch is still the 24-port one
    // that the test started with.
    EXPECT_EQ(state()->hdr.model_ports, 24u);
}

// ---- port records ----------------------------------------------------

// The factory state that the programs' tests build on, after `switchsim
// init` as a user makes it: one row per default a test relies on, each
// checked in the state and, for port records, in what `show port` prints.
struct DefaultRow {
    const char *name;
    int port;           // port number whose `show port` prints `shown`; 0: none
    const char *shown;  // the line of `show port`
    // The result is 64 bits wide so that fields of different width and sign compare without loss:
    // an unlimited rate stays 4294967295 and the flip_bit of an undisturbed chain stays -1.
    std::function<int64_t(const sim::State &)> get;
    int64_t value;
};

TEST_F(SwitchsimCli, FactoryDefaultsTheProgramTestsRelyOn)
{
    using S = const sim::State &;
    // The port column counts from 1 and the arrays in the state from 0, so the row for port 24
    // reads ports[23]. Rows with port 0 have no line in show port and are checked in the state
    // alone; their shown text is null and must not be used.
    const DefaultRow rows[] = {
        // portctl's display of an untouched port
        {"port_enabled", 1, "conf.enable=yes", [](S s) { return s.ports[0].conf.enable; }, 1},
        {"autoneg_on", 1, "conf.autoneg=yes", [](S s) { return s.ports[0].conf.autoneg; }, 1},
        {"full_duplex", 1, "conf.fdx=full", [](S s) { return s.ports[0].conf.fdx; }, 1},
        {"flow_control_off", 1, "conf.fc=no", [](S s) { return s.ports[0].conf.fc; }, 0},
        {"speed_1g", 1, "conf.speed=1g", [](S s) { return s.ports[0].conf.speed; }, 3},
        {"media_4", 1, "conf.media=4", [](S s) { return s.ports[0].conf.media; }, 4},
        {"mtu_1518", 1, "conf.mtu=1518", [](S s) { return s.ports[0].conf.mtu; }, 1518},
        {"link_down", 1, "status.link=down", [](S s) { return s.ports[0].status.link; }, 0},
        // portctl's change runs: unlimited rates, STP state 1, the two SFI
        // ports beside the copper ones
        {"ingress_unlimited", 1, "qos.policer_rate=4294967295",
         [](S s) { return s.ports[0].qos.policer_rate; }, 0xFFFFFFFFu},
        {"egress_unlimited", 1, "qos.shaper_rate=4294967295",
         [](S s) { return s.ports[0].qos.shaper_rate; }, 0xFFFFFFFFu},
        {"stp_state_1", 1, "stp.state=discarding", [](S s) { return s.ports[0].stp_state; }, 1},
        {"port_24_interface_5", 24, "vendor.if_type=sgmii",
         [](S s) { return s.ports[23].vendor.if_type; }, 5},
        {"port_25_interface_9", 25, "vendor.if_type=sfi",
         [](S s) { return s.ports[24].vendor.if_type; }, 9},
        {"port_26_interface_9", 26, "vendor.if_type=sfi",
         [](S s) { return s.ports[25].vendor.if_type; }, 9},
        // vlanctl's listing and batch
        {"pvid_1", 3, "vlan_port.pvid=1", [](S s) { return s.ports[2].vlan.pvid; }, 1},
        {"untagged_vid_1", 3, "vlan_port.untagged_vid=1",
         [](S s) { return s.ports[2].vlan.untagged_vid; }, 1},
        {"vlan_unaware", 3, "vlan_port.port_type=unaware",
         [](S s) { return s.ports[2].vlan.port_type; }, 0},
        {"all_frames", 3, "vlan_port.frame_type=all",
         [](S s) { return s.ports[2].vlan.frame_type; }, 0},
        {"no_ingress_filter", 3, "vlan_port.ingress_filter=no",
         [](S s) { return s.ports[2].vlan.ingress_filter; }, 0},
        {"no_tags", 3, "vendor.max_tags=0", [](S s) { return s.ports[2].vendor.max_tags; }, 0},
        {"vlan_1_holds_port_26", 0, nullptr, [](S s) { return s.vlan_members[1][25]; }, 1},
        {"not_isolated", 0, nullptr, [](S s) { return s.vlan_isolated[1]; }, 0},
        // kelvoractl: the chains on the program's lines, undriven, and an
        // expander that needs its start-up
        {"poe_data_out_23", 0, nullptr, [](S s) { return s.chains[sim::kChainPoe].data_out; }, 23},
        {"led_data_out_24", 0, nullptr, [](S s) { return s.chains[sim::kChainLed].data_out; }, 24},
        {"gpio_25_an_input", 0, nullptr, [](S s) { return s.gpio[25].mode; }, VTSS_GPIO_IN},
        {"no_flipped_bit", 0, nullptr, [](S s) { return s.chains[sim::kChainPoe].flip_bit; }, -1},
        {"expander_register_3_0xff", 0, nullptr, [](S s) { return s.expander.regs[3]; }, 0xFF},
        {"expander_register_1_0xff", 0, nullptr, [](S s) { return s.expander.regs[1]; }, 0xFF},
        {"expander_at_0x41", 0, nullptr, [](S s) { return s.expander.address; }, 0x41},
        // filterctl
        {"no_filter", 0, nullptr, [](S s) { return s.filter.installed; }, 0},
        {"no_entries", 0, nullptr, [](S s) { return s.acl.count; }, 0},
    };
    state()->ports[0].conf.mtu = 9000;  // init must put it back
    sim({"init"});
    // The init command replaced the state file, so the rows have to read a new mapping; the old
    // one would still hold the MTU of 9000 set above.
    const sim::State *s = remapped();
    ASSERT_NE(s, nullptr);
    for (const DefaultRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.get(*s), row.value);
        if (row.port != 0) {
            const std::string out = sim({"show", "port", std::to_string(row.port)});
            // The newline is part of the text searched for, so that conf.mtu=1518 does not match a
            // longer number that starts with the same digits.
            EXPECT_NE(out.find(std::string(row.shown) + "\n"), std::string::npos) << out;
        }
    }
}

struct RecordRow {
    const char *name;
    // Used twice: as the record name after set, and again after show to print that record alone.
    const char *record;
    const char *assignment;
    const char *shown;                                   // the line show prints after it
    // Takes one port's state rather than the whole switch, so that the same function can be
    // applied to port 7 and to the neighbours on both sides of it.
    std::function<int64_t(const sim::PortState &)> get;  // the stored field
    int64_t stored;
};

TEST_F(SwitchsimCli, SetThenShowRoundTripsEveryRecord)
{
    // The rows share one switch and run in this order, each building on what the earlier ones
    // stored. A value with the raw: prefix is stored without the check against known words and
    // codes, which is how speed can become -1. Otherwise words and numbers are two spellings of
    // one value: speed=100M stores 2 and is shown as 100m.
    const RecordRow rows[] = {
        {"conf_mtu", "conf", "mtu=9000", "conf.mtu=9000",
         [](const sim::PortState &p) { return p.conf.mtu; }, 9000},
        {"conf_byte16_kept_apart", "conf", "byte16=0xa5", "conf.byte16=165",
         [](const sim::PortState &p) { return p.conf.reserved16; }, 0xa5},
        {"conf_mtu_upper_case_hex", "conf", "mtu=0X23F0", "conf.mtu=9200",
         [](const sim::PortState &p) { return p.conf.mtu; }, 9200},
        {"conf_negative_speed", "conf", "speed=raw:-1", "conf.speed=-1",
         [](const sim::PortState &p) { return p.conf.speed; }, -1},
        {"vendor_if_type", "vendor", "if_type=7", "vendor.if_type=serdes",
         [](const sim::PortState &p) { return p.vendor.if_type; }, 7},
        {"vendor_u32", "vendor", "max_frame_length=4294967295",
         "vendor.max_frame_length=4294967295",
         [](const sim::PortState &p) { return p.vendor.max_frame_length; }, 4294967295LL},
        {"vlan_port_pvid_u16", "vlan_port", "pvid=4095", "vlan_port.pvid=4095",
         [](const sim::PortState &p) { return p.vlan.pvid; }, 4095},
        {"qos_policer_rate", "qos", "policer_rate=1000", "qos.policer_rate=1000",
         [](const sim::PortState &p) { return p.qos.policer_rate; }, 1000},
        {"qos_flag_byte_10", "qos", "policer_enable=1", "qos.policer_enable=yes",
         [](const sim::PortState &p) { return p.qos.policer_enable; }, 1},
        {"qos_pcp_map_element", "qos", "pcp_map[63]=7",
         "qos.pcp_map=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
         "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,7",
         [](const sim::PortState &p) { return p.qos.pcp_map[63]; }, 7},
        // A link first: without one the speed shows as "-".
        {"link_as_the_port_table_says_it", "status", "link=up", "status.link=up",
         [](const sim::PortState &p) { return p.status.link; }, 1},
        {"status_speed", "status", "speed=5", "status.speed=5g",
         [](const sim::PortState &p) { return p.status.speed; }, 5},
        {"phy_mdi", "phy", "mdi=2", "phy.mdi=2", [](const sim::PortState &p) { return p.phy.mdi; },
         2},
        {"phy_count", "phy", "count=3", "phy.count=3",
         [](const sim::PortState &p) { return p.phy_conf_count; }, 3},
        {"phy_reset_media_if", "phy_reset", "media_if=2", "phy_reset.media_if=1000bx",
         [](const sim::PortState &p) { return p.phy_reset.media_if; }, 2},
        {"stp_state", "stp", "state=0", "stp.state=forwarding",
         [](const sim::PortState &p) { return p.stp_state; }, 0},
        // The words show prints, in any case, for the numbers they stand for.
        {"conf_speed_word", "conf", "speed=100M", "conf.speed=100m",
         [](const sim::PortState &p) { return p.conf.speed; }, 2},
        {"vlan_port_type_word", "vlan_port", "port_type=cport", "vlan_port.port_type=cport",
         [](const sim::PortState &p) { return p.vlan.port_type; }, 1},
        {"vlan_frame_type_word", "vlan_port", "frame_type=untagged",
         "vlan_port.frame_type=untagged", [](const sim::PortState &p) { return p.vlan.frame_type; },
         2},
        {"stp_state_word", "stp", "state=learning", "stp.state=learning",
         [](const sim::PortState &p) { return p.stp_state; }, 2},
        {"duplex_word", "vendor", "fdx=half", "vendor.fdx=half",
         [](const sim::PortState &p) { return p.vendor.fdx; }, 0},
        {"interface_word", "phy_reset", "mac_if=rgmii", "phy_reset.mac_if=rgmii",
         [](const sim::PortState &p) { return p.phy_reset.mac_if; }, 17},
        {"phy_mode_word", "phy", "mode=power_down", "phy.mode=power_down",
         [](const sim::PortState &p) { return p.phy.mode; }, 2},
        // Every spelling of a flag that a view or JSON prints, and ethtool's.
        {"flag_on", "conf", "fc=on", "conf.fc=yes",
         [](const sim::PortState &p) { return p.conf.fc; }, 1},
        {"flag_false", "conf", "enable=false", "conf.enable=no",
         [](const sim::PortState &p) { return p.conf.enable; }, 0},
        {"flag_yes_any_case", "vlan_port", "ingress_filter=YES", "vlan_port.ingress_filter=yes",
         [](const sim::PortState &p) { return p.vlan.ingress_filter; }, 1},
        // A number without a word, stored raw, prints as its digits.
        {"port_type_without_a_word", "vlan_port", "port_type=raw:2147483647",
         "vlan_port.port_type=2147483647", [](const sim::PortState &p) { return p.vlan.port_type; },
         2147483647},
    };
    for (const RecordRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Port 7 is index 6: an off-by-one lands on a neighbour.
        RunResult r = sim_run({"set", row.record, "7", row.assignment});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(row.get(state()->ports[6]), row.stored);
        // Ports 6 and 8 must not have taken the value. This works only if a row stores something
        // other than the factory value: fc=on stores 1 where the neighbours hold 0, and
        // enable=false stores 0 where they hold 1. A row that set a field to its default would
        // fail here although the command did its work.
        EXPECT_NE(row.get(state()->ports[5]), row.stored);
        EXPECT_NE(row.get(state()->ports[7]), row.stored);
        std::string shown = sim({"show", "port", "7"});
        EXPECT_NE(shown.find(std::string(row.shown) + "\n"), std::string::npos) << shown;
        // The line has to appear in the view of the single record as well as in the full listing
        // of the port, so the two views cannot drift apart in how they word a value.
        shown = sim({"show", row.record, "7"});
        EXPECT_NE(shown.find(std::string(row.shown) + "\n"), std::string::npos) << shown;
    }
}

TEST_F(SwitchsimCli, SetAppliesSeveralFieldsAtOnceAndAWholeArray)
{
    // Builds "0,1,...,7,0,1,...", 64 values in all. The pattern repeats every eight elements, so
    // an array stored shifted by one position, or filled with a single value, fails the loop
    // below.
    std::string map;
    for (int i = 0; i < 64; ++i)
        map += (i ? "," : "") + std::to_string(i % 8);
    // Port 26 is the last one, index 25, so the command also has to reach the end of the port
    // table. A single call changes two plain fields and the array together.
    sim({"set", "qos", "26", "policer_rate=64", "shaper_rate=128", "pcp_map=" + map});
    const sim::PortState &p = state()->ports[25];
    EXPECT_EQ(p.qos.policer_rate, 64u);
    EXPECT_EQ(p.qos.shaper_rate, 128u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(p.qos.pcp_map[i], i % 8) << i;
}

struct ErrorRow {
    const char *name;
    std::vector<std::string> args;
    // The text between "switchsim: " and the line with the help hint; expect_usage_error adds
    // both. The tables for set, for VLANs, for fail and for general usage share this type.
    const char *message;
};

TEST_F(SwitchsimCli, SetRejectsBadFieldsAndChangesNothing)
{
    // In the first row a good assignment stands before the bad one: the command has to check all
    // of its arguments before it stores the first, or port 3 would be left with an MTU of 9000.
    // The raw: prefix lifts the check against known codes but not the range of the field, so
    // raw:256 is still refused for a byte.
    const ErrorRow rows[] = {
        {"unknown_field_after_a_good_one",
         {"set", "conf", "3", "mtu=9000", "bogus=1"},
         "set: unknown field 'bogus' of conf (fields: enable, autoneg, fdx, fc, speed, media, mtu,"
         " byte16, adv_dis, max_tags, byte19)"},
        {"byte_past_255",
         {"set", "conf", "3", "enable=raw:256"},
         "set: value '256' of conf.enable is out of range (0 to 255)"},
        {"flag_2",
         {"set", "conf", "3", "enable=2"},
         "set: conf.enable 2 is no flag value; words: no yes on off true false, or 0 1"
         " (raw:2 stores it as it is)"},
        {"speed_code_past_the_library",
         {"set", "conf", "3", "speed=7"},
         "set: conf.speed 7 is no speed code; words: 10m 100m 1g 2.5g 5g 10g, or codes 0-6"
         " (raw:7 stores it as it is)"},
        {"interface_code_between_the_words",
         {"set", "vendor", "3", "if_type=6"},
         "set: vendor.if_type 6 is no interface code; words: none sgmii serdes qsgmii sfi rgmii,"
         " or codes 0 5 7-9 17 (raw:6 stores it as it is)"},
        {"link_speed_in_mbits",
         {"set", "link", "3", "up", "speed=1000"},
         "set link: speed 1000 is no speed code; words: 10m 100m 1g 2.5g 5g 10g, or codes 0-6"
         " (raw:1000 stores it as it is)"},
        {"s32_past_2147483647",
         {"set", "conf", "3", "mtu=2147483648"},
         "set: value '2147483648' of conf.mtu is out of range (-2147483648 to 2147483647)"},
        {"u16_past_65535",
         {"set", "vlan_port", "3", "pvid=65536"},
         "set: value '65536' of vlan_port.pvid is out of range (0 to 65535)"},
        {"u32_negative",
         {"set", "qos", "3", "policer_rate=-1"},
         "set: value '-1' of qos.policer_rate is out of range (0 to 4294967295)"},
        {"trailing_junk",
         {"set", "conf", "3", "mtu=100x"},
         "set: value '100x' of conf.mtu is not a number"},
        {"empty_value", {"set", "conf", "3", "mtu="}, "set: value '' of conf.mtu is not a number"},
        {"no_equals", {"set", "conf", "3", "mtu"}, "set: expected name=value for conf, got 'mtu'"},
        {"array_element_past_end",
         {"set", "qos", "3", "pcp_map[64]=1"},
         "set: bad element '64' of qos.pcp_map"},
        {"element_of_a_scalar",
         {"set", "conf", "3", "mtu[0]=9000"},
         "set: bad element '0' of conf.mtu"},
        {"array_too_short",
         {"set", "qos", "3", "pcp_map=1,2"},
         "set: qos.pcp_map takes 64 comma-separated values, or pcp_map[i]=value"},
        {"port_zero", {"set", "conf", "0", "mtu=1"}, "set conf: expected a port number 1 to 26"},
        {"port_27", {"set", "conf", "27", "mtu=1"}, "set conf: expected a port number 1 to 26"},
        {"no_assignment",
         {"set", "stp", "3"},
         "set stp: expected name=value (fields: state, count)"},
        {"unknown_record", {"set", "bogus", "3", "x=1"}, "set: unknown item 'bogus'"},
        {"link_word",
         {"set", "link", "3", "sideways"},
         "set link: expected up or down, not 'sideways'"},
        {"link_fdx_2",
         {"set", "link", "3", "up", "fdx=2"},
         "set link: fdx 2 is no duplex code; words: half full, or codes 0 1"
         " (raw:2 stores it as it is)"},
        {"link_other_field",
         {"set", "link", "3", "up", "mtu=1"},
         "set link: expected speed=SPEED or fdx=half|full, not 'mtu=1'"},
        {"word_of_another_kind",
         {"set", "conf", "3", "speed=cport"},
         "set: conf.speed 'cport' is no speed word; words: 10m 100m 1g 2.5g 5g 10g, or codes 0-6"},
        {"state_word_mistyped",
         {"set", "stp", "3", "state=fowarding"},
         "set: stp.state 'fowarding' is no STP state word; words: forwarding discarding learning,"
         " or codes 0-2 (did you mean 'forwarding'?)"},
        {"gpio_past_63",
         {"set", "gpio", "64", "mode=out"},
         "set gpio: expected a GPIO number 0 to 63 and name=value"},
        {"gpio_level_2",
         {"set", "gpio", "5", "level=2"},
         "set gpio: expected mode=in|out, level=0|1 or writes=N, not 'level=2'"},
        {"chain_flip_bit_past_chain",
         {"set", "chain", "poe", "flip_bit=64"},
         "set: value '64' of chain.flip_bit is out of range (-1 to 63)"},
        {"chain_length_past_64",
         {"set", "chain", "led", "length=65"},
         "set: value '65' of chain.length is out of range (0 to 64)"},
        {"chain_bits_not_binary",
         {"set", "chain", "poe", "outputs=012"},
         "set chain: outputs takes up to 64 characters 0 or 1"},
        {"chain_name", {"set", "chain", "fan", "flip_bit=1"}, "set chain: expected poe or led"},
        {"expander_address_past_7_bits",
         {"set", "expander", "address=0x80"},
         "set: value '0x80' of expander.address is out of range (0 to 127)"},
        {"expander_value_without_reg",
         {"set", "expander", "value=1"},
         "set expander: value= needs a reg= before it"},
        {"expander_reg_without_value",
         {"set", "expander", "reg=3"},
         "set expander: reg=3 has no value="},
        {"expander_register_past_255",
         {"set", "expander", "reg=256", "value=1"},
         "set expander: register is 0 to 255, not '256'"},
        {"isolated_2",
         {"set", "isolated", "5", "2"},
         "set isolated: '2' is no flag value; words: no yes on off true false, or 0 1"},
    };
    for (const ErrorRow &row : rows) {
        SCOPED_TRACE(row.name);
        expect_usage_error(row.args, row.message);
    }
    // One look after the loop is enough, since a refused command may store nothing: a value that
    // slipped through shows here as something other than the factory setting. Index 2 is port 3,
    // the port that the record rows name.
    const sim::State *s = state();
    EXPECT_EQ(s->ports[2].conf.mtu, 1518);
    EXPECT_EQ(s->ports[2].conf.enable, 1);
    EXPECT_EQ(s->ports[2].conf.speed, VTSS_SPEED_1G);
    EXPECT_EQ(s->ports[2].vendor.if_type, VTSS_PORT_INTERFACE_SGMII);
    EXPECT_EQ(s->ports[2].status.speed, 0);
    EXPECT_EQ(s->ports[2].qos.pcp_map[0], 0);
    // The rows that combine "link 3 up" with a bad speed, duplex or field name must fail as a
    // whole; a link brought up before the rest was checked would read 1 here.
    EXPECT_EQ(s->ports[2].status.link, 0);
    EXPECT_EQ(s->gpio[5].level, 0);
    EXPECT_EQ(s->chains[sim::kChainPoe].flip_bit, -1);
    // 48 is the LED chain of the 24-port model, two bits for each of its ports.
    EXPECT_EQ(s->chains[sim::kChainLed].length, 48u);
    EXPECT_EQ(s->expander.address, 0x41);
    EXPECT_EQ(s->expander.regs[3], 0xff);
    EXPECT_EQ(s->vlan_isolated[5], 0);
}

TEST_F(SwitchsimCli, SetLinkBringsSpeedAndDuplexAlong)
{
    // With no speed or duplex given, the link comes up at 1g and full duplex, and the other status
    // fields keep their factory values.
    sim({"set", "link", "4", "up"});
    EXPECT_EQ(sim({"show", "status", "4"}),
              "status.link=up\nstatus.link_down=no\nstatus.speed=1g\nstatus.fdx=full\n"
              "status.remote_fault=no\nstatus.aneg_complete=no\n");
    // Duplex 0 is a value that was given and means half. A command that took 0 for "not given"
    // would put the default of full duplex in its place.
    sim({"set", "link", "5", "up", "speed=2", "fdx=0"});
    EXPECT_EQ(state()->ports[4].status.link, 1);
    EXPECT_EQ(state()->ports[4].status.speed, 2);
    EXPECT_EQ(state()->ports[4].status.fdx, 0);
    // Taking the link down clears speed and duplex too, so the record does not keep the values of
    // a link that is gone.
    sim({"set", "link", "4", "down"});
    EXPECT_EQ(state()->ports[3].status.link, 0);
    EXPECT_EQ(state()->ports[3].status.speed, 0);
    EXPECT_EQ(state()->ports[3].status.fdx, 0);
}

// ---- ports of the model ------------------------------------------------

struct ModelPortRow {
    const char *name;
    int model;
    std::vector<std::string> args;
    // 1 for a port that the model lacks, 0 for one it has. A number that is no port at all, such
    // as 27, is a usage error with status 2 and is covered by other tables.
    int status;
    const char *err;  // the whole of standard error
};

// A port is one of the model's own or an uplink; set, show and fail refuse
// any other with the model's ports in the message and change nothing.
TEST_F(SwitchsimCli, PortsOutsideTheModelAreRefused)
{
    // The message lists the model's own ports and then the two uplinks, 25 and 26, which exist on
    // the small models too. That is why port 12 is refused on eight ports while port 26 is
    // accepted.
    const char *kNotOn8 = "switchsim: port 12 is not on the 8-port model (ports 1-8, 25, 26)\n";
    const ModelPortRow rows[] = {
        {"set_link_past_the_model", 8, {"set", "link", "12", "up"}, 1, kNotOn8},
        {"set_record_past_the_model", 8, {"set", "conf", "12", "mtu=9000"}, 1, kNotOn8},
        {"show_port_past_the_model", 8, {"show", "port", "12"}, 1, kNotOn8},
        {"show_record_past_the_model", 8, {"show", "status", "12"}, 1, kNotOn8},
        {"fail_key_past_the_model", 8, {"fail", "vtss_port_status_get", "--key", "12"}, 1, kNotOn8},
        {"first_port_past_twelve",
         12,
         {"set", "link", "13", "up"},
         1,
         "switchsim: port 13 is not on the 12-port model (ports 1-12, 25, 26)\n"},
        {"last_own_port", 8, {"set", "link", "8", "up"}, 0, ""},
        {"uplink_25", 8, {"set", "conf", "25", "mtu=9000"}, 0, ""},
        {"uplink_26", 8, {"show", "stp", "26"}, 0, ""},
        {"fail_key_of_an_uplink", 8, {"fail", "vtss_port_status_get", "--key", "26"}, 0, ""},
        {"port_12_of_the_24_port_model", 24, {"set", "link", "12", "up"}, 0, ""},
    };
    // The fail rows that succeed leave rules behind which no program of this test ever runs into,
    // and the fixture has to be told that this is intended.
    allow_unused_faults_ = true;
    for (const ModelPortRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets a fresh switch, also when the model stays the same, so a link or a rule
        // stored by one row cannot influence the next.
        init(row.model);
        sim::State before;
        // The state is copied byte by byte because it is compared byte by byte below: memcmp also
        // sees padding, which an ordinary struct copy need not preserve. The cast to void pointer
        // tells the compiler that the raw copy over a class object is meant.
        std::memcpy(static_cast<void *>(&before), state(), sizeof before);
        RunResult r = sim_run(row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        // The comparison covers the complete state and not just the port named, and it is limited
        // to refusals because an accepted set or fail is supposed to change something.
        if (row.status != 0)
            EXPECT_EQ(std::memcmp(&before, state(), sizeof before), 0)
                << "a refusal changes nothing";
    }
}

// The tools themselves take such ports as they always have: the model
// limits what switchsim is told, not what a program may try.
TEST_F(SwitchsimCli, ToolsStillReachPortsOutsideTheModel)
{
    init(8);
    RunResult r = run({"portctl", "-p", "12", "dis"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Index 11 is port 12, which the 8-port model lacks. A factory port is enabled, so the 0 can
    // only come from the program's dis.
    EXPECT_EQ(state()->ports[11].conf.enable, 0);
}

// ---- VLANs -----------------------------------------------------------

struct MembersRow {
    const char *name;
    const char *ports;
    // The list as show prints it, sorted and with neighbouring ports joined: "6,3,1-3" comes back
    // as 1-3,6, and the pair "25,26" as the range 25-26.
    const char *shown;
    std::vector<int> members;  // 1-based
};

TEST_F(SwitchsimCli, SetMembersThenShowVlan)
{
    // The rows write to the same VLAN one after another, so they also show that set members
    // replaces the old list and does not add to it: after "25,26" the row for port 26 must leave
    // that one port. The final row empties the full list set just before it.
    const MembersRow rows[] = {
        {"ranges_and_singles", "1-4,6", "members=1-4,6", {1, 2, 3, 4, 6}},
        {"unordered_overlapping", "6,3,1-3", "members=1-3,6", {1, 2, 3, 6}},
        {"pair_is_a_range", "25,26", "members=25-26", {25, 26}},
        {"last_port", "26", "members=26", {26}},
        {"range_of_one_port", "5-5", "members=5", {5}},
        {"all", "all", "members=1-26", {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                        14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}},
        {"none", "none", "members=none", {}},
    };
    for (const MembersRow &row : rows) {
        SCOPED_TRACE(row.name);
        // 4095 is the highest VLAN id that the command accepts, so the table of members has to
        // reach that far.
        sim({"set", "members", "4095", row.ports});
        EXPECT_EQ(sim({"show", "vlan", "4095"}), std::string(row.shown) + "\nisolated=no\n");
        uint8_t expected[sim::kPorts] = {};
        for (int p : row.members)
            expected[p - 1] = 1;
        // Membership is one byte per port, 0 or 1, and all 26 are compared, so a port left over
        // from an earlier row is found even if show did not print it.
        EXPECT_EQ(std::memcmp(state()->vlan_members[4095], expected, sizeof expected), 0);
    }
    // VLAN 1 keeps its factory members.
    EXPECT_EQ(sim({"show", "vlan", "1"}), "members=1-26\nisolated=no\n");
}

TEST_F(SwitchsimCli, SetIsolatedThenShowVlan)
{
    sim({"set", "isolated", "7", "1"});
    EXPECT_EQ(state()->vlan_isolated[7], 1);
    // This VLAN has no members, and isolating it must not give it any: the two settings are stored
    // and shown independently.
    EXPECT_EQ(sim({"show", "vlan", "7"}), "members=none\nisolated=yes\n");
    sim({"set", "isolated", "7", "0"});
    EXPECT_EQ(state()->vlan_isolated[7], 0);
}

TEST_F(SwitchsimCli, VlanCommandsRejectBadIdsAndPortLists)
{
    // The lists are wrong in different places. "1-27" starts with ports that exist and "1,,2" has
    // good items around the empty one, so the whole list must be read before the first member is
    // stored. The last row is the mistake of putting a space where a comma belongs, which must not
    // be taken as the list 1-4 with the rest ignored.
    const ErrorRow rows[] = {
        {"port_zero",
         {"set", "members", "5", "0"},
         "set members: bad port list '0' (like 1-4,6 or all or none)"},
        {"port_27",
         {"set", "members", "5", "1-27"},
         "set members: bad port list '1-27' (like 1-4,6 or all or none)"},
        {"reversed_range",
         {"set", "members", "5", "4-2"},
         "set members: bad port list '4-2' (like 1-4,6 or all or none)"},
        {"empty_item",
         {"set", "members", "5", "1,,2"},
         "set members: bad port list '1,,2' (like 1-4,6 or all or none)"},
        {"empty_list",
         {"set", "members", "5", ""},
         "set members: bad port list '' (like 1-4,6 or all or none)"},
        {"vid_zero",
         {"set", "members", "0", "1"},
         "set members: expected a VLAN id 1 to 4095 and a port list"},
        {"vid_4096", {"show", "vlan", "4096"}, "show vlan: expected a VLAN id 1 to 4095"},
        {"a_second_port_list",
         {"set", "members", "5", "1-4", "6"},
         "set members: expected a VLAN id 1 to 4095 and a port list"},
    };
    for (const ErrorRow &row : rows) {
        SCOPED_TRACE(row.name);
        expect_usage_error(row.args, row.message);
    }
    // VLAN 5, which the list rows name, had no members to begin with, so a single non-zero byte
    // would mean that a refused list was stored in part.
    uint8_t empty[sim::kPorts] = {};
    EXPECT_EQ(std::memcmp(state()->vlan_members[5], empty, sizeof empty), 0);
}

// ---- GPIO, chains, expander -------------------------------------------

TEST_F(SwitchsimCli, ShowGpioListsOutputsAndWrittenLines)
{
    // The pointer may be kept over the set command below, because set changes the mapped state in
    // place and does not replace the file as init does.
    sim::State *s = state();
    s->gpio[25] = sim::Gpio{VTSS_GPIO_OUT, 1, {0, 0}, 341};
    s->gpio[23] = sim::Gpio{VTSS_GPIO_IN, 0, {0, 0}, 0};  // input never written: not listed
    s->gpio[40] = sim::Gpio{VTSS_GPIO_IN, 1, {0, 0}, 2};
    // Setting a line from switchsim is not a write by a program, so the listing below shows
    // writes=0 for it. It is listed all the same, because it is an output.
    sim({"set", "gpio", "3", "mode=out", "level=1"});
    EXPECT_EQ(s->gpio[3].mode, VTSS_GPIO_OUT);
    EXPECT_EQ(s->gpio[3].level, 1);
    // A line is listed if it is an output or has been written. GPIO 40 is an input and appears for
    // its two writes; GPIO 25 carries a name as the data line of the PoE chain.
    EXPECT_EQ(sim({"show", "gpio"}),
              "gpio 3 mode=out level=1 writes=0\n"
              "gpio 25 poe_data mode=out level=1 writes=341\n"
              "gpio 40 mode=in level=1 writes=2\n");
}

TEST_F(SwitchsimCli, SetChainFlipThenShowChain)
{
    sim({"set", "chain", "poe", "flip_bit=5", "flip_attempts=-1"});
    sim::Chain &c = state()->chains[sim::kChainPoe];
    EXPECT_EQ(c.flip_bit, 5);
    EXPECT_EQ(c.flip_attempts, -1);
    // Stages and latched outputs are two separate rows of bits, so a different one is set in each:
    // the first stage and the last output, position 55 of 56. In the text below position 0 comes
    // first, which puts one 1 at the very start and the other at the very end.
    c.stages[0] = 1;
    sim::latched(c)[55] = 1;
    c.latches = 2;
    c.attempts = 3;
    EXPECT_EQ(sim({"show", "chain", "poe"}),
              "clock=26\nload=27\ndata=25\nreset=28\ndata_out=23\nlength=56\n"
              "stages=10000000000000000000000000000000000000000000000000000000\n"
              "outputs=00000000000000000000000000000000000000000000000000000001\n"
              "latches=2\nattempts=3\nreads=0\nflip_bit=5\nflip_attempts=-1\n");
    // 0 is a real position here, the first of the chain; no flipped bit is written as -1. The
    // checks that follow also make sure that the PoE chain keeps its own settings.
    sim({"set", "chain", "led", "flip_bit=0", "flip_attempts=2"});
    EXPECT_EQ(state()->chains[sim::kChainLed].flip_bit, 0);
    EXPECT_EQ(state()->chains[sim::kChainLed].flip_attempts, 2);
    EXPECT_EQ(state()->chains[sim::kChainPoe].flip_attempts, -1);
}

TEST_F(SwitchsimCli, SetExpanderThenShowExpander)
{
    // The pairs of reg= and value= are taken in the order given, so one command can set several
    // registers. 249 is 0xf9 in decimal; both registers must end up with the same byte whichever
    // way it was written.
    sim({"set", "expander", "reg=3", "value=0xf9", "reg=1", "value=249", "writes_needed=2",
         "never_answers=1", "address=0x20"});
    const sim::Expander &e = state()->expander;
    EXPECT_EQ(e.regs[3], 0xf9);
    EXPECT_EQ(e.regs[1], 0xf9);
    EXPECT_EQ(e.writes_needed, 2);
    EXPECT_EQ(e.never_answers, 1);
    EXPECT_EQ(e.address, 0x20);
    // Changed directly in the state, as these two record what happened to the expander during a
    // run. The mark is put on register 3 alone, so the listing must show it there and not on
    // register 1.
    state()->expander.pending[3] = 1;
    state()->expander.value_writes = 4;
    EXPECT_EQ(sim({"show", "expander"}),
              "address=0x20\nnever_answers=yes\nwrites_needed=2\nvalue_writes=4\nreads=0\n"
              "reg1=0xf9 pending=0\nreg3=0xf9 pending=1\n");
    // Without --all the listing stops at registers 1 and 3. With it the checks look for the first
    // and the last of the 256, both still 0.
    std::string all = sim({"show", "expander", "--all"});
    EXPECT_NE(all.find("\nreg0=0x00 pending=0\n"), std::string::npos);
    EXPECT_NE(all.find("\nreg255=0x00 pending=0\n"), std::string::npos);
}

// ---- PoE and LED decoding --------------------------------------------

struct DecodeRow {
    const char *name;
    int model;
    std::vector<int> set_bits;  // latched output positions set to 1
    const char *expected;
};

// The expected texts fix the order of bits in the PoE chain. Port N has position 2(N-1) for 24v
// and the next one for 48v, and a separate group holds the high-power bits. With eight ports that
// group starts at 16, so bits 1 and 16 make port 1 48vh. Bits 2 and 17 are 24v with high power, a
// mix that is no setting, so port 2 shows a question mark and the parts that are on.
TEST_F(SwitchsimCli, ShowPoeDecodesTheLatchedOutputsOfEachModel)
{
    // With 24 ports the high-power group lies in the middle, at 24 to 31, and moves the later
    // ports up by eight. Bit 27 therefore belongs to port 4 and, with bit 7, makes it 48vh. Bit 23
    // is the 48v of port 12, bit 33 the 48v of port 13, whose pair starts at 32, and bit 54 the
    // 24v of port 24. Decoding without the gap would give 27 to port 14.
    const DecodeRow rows[] = {
        {"eight_ports_high_power_at_16",
         8,
         {1, 16, 2, 5, 14, 15, 17},
         "port 1: 48vh\nport 2: ? latched=24v+hp\nport 3: 48v\nport 4: off\nport 5: off\n"
         "port 6: off\nport 7: off\nport 8: ? latched=24v+48v\n"
         "bits=011001000000001111000000\nlatches=1\n"},
        {"twelve_ports_high_power_at_24",
         12,
         {1, 24, 27, 22},
         "port 1: 48vh\nport 2: off\nport 3: off\nport 4: ? latched=hp\nport 5: off\n"
         "port 6: off\nport 7: off\nport 8: off\nport 9: off\nport 10: off\nport 11: off\n"
         "port 12: 24v\nbits=01000000000000000000001010010000\nlatches=1\n"},
        {"twenty_four_ports_gap_after_port_12",
         24,
         {7, 27, 23, 33, 54},
         "port 1: off\nport 2: off\nport 3: off\nport 4: 48vh\nport 5: off\nport 6: off\n"
         "port 7: off\nport 8: off\nport 9: off\nport 10: off\nport 11: off\nport 12: 48v\n"
         "port 13: 48v\nport 14: off\nport 15: off\nport 16: off\nport 17: off\nport 18: off\n"
         "port 19: off\nport 20: off\nport 21: off\nport 22: off\nport 23: off\nport 24: 24v\n"
         "bits=00000001000000000000000100010000010000000000000000000010\nlatches=1\n"},
    };
    for (const DecodeRow &row : rows) {
        SCOPED_TRACE(row.name);
        // A new switch for each row gives the chain its length for the model and clears the bits
        // set by the row before.
        init(row.model);
        sim::Chain &c = state()->chains[sim::kChainPoe];
        for (int pos : row.set_bits)
            sim::latched(c)[pos] = 1;
        c.latches = 1;
        // Stages that were never latched do not show.
        c.stages[0] = 1;
        EXPECT_EQ(sim({"show", "poe"}), row.expected);
    }
}

TEST_F(SwitchsimCli, ShowLedsDecodesTheLatchedOutputsOfEachModel)
{
    // LED pairs run the other way round from the PoE pairs: the even position is 48v and the odd
    // one 24v. In the first row bit 0 gives port 1 48v, bit 3 gives port 2 24v, and bits 4 and 5
    // together show as both. There is no high-power group, so port 13 follows port 12 directly and
    // starts at position 24.
    const DecodeRow rows[] = {
        {"eight_ports",
         8,
         {0, 3, 4, 5, 15},
         "port 1: 48v\nport 2: 24v\nport 3: both\nport 4: off\nport 5: off\n"
         "port 6: off\nport 7: off\nport 8: 24v\nbits=1001110000000001\nlatches=1\n"},
        {"twelve_ports",
         12,
         {22},
         "port 1: off\nport 2: off\nport 3: off\nport 4: off\nport 5: off\nport 6: off\n"
         "port 7: off\nport 8: off\nport 9: off\nport 10: off\nport 11: off\n"
         "port 12: 48v\nbits=000000000000000000000010\nlatches=1\n"},
        {"twenty_four_ports_no_gap",
         24,
         {24, 47},
         "port 1: off\nport 2: off\nport 3: off\nport 4: off\nport 5: off\nport 6: off\n"
         "port 7: off\nport 8: off\nport 9: off\nport 10: off\nport 11: off\nport 12: off\n"
         "port 13: 48v\nport 14: off\nport 15: off\nport 16: off\nport 17: off\n"
         "port 18: off\nport 19: off\nport 20: off\nport 21: off\nport 22: off\n"
         "port 23: off\nport 24: 24v\n"
         "bits=000000000000000000000000100000000000000000000001\nlatches=1\n"},
    };
    for (const DecodeRow &row : rows) {
        SCOPED_TRACE(row.name);
        init(row.model);
        sim::Chain &c = state()->chains[sim::kChainLed];
        for (int pos : row.set_bits)
            sim::latched(c)[pos] = 1;
        c.latches = 1;
        EXPECT_EQ(sim({"show", "leds"}), row.expected);
    }
}

// ---- filter and ACL --------------------------------------------------

void install(sim::State *s, const std::vector<sim::BpfInsn> &program)
{
    // Writes the program straight into the state, as if a tool had attached it. The caller must
    // keep it within the size of the instruction table, which is not checked here. Instructions of
    // a longer program installed earlier stay in the table after the new end, so the length is
    // what tells show where to stop.
    s->filter.installed = 1;
    s->filter.len = static_cast<uint32_t>(program.size());
    for (size_t i = 0; i < program.size(); ++i)
        s->filter.insns[i] = program[i];
}

TEST_F(SwitchsimCli, ShowFilterPrintsTheStpProgramAsTcpdumpDoes)
{
    EXPECT_EQ(sim({"show", "filter"}), "no filter\n");
    // Jump offsets count from the instruction after the jump. Number 1 has the offsets 0 and 3 and
    // therefore goes to 2 or to 5, which are the targets expected in the text. The program
    // compares the first four bytes of the frame and then the next two with the STP address
    // 01:80:c2:00:00:00, and accepts up to 2048 bytes of a match.
    install(state(), {{0x20, 0, 0, 0},
                      {0x15, 0, 3, 0x0180C200},
                      {0x28, 0, 0, 4},
                      {0x15, 0, 1, 0},
                      {0x06, 0, 0, 2048},
                      {0x06, 0, 0, 0}});
    EXPECT_EQ(sim({"show", "filter"}),
              "(000) ld       [0]\n"
              "(001) jeq      #0x180c200       jt 2\tjf 5\n"
              "(002) ldh      [4]\n"
              "(003) jeq      #0x0             jt 4\tjf 5\n"
              "(004) ret      #2048\n"
              "(005) ret      #0\n");
    // The raw form prints the stored fields, so the jumps appear as offsets (0 and 3) and not as
    // the computed targets of the readable form.
    EXPECT_EQ(sim({"show", "filter", "--raw"}),
              "{ 0x20, 0, 0, 0x00000000 },\n"
              "{ 0x15, 0, 3, 0x0180c200 },\n"
              "{ 0x28, 0, 0, 0x00000004 },\n"
              "{ 0x15, 0, 1, 0x00000000 },\n"
              "{ 0x6, 0, 0, 0x00000800 },\n"
              "{ 0x6, 0, 0, 0x00000000 },\n");
    // The instructions are still in the table; the flag alone must decide that there is no filter.
    state()->filter.installed = 0;
    EXPECT_EQ(sim({"show", "filter"}), "no filter\n");
}

TEST_F(SwitchsimCli, ShowFilterDecodesTheOtherClassicOpcodes)
{
    // tcpdump's own program for "tcp port 80" and its -d text.
    install(
        state(),
        {{0x28, 0, 0, 0x0c},   {0x15, 0, 6, 0x86dd}, {0x30, 0, 0, 0x14},    {0x15, 0, 15, 0x06},
         {0x28, 0, 0, 0x36},   {0x15, 12, 0, 0x50},  {0x28, 0, 0, 0x38},    {0x15, 10, 11, 0x50},
         {0x15, 0, 10, 0x800}, {0x30, 0, 0, 0x17},   {0x15, 0, 8, 0x06},    {0x28, 0, 0, 0x14},
         {0x45, 6, 0, 0x1fff}, {0xb1, 0, 0, 0x0e},   {0x48, 0, 0, 0x0e},    {0x15, 2, 0, 0x50},
         {0x48, 0, 0, 0x10},   {0x15, 0, 1, 0x50},   {0x06, 0, 0, 0x40000}, {0x06, 0, 0, 0}});
    // Long jumps show that targets are computed and not copied: number 5 has the offsets 12 and 0,
    // and 5 + 1 + 12 gives 18 and 5 + 1 gives 6.
    EXPECT_EQ(sim({"show", "filter"}),
              "(000) ldh      [12]\n"
              "(001) jeq      #0x86dd          jt 2\tjf 8\n"
              "(002) ldb      [20]\n"
              "(003) jeq      #0x6             jt 4\tjf 19\n"
              "(004) ldh      [54]\n"
              "(005) jeq      #0x50            jt 18\tjf 6\n"
              "(006) ldh      [56]\n"
              "(007) jeq      #0x50            jt 18\tjf 19\n"
              "(008) jeq      #0x800           jt 9\tjf 19\n"
              "(009) ldb      [23]\n"
              "(010) jeq      #0x6             jt 11\tjf 19\n"
              "(011) ldh      [20]\n"
              "(012) jset     #0x1fff          jt 19\tjf 13\n"
              "(013) ldxb     4*([14]&0xf)\n"
              "(014) ldh      [x + 14]\n"
              "(015) jeq      #0x50            jt 18\tjf 16\n"
              "(016) ldh      [x + 16]\n"
              "(017) jeq      #0x50            jt 18\tjf 19\n"
              "(018) ret      #262144\n"
              "(019) ret      #0\n");
    // Scratch memory, the index register, arithmetic, an unconditional
    // jump, and codes outside the classic set.
    install(state(), {{0x02, 0, 0, 10},
                      {0x07, 0, 0, 12},
                      {0x60, 0, 0, 10},
                      {0x1d, 0, 1, 0},
                      {0x35, 5, 0, 6},
                      {0x25, 0, 6, 5},
                      {0x54, 0, 0, 2},
                      {0x80, 0, 0, 0},
                      {0x01, 0, 0, 0x1f},
                      {0x05, 0, 0, 2},
                      {0x87, 0, 0, 0},
                      {0x84, 0, 0, 0},
                      {0x04, 0, 0, 0xffffffff},
                      {0x94, 0, 0, 3},
                      {0x16, 0, 0, 0},
                      {0x0e, 0, 0, 0},
                      {0x95, 1, 2, 0}});
    // The text follows tcpdump down to its oddities: instructions without an operand keep the
    // spaces after the name, and the operand 0xffffffff of add is printed as -1. Number 9 jumps
    // without a condition, so it has one target, 9 + 1 + 2 = 12. The unknown code 0x95 belongs to
    // the jump class by its low three bits and is therefore still printed with both targets, 18
    // and 19.
    EXPECT_EQ(sim({"show", "filter"}),
              "(000) st       M[10]\n"
              "(001) tax      \n"
              "(002) ld       M[10]\n"
              "(003) jeq      x                jt 4\tjf 5\n"
              "(004) jge      #0x6             jt 10\tjf 5\n"
              "(005) jgt      #0x5             jt 6\tjf 12\n"
              "(006) and      #0x2\n"
              "(007) ld       #pktlen\n"
              "(008) ldx      #0x1f\n"
              "(009) ja       12\n"
              "(010) txa      \n"
              "(011) neg      \n"
              "(012) add      #-1\n"
              "(013) mod      #3\n"
              "(014) ret      \n"
              "(015) unimp    0xe\n"
              "(016) unimp    0x95             jt 18\tjf 19\n");
}

TEST_F(SwitchsimCli, ShowAclListsEntriesInOrder)
{
    // An empty table prints nothing at all, unlike the filter view, which says that there is no
    // filter.
    EXPECT_EQ(sim({"show", "acl"}), "");
    sim::AceTable &acl = state()->acl;
    acl.count = 2;
    vtss_ace_t &a = acl.entries[0];
    // Clearing the entry first makes every field not set below 0, which the expected line relies
    // on: it prints masks, addresses and flags that the test never mentions.
    a = vtss_ace_t{};
    a.id = 5;
    a.type = VTSS_ACE_TYPE_LLC;
    std::memset(a.port_list, 1, sizeof a.port_list);
    a.action.cpu = 1;
    a.action.forward = 1;
    const uint8_t stp[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x00};
    std::memcpy(a.llc.dmac.value, stp, 6);
    std::memset(a.llc.dmac.mask, 0xff, 6);
    vtss_ace_t &b = acl.entries[1];
    b = vtss_ace_t{};
    // The highest 32-bit id; printed as a signed number it would appear as -1.
    b.id = 4294967295u;
    // Indexes 0 and 2 are ports 1 and 3, which do not touch, so they must be listed separately and
    // not as a range.
    b.port_list[0] = b.port_list[2] = 1;
    b.llc.dsap_value = 0x42;
    b.llc.dsap_mask = 0xff;
    b.action.learn = 1;
    // The second entry keeps the type that its cleared record has, which prints as any, and its
    // dsap still has to be shown: the line has the same fields for both types.
    EXPECT_EQ(
        sim({"show", "acl"}),
        "ace id=5 type=llc ports=1-26 cpu=yes forward=yes dmac=01:80:c2:00:00:00"
        " dmac_mask=ff:ff:ff:ff:ff:ff smac=00:00:00:00:00:00 smac_mask=00:00:00:00:00:00"
        " dsap=0x00 dsap_mask=0x00 ssap=0x00 ssap_mask=0x00 cpu_once=no learn=no police=no\n"
        "ace id=4294967295 type=any ports=1,3 cpu=no forward=no dmac=00:00:00:00:00:00"
        " dmac_mask=00:00:00:00:00:00 smac=00:00:00:00:00:00 smac_mask=00:00:00:00:00:00"
        " dsap=0x42 dsap_mask=0xff ssap=0x00 ssap_mask=0x00 cpu_once=no learn=yes police=no\n");
}

// ---- counters, clock -------------------------------------------------

TEST_F(SwitchsimCli, ShowCountersListsCalledOperations)
{
    EXPECT_EQ(sim({"show", "counters"}), "");
    // The counts are set in another order than the one expected below: the listing follows the
    // numbering of the operations and leaves out those with a count of 0.
    state()->calls[sim::kOpGpioWrite] = 341;
    state()->calls[sim::kOpMakerPortConfGet] = 2;
    state()->calls[sim::kOpRename] = 1;
    EXPECT_EQ(sim({"show", "counters"}), "port_conf_get=2\nvtss_gpio_write=341\nrename=1\n");
    std::string all = sim({"show", "counters", "--all"});
    // rfind with position 0 tests whether the text starts with this, which also pins the order of
    // the first two operations. vtss_port_conf_get is a different operation from port_conf_get,
    // whose count of 2 was set above.
    EXPECT_EQ(all.rfind("vtss_port_status_get=0\nvtss_port_conf_get=0\n", 0), 0u) << all;
    EXPECT_NE(all.find("\nvtss_gpio_write=341\n"), std::string::npos);
    EXPECT_NE(all.find("\ni2c_open=0\n"), std::string::npos);
    // Counting the lines ties the listing to the number of operations, so an operation added
    // without a line of its own in the output is noticed.
    size_t lines = 0;
    for (char ch : all)
        lines += ch == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(sim::kOpCount));
}

TEST_F(SwitchsimCli, ShowClockPrintsVirtualMicroseconds)
{
    // Cut down to 32 bits this would print as 4165098112.
    state()->hdr.clock_us = 17050000000ULL;  // past 32 bits
    EXPECT_EQ(sim({"show", "clock"}), "clock_us=17050000000\n");
}

// ---- faults ----------------------------------------------------------

TEST_F(SwitchsimCli, FailAddsRulesThatListAndFire)
{
    // Each command takes the next free rule, so the five end up in f[0] to f[4] in this order.
    // What a key means depends on the operation: a GPIO, a register, a port, an entry id or a
    // device address.
    sim({"fail", "vtss_gpio_write", "--key", "5", "--times", "1"});
    sim({"fail", "i2c_read", "--errno", "EREMOTEIO", "--key", "3"});
    sim({"fail", "port_conf_get", "--key", "3", "--rc", "-5"});
    sim({"fail", "vtss_ace_add", "--key", "4294967294", "--rc", "7"});
    sim({"fail", "i2c_slave", "--key", "0x41"});
    const sim::FaultRule *f = state()->faults;
    EXPECT_EQ(f[0].op, sim::kOpGpioWrite);
    EXPECT_EQ(f[0].key, 5);
    // No --rc was given; a library call then fails with -1.
    EXPECT_EQ(f[0].rc, -1);
    EXPECT_EQ(f[0].times, 1);
    EXPECT_EQ(f[1].op, sim::kOpI2cRead);
    EXPECT_EQ(f[1].key, 3);
    // Stored in the generic numbering, whatever this build's own number.
    EXPECT_EQ(f[1].err, 121);
    EXPECT_EQ(sim::errno_from_state(f[1].err), EREMOTEIO);
    EXPECT_EQ(f[1].times, -1);
    EXPECT_EQ(f[2].op, sim::kOpMakerPortConfGet);
    EXPECT_EQ(f[2].key, 3) << "a port key is the port number as given";
    EXPECT_EQ(f[2].rc, -5);
    // The key is kept as a signed 32-bit number, so the entry id 4294967294 is stored as -2. The
    // listing has to turn it back, and prints 4294967294 again.
    EXPECT_EQ(f[3].key, -2);
    EXPECT_EQ(f[4].key, 0x41) << "the key of i2c_slave is the address";
    EXPECT_EQ(f[4].err, 0) << "without --errno the device picks its own";
    EXPECT_EQ(state()->hdr.faults_active, 5u);
    EXPECT_EQ(sim({"fail", "--list"}),
              "fault 0 op=vtss_gpio_write key=5 rc=-1 times=1 fired=0\n"
              "fault 1 op=i2c_read key=3 errno=EREMOTEIO times=every fired=0\n"
              "fault 2 op=port_conf_get key=3 rc=-5 times=every fired=0\n"
              "fault 3 op=vtss_ace_add key=4294967294 rc=7 times=every fired=0\n"
              "fault 4 op=i2c_slave key=65 errno=default times=every fired=0\n");

    // The rule fires in a real program's library call.
    RunResult r = run({"kelvoractl", "--pin", "5=1"});
    // The program ends with 0 although its write failed, so the exit status says nothing about the
    // rule; the state and the trace have to show that it fired.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(state()->faults[0].fired, 1u);
    // A count of 0 means that the rule is used up. It stays in the table and in the listing with
    // its fired count, whereas a rule for every call is stored as -1 and listed as "every".
    EXPECT_EQ(state()->faults[0].times, 0);
    EXPECT_EQ(state()->gpio[5].level, 0) << "the failed write must not store the level";
    EXPECT_EQ(trace_matching("vtss_gpio_write 0 5 1"),
              std::vector<std::string>{"vtss_gpio_write 0 5 1 = -1"});
    // Only the start of the listing is compared, because the four other rules are still in the
    // table and follow this one.
    EXPECT_EQ(sim({"show", "faults"})
                  .rfind("fault 0 op=vtss_gpio_write key=5 rc=-1 times=0 fired=1\n", 0),
              0u);

    sim({"fail", "--clear"});
    // An operation of -1 marks a free rule. The loop looks at the whole table and not just at the
    // five rules used.
    for (const sim::FaultRule &rule : state()->faults)
        EXPECT_EQ(rule.op, -1);
    EXPECT_EQ(state()->hdr.faults_active, 0u);
    EXPECT_EQ(sim({"fail", "--list"}), "no faults\n");
}

// --after lets the first matching calls through: here the first status
// read of port 3 succeeds and the second fails.
TEST_F(SwitchsimCli, FailAfterLetsTheFirstCallsThrough)
{
    // The key is the port number 3, while the traced calls below show 2, the library's index for
    // the same port.
    sim({"fail", "vtss_port_status_get", "--key", "3", "--after", "1", "--times", "1"});
    EXPECT_EQ(state()->faults[0].after, 1);
    // The after= part is printed for this rule but not for the rules of the previous test, which
    // were made without the option.
    EXPECT_EQ(sim({"fail", "--list"}),
              "fault 0 op=vtss_port_status_get key=3 rc=-1 times=1 after=1 fired=0\n");
    EXPECT_EQ(run({"portctl", "-p", "3"}).status, 0);
    // The first run spends the call that --after lets through, so the rule has matched without
    // firing. The count carries over from one run of a program to the next because it is kept in
    // the switch's state.
    EXPECT_EQ(state()->faults[0].fired, 0u);
    EXPECT_EQ(run({"portctl", "-p", "3"}).status, 0);
    EXPECT_EQ(state()->faults[0].fired, 1u);
    EXPECT_EQ(
        trace_matching("vtss_port_status_get"),
        (std::vector<std::string>{"vtss_port_status_get 2 = 0", "vtss_port_status_get 2 = -1"}));
    // -1 stands for "every call" with --times, but has no such meaning for --after and is refused.
    const RunResult bad = sim_run({"fail", "socket", "--after", "-1"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("fail: --after is a count of calls from 0, not '-1'"), std::string::npos)
        << bad.err;
}

TEST_F(SwitchsimCli, FailRejectsBadRules)
{
    // Library operations fail with a result code and device operations with an errno, so each kind
    // refuses the other's option. A code of 0 is refused because it would make the failing call a
    // success.
    const ErrorRow rows[] = {
        {"unknown_operation", {"fail", "vtss_bogus"}, "fail: unknown operation 'vtss_bogus'"},
        {"missing_operation", {"fail", "--times", "1"}, "fail: missing operation"},
        {"rc_and_errno",
         {"fail", "socket", "--rc", "-1", "--errno", "EIO"},
         "fail: give --rc or --errno, not both"},
        {"rc_zero_is_success",
         {"fail", "port_conf_set", "--rc", "0"},
         "fail: --rc is a non-zero 32-bit number, not '0'"},
        {"rc_on_device",
         {"fail", "socket", "--rc", "-1"},
         "fail: socket fails with an errno (--errno), not --rc"},
        {"errno_on_library",
         {"fail", "port_conf_set", "--errno", "EIO"},
         "fail: port_conf_set fails with a result code (--rc), not --errno"},
        {"unknown_errno",
         {"fail", "socket", "--errno", "EWHAT"},
         "fail: unknown errno name 'EWHAT'"},
        {"port_key_zero",
         {"fail", "port_conf_set", "--key", "0"},
         "fail: the key of port_conf_set is a port number 1 to 26"},
        {"port_key_27",
         {"fail", "vtss_port_status_get", "--key", "27"},
         "fail: the key of vtss_port_status_get is a port number 1 to 26"},
        {"vlan_key_4096",
         {"fail", "vtss_vlan_port_members_set", "--key", "4096"},
         "fail: the key of vtss_vlan_port_members_set is a VLAN id 1 to 4095"},
        {"register_key_256",
         {"fail", "i2c_read", "--key", "256"},
         "fail: the key of i2c_read is a register 0 to 255"},
        {"gpio_key_64",
         {"fail", "vtss_gpio_read", "--key", "64"},
         "fail: the key of vtss_gpio_read is a GPIO number 0 to 63"},
        {"key_on_keyless", {"fail", "socket", "--key", "1"}, "fail: socket takes no --key"},
        {"address_past_7_bits",
         {"fail", "i2c_slave", "--key", "0x80"},
         "fail: the key of i2c_slave is a 7-bit address 0 to 0x7f"},
        {"times_zero",
         {"fail", "socket", "--times", "0"},
         "fail: --times is -1 (every call) or a count from 1, not '0'"},
        {"clear_with_op",
         {"fail", "--clear", "socket"},
         "fail: --clear and --list take nothing else"},
        {"unknown_option", {"fail", "socket", "--count", "1"}, "fail: unknown option '--count'"},
    };
    for (const ErrorRow &row : rows) {
        SCOPED_TRACE(row.name);
        expect_usage_error(row.args, row.message);
    }
    // The first rule stored would go into slot 0, so looking at that slot and at the count of
    // active rules shows whether any refused command left one behind.
    EXPECT_EQ(state()->faults[0].op, -1);
    EXPECT_EQ(state()->hdr.faults_active, 0u);
}

// The other side of the key ranges refused above: the first key of each
// kind is a real one (frame type 0 is ANY, register 0 and GPIO 0 exist).
TEST_F(SwitchsimCli, FailTakesTheFirstKeyOfEachKind)
{
    allow_unused_faults_ = true;
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *listed;
    } rows[] = {
        {"frame_type_any",
         {"fail", "vtss_ace_init", "--key", "0"},
         "fault 0 op=vtss_ace_init key=0 rc=-1 times=every fired=0\n"},
        {"port_1",
         {"fail", "port_conf_set", "--key", "1"},
         "fault 0 op=port_conf_set key=1 rc=-1 times=every fired=0\n"},
        {"vlan_1",
         {"fail", "vtss_vlan_port_members_set", "--key", "1"},
         "fault 0 op=vtss_vlan_port_members_set key=1 rc=-1 times=every fired=0\n"},
        {"gpio_0",
         {"fail", "vtss_gpio_read", "--key", "0"},
         "fault 0 op=vtss_gpio_read key=0 rc=-1 times=every fired=0\n"},
        {"register_0",
         {"fail", "i2c_read", "--key", "0"},
         "fault 0 op=i2c_read key=0 errno=default times=every fired=0\n"},
        {"address_0",
         {"fail", "i2c_slave", "--key", "0"},
         "fault 0 op=i2c_slave key=0 errno=default times=every fired=0\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the table so that the row's rule goes into slot 0 again, which the expected line
        // names.
        sim({"fail", "--clear"});
        RunResult r = sim_run(row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The listing shows which kind of failure applies when none was given: rc=-1 for library
        // calls, errno=default for the I2C ones.
        EXPECT_EQ(sim({"fail", "--list"}), row.listed);
    }
}

TEST_F(SwitchsimCli, FailReportsAFullRuleTable)
{
    allow_unused_faults_ = true;
    // Fills the table to the last slot. The message expected below contains the limit as the
    // number 64, so changing kFaultMax means changing that text too.
    for (int i = 0; i < sim::kFaultMax; ++i)
        sim({"fail", "socket", "--errno", "EMFILE"});
    RunResult r = sim_run({"fail", "socket"});
    // Status 1 and not 2: the command was written correctly, but the switch has no room for the
    // rule. For the same reason the message comes without the help hint.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "switchsim: no free fault rule (at most 64; fail --clear)\n");
    // The last slot is in use, so the table was really full and the refusal did not come one rule
    // early. EMFILE has the same number in the generic numbering and on MIPS, so it needs no
    // conversion.
    EXPECT_EQ(state()->faults[sim::kFaultMax - 1].err, EMFILE);
}

// ---- trace -----------------------------------------------------------

TEST_F(SwitchsimCli, TraceOnShowClear)
{
    sim({"trace", "off"});
    EXPECT_EQ(state()->hdr.trace, 0u);
    // This run raises pin 7 while the trace is off. It leaves no line, but the level it stores is
    // needed below.
    RunResult quiet = run({"kelvoractl", "--pin", "7=1"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(sim({"trace", "show"}), "");

    sim({"trace", "on"});
    EXPECT_EQ(state()->hdr.trace, 1u);
    RunResult traced = run({"kelvoractl", "--pin", "7=0"});
    EXPECT_EQ(traced.status, 0) << traced.err;
    std::string shown = sim({"trace", "show"});
    // The change from 1 to 0 in this line shows that the untraced run did reach the switch: with
    // the trace off, calls are carried out as usual and just not written down.
    EXPECT_NE(shown.find("vtss_gpio_write 0 7 0 = 0 | t=0 level=1->0\n"), std::string::npos)
        << shown;
    std::string file;
    for (const std::string &line : trace_lines())
        file += line + "\n";
    // trace show must print the trace file as it is, line for line, without adding or leaving out
    // anything.
    EXPECT_EQ(shown, file);

    sim({"trace", "clear"});
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(sim({"trace", "show"}), "");
    EXPECT_EQ(state()->hdr.trace, 1u) << "clear keeps the trace on";
}

// ---- exec ------------------------------------------------------------

// exec starts the programs from switchsim itself, which works where they
// are host programs, so these exist in host builds alone (not where the
// programs run under the emulator: mipsel, or the musl harness).
#if !defined(KELVORA_EMULATED_PROGRAMS)
class SwitchsimExec : public SwitchsimCli {
protected:
    RunResult exec(const std::vector<std::string> &args,
                   const std::map<std::string, std::string> &extra = {})
    {
        std::map<std::string, std::string> env = base_env();
        // Assigning by name lets a test replace a variable of the base environment as well as add
        // a new one.
        for (const auto &kv : extra)
            env[kv.first] = kv.second;
        // The "--" ends switchsim's own options, so that arguments such as the shell's -c go to
        // the command and are not read by switchsim.
        std::vector<std::string> argv = {simtest::tool_path("switchsim"), "exec", "--"};
        argv.insert(argv.end(), args.begin(), args.end());
        return simtest::run_command(argv, env, 60000);
    }

    std::string real_dir()
    {
        char buf[PATH_MAX];
        // exec passes the folder on with symbolic links resolved, so the expected text has to be
        // resolved in the same way. If that fails, the path is used as it is. Either way the
        // result is a string of its own and does not refer to the local buffer.
        return realpath(dir().c_str(), buf) ? buf : dir();
    }
};

TEST_F(SwitchsimExec, RunsTheCommandWithTheSimulatorEnvironment)
{
    // The variables are expanded by the started shell and not by the test, so the three lines
    // printed are what a program under exec really finds in its environment.
    RunResult r = exec({"sh", "-c",
                        "echo \"$SWITCHSIM_DIR\"; echo \"$LD_PRELOAD\";"
                        " echo \"$LD_LIBRARY_PATH\""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              real_dir() + "\n" + simtest::preload_path() + "\n" + simtest::standin_dir() + "\n");
}

TEST_F(SwitchsimExec, PrependsToTheCallersLoaderPaths)
{
    // The caller's own path has to survive, after the simulator's folder: the loader searches from
    // left to right, and in the other order a library in /opt/x would hide the simulator's.
    RunResult r = exec({"sh", "-c", "echo \"$LD_LIBRARY_PATH\""}, {{"LD_LIBRARY_PATH", "/opt/x"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, simtest::standin_dir() + ":/opt/x\n");
}

TEST_F(SwitchsimExec, MakesARelativeSimulatorFolderAbsolute)
{
    // Splits the path at its last slash, so /a/b becomes the parent /a and the leaf b. The path
    // must not end in a slash, or the leaf would be empty.
    std::string parent = dir().substr(0, dir().rfind('/'));
    std::string leaf = dir().substr(dir().rfind('/') + 1);
    std::map<std::string, std::string> env = base_env();
    env["SWITCHSIM_DIR"] = leaf;
    // The relative folder is resolved against the working directory, so
    // the child runs in the parent folder.
    RunResult r = simtest::run_command(
        {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" exec -- sh -c 'echo \"$SWITCHSIM_DIR\"'",
         parent, simtest::tool_path("switchsim")},
        env, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, real_dir() + "\n");
}

TEST_F(SwitchsimExec, EnvironmentOverridesThePreload)
{
    RunResult r = exec({"sh", "-c", "echo \"$LD_PRELOAD\""},
                       {{"SWITCHSIM_PRELOAD", simtest::preload_path() + ".override"}});
    EXPECT_EQ(r.status, 0);
    // The loader complains about the missing file; the value is what counts.
    EXPECT_EQ(r.out, simtest::preload_path() + ".override\n");
}

TEST_F(SwitchsimExec, PassesTheCommandsExitStatusOn)
{
    // 7 is a status that switchsim does not use for its own errors here, so it can only come from
    // the command.
    EXPECT_EQ(exec({"sh", "-c", "exit 7"}).status, 7);
    RunResult missing = exec({"no-such-command-here"});
    // 127 is what a shell returns for a command that it cannot find, so scripts can treat exec in
    // the same way.
    EXPECT_EQ(missing.status, 127);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "switchsim: cannot run no-such-command-here: No such file or directory\n");
}

// --record: the recorder first, in front of the preload layer, and the run
// recorded into the file as the recorder on the switch writes it.
TEST_F(SwitchsimExec, RecordsARunWithTheRecorderInFront)
{
    // Calls run_command directly because the exec helper puts "--" right after the word exec and
    // leaves no place for --record.
    std::map<std::string, std::string> env = base_env();
    std::string file = dir() + "/run.trace";
    RunResult r =
        simtest::run_command({simtest::tool_path("switchsim"), "exec", "--record", file, "--", "sh",
                              "-c", "echo \"$LD_PRELOAD\" \"$KELVORA_RECORD\""},
                             env, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    // The order of the two libraries matters: the loader takes a function from the first one that
    // has it. With the recorder in front, a call passes through it on its way to the simulator;
    // the other way round the simulator would answer first and the recorder would not see the
    // call.
    EXPECT_EQ(r.out, simtest::recorder_path() + ":" + simtest::preload_path() + " " + file + "\n");
    RunResult tool =
        simtest::run_command({simtest::tool_path("switchsim"), "exec", "--record", file, "--",
                              simtest::tool_path("kelvoractl"), "--pin", "9=1"},
                             env, 60000);
    EXPECT_EQ(tool.status, 0) << tool.err;
    // The recorder must pass the call on and not merely note it, so the pin has to have changed in
    // the simulated switch too.
    EXPECT_EQ(state()->gpio[9].level, 1);
    std::string recorded = simunit::read_file(file);
    // The newline in front makes sure that the call starts a line. The text ends at the bar
    // because what follows it differs from run to run.
    EXPECT_NE(recorded.find("\nvtss_gpio_write 0 9 1 = 0 | "), std::string::npos) << recorded;
}

TEST_F(SwitchsimExec, RunsAProgramOnTheSimulatedSwitch)
{
    RunResult r = exec({simtest::tool_path("kelvoractl"), "--pin", "9=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(state()->gpio[9].level, 1);
    // The simulator's own trace holds the call exactly once, so the program ran against this
    // switch and wrote the pin a single time.
    EXPECT_EQ(trace_matching("vtss_gpio_write 0 9 "),
              std::vector<std::string>{"vtss_gpio_write 0 9 1 = 0"});
}

#endif

// ---- usage -----------------------------------------------------------

TEST_F(SwitchsimCli, HelpGoesToStandardOutput)
{
    for (const char *flag : {"-h", "--help"}) {
        SCOPED_TRACE(flag);
        RunResult r = sim_run({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Help that was asked for is a result: it goes to standard output with status 0, whereas
        // the usage errors below leave standard output empty and exit with 2. Checking the start
        // of the text makes sure that nothing is printed before it.
        EXPECT_EQ(
            r.out.rfind("Usage: switchsim [-j|--json] [--color[=WHEN]] COMMAND [ARGS...]\n", 0), 0u)
            << r.out;
        EXPECT_NE(
            r.out.find("  fail OP [--key N] [--rc N | --errno NAME] [--times N] [--after N]\n"),
            std::string::npos);
    }
    // After a command, --help gives the help of that command alone, which starts with its own
    // forms and not with the general usage line.
    RunResult sub = sim_run({"show", "--help"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_EQ(sub.out.rfind("Usage:\n  show panel ", 0), 0u) << sub.out;
}

TEST_F(SwitchsimCli, UsageErrors)
{
    // A missing argument and a bad one get the same message where the remedy is the same, as with
    // show port alone and show port 27. The first two rows have no known command, so their hint
    // names none.
    const ErrorRow rows[] = {
        {"no_command", {}, "missing command"},
        {"unknown_command", {"reboot"}, "unknown command 'reboot'"},
        {"show_nothing",
         {"show"},
         "show: which item? (panel, ports, port N, vlan V, or another item)"},
        {"show_unknown", {"show", "fans"}, "show: unknown item 'fans'"},
        {"show_port_27", {"show", "port", "27"}, "show port: expected a port number 1 to 26"},
        {"show_port_missing", {"show", "port"}, "show port: expected a port number 1 to 26"},
        {"show_phy_zero", {"show", "phy", "0"}, "show phy: expected a port number 1 to 26"},
        {"show_counters_option",
         {"show", "counters", "--raw"},
         "show counters: the only option is --all"},
        {"show_chain_name", {"show", "chain", "fan"}, "show chain: expected poe or led"},
        {"show_poe_extra", {"show", "poe", "3"}, "show poe: unexpected argument '3'"},
        {"trace_word",
         {"trace", "loud"},
         "trace: expected one of on, off, status, show, summary, vcd, diff, clear, not 'loud'"},
        {"trace_nothing",
         {"trace"},
         "trace: expected one of on, off, status, show, summary, vcd, diff, clear"},
        {"exec_nothing",
         {"exec", "--"},
         "exec: missing command (switchsim exec [--diff] [--record FILE] -- CMD [ARG...])"},
        {"shell_argument", {"shell", "-c"}, "shell: unexpected argument '-c'"},
    };
    for (const ErrorRow &row : rows) {
        SCOPED_TRACE(row.name);
        expect_usage_error(row.args, row.message);
    }
}

TEST_F(SwitchsimCli, RefusesAStateFileOfAnotherLayout)
{
    // Makes the switch look as if a program with a different state layout had written it. Reading
    // on would take the fields from the wrong places, so the command has to stop before it prints
    // anything.
    state()->hdr.version = sim::kLayoutVersion + 1;
    RunResult r = sim_run({"show", "model"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The error has to name the command that helps, since a new init is the way to get a switch of
    // the right layout. The rest of the wording is left open.
    EXPECT_NE(r.err.find("switchsim init"), std::string::npos) << r.err;
    // Puts the right number back, so that whatever still opens this switch after the test accepts
    // it.
    state()->hdr.version = sim::kLayoutVersion;
}

}  // namespace
