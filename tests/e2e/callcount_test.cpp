// Exact numbers of library calls of a few commands, read from the simulated
// switch's call counters: every operation the row does not name must not be
// called at all, so an extra read, a second write or a lost early return
// shows up here even where the output stays right.  The batch rows make
// more than 8000 calls each and run with the trace off.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/rows.h"
#include "tests/support/sim_fixture.h"

namespace {

using simtest::rows::operator<<;

using simtest::RunResult;

// Library operations and how often a run calls each; absent means never.
using Counts = std::vector<std::pair<int, uint64_t>>;

// One membership sweep: a read and a write of each of VLANs 1 to 4094.
constexpr uint64_t kSweep = 4094;

struct Row {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    Counts calls;
    int model = 24;               // ports of the simulated switch
    bool trace_off = false;       // batches of thousands of calls
    bool expander_ready = false;  // registers 3 and 1 already hold 249
};

// The display of a port as the factory leaves it, link down.
std::string factory_display(const std::string &port)
{
    return "Port " + port +
           " settings\n================\nEnable   : on\nAuto     : on\n"
           "adv_dis  : 0x0\nMTU      : 1518\nFlow ctrl: 0 off\n";
}

std::string factory_listing()
{
    std::string out;
    for (int p = 1; p <= 26; ++p) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "Port %2d pvid = 1, port_type 0, untagged_vid 1, ingress_filter off, "
                      "max_tags 0, allowed frames ALL\n",
                      p);
        out += line;
    }
    return out;
}

std::vector<std::string> poe_args(const char *mode, int ports, const char *word)
{
    std::vector<std::string> args = {"kelvoractl", mode};
    for (int p = 1; p <= ports; ++p)
        args.push_back(std::to_string(p) + "=" + word);
    return args;
}

// GPIO writes of one attempt on a chain of n bits: reset pulse, 3 per bit
// shifted in, 3 per bit read back, load pulse.
constexpr uint64_t attempt_writes(uint64_t n)
{
    return 3 + 3 * n + 3 * n + 2;
}
static_assert(attempt_writes(56) == 341, "the 24-port PoE attempt");

// clang-format off
const Row kRows[] = {
    // ---- portctl ---------------------------------------------------------
    // 2 calls.
    {"portctl_show_reads_record_and_status", {"portctl", "-p", "3"}, factory_display(" 3"),
     {{sim::kOpMakerPortConfGet, 1}, {sim::kOpPortStatusGet, 1}}},
    {"portctl_change_writes_record_and_qos_once", {"portctl", "-p", "3", "fc"}, "",
     {{sim::kOpMakerPortConfGet, 1}, {sim::kOpQosPortConfGet, 1}, {sim::kOpPortConfGet, 1},
      {sim::kOpMakerPortConfSet, 1}, {sim::kOpQosPortConfSet, 1}}},
    {"portctl_rxbw_adds_one_early_qos_write", {"portctl", "-p", "3", "rxbw", "2048"}, "",
     {{sim::kOpMakerPortConfGet, 1}, {sim::kOpQosPortConfGet, 1}, {sim::kOpPortConfGet, 1},
      {sim::kOpMakerPortConfSet, 1}, {sim::kOpQosPortConfSet, 2}}},
    {"portctl_enable_transition_sets_stp_once", {"portctl", "-p", "3", "dis", "ena"}, "",
     {{sim::kOpMakerPortConfGet, 1}, {sim::kOpQosPortConfGet, 1}, {sim::kOpPortConfGet, 1},
      {sim::kOpMakerPortConfSet, 1}, {sim::kOpQosPortConfSet, 1},
      {sim::kOpStpPortStateSet, 1}}},
    {"portctl_phy_port_1000x_sets_and_resets_phy", {"portctl", "-p", "21", "1000x"}, "",
     {{sim::kOpMakerPortConfGet, 1}, {sim::kOpQosPortConfGet, 1}, {sim::kOpPortConfGet, 1},
      {sim::kOpMakerPortConfSet, 1}, {sim::kOpPhyConfSet, 1}, {sim::kOpPhyReset, 1},
      {sim::kOpQosPortConfSet, 1}}},
    {"portctl_sfi_port_restores_interface_type", {"portctl", "-p", "25", "fc"}, "",
     {{sim::kOpMakerPortConfGet, 1}, {sim::kOpQosPortConfGet, 1}, {sim::kOpPortConfGet, 2},
      {sim::kOpMakerPortConfSet, 1}, {sim::kOpPortConfSet, 1}, {sim::kOpQosPortConfSet, 1}}},

    // ---- vlanctl ---------------------------------------------------------
    // 52 calls.
    {"vlanctl_list_reads_two_records_per_port", {"vlanctl", "-l"}, factory_listing(),
     {{sim::kOpVlanPortConfGet, 26}, {sim::kOpPortConfGet, 26}}},
    {"vlanctl_members_show_one_read", {"vlanctl", "members", "5"},
     "Members of VLAN 5: None\n", {{sim::kOpVlanPortMembersGet, 1}}},
    {"vlanctl_members_set_and_isolate", {"vlanctl", "members", "5", "1-4"}, "",
     {{sim::kOpVlanPortMembersSet, 1}, {sim::kOpIsolatedVlanSet, 1}}},
    {"vlanctl_unaware_mode_writes_both_records", {"vlanctl", "1-4"}, "",
     {{sim::kOpVlanPortConfGet, 4}, {sim::kOpPortConfGet, 4}, {sim::kOpPortConfSet, 4},
      {sim::kOpVlanPortConfSet, 4}}},
    {"vlanctl_cport_mode_leaves_vendor_record", {"vlanctl", "1-4", "cport"}, "",
     {{sim::kOpVlanPortConfGet, 4}, {sim::kOpPortConfGet, 4}, {sim::kOpVlanPortConfSet, 4}}},
    // A changed record: its two reads, the VLAN port write, one sweep, the
    // one VLAN of its list, the max-tags write; the final pass reads port
    // indexes 0 to 3 and writes none, since enable stays 1: 8198 calls.
    {"portcfg_changed_record_sweeps_once", {"vlanctl", "portcfg", "3,1,0,10,1,20"}, "",
     {{sim::kOpVlanPortConfGet, 1}, {sim::kOpPortConfGet, 1}, {sim::kOpVlanPortConfSet, 1},
      {sim::kOpVlanPortMembersGet, kSweep + 1}, {sim::kOpVlanPortMembersSet, kSweep + 1},
      {sim::kOpPortConfSet, 1}, {sim::kOpMakerPortConfGet, 4}},
     24, true},
    // Unaware with no tags: max tags already match, enable turns 0.
    {"portcfg_changed_record_disables_port", {"vlanctl", "portcfg", "3,0,0,10,0,20-22"}, "",
     {{sim::kOpVlanPortConfGet, 1}, {sim::kOpPortConfGet, 1}, {sim::kOpVlanPortConfSet, 1},
      {sim::kOpVlanPortMembersGet, kSweep + 3}, {sim::kOpVlanPortMembersSet, kSweep + 3},
      {sim::kOpMakerPortConfGet, 4}, {sim::kOpMakerPortConfSet, 1}},
     24, true},
    // Frame type, port type and PVID as stored: no sweep, no VLAN list.
    {"portcfg_unchanged_record_skips_the_sweep", {"vlanctl", "portcfg", "3,0,0,1,0,20"}, "",
     {{sim::kOpVlanPortConfGet, 1}, {sim::kOpPortConfGet, 1}, {sim::kOpMakerPortConfGet, 4},
      {sim::kOpMakerPortConfSet, 1}},
     24, true},
    {"portcfg_two_changed_records_sweep_twice",
     {"vlanctl", "portcfg", "0,1,0,10,1,20", "1,1,0,10,1,20"}, "",
     {{sim::kOpVlanPortConfGet, 2}, {sim::kOpPortConfGet, 2}, {sim::kOpVlanPortConfSet, 2},
      {sim::kOpVlanPortMembersGet, 2 * (kSweep + 1)},
      {sim::kOpVlanPortMembersSet, 2 * (kSweep + 1)}, {sim::kOpPortConfSet, 2},
      {sim::kOpMakerPortConfGet, 2}},
     24, true},

    // ---- kelvoractl ------------------------------------------------------
    // One attempt: five modes, 56 reads, 341 writes, and a link test of
    // every named port that was off: 426 calls.
    {"kelvoractl_poe_24_ports", poe_args("--poe", 24, "48v"), "",
     {{sim::kOpGpioModeSet, 5}, {sim::kOpGpioRead, 56}, {sim::kOpGpioWrite, 341},
      {sim::kOpPortStatusGet, 24}},
     24, false, true},
    {"kelvoractl_poe_12_ports", poe_args("--poe", 12, "24v"), "",
     {{sim::kOpGpioModeSet, 5}, {sim::kOpGpioRead, 32}, {sim::kOpGpioWrite, attempt_writes(32)},
      {sim::kOpPortStatusGet, 12}},
     12, false, true},
    // The 8-port model drives GPIO 17 and 18 low first.
    {"kelvoractl_poe_8_ports", poe_args("--poe", 8, "48v"), "",
     {{sim::kOpGpioModeSet, 7}, {sim::kOpGpioRead, 24},
      {sim::kOpGpioWrite, attempt_writes(24) + 2}, {sim::kOpPortStatusGet, 8}},
     8},
    {"kelvoractl_leds_24_ports_no_link_test", poe_args("--poe_led", 24, "48v"), "",
     {{sim::kOpGpioModeSet, 5}, {sim::kOpGpioRead, 48}, {sim::kOpGpioWrite, attempt_writes(48)}},
     24, false, true},
    {"kelvoractl_pin_one_mode_one_write", {"kelvoractl", "--pin", "5=1"}, "Setting pin 5 to 1\n",
     {{sim::kOpGpioModeSet, 1}, {sim::kOpGpioWrite, 1}}},

    // ---- filterctl -------------------------------------------------------
    {"filterctl_acl_add", {"filterctl", "-a", "5", "stp"}, "Added ACE 5 for STP capture\n",
     {{sim::kOpAceInit, 1}, {sim::kOpAceAdd, 1}}},
    {"filterctl_acl_clear_then_add", {"filterctl", "-c", "-a", "5", "stp"},
     "Error deleting ACE 5: -1\nAdded ACE 5 for STP capture\n",
     {{sim::kOpAceDel, 1}, {sim::kOpAceInit, 1}, {sim::kOpAceAdd, 1}}},
};
// clang-format on

class CallCount : public simtest::SimTest, public ::testing::WithParamInterface<Row> {};

TEST_P(CallCount, ExactLibraryCalls)
{
    const Row &row = GetParam();
    if (row.model != 24)
        init(row.model);
    sim::State *s = state();
    if (row.trace_off)
        s->hdr.trace = 0;
    if (row.expander_ready) {
        s->expander.regs[1] = 249;
        s->expander.regs[3] = 249;
    }
    std::array<uint64_t, sim::kOpLibraryCount> before{};
    for (int op = 0; op < sim::kOpLibraryCount; ++op)
        before[op] = s->calls[op];

    RunResult r = run(row.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");

    std::array<uint64_t, sim::kOpLibraryCount> want{};
    for (const auto &c : row.calls)
        want[c.first] = c.second;
    uint64_t total = 0;
    for (int op = 0; op < sim::kOpLibraryCount; ++op) {
        uint64_t got = state()->calls[op] - before[op];
        total += got;
        EXPECT_EQ(got, want[op]) << sim::op_name(op);
    }
    uint64_t want_total = 0;
    for (uint64_t n : want)
        want_total += n;
    EXPECT_EQ(total, want_total);
}

INSTANTIATE_TEST_SUITE_P(Commands, CallCount, ::testing::ValuesIn(kRows), simtest::row_name);

}  // namespace
