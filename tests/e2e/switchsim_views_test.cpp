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
#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace {

using simtest::RunResult;

// Latched PoE chain positions of a port (0-based index i): the pair at 2i
// (2i + 8 from index 12) and the high-power bit of the first ports.
int poe_pair(int i)
{
    return i < 12 ? 2 * i : 2 * i + 8;
}

class SwitchsimViews : public simtest::SimTest {
protected:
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
         "| poe  48vh off  off  ?     | | -    |\n"
         "| led  48v  off  off  off   | | -    |\n"
         "| pvid 1    1    1    1     | | 1    |\n"
         "| type u    u    u    s     | | u    |\n"
         "|                           | |      |\n"
         "| port 2    4    6    8     | | 26   |\n"
         "| link --   100m --   --    | | 10g  |\n"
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
         "| poe  48vh off  off  ?    off  off   | | -    |\n"
         "| led  48v  off  off  off  off  off   | | -    |\n"
         "| pvid 1    1    1    1    1    1     | | 1    |\n"
         "| type u    u    u    s    u    u     | | u    |\n"
         "|                                     | |      |\n"
         "| port 2    4    6    8    10   12    | | 26   |\n"
         "| link --   100m --   --   --   --    | | 10g  |\n"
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
         "| poe  48vh off  off  ?    off  off  off  off  off  off  off  off   | | -    |\n"
         "| led  48v  off  off  off  off  off  off  off  off  off  off  off   | | -    |\n"
         "| pvid 1    1    1    1    1    1    1    1    1    1    1    1     | | 1    |\n"
         "| type u    u    u    s    u    u    u    u    u    u    u    u     | | u    |\n"
         "|                                                                   | |      |\n"
         "| port 2    4    6    8    10   12   14   16   18   20   22   24    | | 26   |\n"
         "| link --   100m --   --   --   --   --   --   --   --   --   --    | | 10g  |\n"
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

    RunResult exec_diff(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {simtest::tool_path("switchsim"), "exec", "--diff", "--"};
        argv.push_back(args[0].find('/') == std::string::npos ? simtest::tool_path(args[0])
                                                              : args[0]);
        argv.insert(argv.end(), args.begin() + 1, args.end());
        return simtest::run_command(argv, base_env(), 60000);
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
        {"kelvoractl_poe_words_and_expander_start_up",
         {"kelvoractl", "--poe", "1=48vh", "2=24v"},
         "port 1 poe: off -> 48vh\n"
         "port 2 poe: off -> 24v\n"
         "expander reg1: 0xff -> 0xf9\n"
         "expander reg3: 0xff -> 0xf9\n"},
        {"kelvoractl_leds",
         {"kelvoractl", "--poe_led", "1=48v", "2=24v"},
         "port 1 led: off -> 48v\n"
         "port 2 led: off -> 24v\n"
         "expander reg1: 0xff -> 0xf9\n"
         "expander reg3: 0xff -> 0xf9\n"},
        {"vlanctl_members",
         {"vlanctl", "members", "5", "1-4,6"},
         "vlan 5 members: none -> 1-4,6\n"
         "vlan 5 isolated: 0 -> 1\n"},
        {"vlanctl_port_type_and_filter",
         {"vlanctl", "3-4", "cport", "filter"},
         "port 3 vlan_port.port_type: 0 -> 1\n"
         "port 3 vlan_port.ingress_filter: 0 -> 1\n"
         "port 4 vlan_port.port_type: 0 -> 1\n"
         "port 4 vlan_port.ingress_filter: 0 -> 1\n"},
        {"portctl_speed_duplex_mtu",
         {"portctl", "-p", "3", "-m", "9000", "100m", "fdx"},
         "port 3 conf.autoneg: 1 -> 0\n"
         "port 3 conf.speed: 3 -> 2\n"
         "port 3 conf.mtu: 1518 -> 9000\n"
         "port 3 vendor.speed: 3 -> 2\n"
         "port 3 vendor.max_frame_length: 1518 -> 9000\n"},
        {"portctl_enable_sets_stp",
         {"portctl", "-p", "21", "dis", "ena"},
         "port 21 phy_reset.mac_if: 0 -> 17\n"
         "port 21 phy_reset.media_if: 0 -> 6\n"
         "port 21 phy_reset.count: 0 -> 1\n"
         "port 21 stp.state: 1 -> 0\n"
         "port 21 stp.count: 0 -> 1\n"},
        {"filterctl_driver_filter",
         {"filterctl", "-l", "1518", "stp"},
         "Added packet filter for STP capture, max frame length 1518\n"
         "filter: none -> 6 instructions\n"},
        {"filterctl_access_control_entry",
         {"filterctl", "-a", "5", "stp"},
         "Added ACE 5 for STP capture\n"
         "ace 5: none -> type=2 ports=1-26 cpu=1 forward=1"
         " dmac=01:80:c2:00:00:00/ff:ff:ff:ff:ff:ff smac=00:00:00:00:00:00/00:00:00:00:00:00"
         " dsap=0x00/0x00 ssap=0x00/0x00 cpu_once=0 learn=0 police=0\n"},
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

    RunResult missing = exec_diff({"/no/such/program"});
    EXPECT_EQ(missing.status, 127);
    EXPECT_EQ(missing.out, "no change\n");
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

// Objects to dotted name=value lines, lists of numbers comma separated.
const char kFlat[] =
    "def flat($p): to_entries[] | .key as $k | .value | if type == \"object\" then"
    " flat($p + $k + \".\") elif type == \"array\" then"
    " \"\\($p)\\($k)=\\(map(tostring) | join(\",\"))\" else \"\\($p)\\($k)=\\(.)\" end;";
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
    seed(24);
    sim({"set", "gpio", "3", "mode=out", "level=1"});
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
         ".gpio[] | \"gpio \\(.gpio) mode=\\(.mode) level=\\(.level) writes=\\(.writes)\"",
         {}},
        {"poe",
         {"show", "poe"},
         "(.ports[] | \"port \\(.port): \\(.poe)\"), \"bits=\\(.bits)\", \"latches=\\(.latches)\"",
         {}},
        {"leds",
         {"show", "leds"},
         "(.ports[] | \"port \\(.port): \\(.led)\"), \"bits=\\(.bits)\", \"latches=\\(.latches)\"",
         {}},
        {"expander",
         {"show", "expander", "--all"},
         std::string(kHex) + " (to_entries[] | select(.key != \"regs\") | \"\\(.key)=\\(if .key =="
                             " \"address\" then \"0x\" + (.value | hex(2)) else .value end)\"), "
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
         ".acl[] | \"ace \" + (to_entries | map(\"\\(.key)=\\(.value)\") | join(\" \"))",
         {}},
        {"faults",
         {"show", "faults"},
         ".faults[] | \"fault \\(.fault) \" + (to_entries[1:] | map(\"\\(.key)=\\(.value)\")"
         " | join(\" \"))",
         {}},
        {"ports_table",
         {"show", "ports"},
         "([.ports[0] | keys_unsorted[]] | join(\" \")),"
         " (.ports[] | [.[] | tostring] | join(\" \"))",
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
    // Numbers are numbers, words are strings, the long form works too.
    std::string port = sim({"--json", "show", "port", "6"});
    EXPECT_EQ(jq("[.conf.mtu, .vlan_port.pvid, (.qos.pcp_map | length), (.conf.mtu | type)]"
                 " | map(tostring) | join(\" \")",
                 port),
              "1518 10 64 number\n");
    EXPECT_EQ(jq(".clock_us", sim({"-j", "show", "clock"})), "17050000000\n");
    std::string panel = sim({"-j", "show", "panel"});
    EXPECT_EQ(jq(".model", panel), "24\n");
    EXPECT_EQ(jq(".ports", panel), jq(".ports", sim({"-j", "show", "ports"})));
    EXPECT_EQ(jq(".faults | length", sim({"-j", "show", "faults"})), "2\n");
    sim({"fail", "--clear"});
    EXPECT_EQ(sim({"-j", "show", "faults"}), "{\"faults\":[]}\n");
}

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
         "switchsim: unknown option '--colour'",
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
         "switchsim: set vlan: expected members=PORTS or isolated=0|1, not 'member=1-4'"
         " (did you mean 'members'?)",
         2},
        {"port_field_on_the_vlan",
         {"set", "vlan", "3", "pvid=5"},
         "switchsim: set vlan: pvid is a field of a port's vlan_port record"
         " (set vlan_port N pvid=5)",
         2},
        {"speed_word_portctl_lacks",
         {"set", "link", "3", "up", "speed=40g"},
         "switchsim: set link: speed is a code or one of 10m, 100m, 1g, 2.5g, 5g, 10g, not '40g'",
         2},
        {"unknown_errno",
         {"fail", "socket", "--errno", "ewhat"},
         "switchsim: fail: unknown errno name 'ewhat'",
         2},
        {"json_beside_another_command",
         {"-j", "set", "link", "3", "up"},
         "switchsim: set: only show prints JSON (-j, --json)",
         2},
        {"help_of_no_command",
         {"help", "shwo"},
         "switchsim: help: unknown command 'shwo' (did you mean 'show'?)",
         2},
        {"json_after_show",
         {"show", "panel", "--json"},
         "switchsim: show: --json goes before show (switchsim --json show ITEM)",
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
    EXPECT_NE(sim({"fail", "--help"}).find("NAME: an errno name in any case"), std::string::npos);
    EXPECT_NE(sim({"help", "trace"}).find("trace "), std::string::npos);
    std::string all = sim({"help"});
    EXPECT_NE(all.find("\n  show panel "), std::string::npos);
    EXPECT_NE(all.find("\n  exec [--diff] -- CMD [ARG...] "), std::string::npos);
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
    EXPECT_EQ(sim({"show", "vlan", "7"}), "members=2-3,26\nisolated=1\n");
    EXPECT_EQ(state()->vlan_members[7][1], 1);
    EXPECT_EQ(state()->vlan_members[7][0], 0);
    EXPECT_EQ(state()->ports[6].vlan.pvid, 1) << "port 7's VLAN settings stay";
    sim({"set", "vlan_port", "7", "pvid=7"});
    EXPECT_EQ(sim({"show", "vlan_port", "7"}),
              "vlan_port.port_type=0\nvlan_port.pvid=7\nvlan_port.untagged_vid=1\n"
              "vlan_port.frame_type=0\nvlan_port.ingress_filter=0\n");
    EXPECT_EQ(sim({"show", "vlan", "7"}), "members=2-3,26\nisolated=1\n");
}

}  // namespace
