// The four programs under valgrind's memcheck on the simulated switch: a
// representative command line of each main path and of the error paths
// that injected faults open.  Any invalid access, use of an uninitialised
// value, unclosed heap block or leak of any kind fails the row.  Not built
// for the emulator (memcheck would check qemu) nor in sanitized builds
// (memcheck cannot run AddressSanitizer's binaries); without valgrind the
// rows skip, and fail under CI, which installs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/rows.h"
#include "tests/support/sim_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC sets __SANITIZE_ADDRESS__ itself under -fsanitize=address. The macro set here leaves the
// fixture class, the test body and its instantiation out of the build.
#define KELVORA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Compilers that answer through __has_feature get here. The call has its own nested #if because a
// preprocessor without __has_feature could not parse it on the same line as the defined() check.
#define KELVORA_TEST_SANITIZED 1
#endif
#endif

namespace {

using simtest::rows::operator<<;

// Must differ from every status a row expects (0 or 1 so far), since without a finding memcheck
// passes on the program's own exit status.
constexpr int kValgrindFound = 97;  // memcheck's exit status on a finding

// One run of one program. The table fills the fields by position, so a new field belongs at the
// end with a default, or existing rows shift.
struct Row {
    const char *name;
    // args[0] is the bare program name: it selects the binary through tool_path() and, in upper
    // case, stands for that binary's path in the expected texts.
    std::vector<std::string> args;
    std::string out;
    std::string err;  // kelvoractl's syslog copies carry "kelvoractl[PID]"
    int status = 0;
    // 24 is taken as the fixture's starting model; only another value makes the test call init().
    int ports = 24;                                     // model of the switch
    // Null leaves the file unwritten.
    const char *port_count = nullptr;                   // "/tmp/config/port_count"
    std::vector<std::vector<std::string>> setup = {};   // switchsim commands
    // Runs even when the status or output comparisons failed, as those are EXPECTs.
    std::function<void(sim::State *)> check = nullptr;  // state after the run
    bool trace = true;                                  // off for long batches
};

std::string repeat(const std::string &line, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += line;
    return s;
}

// These strings are built at run time and used by kRows, so they must stay above it: within one
// source file, such objects are initialised in order of definition.
const std::string kMismatch = "data in registers doesn't match the data we sent\n";
const std::string kNoBusRead =
    "kelvoractl[PID]: i2c_read failed after 5 tries: Failed opening the bus\n";
const std::string kNoBusWrite =
    "kelvoractl[PID]: i2c_write failed after 5 tries: Failed opening the bus\n";

// Expected stderr for one register when the bus never opens: three read and write pairs, a last
// read, then the summary, eight lines in all. The failed read is what shows up as -1.
std::string no_bus_register(int reg)
{
    return repeat(kNoBusRead + kNoBusWrite, 3) + kNoBusRead +
           "kelvoractl[PID]: I2C expander register " + std::to_string(reg) +
           " reads -1 after 3 writes of 249\n";
}

// clang-format off
const Row kRows[] = {
    // ---- kelvoractl ------------------------------------------------------
    {"kelvoractl_poe_24_ports", {"kelvoractl", "--poe", "3=48v", "5=24v"}, "", "", 0, 24, "24", {},
     [](sim::State *s) {
         // The expected indexes fit two bits per port, 24v first: port 3 at 48v is 2*(3-1)+1 = 5,
         // port 5 at 24v is 2*(5-1) = 8.
         const sim::Chain &c = s->chains[sim::kChainPoe];
         EXPECT_EQ(c.latches, 1u);
         EXPECT_EQ(sim::latched(c)[5], 1);  // port 3 "48v"
         EXPECT_EQ(sim::latched(c)[8], 1);  // port 5 "24v"
     }},
    {"kelvoractl_leds_12_ports", {"kelvoractl", "--poe_led", "1=24v", "2=48vh"}, "", "", 0, 12, "12", {},
     [](sim::State *s) {
         // With the same two bits per port, the order is the reverse of the PoE chain: port 1 at
         // 24v is expected at 0+1 = 1 and port 2 at 48vh at 2+0 = 2.
         const sim::Chain &c = s->chains[sim::kChainLed];
         EXPECT_EQ(c.latches, 1u);
         EXPECT_EQ(sim::latched(c)[1], 1);
         EXPECT_EQ(sim::latched(c)[2], 1);
     }},
    {"kelvoractl_single_pin", {"kelvoractl", "--pin", "5=257"}, "Setting pin 5 to 257\n", "", 0, 8, "8", {},
     [](sim::State *s) {
         EXPECT_EQ(s->gpio[5].mode, VTSS_GPIO_OUT);
         // 257 is echoed unchanged in the output but must end up as a plain high level.
         EXPECT_EQ(s->gpio[5].level, 1);
     }},
    {"kelvoractl_readback_mismatch_every_attempt", {"kelvoractl", "--poe", "1=24v"}, repeat(kMismatch, 10),
     "kelvoractl[PID]: Unable to set PoE after 10 attempts\n", 0, 8, "8",
     {{"set", "chain", "poe", "flip_bit=3", "flip_attempts=-1"}},
     [](sim::State *s) { EXPECT_EQ(s->chains[sim::kChainPoe].latches, 0u); }},
    {"kelvoractl_no_i2c_bus", {"kelvoractl", "--poe", "2=48v"}, "",
     no_bus_register(3) + no_bus_register(1), 0, 12, "12", {{"fail", "i2c_open"}},
     [](sim::State *s) { EXPECT_EQ(s->chains[sim::kChainPoe].latches, 1u); }},
    {"kelvoractl_help", {"kelvoractl", "-h"},
     "Usage: KELVORACTL [-hv] [--pin <num>=<0|1>] | [--poe <port>=<off|24v|48v|48vh> ...] | "
     "[--poe_led <port>=<off|24v|48v|48vh> ...]\n --poe: set PoE on ports\n --poe_led: Set PoE leds on ports\n"
     " --pin: Set GPIO pin\n -v: Verbose\n -h: Display this\n",
     ""},

    // ---- vlanctl ---------------------------------------------------------
    {"vlanctl_members_set", {"vlanctl", "members", "5", "1-4,6,8-9"}, "", "", 0, 24, nullptr, {},
     [](sim::State *s) {
         // Ports are 1-based on the command line and 0-based here, so 1-4,6,8-9 becomes indexes
         // 0-3, 5 and 7-8. The rest of the array is zero, so memcmp over all 26 bytes also catches
         // a port added by mistake.
         const uint8_t want[26] = {1, 1, 1, 1, 0, 1, 0, 1, 1};
         EXPECT_EQ(memcmp(s->vlan_members[5], want, sizeof want), 0);
         EXPECT_EQ(s->vlan_isolated[5], 1);
     }},
    {"vlanctl_members_show", {"vlanctl", "members", "1"}, "Members of VLAN 1: 1-26\n", ""},
    {"vlanctl_members_get_fails", {"vlanctl", "members", "5"}, "Error getting vlan(5) members\n", "", 0, 24,
     nullptr, {{"fail", "vtss_vlan_port_members_get", "--key", "5"}}},
    {"vlanctl_list", {"vlanctl", "-l", "2-3"},
     "Port  2 pvid = 1, port_type 0, untagged_vid 1, ingress_filter off, max_tags 0, allowed frames ALL\n"
     "Port  3 pvid = 1, port_type 0, untagged_vid 1, ingress_filter off, max_tags 0, allowed frames ALL\n",
     ""},
    {"vlanctl_mode_with_illegal_keyword", {"vlanctl", "1-4", "bogus", "sport"}, "Illegal keyword: bogus\n", "",
     0, 24, nullptr, {},
     [](sim::State *s) {
         // Port 4 is index 3, the last of the range, and port 5 at index 4 must stay untouched.
         // The keyword after the illegal one still takes effect.
         EXPECT_EQ(s->ports[3].vlan.port_type, 2);
         EXPECT_EQ(s->ports[4].vlan.port_type, 0);
     }},
    {"vlanctl_bad_range", {"vlanctl", "members", "5", "1-27"}, "Invalid token \"1-27\" in range: 1-27\n", ""},
    {"vlanctl_portcfg_batch", {"vlanctl", "portcfg", "3,1,0,10,1,20,30-40", "0,0,0,1,0,1"}, "", "", 0, 24,
     nullptr, {},
     [](sim::State *s) {
         // Unlike the ranges of the other vlanctl rows, the record's first number is already the
         // 0-based index. VLAN 35 is sampled from inside 30-40, and the port must have left VLAN
         // 1.
         EXPECT_EQ(s->ports[3].vlan.pvid, 10);
         EXPECT_EQ(s->vlan_members[35][3], 1);
         EXPECT_EQ(s->vlan_members[1][3], 0);
         EXPECT_EQ(s->ports[0].conf.enable, 0);  // the final pass ends at the last record's port
     },
     false},

    // ---- portctl ---------------------------------------------------------
    {"portctl_show", {"portctl", "-p", "3"},
     "Port  3 settings\n================\nEnable   : on\nAuto     : on\nadv_dis  : 0x0\nMTU      : 1518\n"
     "Flow ctrl: 0 off\n",
     ""},
    {"portctl_change_phy_port", {"portctl", "-p", "21", "1000x", "fc", "txbw", "1000000", "rxbw", "2048"}, "",
     "", 0, 24, nullptr, {},
     [](sim::State *s) {
         EXPECT_EQ(s->ports[20].conf.media, 3);
         // The expected rates fit a division by 1024 that drops the remainder: 1000000/1024 =
         // 976.56 gives 976, and 2048/1024 gives 2.
         EXPECT_EQ(s->ports[20].qos.shaper_rate, 976u);
         EXPECT_EQ(s->ports[20].qos.policer_rate, 2u);
         EXPECT_EQ(s->ports[20].phy_reset_count, 1u);
     }},
    {"portctl_bad_values", {"portctl", "adv_dis", "1f", "txbw", "x", "rxpps", "rxbw"},
     "adv_dis: Invalid value argument (PORT_ADV_DIS_* mask)\ntxbw: Invalid value argument\n"
     "Illegal keyword: rxpps\nrxbw: must be followed by a value\n",
     ""},
    {"portctl_invalid_port", {"portctl", "-p", "27"}, "Invalid port number: 27\n", "", 1},
    {"portctl_qos_read_fails", {"portctl", "-p", "4", "ena"}, "Error getting port 4 qos config\n", "", 0, 24,
     nullptr, {{"fail", "vtss_qos_port_conf_get", "--key", "4"}}},
    {"portctl_unknown_option", {"portctl", "--bogus"}, "", "PORTCTL: unrecognized option '--bogus'\n", 0},

    // ---- filterctl -------------------------------------------------------
    {"filterctl_packet_filter", {"filterctl", "-l", "1514", "bogus", "stp"},
     "Illegal filter: bogus - supported: 'stp'\nAdded packet filter for STP capture, max frame length 1514\n", "",
     0, 24, nullptr, {}, [](sim::State *s) { EXPECT_EQ(s->filter.installed, 1u); }},
    {"filterctl_acl_entry", {"filterctl", "-a", "5", "stp"}, "Added ACE 5 for STP capture\n", "", 0, 24,
     nullptr, {}, [](sim::State *s) { EXPECT_EQ(s->acl.count, 1u); }},
    {"filterctl_clear_fails", {"filterctl", "-c"}, "", "SIOCETHDRVCLRFILT: error: Device or resource busy\n", 0,
     24, nullptr, {{"fail", "eth0_clrfilt", "--errno", "EBUSY"}}},
    {"filterctl_no_socket", {"filterctl", "stp"}, "", "socket: Too many open files\n", 1, 24, nullptr,
     {{"fail", "socket", "--errno", "EMFILE"}}},
    {"filterctl_invalid_acl_index", {"filterctl", "-a", "x"}, "Invalid acl index: x\n", "", 1},
};
// clang-format on

// valgrind's full path from the test's own PATH, or "" when absent.
std::string find_valgrind()
{
    const char *path = getenv("PATH");
    // An unset PATH falls back to the two usual directories, whereas a PATH that is set but empty
    // yields no entries and so "".
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/valgrind";
        // The first executable match wins, in PATH order as in a shell.
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// A file that cannot be opened gives "", so a missing log fails the report checks in the test
// instead of passing unnoticed.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// memcheck cannot run sanitized programs, and under the emulator it would
// check qemu, so the asan, mipsel and musl builds have no rows at all.
#if !defined(KELVORA_TEST_SANITIZED) && !defined(KELVORA_EMULATED_PROGRAMS)
class ValgrindTest : public simtest::SimTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ValgrindTest, NoFindings)
{
    const std::string valgrind = find_valgrind();
    SIMTEST_REQUIRE(!valgrind.empty(), "valgrind");

    const Row &row = GetParam();
    // The model is chosen before the port_count file, the setup commands and the trace flag, so
    // that those apply to the switch the program will meet.
    if (row.ports != 24)
        init(row.ports);
    if (row.port_count)
        write_root_file("/tmp/config/port_count", row.port_count);
    for (const auto &cmd : row.setup)
        sim(cmd);
    state()->hdr.trace = row.trace ? 1 : 0;

    const std::string log = dir() + "/valgrind.log";
    simtest::RunOptions opt;
    // By default memcheck counts only definite and possible leaks as errors; the two leak-kinds
    // options add blocks still reachable at exit. The log file keeps memcheck's own text out of
    // stderr, which is compared exactly below.
    opt.wrapper = {valgrind,
                   "--tool=memcheck",
                   "--leak-check=full",
                   "--show-leak-kinds=all",
                   "--errors-for-leak-kinds=all",
                   "--error-exitcode=" + std::to_string(kValgrindFound),
                   "--vgdb=no",
                   "--log-file=" + log};
    simtest::RunResult r = run(row.args, opt);

    const std::string report = read_file(log);
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.status, kValgrindFound) << report;
    // Shows that memcheck really ran, which the exit status alone cannot: an empty log or a failed
    // start would also differ from 97.
    EXPECT_NE(report.find("Memcheck, a memory error detector"), std::string::npos) << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << report;
    EXPECT_NE(report.find("in use at exit: 0 bytes in 0 blocks"), std::string::npos) << report;

    std::string out = r.out;
    // The process number changes with each run, so it is masked before the comparison.
    std::string err =
        std::regex_replace(r.err, std::regex(R"(kelvoractl\[[0-9]+\])"), "kelvoractl[PID]");
    const std::string program = simtest::tool_path(row.args[0]);
    // Messages that print argv[0] carry the build's path, so "<path>/portctl: unrecognized"
    // becomes "PORTCTL: unrecognized". The syslog copies hold just the bare name and keep their
    // lower case.
    for (std::string *s : {&out, &err}) {
        std::string upper = row.args[0];
        // toupper() is undefined for negative values, which a plain char can hold, hence the cast
        // to unsigned char.
        for (char &c : upper)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // Each search restarts at the beginning, yet the loop ends because the upper-case name
        // cannot match the path, whose last part is lower case.
        for (size_t at; (at = s->find(program)) != std::string::npos;)
            s->replace(at, program.size(), upper);
    }
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(out, row.out);
    EXPECT_EQ(err, row.err);
    if (row.check)
        row.check(state());
}

// Each entry of kRows becomes a test of its own, so a new case needs only a new row.
INSTANTIATE_TEST_SUITE_P(Programs, ValgrindTest, ::testing::ValuesIn(kRows), simtest::row_name);
#endif

}  // namespace
