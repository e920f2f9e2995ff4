// The views of switchsim that show the switch at a glance: the front
// panel of each model, the port table, what a command changed (exec
// --diff), JSON for every show item, and the usage errors that point at
// the help.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/rows.h"
#include "tests/support/sim_fixture.h"

namespace {

using simtest::lines;
using simtest::RunResult;
using simtest::rows::operator<<;

// Latched PoE chain positions of a port (0-based index i): the pair at 2i
// (2i + 8 from index 12) and the high-power bit of the first ports.
int poe_pair(int i)
{
    return i < 12 ? 2 * i : 2 * i + 8;
}

class SwitchsimViews : public simtest::SimTest {
protected:
    // switchsim exec --diff of a command: a tool by its name, another
    // program by its path.
    RunResult exec_diff(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {simtest::tool_path("switchsim"), "exec", "--diff", "--"};
        argv.push_back(args[0].find('/') == std::string::npos ? simtest::tool_path(args[0])
                                                              : args[0]);
        argv.insert(argv.end(), args.begin() + 1, args.end());
        return simtest::run_command(argv, base_env(), 60000);
    }

    // A switch with something on it: links of three speeds, a disabled
    // port, PoE words and LEDs, a port in a VLAN of its own.
    void seed(int model)
    {
        init(model);
        sim({"set", "link", "3", "up"});
        sim({"set", "link", "4", "up", "speed=100m", "fdx=0"});
        sim({"set", "link", "26", "up", "speed=10G"});
        sim({"set", "conf", "5", "enable=0"});
        sim({"set", "vlan_port", "6", "pvid=10", "port_type=1", "frame_type=1"});
        sim({"set", "vlan_port", "7", "port_type=2"});
        sim::State *s = state();
        sim::Chain &poe = s->chains[sim::kChainPoe];
        sim::latched(poe)[poe_pair(0) + 1] = 1;          // port 1 48v ...
        sim::latched(poe)[model == 8 ? 16 : 24] = 1;     // ... with high power: 48vh
        sim::latched(poe)[poe_pair(1)] = 1;              // port 2 24v
        sim::latched(poe)[poe_pair(model - 1) + 1] = 1;  // the last port 48v
        sim::latched(poe)[poe_pair(6)] = 1;              // port 7: both pair bits, no word
        sim::latched(poe)[poe_pair(6) + 1] = 1;
        sim::Chain &led = s->chains[sim::kChainLed];
        sim::latched(led)[0] = 1;                // port 1 48v
        sim::latched(led)[3] = 1;                // port 2 24v
        sim::latched(led)[2 * (model - 1)] = 1;  // the last port both
        sim::latched(led)[2 * (model - 1) + 1] = 1;
    }

    // seed() and something in every other item: GPIO lines (one of a
    // chain), a VLAN, a register, fault rules, counters past 32 bits of
    // time, a filter and an entry.
    void seed_every_item()
    {
        seed(24);
        sim({"set", "gpio", "3", "mode=out", "level=1"});
        sim({"set", "gpio", "26", "writes=5"});
        sim({"set", "vlan", "5", "members=1-4,6", "isolated=1"});
        sim({"set", "expander", "reg=3", "value=0xf9"});
        sim({"fail", "i2c_read", "--errno", "EIO", "--key", "3", "--after", "2"});
        sim({"fail", "port_conf_get", "--times", "1"});
        allow_unused_faults_ = true;
        sim::State *s = state();
        s->calls[sim::kOpGpioWrite] = 341;
        s->hdr.clock_us = 17050000000ULL;
        s->filter.installed = 1;
        s->filter.len = 2;
        s->filter.insns[0] = sim::BpfInsn{0x20, 0, 0, 0};
        s->filter.insns[1] = sim::BpfInsn{0x06, 1, 2, 0x40000};
        s->acl.count = 1;
        s->acl.entries[0] = vtss_ace_t{};
        s->acl.entries[0].id = 5;
        s->acl.entries[0].port_list[2] = 1;
        s->acl.entries[0].llc.dsap_value = 0x42;
        s->acl.entries[0].llc.dsap_mask = 0xff;
        s->acl.entries[0].type = VTSS_ACE_TYPE_LLC;
        s->acl.entries[0].llc.dmac.value[0] = 0x01;
        s->acl.entries[0].llc.dmac.mask[0] = 0xff;
    }

    // Runs jq on a JSON text; the test fails unless it parses.
    std::string jq(const std::string &program, const std::string &json)
    {
        RunResult r = simtest::run_command({"jq", "-r", program}, {{"PATH", "/usr/bin:/bin"}},
                                           60000, json, false);
        EXPECT_EQ(r.status, 0) << program << "\n" << json << "\n" << r.err;
        return r.out;
    }

    void SetUp() override
    {
        SimTest::SetUp();
        if (!have_jq_)
            have_jq_ = simtest::run_command({"jq", "--version"}, {{"PATH", "/usr/bin:/bin"}}, 60000,
                                            "", false)
                           .status == 0;
    }

    bool have_jq_ = false;
};

// ---- front panel -----------------------------------------------------

struct PanelRow {
    const char *name;
    int model;
    const char *picture;
};

TEST_F(SwitchsimViews, PanelOfEachModelLooksLikeItsFront)
{
    const PanelRow rows[] = {
        {"eight_ports_high_power_at_16", 8,
         "8-port switch                 uplinks\n"
         "+---------------------------+ +------+\n"
         "| port 1    3    5    7     | | 25   |\n"
         "| link --   1g   dis  --    | | --   |\n"
         "| fdx  --   full --   --    | | --   |\n"
         "| poe  48vh off  off  ?     | | -    |\n"
         "| led  48v  off  off  off   | | -    |\n"
         "| pvid 1    1    1    1     | | 1    |\n"
         "| type u    u    u    s     | | u    |\n"
         "|                           | |      |\n"
         "| port 2    4    6    8     | | 26   |\n"
         "| link --   100m --   --    | | 10g  |\n"
         "| fdx  --   half --   --    | | full |\n"
         "| poe  24v  off  off  48v   | | -    |\n"
         "| led  24v  off  off  both  | | -    |\n"
         "| pvid 1    1    10   1     | | 1    |\n"
         "| type u    u    c    u     | | u    |\n"
         "+---------------------------+ +------+\n"
         "link: speed, -- no link, dis disabled   type: u unaware, c cport, s sport\n"},
        {"twelve_ports", 12,
         "12-port switch                          uplinks\n"
         "+-------------------------------------+ +------+\n"
         "| port 1    3    5    7    9    11    | | 25   |\n"
         "| link --   1g   dis  --   --   --    | | --   |\n"
         "| fdx  --   full --   --   --   --    | | --   |\n"
         "| poe  48vh off  off  ?    off  off   | | -    |\n"
         "| led  48v  off  off  off  off  off   | | -    |\n"
         "| pvid 1    1    1    1    1    1     | | 1    |\n"
         "| type u    u    u    s    u    u     | | u    |\n"
         "|                                     | |      |\n"
         "| port 2    4    6    8    10   12    | | 26   |\n"
         "| link --   100m --   --   --   --    | | 10g  |\n"
         "| fdx  --   half --   --   --   --    | | full |\n"
         "| poe  24v  off  off  off  off  48v   | | -    |\n"
         "| led  24v  off  off  off  off  both  | | -    |\n"
         "| pvid 1    1    10   1    1    1     | | 1    |\n"
         "| type u    u    c    u    u    u     | | u    |\n"
         "+-------------------------------------+ +------+\n"
         "link: speed, -- no link, dis disabled   type: u unaware, c cport, s sport\n"},
        {"twenty_four_ports_gap_after_port_12", 24,
         "24-port switch                                                        uplinks\n"
         "+-------------------------------------------------------------------+ +------+\n"
         "| port 1    3    5    7    9    11   13   15   17   19   21   23    | | 25   |\n"
         "| link --   1g   dis  --   --   --   --   --   --   --   --   --    | | --   |\n"
         "| fdx  --   full --   --   --   --   --   --   --   --   --   --    | | --   |\n"
         "| poe  48vh off  off  ?    off  off  off  off  off  off  off  off   | | -    |\n"
         "| led  48v  off  off  off  off  off  off  off  off  off  off  off   | | -    |\n"
         "| pvid 1    1    1    1    1    1    1    1    1    1    1    1     | | 1    |\n"
         "| type u    u    u    s    u    u    u    u    u    u    u    u     | | u    |\n"
         "|                                                                   | |      |\n"
         "| port 2    4    6    8    10   12   14   16   18   20   22   24    | | 26   |\n"
         "| link --   100m --   --   --   --   --   --   --   --   --   --    | | 10g  |\n"
         "| fdx  --   half --   --   --   --   --   --   --   --   --   --    | | full |\n"
         "| poe  24v  off  off  off  off  off  off  off  off  off  off  48v   | | -    |\n"
         "| led  24v  off  off  off  off  off  off  off  off  off  off  both  | | -    |\n"
         "| pvid 1    1    10   1    1    1    1    1    1    1    1    1     | | 1    |\n"
         "| type u    u    c    u    u    u    u    u    u    u    u    u     | | u    |\n"
         "+-------------------------------------------------------------------+ +------+\n"
         "link: speed, -- no link, dis disabled   type: u unaware, c cport, s sport\n"},
    };
    for (const PanelRow &row : rows) {
        SCOPED_TRACE(row.name);
        seed(row.model);
        // Not a terminal: plain characters.
        std::string panel = sim({"show", "panel"});
        EXPECT_EQ(panel, row.picture);
        size_t start = 0;
        while (start < panel.size()) {
            size_t end = panel.find('\n', start);
            EXPECT_LE(end - start, 80u) << panel.substr(start, end - start);
            start = end + 1;
        }
    }
}

// What on_terminal returns where no pseudo-terminal can be had (a
// container without /dev/pts).
const char kNoTerminal[] = "(no pseudo-terminal)";

// Runs switchsim on a pseudo-terminal and returns what the terminal got,
// without the carriage returns the terminal adds.
std::string on_terminal(const std::vector<std::string> &args,
                        const std::vector<std::string> &env_list)
{
    std::vector<std::string> argv = simtest::switchsim_command();
    argv.insert(argv.end(), args.begin(), args.end());
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return kNoTerminal;
    if (pid == 0) {
        std::vector<char *> cargv;
        for (std::string &a : argv)
            cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        std::vector<std::string> env_copy = env_list;
        std::vector<char *> cenv;
        for (std::string &e : env_copy)
            cenv.push_back(&e[0]);
        cenv.push_back(nullptr);
        // The emulator is found on PATH; switchsim is a full path.
        execvpe(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;  // EOF, or EIO once the child has closed its side
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string clean;
    for (char c : out)
        if (c != '\r')
            clean += c;
    return clean;
}

TEST_F(SwitchsimViews, PanelIsInColourOnATerminalUnlessNoColor)
{
    seed(24);
    std::vector<std::string> env = {"SWITCHSIM_DIR=" + dir(), "TERM=xterm", "PATH=/usr/bin:/bin"};
    std::string coloured = on_terminal({"show", "panel"}, env);
    if (coloured == kNoTerminal)
        GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    // The top link row: no link dim, a link green, a disabled port red.
    const std::string dim = "\033[2m--\033[0m   ";
    std::string expected = "| link " + dim + "\033[32m1g\033[0m   \033[31mdis\033[0m  ";
    for (int i = 0; i < 9; ++i)
        expected += dim;
    expected += " | | " + std::string("\033[2m--\033[0m   |\n");
    EXPECT_NE(coloured.find("\n" + expected), std::string::npos) << coloured;
    env.push_back("NO_COLOR=1");
    std::string plain = on_terminal({"show", "panel"}, env);
    EXPECT_EQ(plain.find('\033'), std::string::npos) << plain;
    EXPECT_NE(plain.find("\n| link --   1g   dis  --   "), std::string::npos) << plain;
    // --color as ls takes it, over NO_COLOR and the terminal both.
    std::string forced = on_terminal({"--color=always", "show", "panel"}, env);
    EXPECT_NE(forced.find("\n" + expected), std::string::npos) << forced;
    EXPECT_NE(sim({"--color", "show", "panel"}).find("\033[32m1g\033[0m"), std::string::npos)
        << "always without a terminal";
    env.pop_back();
    std::string never = on_terminal({"--color=never", "show", "panel"}, env);
    EXPECT_EQ(never.find('\033'), std::string::npos) << never;
    EXPECT_NE(never.find("\n| link --   1g   dis  --   "), std::string::npos) << never;
    EXPECT_NE(on_terminal({"--color=auto", "show", "panel"}, env).find("\n" + expected),
              std::string::npos);
}

// ---- port table ------------------------------------------------------

TEST_F(SwitchsimViews, PortTableHasALinePerPortInAlignedColumns)
{
    seed(8);
    sim({"set", "conf", "3", "mtu=9000"});
    EXPECT_EQ(sim({"show", "ports"}),
              "port  enabled  link  speed  duplex  mtu   pvid  type     frames  poe   led\n"
              "1     yes      down  -      -       1518  1     unaware  all     48vh  48v\n"
              "2     yes      down  -      -       1518  1     unaware  all     24v   24v\n"
              "3     yes      up    1g     full    9000  1     unaware  all     off   off\n"
              "4     yes      up    100m   half    1518  1     unaware  all     off   off\n"
              "5     no       down  -      -       1518  1     unaware  all     off   off\n"
              "6     yes      down  -      -       1518  10    cport    tagged  off   off\n"
              "7     yes      down  -      -       1518  1     sport    all     ?     off\n"
              "8     yes      down  -      -       1518  1     unaware  all     48v   both\n"
              "25    yes      down  -      -       1518  1     unaware  all     -     -\n"
              "26    yes      up    10g    full    1518  1     unaware  all     -     -\n");
}

// ---- exec --diff -----------------------------------------------------

class SwitchsimDiff : public SwitchsimViews {
protected:
    void SetUp() override
    {
        if (simtest::emulated())
            GTEST_SKIP() << "exec starts host programs; not under an emulator";
        SwitchsimViews::SetUp();
    }
};

struct DiffRow {
    const char *name;
    std::vector<std::string> args;
    const char *out;  // the command's own output, then the changes
};

TEST_F(SwitchsimDiff, ListsWhatEachToolChanged)
{
    const DiffRow rows[] = {
        // A first run also sets up the chain's lines, named by their roles;
        // the hundreds of writes that shift the string leave them as they
        // were and are not listed.
        {"kelvoractl_poe_words_chain_lines_and_expander_start_up",
         {"kelvoractl", "--poe", "1=48vh", "2=24v"},
         "port 1 poe: off -> 48vh\n"
         "port 2 poe: off -> 24v\n"
         "gpio 25 poe_data: in 0 -> out 0\n"
         "gpio 26 poe_clock: in 0 -> out 0\n"
         "gpio 27 poe_load: in 0 -> out 0\n"
         "gpio 28 poe_reset: in 0 -> out 1\n"
         "expander reg1: 0xff -> 0xf9\n"
         "expander reg3: 0xff -> 0xf9\n"},
        {"kelvoractl_leds",
         {"kelvoractl", "--poe_led", "1=48v", "2=24v"},
         "port 1 led: off -> 48v\n"
         "port 2 led: off -> 24v\n"
         "gpio 19 led_data: in 0 -> out 1\n"
         "gpio 20 led_clock: in 0 -> out 0\n"
         "gpio 21 led_load: in 0 -> out 0\n"
         "gpio 22 led_reset: in 0 -> out 1\n"
         "expander reg1: 0xff -> 0xf9\n"
         "expander reg3: 0xff -> 0xf9\n"},
        {"kelvoractl_pin_of_no_chain",
         {"kelvoractl", "--pin", "17=1"},
         "Setting pin 17 to 1\n"
         "gpio 17: in 0 -> out 1\n"},
        {"vlanctl_members",
         {"vlanctl", "members", "5", "1-4,6"},
         "vlan 5 members: none -> 1-4,6\n"
         "vlan 5 isolated: no -> yes\n"},
        {"vlanctl_port_type_and_filter",
         {"vlanctl", "3-4", "cport", "filter"},
         "port 3 vlan_port.port_type: unaware -> cport\n"
         "port 3 vlan_port.ingress_filter: no -> yes\n"
         "port 4 vlan_port.port_type: unaware -> cport\n"
         "port 4 vlan_port.ingress_filter: no -> yes\n"},
        {"portctl_speed_duplex_mtu",
         {"portctl", "-p", "3", "-m", "9000", "100m", "fdx"},
         "port 3 conf.autoneg: yes -> no\n"
         "port 3 conf.speed: 1g -> 100m\n"
         "port 3 conf.mtu: 1518 -> 9000\n"
         "port 3 vendor.speed: 1g -> 100m\n"
         "port 3 vendor.max_frame_length: 1518 -> 9000\n"},
        {"portctl_enable_sets_stp",
         {"portctl", "-p", "21", "dis", "ena"},
         "port 21 phy_reset.mac_if: none -> rgmii\n"
         "port 21 phy_reset.media_if: 0 -> cu\n"
         "port 21 phy_reset.count: 0 -> 1\n"
         "port 21 stp.state: discarding -> forwarding\n"
         "port 21 stp.count: 0 -> 1\n"},
        {"filterctl_driver_filter",
         {"filterctl", "-l", "1518", "stp"},
         "Added packet filter for STP capture, max frame length 1518\n"
         "filter: none -> 6 instructions\n"},
        {"vlan_4095_the_last_id",
         {"switchsim", "set", "members", "4095", "1-2"},
         "vlan 4095 members: none -> 1-2\n"},
        {"filterctl_access_control_entry",
         {"filterctl", "-a", "5", "stp"},
         "Added ACE 5 for STP capture\n"
         "ace 5: none -> type=llc ports=1-26 cpu=yes forward=yes dmac=01:80:c2:00:00:00"
         " dmac_mask=ff:ff:ff:ff:ff:ff smac=00:00:00:00:00:00 smac_mask=00:00:00:00:00:00"
         " dsap=0x00 dsap_mask=0x00 ssap=0x00 ssap_mask=0x00 cpu_once=no learn=no police=no\n"},
    };
    for (const DiffRow &row : rows) {
        SCOPED_TRACE(row.name);
        init(24);
        RunResult r = exec_diff(row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.out);
    }
}

TEST_F(SwitchsimDiff, SaysNoChangeAndKeepsTheCommandsStatus)
{
    RunResult show = exec_diff({"portctl", "-p", "3"});
    EXPECT_EQ(show.status, 0) << show.err;
    ASSERT_GE(show.out.size(), 11u);
    EXPECT_EQ(show.out.substr(show.out.size() - 11), "\nno change\n") << show.out;
    EXPECT_LT(show.out.find("Port  3 settings\n"), show.out.find("no change"))
        << "portctl's own output comes first";

    RunResult failed = exec_diff({"/bin/sh", "-c", "exit 3"});
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.out, "no change\n");

    // A command that never ran says so, whatever status a command that
    // ran may end with.
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *out;
    } ends[] = {
        {"missing_command_did_not_run",
         {"/no/such/program"},
         127,
         "/no/such/program did not run (status 127)\n"},
        {"unrunnable_command_did_not_run", {"/"}, 126, "/ did not run (status 126)\n"},
        {"command_ending_127_ran", {"/bin/sh", "-c", "exit 127"}, 127, "no change\n"},
        {"command_ending_126_ran", {"/bin/sh", "-c", "exit 126"}, 126, "no change\n"},
    };
    for (const auto &row : ends) {
        SCOPED_TRACE(row.name);
        RunResult r = exec_diff(row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, row.out);
    }
}

// A GPIO write is never "no change", though most leave the line as it
// was; the writes that shift a chain are the exception: a run that shifts
// and latches (a reset pulse) and leaves every line where it was has
// changed nothing a reader looks for.
// A run after an earlier one: what the second says.  The 8-port model's
// two lines of its own (17 and 18, driven low by every kelvoractl run)
// have their role and go with either chain, as the chains' lines do.
struct AfterRow {
    const char *name;
    int model;
    std::vector<std::vector<std::string>> before;  // kelvoractl's or switchsim's arguments
    std::vector<std::string> args;
    const char *out;
};

TEST_F(SwitchsimDiff, ARunAfterAnEarlierOneListsOnlyWhatItChanged)
{
    const char kLedLines[] =
        "port 1 led: off -> 48v\n"
        "gpio 19 led_data: in 0 -> out 1\n"
        "gpio 20 led_clock: in 0 -> out 0\n"
        "gpio 21 led_load: in 0 -> out 0\n"
        "gpio 22 led_reset: in 0 -> out 1\n";
    const AfterRow rows[] = {
        {"first_run_on_8_ports_names_lines_17_and_18",
         8,
         {},
         {"kelvoractl", "--poe", "1=48v"},
         "port 1 poe: off -> 48v\n"
         "gpio 17 chain_enable_1: in 0 -> out 0\n"
         "gpio 18 chain_enable_2: in 0 -> out 0\n"
         "gpio 25 poe_data: in 0 -> out 0\n"
         "gpio 26 poe_clock: in 0 -> out 0\n"
         "gpio 27 poe_load: in 0 -> out 0\n"
         "gpio 28 poe_reset: in 0 -> out 1\n"},
        {"led_only_after_poe_prints_no_poe_chain_lines",
         24,
         {{"kelvoractl", "--poe", "1=48v"}},
         {"kelvoractl", "--poe_led", "1=48v"},
         kLedLines},
        {"led_only_after_poe_on_8_ports_leaves_lines_17_and_18_out",
         8,
         {{"kelvoractl", "--poe", "1=48v"}},
         {"kelvoractl", "--poe_led", "1=48v"},
         kLedLines},
        {"refused_poe_on_8_ports_is_no_change",
         8,
         {{"kelvoractl", "--poe", "1=48vh", "2=24v"}, {"switchsim", "set", "link", "3", "up"}},
         {"kelvoractl", "--poe", "1=48vh", "2=24v", "3=48v"},
         "no change\n"},
        {"led_again_on_8_ports_is_no_change",
         8,
         {{"kelvoractl", "--poe_led", "1=48v"}},
         {"kelvoractl", "--poe_led", "1=48v"},
         "no change\n"},
    };
    for (const AfterRow &row : rows) {
        SCOPED_TRACE(row.name);
        init(row.model);
        for (const std::vector<std::string> &cmd : row.before)
            EXPECT_EQ(exec_diff(cmd).status, 0);
        RunResult r = exec_diff(row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.out);
    }
    // The same roles in show gpio and its JSON; on the other models line
    // 17 is a line of no chain.
    std::vector<std::string> gpio = lines(sim({"show", "gpio"}));
    EXPECT_EQ(gpio[0], "gpio 17 chain_enable_1 mode=out level=0 writes=2");
    EXPECT_EQ(gpio[1], "gpio 18 chain_enable_2 mode=out level=0 writes=2");
    if (have_jq_)
        EXPECT_EQ(jq(".gpio[1].role", sim({"-j", "show", "gpio"})), "chain_enable_2\n");
    init(12);
    EXPECT_EQ(exec_diff({"kelvoractl", "--pin", "17=1"}).out,
              "Setting pin 17 to 1\ngpio 17: in 0 -> out 1\n");
}

TEST_F(SwitchsimDiff, AWriteIsNeverNoChangeButARunThatChangedNothingIs)
{
    RunResult first = exec_diff({"kelvoractl", "--pin", "17=1"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "Setting pin 17 to 1\ngpio 17: in 0 -> out 1\n");
    RunResult again = exec_diff({"kelvoractl", "--pin", "17=1"});
    EXPECT_EQ(again.out, "Setting pin 17 to 1\ngpio 17 writes: 1 -> 2\n");

    RunResult poe = exec_diff({"kelvoractl", "--poe", "1=48v"});
    EXPECT_EQ(poe.status, 0) << poe.err;
    EXPECT_NE(poe.out.find("port 1 poe: off -> 48v\n"), std::string::npos) << poe.out;
    RunResult same = exec_diff({"kelvoractl", "--poe", "1=48v"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "no change\n") << "the chain moved and was left as it was";

    // The clock line of the PoE chain, written by hand to the level it has.
    uint32_t writes = state()->gpio[26].writes;
    ASSERT_EQ(state()->gpio[26].level, 0);
    RunResult pin = exec_diff({"kelvoractl", "--pin", "26=0"});
    EXPECT_EQ(pin.out, "Setting pin 26 to 0\ngpio 26 poe_clock writes: " + std::to_string(writes) +
                           " -> " + std::to_string(writes + 1) + "\n");
}

// A filter replaced by another of the same length is a change, named so.
TEST_F(SwitchsimDiff, AFilterOfTheSameLengthWithOtherInstructionsIsAChange)
{
    ASSERT_EQ(exec_diff({"filterctl", "-l", "1518", "stp"}).status, 0);
    RunResult other = exec_diff({"filterctl", "-l", "1500", "stp"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.out,
              "Added packet filter for STP capture, max frame length 1500\n"
              "filter: 6 instructions -> other 6 instructions\n");
}

// ---- JSON ------------------------------------------------------------

// Every show item as JSON, turned back into the name=value text by a jq
// program of the test's own; the two must agree line for line.
struct JsonRow {
    const char *name;
    std::vector<std::string> args;
    std::string jq;                 // renders the JSON as show's text
    std::vector<std::string> text;  // the item whose text it must equal; empty: args
};

// Objects to dotted name=value lines as the text prints them: a flag as
// its number, a word without one as the number beside it (NAME_code, which
// the text leaves out), a port set as runs ("1-4,6", "none"), other lists
// comma separated.
const char kFlat[] =
    "def ranges: if length == 0 then \"none\" else reduce .[] as $n ([];"
    " if length > 0 and .[-1][1] == $n - 1 then .[-1][1] = $n else . + [[$n, $n]] end)"
    " | map(if .[0] == .[1] then \"\\(.[0])\" else \"\\(.[0])-\\(.[1])\" end) | join(\",\") end;"
    "def text($o; $k): if type == \"boolean\" then (if $k == \"link\" then"
    " (if . then \"up\" else \"down\" end) elif . then \"yes\" else \"no\" end)"
    " elif . == null and $o.link == false and ($k == \"speed\" or $k == \"fdx\") then \"-\""
    " elif . == null then $o[$k + \"_code\"]"
    " elif type == \"array\" then (if $k == \"members\" or $k == \"ports\" then ranges"
    " else map(tostring) | join(\",\") end) else . end;"
    "def flat($p): . as $o | to_entries[] | select(.key | endswith(\"_code\") or . == \"vid\" | "
    "not)"
    " | .key as $k | .value | if type == \"object\" then flat($p + $k + \".\")"
    " else \"\\($p)\\($k)=\\(text($o; $k))\" end;";
// Hexadecimal digits, at least n of them.
const char kHex[] =
    "def hex($n): [recurse(if . >= 16 then (. / 16 | floor) else empty end) | . % 16] | reverse"
    " | map(. as $d | \"0123456789abcdef\"[$d:$d + 1]) | join(\"\")"
    " | (length as $l | if $n > $l then \"0\" * ($n - $l) else \"\" end) + .;";

TEST_F(SwitchsimViews, EveryShowItemAsJsonAgreesWithItsText)
{
    if (!have_jq_) {
        if (std::getenv("CI"))
            FAIL() << "jq is missing; scripts/deps.sh installs it";
        GTEST_SKIP() << "jq is not installed";
    }
    seed_every_item();

    const std::string flat = std::string(kFlat) + " flat(\"\")";
    const JsonRow rows[] = {
        {"port_every_record", {"show", "port", "6"}, flat, {}},
        {"one_record", {"show", "vlan_port", "6"}, flat, {}},
        {"vlan", {"show", "vlan", "5"}, flat, {}},
        {"counters", {"show", "counters", "--all"}, flat, {}},
        {"chain", {"show", "chain", "poe"}, flat, {}},
        {"clock_past_32_bits", {"show", "clock"}, flat, {}},
        {"model", {"show", "model"}, flat, {}},
        {"gpio",
         {"show", "gpio"},
         ".gpio[] | \"gpio \\(.gpio)\\(if .role then \" \" + .role else \"\" end) mode=\\(.mode)"
         " level=\\(.level) writes=\\(.writes)\"",
         {}},
        {"poe",
         {"show", "poe"},
         "(.ports[] | \"port \\(.port): \\(.poe)\\(if .latched then \" latched=\" + .latched"
         " else \"\" end)\"), \"bits=\\(.bits)\", \"latches=\\(.latches)\"",
         {}},
        {"leds",
         {"show", "leds"},
         "(.ports[] | \"port \\(.port): \\(.led)\"), \"bits=\\(.bits)\", \"latches=\\(.latches)\"",
         {}},
        {"expander",
         {"show", "expander", "--all"},
         std::string(kHex) +
             " (to_entries[] | select(.key != \"regs\") | \"\\(.key)=\\(if .key =="
             " \"address\" then \"0x\" + (.value | hex(2)) elif (.value | type) =="
             " \"boolean\" then (if .value then \"yes\" else \"no\" end) else .value end)\"), "
             "(.regs[] | \"reg\\(.reg)"
             "=0x\\(.value | hex(2)) pending=\\(.pending)\")",
         {}},
        {"filter_as_raw_prints_it",
         {"show", "filter"},
         std::string(kHex) + " .program[] | \"{ 0x\\(.code | hex(1)), \\(.jt), \\(.jf),"
                             " 0x\\(.k | hex(8)) },\"",
         {"show", "filter", "--raw"}},
        {"acl",
         {"show", "acl"},
         std::string(kFlat) + kHex +
             " .acl[] | . as $o | \"ace \" + ([to_entries[] | select(.key | endswith(\"_code\")"
             " | not) | .key as $k | \"\\($k)=\\(if $k | test(\"sap\") then \"0x\" + (.value |"
             " hex(2)) else .value | text($o; $k) end)\"] | join(\" \"))",
         {}},
        {"faults",
         {"show", "faults"},
         ".faults[] | \"fault \\(.fault) \" + (to_entries[1:] | map(\"\\(.key)=\\(if .value == null"
         " then (if .key == \"key\" then \"any\" else \"every\" end) else .value end)\")"
         " | join(\" \"))",
         {}},
        {"ports_table",
         {"show", "ports"},
         "([.ports[0] | keys_unsorted[] | select(endswith(\"_code\") | not)] | join(\" \")),"
         " (.ports[] | [.port, (if .enabled then \"yes\" else \"no\" end),"
         " (if .link then \"up\" else \"down\" end), .speed // \"-\", .duplex // \"-\", .mtu, "
         ".pvid,"
         " .type, .frames, .poe // \"-\", .led // \"-\"] | map(tostring) | join(\" \"))",
         {}},
    };
    for (const JsonRow &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> json_args = {"-j"};
        json_args.insert(json_args.end(), row.args.begin(), row.args.end());
        std::string json = sim(json_args);
        EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << "one line: " << json;
        std::string text = sim(row.text.empty() ? row.args : row.text);
        if (row.args[1] == "ports") {
            // The table's columns are padded; the values are what counts.
            std::string squeezed;
            for (size_t i = 0; i < text.size(); ++i)
                if (text[i] != ' ' || (i + 1 < text.size() && text[i + 1] != ' '))
                    squeezed += text[i];
            text = squeezed;
        }
        EXPECT_EQ(jq(row.jq, json), text);
    }
    // Numbers are numbers, flags booleans, words strings with their number
    // beside them, port sets arrays; the long form works too.
    std::string port = sim({"--json", "show", "port", "6"});
    EXPECT_EQ(jq("[.conf.mtu, .vlan_port.pvid, (.qos.pcp_map | length), (.conf.mtu | type),"
                 " (.conf.enable | type), .vlan_port.port_type, .vlan_port.port_type_code,"
                 " .status.speed] | map(tostring) | join(\" \")",
                 port),
              "1518 10 64 number boolean cport 1 null\n");
    EXPECT_EQ(
        jq("[.vid, .members[]] | map(tostring) | join(\" \")", sim({"-j", "show", "vlan", "5"})),
        "5 1 2 3 4 6\n");
    // A port without link: no speed, no duplex, as in the port table.
    EXPECT_EQ(jq("[.status.speed, .status.fdx, .status.fdx_code] | map(tostring) | join(\" \")",
                 sim({"-j", "show", "status", "5"})),
              "null null 0\n");
    EXPECT_EQ(jq(".ports[4].duplex", sim({"-j", "show", "ports"})), "null\n");
    EXPECT_EQ(sim({"show", "status", "5"}).find("status.fdx=-\n") != std::string::npos, true);
    // An entry's frame type as its word; a MAC address and its mask apart.
    EXPECT_EQ(jq(".acl[0] | [.type, .type_code, .dmac, .dmac_mask, .dsap, .dsap_mask]"
                 " | map(tostring) | join(\" \")",
                 sim({"-j", "show", "acl"})),
              "llc 2 01:00:00:00:00:00 ff:00:00:00:00:00 66 255\n");
    EXPECT_EQ(jq(".clock_us", sim({"-j", "show", "clock"})), "17050000000\n");
    std::string panel = sim({"-j", "show", "panel"});
    EXPECT_EQ(jq(".port_count", panel), "24\n");
    EXPECT_EQ(jq(".port_count", sim({"-j", "show", "model"})), "24\n");
    EXPECT_EQ(jq(".ports", panel), jq(".ports", sim({"-j", "show", "ports"})));
    EXPECT_EQ(jq(".faults | length", sim({"-j", "show", "faults"})), "2\n");
    EXPECT_EQ(sim({"-j", "fail", "--list"}), sim({"-j", "show", "faults"}));
    sim({"fail", "--clear"});
    EXPECT_EQ(sim({"-j", "show", "faults"}), "{\"faults\":[]}\n");
}

// ---- what -j show gives, set takes back --------------------------------

// jq: the fields of an object as set's NAME=VALUE arguments, each as JSON
// gives it (a flag true or false, a word, an array comma separated); a
// word that is null (a number without one) as the number beside it.
const char kAssignments[] =
    "def text($o; $k): if . == null then $o[$k + \"_code\"] elif type == \"array\""
    " then map(tostring) | join(\",\") else . end | tostring;"
    "def assignments: . as $o | [to_entries[] | select(.key | endswith(\"_code\") | not)"
    " | .key as $k | \"\\($k)=\\(.value | text($o; $k))\"];";

struct RoundTripRow {
    const char *name;
    std::vector<std::string> show;  // after -j
    std::string jq;                 // one set command a line, its arguments tab separated
};

// Every field of every record, line, chain and the expander, in a state
// where flags are both true and false and words stand beside numbers that
// have none: set given what -j show printed changes no byte.
TEST_F(SwitchsimViews, WhatJsonShowsSetTakesBackAndChangesNothing)
{
    if (!have_jq_) {
        if (simtest::under_ci())
            FAIL() << "jq is missing; scripts/deps.sh installs it";
        GTEST_SKIP() << "jq is not installed";
    }
    seed_every_item();
    sim({"set", "vlan_port", "6", "ingress_filter=1"});
    sim({"set", "phy", "6", "aneg_symmetric_pause=1", "forced_speed=2", "mode=1"});
    sim({"set", "status", "4", "link_down=1", "remote_fault=1"});
    sim({"set", "qos", "7", "policer_enable=1", "pcp_map[5]=3"});
    sim({"set", "phy_reset", "6", "media_if=6", "mac_if=17"});
    sim({"set", "expander", "never_answers=1"});
    std::vector<RoundTripRow> rows;
    for (const char *port : {"3", "4", "5", "6", "7", "25", "26"}) {
        rows.push_back({"port",
                        {"show", "port", port},
                        "to_entries[] | .key as $r | .value | [\"set\", $r, \"" +
                            std::string(port) + "\"] + assignments | join(\"\\t\")"});
    }
    const RoundTripRow items[] = {
        {"vlan",
         {"show", "vlan", "5"},
         "[\"set\", \"vlan\", (.vid | tostring)] + (del(.vid) | assignments) | join(\"\\t\")"},
        {"vlan_without_members",
         {"show", "vlan", "9"},
         "[\"set\", \"vlan\", (.vid | tostring)] + (del(.vid) | assignments) | join(\"\\t\")"},
        {"gpio",
         {"show", "gpio"},
         ".gpio[] | [\"set\", \"gpio\", (.gpio | tostring)] + (del(.gpio, .role) | assignments)"
         " | join(\"\\t\")"},
        {"poe_chain",
         {"show", "chain", "poe"},
         "[\"set\", \"chain\", \"poe\"] + assignments | join(\"\\t\")"},
        {"led_chain",
         {"show", "chain", "led"},
         "[\"set\", \"chain\", \"led\"] + assignments | join(\"\\t\")"},
        {"expander",
         {"show", "expander", "--all"},
         "[\"set\", \"expander\"] + (del(.regs) | assignments)"
         " + [.regs[] | \"reg=\\(.reg)\", \"value=\\(.value)\"] | join(\"\\t\")"},
    };
    rows.insert(rows.end(), std::begin(items), std::end(items));
    sim::State before;
    std::memcpy(static_cast<void *>(&before), state(), sizeof before);
    for (const RoundTripRow &row : rows) {
        SCOPED_TRACE(row.name + (" " + row.show.back()));
        std::vector<std::string> args = {"-j"};
        args.insert(args.end(), row.show.begin(), row.show.end());
        std::string commands = jq(std::string(kAssignments) + " " + row.jq, sim(args));
        EXPECT_NE(commands, "");
        for (const std::string &line : lines(commands)) {
            std::vector<std::string> set;
            for (size_t i = 0, tab; i <= line.size(); i = tab + 1) {
                tab = std::min(line.find('\t', i), line.size());
                set.push_back(line.substr(i, tab - i));
            }
            RunResult r = sim_run(set);
            EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
        }
    }
    const sim::State &after = *state();
    EXPECT_EQ(std::memcmp(before.ports, after.ports, sizeof before.ports), 0);
    EXPECT_EQ(std::memcmp(before.vlan_members, after.vlan_members, sizeof before.vlan_members), 0);
    EXPECT_EQ(std::memcmp(before.vlan_isolated, after.vlan_isolated, sizeof before.vlan_isolated),
              0);
    EXPECT_EQ(std::memcmp(before.gpio, after.gpio, sizeof before.gpio), 0);
    // A latch writes the other of the chain's two buffers: what shows is
    // the same.
    for (int c : {sim::kChainPoe, sim::kChainLed}) {
        SCOPED_TRACE(c);
        const sim::Chain &a = before.chains[c];
        const sim::Chain &b = after.chains[c];
        EXPECT_EQ(std::memcmp(sim::latched(a), sim::latched(b), sim::kChainMaxBits), 0);
        EXPECT_EQ(std::memcmp(a.stages, b.stages, sizeof a.stages), 0);
        EXPECT_EQ(std::memcmp(&a, &b, offsetof(sim::Chain, stages)), 0);
        EXPECT_EQ(std::memcmp(&a.latches, &b.latches, sizeof a - offsetof(sim::Chain, latches)), 0);
    }
    EXPECT_EQ(std::memcmp(&before.expander, &after.expander, sizeof before.expander), 0);
}

// ---- the schema of the JSON ------------------------------------------

// Validates items against the schema in docs/switchsim.schema.json, each
// against the definition named after the item; the validator's complaints,
// one a line (the first 20 and a count), or "" when every item holds.  It
// reads all its input before it says anything, so that neither side of
// the pipes waits for the other.
const char kValidate[] = R"(
import json, sys
from jsonschema import Draft202012Validator
schema = json.load(open(sys.argv[1]))
Draft202012Validator.check_schema(schema)
complaints = []
for line in sys.stdin.read().splitlines():
    item, _, text = line.partition("\t")
    if item not in schema["$defs"]:
        complaints.append(item + ": no such item in the schema")
        continue
    check = Draft202012Validator({"$ref": "#/$defs/" + item, "$defs": schema["$defs"]})
    for e in check.iter_errors(json.loads(text)):
        complaints.append(item + " " + "/".join(map(str, e.absolute_path)) + ": " + e.message[:200])
for c in complaints[:20]:
    print(c)
if len(complaints) > 20:
    print("... and %d more" % (len(complaints) - 20))
)";

struct SchemaItem {
    std::string item;  // the schema's name of it: show's item, "port" for show port N
    std::string json;
};

bool have_validator()
{
    return simtest::run_command({"/usr/bin/python3", "-c", "import jsonschema"},
                                {{"PATH", "/usr/bin:/bin"}}, 60000, "", false)
               .status == 0;
}

std::string schema_complaints(const std::vector<SchemaItem> &items)
{
    std::string input;
    for (const SchemaItem &i : items)
        input += i.item + "\t" + i.json;  // the JSON ends in its newline
    RunResult r = simtest::run_command({"/usr/bin/python3", "-c", kValidate, KELVORA_SHOW_SCHEMA},
                                       {{"PATH", "/usr/bin:/bin"}}, 120000, input, false);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

#define REQUIRE_VALIDATOR() \
    SIMTEST_REQUIRE(have_validator(), "python3-jsonschema (the JSON Schema validator)")

// Every show item, as the user names it.
const std::vector<std::vector<std::string>> kShowItems = {
    {"show", "panel"},
    {"show", "ports"},
    {"show", "port", "3"},
    {"show", "conf", "3"},
    {"show", "vendor", "25"},
    {"show", "vlan_port", "6"},
    {"show", "qos", "26"},
    {"show", "status", "4"},
    {"show", "phy", "21"},
    {"show", "phy_reset", "21"},
    {"show", "stp", "21"},
    {"show", "vlan", "5"},
    {"show", "gpio"},
    {"show", "counters", "--all"},
    {"show", "poe"},
    {"show", "leds"},
    {"show", "chain", "poe"},
    {"show", "chain", "led"},
    {"show", "expander", "--all"},
    {"show", "filter"},
    {"show", "acl"},
    {"show", "faults"},
    {"show", "clock"},
    {"show", "model"},
};

TEST_F(SwitchsimViews, EveryShowItemMatchesTheSchema)
{
    REQUIRE_VALIDATOR();
    seed_every_item();
    std::vector<SchemaItem> items;
    for (const std::vector<std::string> &args : kShowItems) {
        std::vector<std::string> json_args = {"-j"};
        json_args.insert(json_args.end(), args.begin(), args.end());
        items.push_back({args[1], sim(json_args)});
    }
    EXPECT_EQ(schema_complaints(items), "");
}

// The check itself catches what the old form printed: a checker that
// passes anything would pass the rows above too.
TEST_F(SwitchsimViews, TheSchemaRefusesWhatScriptsCannotTrust)
{
    REQUIRE_VALIDATOR();
    const struct {
        const char *name;
        SchemaItem item;
    } rows[] = {
        {"a_yes_no_as_a_string", {"vlan", "{\"vid\":5,\"members\":[],\"isolated\":\"yes\"}\n"}},
        {"a_port_set_as_text", {"vlan", "{\"vid\":5,\"members\":\"1-4,6\",\"isolated\":false}\n"}},
        {"a_duplex_without_link",
         {"status",
          "{\"status\":{\"link\":false,\"link_down\":false,\"speed\":null,\"speed_code\":0,"
          "\"fdx\":\"half\",\"fdx_code\":0,\"remote_fault\":false,\"aneg_complete\":false}}\n"}},
        {"a_mac_with_its_mask_in_one_string",
         {"acl",
          "{\"acl\":[{\"id\":1,\"type\":\"llc\",\"type_code\":2,\"ports\":[1],\"cpu\":true,"
          "\"forward\":true,\"dmac\":\"01:80:c2:00:00:00/ff:ff:ff:ff:ff:ff\","
          "\"dmac_mask\":\"ff:ff:ff:ff:ff:ff\",\"smac\":\"00:00:00:00:00:00\","
          "\"smac_mask\":\"00:00:00:00:00:00\",\"dsap\":66,\"dsap_mask\":255,\"ssap\":0,"
          "\"ssap_mask\":0,\"cpu_once\":false,\"learn\":false,\"police\":false}]}\n"}},
        {"a_port_count_named_ports", {"model", "{\"ports\":24}\n"}},
        {"a_word_of_no_kind",
         {"stp", "{\"stp\":{\"state\":\"asleep\",\"state_code\":7,\"count\":0}}\n"}},
        {"a_dash_for_no_speed",
         {"ports",
          "{\"ports\":[{\"port\":1,\"enabled\":true,\"link\":false,\"speed\":\"-\","
          "\"speed_code\":null,\"duplex\":null,\"duplex_code\":null,\"mtu\":1518,\"pvid\":1,"
          "\"type\":\"unaware\",\"type_code\":0,\"frames\":\"all\",\"frames_code\":0,"
          "\"poe\":\"off\",\"led\":\"off\"}]}\n"}},
        {"a_port_past_26",
         {"acl",
          "{\"acl\":[{\"id\":1,\"type\":\"llc\",\"type_code\":2,\"ports\":[27],\"cpu\":true,"
          "\"forward\":true,\"dmac\":\"01:80:c2:00:00:00\","
          "\"dmac_mask\":\"ff:ff:ff:ff:ff:ff\",\"smac\":\"00:00:00:00:00:00\","
          "\"smac_mask\":\"00:00:00:00:00:00\",\"dsap\":66,\"dsap_mask\":255,\"ssap\":0,"
          "\"ssap_mask\":0,\"cpu_once\":false,\"learn\":false,\"police\":false}]}\n"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(schema_complaints({row.item}), "");
    }
}

// A script counts the enabled ports with jq: a disabled port must not
// count, as it did when "enabled" was the string "no".
TEST_F(SwitchsimViews, JqCountsTheEnabledPortsAfterPortctlDisablesOne)
{
    if (!have_jq_) {
        if (simtest::under_ci())
            FAIL() << "jq is missing; scripts/deps.sh installs it";
        GTEST_SKIP() << "jq is not installed";
    }
    RunResult r = run({"portctl", "-p", "6", "dis"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string json = sim({"-j", "show", "ports"});
    EXPECT_EQ(jq("[.ports[]|select(.enabled)]|length", json), "25\n");
    EXPECT_EQ(jq("[.ports[]|select(.enabled|not)|.port]|map(tostring)|join(\" \")", json), "6\n");
    EXPECT_EQ(jq("[.ports[]|select(.link)]|length", json), "0\n") << "no link: false";
    EXPECT_EQ(jq(".ports[0].speed", json), "null\n") << "no link, no speed";
}

// ---- any value of any field ------------------------------------------

// A damaged or hand-edited state: every field of every record, line,
// chain, table and rule filled from a pattern of bytes repeated from the
// start of each area, the model's port count beside it.  The four-byte
// patterns put the 32-bit extremes into every aligned field.
struct ExtremeRow {
    const char *name;
    std::vector<uint8_t> pattern;
    uint32_t model_ports;
};

void fill(void *area, size_t size, const std::vector<uint8_t> &pattern)
{
    auto *p = static_cast<uint8_t *>(area);
    for (size_t i = 0; i < size; ++i)
        p[i] = pattern[i % pattern.size()];
}

void fill_state(sim::State *s, const ExtremeRow &row)
{
    fill(s->calls, sizeof s->calls, row.pattern);
    fill(s->faults, sizeof s->faults, row.pattern);
    fill(s->ports, sizeof s->ports, row.pattern);
    fill(s->gpio, sizeof s->gpio, row.pattern);
    fill(s->chains, sizeof s->chains, row.pattern);
    fill(s->vlan_members, sizeof s->vlan_members, row.pattern);
    fill(s->vlan_isolated, sizeof s->vlan_isolated, row.pattern);
    fill(&s->expander, sizeof s->expander, row.pattern);
    fill(&s->filter, sizeof s->filter, row.pattern);
    fill(&s->acl, sizeof s->acl, row.pattern);
    fill(&s->hdr.clock_us, sizeof s->hdr.clock_us, row.pattern);
    s->hdr.model_ports = row.model_ports;
}

TEST_F(SwitchsimViews, EveryViewSurvivesAnyValueOfAnyField)
{
    const ExtremeRow rows[] = {
        {"every_byte_zero_and_no_ports", {0x00}, 0},
        {"every_byte_ones", {0xff}, 0xffffffffu},
        {"int32_max_in_every_word", {0xff, 0xff, 0xff, 0x7f}, 24},
        {"int32_min_in_every_word", {0x00, 0x00, 0x00, 0x80}, 8},
        {"sign_bit_in_every_byte", {0x80}, 7},
        {"alternating_bits", {0xaa, 0x55}, 12},
        {"one_in_every_byte_and_26_ports", {0x01}, 26},
    };
    // Port views on the uplinks, which every model has.
    std::vector<std::vector<std::string>> views;
    for (const std::vector<std::string> &args : kShowItems) {
        std::vector<std::string> v = args;
        if (v.size() == 3 && v[2] != "--all" && v[1] != "chain" && v[1] != "vlan")
            v[2] = v[1] == "port" ? "25" : "26";
        views.push_back(v);
    }
    views.push_back({"show", "vlan", "4095"});
    views.push_back({"show", "filter", "--raw"});
    views.push_back({"fail", "--list"});
    bool validate = have_validator();
    allow_unused_faults_ = true;
    for (const ExtremeRow &row : rows) {
        SCOPED_TRACE(row.name);
        init(24);
        fill_state(state(), row);
        std::vector<SchemaItem> items;
        for (const std::vector<std::string> &view : views) {
            for (bool json : {false, true}) {
                if (json && view[0] != "show")
                    continue;
                std::vector<std::string> args = view;
                if (json)
                    args.insert(args.begin(), "-j");
                RunResult r = sim_run(args);
                std::string joined;
                for (const std::string &a : args)
                    joined += " " + a;
                SCOPED_TRACE("switchsim" + joined);
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                // An empty list (show acl of no entries) prints no line.
                if (!r.out.empty())
                    EXPECT_EQ(r.out.back(), '\n');
                if (json) {
                    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
                    items.push_back({view[1], r.out});
                }
            }
        }
        if (validate)
            EXPECT_EQ(schema_complaints(items), "");
        if (simtest::emulated())
            continue;  // exec starts host programs
        // What a command changed, from such a state and within it.
        RunResult same = exec_diff({"/bin/true"});
        EXPECT_EQ(same.status, 0) << same.err;
        EXPECT_EQ(same.out, "no change\n");
        RunResult wiped = exec_diff({"switchsim", "init"});
        EXPECT_EQ(wiped.status, 0) << wiped.err;
        EXPECT_NE(wiped.out.find("\nport 26 conf.mtu: "), std::string::npos) << wiped.out;
        sim::unmap();
    }
    if (!validate)
        SIMTEST_REQUIRE(false, "python3-jsonschema (the JSON Schema validator)");
}

// A damaged state's port count of 25 or more: the model's own ports stop
// at 24, so every view lists each port once, the uplinks included.
TEST_F(SwitchsimViews, ADamagedPortCountListsEachPortOnce)
{
    std::string every;
    for (int p = 1; p <= 26; ++p)
        every += std::to_string(p) + (p < 26 ? " " : "\n");
    init(24);
    const std::string panel24 = sim({"show", "panel"});
    for (uint32_t count : {25u, 26u, 27u, 0xffffffffu}) {
        SCOPED_TRACE(count);
        init(24);
        state()->hdr.model_ports = count;
        std::vector<std::string> table = lines(sim({"show", "ports"}));
        std::string ports;
        for (size_t i = 1; i < table.size(); ++i)
            ports += table[i].substr(0, table[i].find(' ')) + (i + 1 < table.size() ? " " : "\n");
        EXPECT_EQ(ports, every);
        EXPECT_EQ(sim({"show", "panel"}), panel24);
        EXPECT_EQ(lines(sim({"show", "poe"})).size(), 24u + 2u) << "24 ports, bits, latches";
        if (have_jq_) {
            EXPECT_EQ(
                jq("[.ports[].port] | map(tostring) | join(\" \")", sim({"-j", "show", "ports"})),
                every);
        }
    }
}

// ---- one word in every view --------------------------------------------

// A state made by one set command, and the word it shows in each view
// (null where the view does not show that kind of value).
struct WordRow {
    const char *name;
    std::vector<std::string> set;   // switchsim's arguments
    std::vector<std::string> show;  // the item that holds the value, and its line
    const char *show_line;
    const char *column;  // show ports: the column, the port, the cell
    int port;
    const char *cell;
    const char *panel_line;         // show panel: the line of the picture, the port's cell
    const char *diff_line;          // exec --diff of the set command
    std::vector<std::string> json;  // -j show ITEM, a jq path, the word
    const char *jq;
    const char *json_word;
};

// The PoE chain's latched string for 48vh on port 1 of the 24-port model:
// the 48 V bit at 1, the high-power bit at 24.
const char kPort1HighPower[] = "outputs=0100000000000000000000001";

// clang-format off
const WordRow kWordRows[] = {
    // name, the set command;
    //   the item and its line; the table's column, port and cell; the panel's line;
    //   what exec --diff says; the JSON item, a path and the word
    {"speed_of_a_link", {"set", "link", "4", "up", "speed=100m"},
     {"show", "status", "4"}, "status.speed=100m", "speed", 4, "100m", "link",
     "port 4 status.speed: 0 -> 100m",
     {"show", "ports"}, ".ports[3].speed", "100m"},
    {"duplex_of_a_link", {"set", "link", "4", "up", "fdx=full"},
     {"show", "status", "4"}, "status.fdx=full", "duplex", 4, "full", "fdx",
     "port 4 status.fdx: half -> full",
     {"show", "ports"}, ".ports[3].duplex", "full"},
    {"vlan_port_type", {"set", "vlan_port", "6", "port_type=cport"},
     {"show", "vlan_port", "6"}, "vlan_port.port_type=cport", "type", 6, "cport", "type",
     "port 6 vlan_port.port_type: unaware -> cport",
     {"show", "ports"}, ".ports[5].type", "cport"},
    {"frame_type", {"set", "vlan_port", "6", "frame_type=tagged"},
     {"show", "vlan_port", "6"}, "vlan_port.frame_type=tagged", "frames", 6, "tagged", nullptr,
     "port 6 vlan_port.frame_type: all -> tagged",
     {"show", "ports"}, ".ports[5].frames", "tagged"},
    {"stp_state", {"set", "stp", "9", "state=learning"},
     {"show", "stp", "9"}, "stp.state=learning", nullptr, 0, nullptr, nullptr,
     "port 9 stp.state: discarding -> learning",
     {"show", "stp", "9"}, ".stp.state", "learning"},
    {"interface_type", {"set", "phy_reset", "21", "mac_if=rgmii"},
     {"show", "phy_reset", "21"}, "phy_reset.mac_if=rgmii", nullptr, 0, nullptr, nullptr,
     "port 21 phy_reset.mac_if: none -> rgmii",
     {"show", "port", "21"}, ".phy_reset.mac_if", "rgmii"},
    {"poe_high_power", {"set", "chain", "poe", kPort1HighPower},
     {"show", "poe"}, "port 1: 48vh", "poe", 1, "48vh", "poe",
     "port 1 poe: off -> 48vh",
     {"show", "poe"}, ".ports[0].poe", "48vh"},
    {"led_both", {"set", "chain", "led", "outputs=0011"},
     {"show", "leds"}, "port 2: both", "led", 2, "both", "led",
     "port 2 led: off -> both",
     {"show", "ports"}, ".ports[1].led", "both"},
    {"gpio_line_role", {"set", "gpio", "26", "mode=out", "level=1"},
     {"show", "gpio"}, "gpio 26 poe_clock mode=out level=1 writes=0", nullptr, 0, nullptr, nullptr,
     "gpio 26 poe_clock: in 0 -> out 1",
     {"show", "gpio"}, ".gpio[0].role", "poe_clock"},
};
// clang-format on

class SameWord : public SwitchsimViews, public ::testing::WithParamInterface<WordRow> {
protected:
    void SetUp() override
    {
        SwitchsimViews::SetUp();
        sim(GetParam().set);
    }

    // The cell of a port on the 24-port panel: odd ports on the top row,
    // even ones below, five characters a column after the label.
    std::string panel_cell(const std::string &panel, const std::string &line, int port)
    {
        int seen = 0;
        for (const std::string &l : lines(panel)) {
            if (l.rfind("| " + line + " ", 0) != 0 || seen++ != (port + 1) % 2)
                continue;
            std::string cell = l.substr(7 + 5 * static_cast<size_t>((port - 1) / 2), 5);
            return cell.substr(0, cell.find(' '));
        }
        return "(no line '" + line + "')";
    }
};

TEST_P(SameWord, InTheItemThatHoldsIt)
{
    std::vector<std::string> shown = lines(sim(GetParam().show));
    EXPECT_NE(std::find(shown.begin(), shown.end(), GetParam().show_line), shown.end());
}

TEST_P(SameWord, InThePortTable)
{
    const WordRow &row = GetParam();
    if (!row.column)
        GTEST_SKIP() << "the table has no column for it";
    std::vector<std::string> table = lines(sim({"show", "ports"}));
    auto words = [](const std::string &line) {
        std::vector<std::string> out;
        size_t i = 0;
        while ((i = line.find_first_not_of(' ', i)) != std::string::npos) {
            size_t end = line.find(' ', i);
            out.push_back(line.substr(i, end - i));
            i = end;
        }
        return out;
    };
    std::vector<std::string> header = words(table[0]);
    size_t column = std::find(header.begin(), header.end(), row.column) - header.begin();
    ASSERT_LT(column, header.size()) << table[0];
    ASSERT_GT(table.size(), static_cast<size_t>(row.port));
    EXPECT_EQ(words(table[row.port])[column], row.cell);
}

TEST_P(SameWord, OnThePanel)
{
    const WordRow &row = GetParam();
    if (!row.panel_line)
        GTEST_SKIP() << "the panel does not show it";
    // The panel's type line has room for the word's first letter only.
    std::string cell = std::string(row.panel_line) == "type" ? std::string(row.cell, 1) : row.cell;
    EXPECT_EQ(panel_cell(sim({"show", "panel"}), row.panel_line, row.port), cell);
}

TEST_P(SameWord, InWhatExecDiffSays)
{
    if (simtest::emulated())
        GTEST_SKIP() << "exec starts host programs; not under an emulator";
    // The same change again, from the state before it.
    init(24);
    std::vector<std::string> args = {"switchsim"};
    args.insert(args.end(), GetParam().set.begin(), GetParam().set.end());
    RunResult r = exec_diff(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> said = lines(r.out);
    EXPECT_NE(std::find(said.begin(), said.end(), GetParam().diff_line), said.end()) << r.out;
}

TEST_P(SameWord, InTheJson)
{
    if (!have_jq_) {
        if (simtest::under_ci())
            FAIL() << "jq is missing; scripts/deps.sh installs it";
        GTEST_SKIP() << "jq is not installed";
    }
    std::vector<std::string> args = {"-j"};
    args.insert(args.end(), GetParam().json.begin(), GetParam().json.end());
    EXPECT_EQ(jq(GetParam().jq, sim(args)), std::string(GetParam().json_word) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Words, SameWord, ::testing::ValuesIn(kWordRows), simtest::row_name);

// ---- usage errors and help -------------------------------------------

struct UsageRow {
    const char *name;
    std::vector<std::string> args;
    const char *first_line;  // of standard error
    int status;
};

TEST_F(SwitchsimViews, UsageErrorsSayWhatIsWrongAndPointAtTheHelp)
{
    const UsageRow rows[] = {
        {"no_command", {}, "switchsim: missing command", 2},
        {"mistyped_command",
         {"shwo", "panel"},
         "switchsim: unknown command 'shwo' (did you mean 'show'?)",
         2},
        {"far_from_every_command", {"reboot"}, "switchsim: unknown command 'reboot'", 2},
        {"unknown_global_option",
         {"--colour", "show", "panel"},
         "switchsim: unknown option '--colour' (did you mean '--color'?)",
         2},
        {"far_from_every_option",
         {"--verbose", "show", "panel"},
         "switchsim: unknown option '--verbose'",
         2},
        {"command_in_capitals",
         {"SHOW", "panel"},
         "switchsim: unknown command 'SHOW' (did you mean 'show'?)",
         2},
        {"mistyped_trace_word",
         {"trace", "sho"},
         "switchsim: trace: expected one of on, off, status, show, summary, vcd, diff, clear, not"
         " 'sho' (did you mean 'show'?)",
         2},
        {"mistyped_word_of_a_field",
         {"set", "vlan_port", "3", "port_type=cprot"},
         "switchsim: set: vlan_port.port_type 'cprot' is no port type word; words: unaware cport"
         " sport, or codes 0-2 (did you mean 'cport'?)",
         2},
        {"mistyped_flag",
         {"set", "conf", "3", "enable=yse"},
         "switchsim: set: conf.enable 'yse' is no flag value; words: no yes on off true false, or "
         "0 1"
         " (did you mean 'yes'?)",
         2},
        {"mistyped_isolation",
         {"set", "vlan", "5", "isolated=ture"},
         "switchsim: set vlan: isolated 'ture' is no flag value; words: no yes on off true false, "
         "or"
         " 0 1 (did you mean 'true'?)",
         2},
        {"mistyped_link_state",
         {"set", "link", "3", "upp"},
         "switchsim: set link: expected up or down, not 'upp' (did you mean 'up'?)",
         2},
        {"mistyped_chain",
         {"show", "chain", "leds"},
         "switchsim: show chain: expected poe or led (did you mean 'led'?)",
         2},
        {"mistyped_gpio_mode",
         {"set", "gpio", "5", "mode=inn"},
         "switchsim: set gpio: expected mode=in|out, level=0|1 or writes=N, not 'mode=inn'"
         " (did you mean 'in'?)",
         2},
        {"mistyped_errno",
         {"fail", "socket", "--errno", "EIOO"},
         "switchsim: fail: unknown errno name 'EIOO' (did you mean 'EIO'?)",
         2},
        {"mistyped_fail_option",
         {"fail", "socket", "--tiems", "1"},
         "switchsim: fail: unknown option '--tiems' (did you mean '--times'?)",
         2},
        {"mistyped_show_item",
         {"show", "pnael"},
         "switchsim: show: unknown item 'pnael' (did you mean 'panel'?)",
         2},
        {"mistyped_record",
         {"show", "vlan_prot", "3"},
         "switchsim: show: unknown item 'vlan_prot' (did you mean 'vlan_port'?)",
         2},
        {"mistyped_set_item",
         {"set", "lnik", "3", "up"},
         "switchsim: set: unknown item 'lnik' (did you mean 'link'?)",
         2},
        {"mistyped_field",
         {"set", "conf", "3", "mtuu=9000"},
         "switchsim: set: unknown field 'mtuu' of conf (did you mean 'mtu'?)",
         2},
        {"mistyped_operation",
         {"fail", "vtss_gpio_wirte"},
         "switchsim: fail: unknown operation 'vtss_gpio_wirte' (did you mean 'vtss_gpio_write'?)",
         2},
        {"mistyped_vlan_field",
         {"set", "vlan", "5", "member=1-4"},
         "switchsim: set vlan: expected members=PORTS or isolated=yes|no, not 'member=1-4'"
         " (did you mean 'members'?)",
         2},
        {"port_field_on_the_vlan",
         {"set", "vlan", "3", "pvid=5"},
         "switchsim: set vlan: pvid is a field of a port's vlan_port record"
         " (set vlan_port N pvid=5)",
         2},
        {"speed_word_portctl_lacks",
         {"set", "link", "3", "up", "speed=40g"},
         "switchsim: set link: speed '40g' is no speed word; words: 10m 100m 1g 2.5g 5g 10g, or"
         " codes 0-6 (did you mean '10g'?)",
         2},
        {"unknown_errno",
         {"fail", "socket", "--errno", "ewhat"},
         "switchsim: fail: unknown errno name 'ewhat'",
         2},
        {"json_beside_another_command",
         {"-j", "set", "link", "3", "up"},
         "switchsim: set: only show, trace and fail --list print JSON (-j, --json)",
         2},
        {"json_of_a_fail_that_lists_nothing",
         {"-j", "fail", "--clear"},
         "switchsim: fail: only fail --list prints JSON (-j, --json)",
         2},
        {"colour_of_no_kind",
         {"--color=sometimes", "show", "panel"},
         "switchsim: --color is always, never or auto, not 'sometimes'",
         2},
        {"help_of_no_command",
         {"help", "shwo"},
         "switchsim: help: unknown command 'shwo' (did you mean 'show'?)",
         2},
        {"json_after_show",
         {"show", "panel", "--json"},
         "switchsim: show: --json goes before show (switchsim --json show ITEM)",
         2},
        {"json_between_show_and_its_item",
         {"show", "-j", "ports"},
         "switchsim: show: -j goes before show (switchsim -j show ITEM)",
         2},
        {"panel_takes_nothing",
         {"show", "panel", "3"},
         "switchsim: show panel: unexpected argument '3'",
         2},
        {"a_failure_is_not_a_usage_error",
         {"exec", "--diff", "--", "/no/such/program"},
         "switchsim: cannot run /no/such/program: No such file or directory",
         127},
    };
    for (const UsageRow &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.status == 127 && simtest::emulated())
            continue;  // exec starts host programs
        RunResult r = sim_run(row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.first_line);
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
    // The second line names the command's help, or the general one.
    EXPECT_EQ(sim_run({"show", "pnael"})
                  .err.substr(std::strlen(
                      "switchsim: show: unknown item 'pnael' (did you mean 'panel'?)\n")),
              "Try 'switchsim help show'.\n");
    EXPECT_EQ(sim_run({"shwo"}).err,
              "switchsim: unknown command 'shwo' (did you mean 'show'?)\nTry 'switchsim help'.\n");
}

TEST_F(SwitchsimViews, HelpPerCommandAndTheVersion)
{
    std::string show_help = sim({"help", "show"});
    EXPECT_EQ(sim({"show", "--help"}), show_help);
    EXPECT_EQ(show_help.rfind("Usage:\n  show panel ", 0), 0u) << show_help;
    EXPECT_EQ(show_help.find("  set "), std::string::npos) << "only show's own lines";
    EXPECT_NE(sim({"exec", "-h"}).find("--diff: after CMD"), std::string::npos);
    std::string fail_help = sim({"fail", "--help"});
    EXPECT_NE(fail_help.find("NAME: an errno name in any case"), std::string::npos);
    // The operations whose trace lines do not begin with their names.
    EXPECT_NE(fail_help.find("but for these, traced as:\n"
                             "  i2c_cmd_write, i2c_value_write      i2c_write\n"
                             "  eth0_setfilt                        eth0 SIOCETHDRVSETFILT\n"
                             "  eth0_clrfilt                        eth0 SIOCETHDRVCLRFILT\n"),
              std::string::npos)
        << fail_help;
    EXPECT_NE(
        sim({"help", "fail"})
            .find("Defaults: --key any, --rc -1 for a library operation, --errno the device's\n"
                  "own (EIO; ENOENT for i2c_open), --times -1 (every call), --after 0.\n"),
        std::string::npos);
    EXPECT_NE(sim({"help", "trace"}).find("trace "), std::string::npos);
    std::string all = sim({"help"});
    EXPECT_NE(all.find("\n  show panel "), std::string::npos);
    EXPECT_NE(all.find("\n  exec [--diff] [--record FILE] -- CMD [ARG...]\n"), std::string::npos);
    EXPECT_EQ(sim({"--version"}), "switchsim 0.1.0\n");
}

// ---- the words set and fail take -------------------------------------

TEST_F(SwitchsimViews, SetLinkTakesPortctlsSpeedWordsInAnyCase)
{
    const struct {
        const char *word;
        int32_t code;
    } rows[] = {{"10m", 1}, {"100M", 2}, {"1g", 3}, {"2.5G", 4}, {"5g", 5}, {"10g", 6}, {"4", 4}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.word);
        sim({"set", "link", "9", "up", std::string("speed=") + row.word});
        EXPECT_EQ(state()->ports[8].status.speed, row.code);
        EXPECT_EQ(state()->ports[8].status.link, 1);
    }
}

TEST_F(SwitchsimViews, FailTakesErrnoNamesInAnyCaseAndNumbers)
{
    allow_unused_faults_ = true;
    sim({"fail", "socket", "--errno", "emfile"});
    sim({"fail", "socket", "--errno", "ERemoteIO"});
    sim({"fail", "socket", "--errno", "5"});
    EXPECT_EQ(state()->faults[0].err, 24);
    EXPECT_EQ(state()->faults[1].err, 121) << "stored in the generic numbering";
    EXPECT_EQ(state()->faults[2].err, 5);
    EXPECT_EQ(sim({"fail", "--list"}),
              "fault 0 op=socket key=any errno=EMFILE times=every fired=0\n"
              "fault 1 op=socket key=any errno=EREMOTEIO times=every fired=0\n"
              "fault 2 op=socket key=any errno=EIO times=every fired=0\n");
}

// ---- one word, one thing: show vlan and set vlan are the VLAN ---------

TEST_F(SwitchsimViews, SetVlanChangesWhatShowVlanShows)
{
    sim({"set", "vlan", "7", "members=2-3,26", "isolated=1"});
    EXPECT_EQ(sim({"show", "vlan", "7"}), "members=2-3,26\nisolated=yes\n");
    EXPECT_EQ(state()->vlan_members[7][1], 1);
    EXPECT_EQ(state()->vlan_members[7][0], 0);
    EXPECT_EQ(state()->ports[6].vlan.pvid, 1) << "port 7's VLAN settings stay";
    sim({"set", "vlan_port", "7", "pvid=7"});
    EXPECT_EQ(sim({"show", "vlan_port", "7"}),
              "vlan_port.port_type=unaware\nvlan_port.pvid=7\nvlan_port.untagged_vid=1\n"
              "vlan_port.frame_type=all\nvlan_port.ingress_filter=no\n");
    EXPECT_EQ(sim({"show", "vlan", "7"}), "members=2-3,26\nisolated=yes\n");
}

}  // namespace
