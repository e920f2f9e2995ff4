// kelvoractl on the simulated shift-register chains: the latched outputs,
// the state file, the readback retries, the order of the line modes, the
// link rule, the LED chain and the state file's replacement.  Runs at the
// same time are in reliability_concurrency_test.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/kelvoractl_support.h"
#include "tests/support/sim_fixture.h"

namespace {

using kelvoractl_test::bits;
using kelvoractl_test::kMismatch;
using kelvoractl_test::kSyslogPrefix;
using kelvoractl_test::without_pids;
using simtest::RunResult;

// 24-port PoE layout: pairs 1-12 | high power 1-4 | spare | pairs 13-24.
const char kPoe24Off[] =
    "00 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00";

class KelvoractlChainTest : public kelvoractl_test::KelvoractlTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        expander_ready();
    }

    // The expander already holds its start-up values, so that the traces
    // here show the chain alone.
    void expander_ready()
    {
        state()->expander.regs[1] = 249;
        state()->expander.regs[3] = 249;
    }

    void set_link(int port_number) { state()->ports[port_number - 1].status.link = 1; }

    void seed_outputs(int chain, const std::string &s)
    {
        sim::Chain &c = state()->chains[chain];
        for (size_t k = 0; k < s.size(); ++k)
            sim::latched(c)[k] = s[k] == '1';
    }

    int count(const std::string &line)
    {
        const std::vector<std::string> t = trace();
        return static_cast<int>(std::count(t.begin(), t.end(), line));
    }

    int index_of(const std::string &line)
    {
        const std::vector<std::string> t = trace();
        auto it = std::find(t.begin(), t.end(), line);
        return it == t.end() ? -1 : static_cast<int>(it - t.begin());
    }
};

TEST_F(KelvoractlChainTest, SuccessfulRunLatchesAndSavesTheString)
{
    RunResult r =
        run({"kelvoractl", "--poe", "1=24v", "2=48v", "3=48vh", "5=48vh", "13=24v", "24=48v"});
    const std::string want = bits(
        "10 01 01 00 00 00 00 00 00 00 00 00 | 0010 | 0000 | 10 00 00 00 00 00 00 00 00 00 00 01");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(latched(sim::kChainPoe), want);
    EXPECT_EQ(state_file(), want);
    EXPECT_EQ(latched(sim::kChainLed), std::string(48, '0'));
    EXPECT_EQ(state()->chains[sim::kChainPoe].attempts, 1u);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
    // 3 reset + 3 per bit in + 3 per bit back + 2 latch, each with its pause.
    EXPECT_EQ(trace_matching("vtss_gpio_write ").size(), 341u);
    EXPECT_EQ(count("usleep 50"), 341);
    EXPECT_EQ(trace_matching("vtss_gpio_read 0 23 = 0 -> ").size(), 56u);
    EXPECT_EQ(count("usleep 100000"), 0);
    const std::vector<std::string> renames = trace_matching("rename ");
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        renames[0],
        std::regex(R"(rename /tmp/poestate\.kelvoractl\.[A-Za-z0-9]{6} /tmp/poestate = 0)")))
        << renames[0];
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(KelvoractlChainTest, TwelvePortModelUsesThirtyTwoBits)
{
    fresh(12);
    RunResult r = run({"kelvoractl", "--poe", "4=48vh", "12=24v", "13=48v"});
    const std::string want = bits("00 00 00 01 00 00 00 00 00 00 00 10 | 0001 | 0000");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(latched(sim::kChainPoe), want);
    EXPECT_EQ(state_file(), want);
}

// A bit read back wrong: nothing latched on that attempt, a 100 ms pause,
// then a fresh attempt that goes through.
TEST_F(KelvoractlChainTest, ReadbackMismatchRetriesAfterPause)
{
    for (int flip : {0, 17, 55}) {
        SCOPED_TRACE("flipped readback bit " + std::to_string(flip));
        fresh(24);
        write_root_file("/tmp/poestate", bits(kPoe24Off));
        sim::Chain &c = state()->chains[sim::kChainPoe];
        c.flip_bit = flip;
        c.flip_attempts = 1;
        RunResult r = run({"kelvoractl", "--poe", "1=24v", "24=48v"});
        const std::string want = bits(
            "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 "
            "01");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kMismatch);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(c.attempts, 2u);
        EXPECT_EQ(c.latches, 1u);
        EXPECT_EQ(latched(sim::kChainPoe), want);
        EXPECT_EQ(state_file(), want);
        // The failed attempt stops at the bad bit, gives no load pulse, and
        // the pause comes before the second attempt's reset.
        EXPECT_EQ(trace_matching("vtss_gpio_read 0 23 ").size(),
                  static_cast<size_t>(flip + 1 + 56));
        EXPECT_EQ(count("vtss_gpio_write 0 27 1 = 0"), 1);
        EXPECT_EQ(count("usleep 100000"), 1);
        const int pause = index_of("usleep 100000");
        const std::vector<std::string> t = trace();
        std::vector<int> resets;
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i] == "vtss_gpio_write 0 28 0 = 0")
                resets.push_back(static_cast<int>(i));
        ASSERT_EQ(resets.size(), 2u);
        EXPECT_LT(resets[0], pause);
        EXPECT_LT(pause, resets[1]);
        EXPECT_LT(pause, index_of("vtss_gpio_write 0 27 1 = 0"));
        EXPECT_EQ(trace_matching("rename ").size(), 1u);
    }
}

TEST_F(KelvoractlChainTest, TenMismatchesGiveUpWithSyslogAndStatusZero)
{
    const std::string before = bits(
        "01 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00");
    write_root_file("/tmp/poestate", before);
    seed_outputs(sim::kChainPoe, before);
    sim::Chain &c = state()->chains[sim::kChainPoe];
    c.flip_bit = 3;
    c.flip_attempts = -1;
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += kMismatch;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ten);
    EXPECT_EQ(without_pids(r.err), "kelvoractl[PID]: Unable to set PoE after 10 attempts\n");
    EXPECT_EQ(c.attempts, 10u);
    EXPECT_EQ(c.latches, 0u);
    EXPECT_EQ(latched(sim::kChainPoe), before);
    EXPECT_EQ(state_file(), before);
    EXPECT_EQ(count("usleep 100000"), 10);
    EXPECT_EQ(trace_matching("rename ").size(), 0u);
    EXPECT_EQ(trace_matching("syslog "),
              std::vector<std::string>{std::string(kSyslogPrefix) +
                                       "Unable to set PoE after 10 attempts"});
    // The message follows the tenth pause.
    EXPECT_GT(index_of(std::string(kSyslogPrefix) + "Unable to set PoE after 10 attempts"),
              static_cast<int>(trace().size()) - 3);
}

// The boundary of the ten attempts: a ninth mismatch in a row is followed
// by a tenth attempt that latches, with no message.
TEST_F(KelvoractlChainTest, NineMismatchesThenTheTenthAttemptLatches)
{
    sim::Chain &c = state()->chains[sim::kChainPoe];
    c.flip_bit = 3;
    c.flip_attempts = 9;
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    std::string nine;
    for (int i = 0; i < 9; ++i)
        nine += kMismatch;
    const std::string want = bits(
        "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, nine);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(c.attempts, 10u);
    EXPECT_EQ(c.latches, 1u);
    EXPECT_EQ(count("usleep 100000"), 9);
    EXPECT_EQ(trace_matching("syslog "), std::vector<std::string>{});
    EXPECT_EQ(latched(sim::kChainPoe), want);
    EXPECT_EQ(state_file(), want);
}

// Each attempt sets the five lines of its chain in the order clock, load,
// data, reset, data_out (four outputs, then the one input) before it drives
// any of them; the 8-port model adds GPIO 17 and 18 after them.  The first
// writes of the chain are the reset pulse, the last the load pulse.
struct ModeOrderRow {
    const char *name;
    int model;
    const char *flag;
    std::vector<std::string> modes;  // the mode lines of the trace, in order
    std::string reset;
    std::string load;
};

TEST_F(KelvoractlChainTest, ModesSetInRoleOrderThenResetPulseFirstAndLoadPulseLast)
{
    const ModeOrderRow rows[] = {
        {"poe_clock_load_data_reset_then_data_out_as_input",
         24,
         "--poe",
         {"vtss_gpio_mode_set 0 26 0 = 0", "vtss_gpio_mode_set 0 27 0 = 0",
          "vtss_gpio_mode_set 0 25 0 = 0", "vtss_gpio_mode_set 0 28 0 = 0",
          "vtss_gpio_mode_set 0 23 1 = 0"},
         "28",
         "27"},
        {"led_clock_load_data_reset_then_data_out_as_input",
         12,
         "--poe_led",
         {"vtss_gpio_mode_set 0 20 0 = 0", "vtss_gpio_mode_set 0 21 0 = 0",
          "vtss_gpio_mode_set 0 19 0 = 0", "vtss_gpio_mode_set 0 22 0 = 0",
          "vtss_gpio_mode_set 0 24 1 = 0"},
         "22",
         "21"},
        {"eight_ports_gpio_17_18_after_the_five",
         8,
         "--poe",
         {"vtss_gpio_mode_set 0 26 0 = 0", "vtss_gpio_mode_set 0 27 0 = 0",
          "vtss_gpio_mode_set 0 25 0 = 0", "vtss_gpio_mode_set 0 28 0 = 0",
          "vtss_gpio_mode_set 0 23 1 = 0", "vtss_gpio_mode_set 0 17 0 = 0",
          "vtss_gpio_mode_set 0 18 0 = 0"},
         "28",
         "27"},
    };
    for (const ModeOrderRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(row.model);
        RunResult r = run({"kelvoractl", row.flag, "1=24v"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(trace_matching("vtss_gpio_mode_set "), row.modes);
        const std::vector<std::string> t = trace();
        std::vector<std::string> first;
        for (const std::string &l : t) {
            if (l.rfind("vtss_gpio_", 0) == 0 && first.size() < row.modes.size())
                first.push_back(l);
        }
        EXPECT_EQ(first, row.modes) << "a line was driven before all modes were set";
        // Then the reset pulse 1, 0, 1 before the first bit, and the load
        // pulse 1, 0 last (after GPIO 17 and 18 on the 8-port model).
        std::vector<std::string> writes;
        for (const std::string &l : trace_matching("vtss_gpio_write "))
            if (l.rfind("vtss_gpio_write 0 17 ", 0) != 0 &&
                l.rfind("vtss_gpio_write 0 18 ", 0) != 0)
                writes.push_back(l);
        ASSERT_GE(writes.size(), 5u);
        const std::string reset = "vtss_gpio_write 0 " + row.reset + " ";
        const std::string load = "vtss_gpio_write 0 " + row.load + " ";
        EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + 3),
                  (std::vector<std::string>{reset + "1 = 0", reset + "0 = 0", reset + "1 = 0"}));
        EXPECT_EQ(std::vector<std::string>(writes.end() - 2, writes.end()),
                  (std::vector<std::string>{load + "1 = 0", load + "0 = 0"}));
    }
}

// The chain by hand, one line per run (--pin sets the line as an output and
// writes it): while reset is low the chain holds every stage at 0, so a
// clock edge takes nothing in; once reset is high again, it does.
TEST_F(KelvoractlChainTest, ResetLowHoldsTheChainDrivenByHand)
{
    init(12);
    auto pin = [this](const char *setting) {
        RunResult r = run({"kelvoractl", "--pin", setting});
        EXPECT_EQ(r.status, 0) << setting;
        EXPECT_EQ(r.out, std::string("Setting pin ") +
                             std::regex_replace(setting, std::regex("="), " to ") + "\n");
    };
    for (const char *setting : {"28=0", "25=1", "26=1", "26=0", "27=1", "27=0"})
        pin(setting);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
    EXPECT_EQ(latched(sim::kChainPoe), std::string(32, '0')) << "a clock went in during reset";
    for (const char *setting : {"28=1", "26=1", "26=0", "27=1"})
        pin(setting);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 2u);
    EXPECT_EQ(latched(sim::kChainPoe), "1" + std::string(31, '0'));
}

// ---- GPIO errors are printed and otherwise left to the readback ---------

struct GpioErrorRow {
    const char *name;
    int op;
    int gpio;
    std::vector<std::string> ports;
    std::string out;
    const char *want;  // latched PoE string, grouped
};

TEST_F(KelvoractlChainTest, GpioErrorsPrinted)
{
    // 24 ports: the first bit read back is port 24's "48v" bit.
    const GpioErrorRow rows[] = {
        {"mode_set",
         sim::kOpGpioModeSet,
         23,
         {"1=24v"},
         "error setting gpio out 23",
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"failed_read_counts_as_low",
         sim::kOpGpioRead,
         23,
         {"1=24v"},
         "error reading gpio 23",
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"failed_read_of_a_one_mismatches",
         sim::kOpGpioRead,
         23,
         {"24=48v"},
         "error reading gpio 23data in registers doesn't match the data we sent\n",
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 01"},
        {"failed_write_still_pauses",
         sim::kOpGpioWrite,
         28,
         {"1=24v"},
         "error writing gpio 28 to 1",
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const GpioErrorRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(24);
        add_fault(row.op, row.gpio, 1);
        std::vector<std::string> args = {"kelvoractl", "--poe"};
        args.insert(args.end(), row.ports.begin(), row.ports.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
        EXPECT_EQ(latched(sim::kChainPoe), bits(row.want));
        // Every write pauses 50 us, whether it failed or not; a mode set or
        // a read, failed or not, never does.
        const std::vector<std::string> t = trace();
        size_t writes = 0, pauses = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == "usleep 50") {
                ++pauses;
                EXPECT_TRUE(i > 0 && t[i - 1].rfind("vtss_gpio_write ", 0) == 0)
                    << "a pause after " << (i > 0 ? t[i - 1] : "nothing");
            }
            if (t[i].rfind("vtss_gpio_write ", 0) == 0) {
                ++writes;
                EXPECT_TRUE(i + 1 < t.size() && t[i + 1] == "usleep 50")
                    << "no pause after " << t[i];
            }
        }
        EXPECT_EQ(pauses, writes);
    }
}

// ---- the link rule --------------------------------------------------------

struct LinkRow {
    const char *name;
    const char *saved;              // state file before, grouped; null: none
    std::vector<int> links;         // port numbers with link
    int failing_status = 0;         // port number whose status read fails
    std::vector<std::string> args;  // after --poe
    const char *want;               // latched and saved, grouped
    std::vector<int> refused;       // ports reported, in order
    std::vector<int> status_reads;  // port indexes whose status is read
};

TEST_F(KelvoractlChainTest, LinkRule)
{
    const LinkRow rows[] = {
        {"no_state_file_every_linked_port_refused_whatever_its_word",
         nullptr,
         {2, 5, 7},
         0,
         {"2=24v", "3=48v", "5=off", "7=bogus"},
         "00 00 01 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         {2, 5, 7},
         {1, 2, 4, 6}},
        {"previously_powered_ports_are_not_tested",
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 01 00 00 00 00 00 00 00 00 00 00 00",
         {1, 13},
         0,
         {"1=48v", "13=24v"},
         "01 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 10 00 00 00 00 00 00 00 00 00 00 00",
         {},
         {}},
        {"high_power_bit_alone_counts_as_powered",
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0100 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         {2},
         0,
         {"2=48vh"},
         "00 01 00 00 00 00 00 00 00 00 00 00 | 0100 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         {},
         {}},
        // Either side of the last high-power bit: port 4's counts, and the
        // spare bit after it belongs to no port, so port 5 counts as off.
        {"port_4_high_power_bit_alone_counts_as_powered",
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0001 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         {4},
         0,
         {"4=24v"},
         "00 00 00 10 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         {},
         {}},
        {"spare_bit_after_port_4_is_not_port_5s",
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 1000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         {5},
         0,
         {"5=24v"},
         kPoe24Off,
         {5},
         {4}},
        {"clear_on_linked_port_becomes_off_and_clears_nothing",
         nullptr,
         {2},
         0,
         {"1=24v", "2=clear", "3=48v"},
         "10 00 01 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         {2},
         {0, 1, 2}},
        {"off_on_linked_port_still_reported", kPoe24Off, {4}, 0, {"4=off"}, kPoe24Off, {4}, {3}},
        {"failing_status_read_counts_as_link",
         nullptr,
         {},
         4,
         {"3=24v", "4=24v"},
         "00 00 10 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         {4},
         {2, 3}},
        {"short_state_file_missing_ports_count_as_off",
         "10 10",
         {1, 2, 3},
         0,
         {"1=48v", "2=48v", "3=48v"},
         "01 01 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         {3},
         {2}},
        {"unnamed_ports_go_off_and_are_not_tested",
         "10 10 10 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         {1, 2, 3},
         0,
         {"2=24v"},
         "00 10 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         {},
         {}},
    };
    for (const LinkRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(24);
        if (row.saved != nullptr)
            write_root_file("/tmp/poestate", bits(row.saved));
        for (int p : row.links)
            set_link(p);
        if (row.failing_status != 0)
            add_fault(sim::kOpPortStatusGet, row.failing_status, -1);
        std::vector<std::string> args = {"kelvoractl", "--poe"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunResult r = run(args);

        std::string err;
        std::vector<std::string> syslog;
        for (int p : row.refused) {
            const std::string text = "Port " + std::to_string(p) + " has link, not enabling PoE";
            err += "kelvoractl[PID]: " + text + "\n";
            syslog.push_back(kSyslogPrefix + text);
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(without_pids(r.err), err);
        EXPECT_EQ(trace_matching("syslog "), syslog);
        EXPECT_EQ(latched(sim::kChainPoe), bits(row.want));
        EXPECT_EQ(state_file(), bits(row.want));
        std::vector<std::string> reads;
        for (int i : row.status_reads)
            reads.push_back("vtss_port_status_get " + std::to_string(i) + " = " +
                            (i + 1 == row.failing_status ? "-1" : "0"));
        EXPECT_EQ(trace_matching("vtss_port_status_get "), reads);
    }
}

// The replacement of a refused port's word holds for the later attempts of
// the run: it is reported again on each, and stays off.
TEST_F(KelvoractlChainTest, RefusedPortReportedOnEveryAttempt)
{
    set_link(2);
    state()->chains[sim::kChainPoe].flip_bit = 0;
    state()->chains[sim::kChainPoe].flip_attempts = 1;
    RunResult r = run({"kelvoractl", "--poe", "2=48v", "3=24v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kMismatch);
    EXPECT_EQ(without_pids(r.err),
              "kelvoractl[PID]: Port 2 has link, not enabling PoE\n"
              "kelvoractl[PID]: Port 2 has link, not enabling PoE\n");
    const std::string want = bits(
        "00 00 10 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(latched(sim::kChainPoe), want);
    EXPECT_EQ(state_file(), want);
}

// A link where the state file should be is no state file: the run moves
// the link aside, as it is, and saves into a file of its own, never into
// what the link points to.
TEST_F(KelvoractlChainTest, StateFileLinkIsNotFollowed)
{
    const std::string powered = bits(
        "10 10 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00");
    write_root_file("/tmp/target", powered);
    ASSERT_EQ(symlink(root_path("/tmp/target").c_str(), root_path("/tmp/poestate").c_str()), 0);
    set_link(1);
    RunResult r = run({"kelvoractl", "--poe", "1=24v", "2=24v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(kelvoractl_test::stable(r.err),
              "kelvoractl[PID]: Port 1 has link, not enabling PoE\n" +
                  kelvoractl_test::moved_message("/tmp/poestate"));
    const std::vector<std::string> moved = moved_aside("poestate");
    ASSERT_EQ(moved.size(), 1u);
    char link[4096] = {};
    EXPECT_GT(readlink(root_path("/tmp/" + moved[0]).c_str(), link, sizeof link - 1), 0);
    EXPECT_EQ(std::string(link), root_path("/tmp/target"));
    const std::string want = bits(
        "00 10 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(latched(sim::kChainPoe), want);
    std::string target;
    ASSERT_TRUE(read_root_file("/tmp/target", &target));
    EXPECT_EQ(target, powered);
    char buf[16];
    EXPECT_EQ(readlink(root_path("/tmp/poestate").c_str(), buf, sizeof buf), -1)
        << "the state file is still a link";
    EXPECT_EQ(state_file(), want);
}

// ---- LED chain and no mode ----------------------------------------------

TEST_F(KelvoractlChainTest, LedModeLeavesPoeAndStateFileAlone)
{
    const std::string saved = bits("10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000");
    for (bool with_poe : {false, true}) {
        SCOPED_TRACE(with_poe ? "--poe --poe_led" : "--poe_led");
        fresh(12);
        write_root_file("/tmp/poestate", saved);
        set_link(3);
        std::vector<std::string> args = {"kelvoractl", "--poe_led", "1=48v",  "2=24v",
                                         "3=48vh",     "4=Off",     "12=24v", "13=48v"};
        if (with_poe)
            args.insert(args.begin() + 1, "--poe");
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(latched(sim::kChainLed), bits("10 01 10 00 00 00 00 00 00 00 00 01"));
        EXPECT_EQ(latched(sim::kChainPoe), std::string(32, '0'));
        EXPECT_EQ(state()->chains[sim::kChainPoe].attempts, 0u);
        EXPECT_EQ(state_file(), saved);
        EXPECT_EQ(trace_matching("rename ").size(), 0u);
        EXPECT_EQ(trace_matching("vtss_port_status_get ").size(), 0u);
        EXPECT_EQ(trace_matching("vtss_gpio_read 0 24 ").size(), 24u);
    }
}

// LED mode gives up with the same words as PoE mode, and touches neither
// the PoE chain nor the state file.
TEST_F(KelvoractlChainTest, LedReadbackWrongEveryAttempt)
{
    sim::Chain &led = state()->chains[sim::kChainLed];
    led.flip_bit = 5;
    led.flip_attempts = -1;
    RunResult r = run({"kelvoractl", "--poe_led", "1=48v", "2=24v"});
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += kMismatch;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ten);
    EXPECT_EQ(without_pids(r.err), "kelvoractl[PID]: Unable to set PoE after 10 attempts\n");
    EXPECT_EQ(led.attempts, 10u);
    EXPECT_EQ(led.latches, 0u);
    EXPECT_EQ(latched(sim::kChainLed), std::string(48, '0'));
    EXPECT_EQ(count("usleep 100000"), 10);
    EXPECT_EQ(state()->chains[sim::kChainPoe].attempts, 0u);
    EXPECT_EQ(state_file(), "<none>");
}

TEST_F(KelvoractlChainTest, NoModeOnEightPortsPulsesGpioZeroOnly)
{
    init(8);
    RunResult r = run({"kelvoractl", "-v", "3=48v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "using 0 bits\nsetting clock 0 load 0 data 0 reset 0 data_out 0\n"
              "using bitstring ''\n");
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> want = {
        "vtss_gpio_mode_set 0 0 0 = 0",
        "vtss_gpio_mode_set 0 0 0 = 0",
        "vtss_gpio_mode_set 0 0 0 = 0",
        "vtss_gpio_mode_set 0 0 0 = 0",
        "vtss_gpio_mode_set 0 0 1 = 0",
        "vtss_gpio_mode_set 0 17 0 = 0",
        "vtss_gpio_mode_set 0 18 0 = 0",
        "vtss_gpio_write 0 17 0 = 0",
        "usleep 50",
        "vtss_gpio_write 0 18 0 = 0",
        "usleep 50",
        "vtss_gpio_write 0 0 1 = 0",
        "usleep 50",
        "vtss_gpio_write 0 0 0 = 0",
        "usleep 50",
        "vtss_gpio_write 0 0 1 = 0",
        "usleep 50",
        "vtss_gpio_write 0 0 1 = 0",
        "usleep 50",
        "vtss_gpio_write 0 0 0 = 0",
        "usleep 50",
    };
    std::vector<std::string> calls = trace();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "open /tmp/config/port_count = 0");  // the model, read first
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), want);
    std::string content;
    EXPECT_FALSE(read_root_file("/tmp/poestate", &content));
}

TEST_F(KelvoractlChainTest, VerboseShowsBitsAndEveryReadback)
{
    init(8);
    RunResult r = run({"kelvoractl", "-v", "-v", "--poe", "1=48vh", "8=24v"});
    const std::string want = bits("01 00 00 00 00 00 00 10 | 10 | 000000");
    std::string out =
        "using 24 bits\nsetting clock 26 load 27 data 25 reset 28 data_out 23\n"
        "using bitstring '" +
        want + "'\n";
    for (int j = 0; j < 24; ++j)
        out += std::to_string(j) + " read " + want[static_cast<size_t>(23 - j)] + "\n";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(latched(sim::kChainPoe), want);
    EXPECT_EQ(state_file(), want);
    // The 8-port model drives GPIO 17 and 18 low before the chain.
    EXPECT_EQ(count("vtss_gpio_write 0 17 0 = 0"), 1);
    EXPECT_EQ(count("vtss_gpio_write 0 18 0 = 0"), 1);
}

// ---- state file replacement ---------------------------------------------

// A failed replacement leaves no temporary; the string is then written
// over the old file in place, so that the next run's link rule sees what
// is powered.  Saved neither way (no old file to rewrite), it is reported.
TEST_F(KelvoractlChainTest, FailingRenameFallsBackToRewritingTheFileInPlace)
{
    const std::string want = bits(
        "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00");
    for (bool old_file : {true, false}) {
        SCOPED_TRACE(old_file ? "old file" : "no old file");
        unlink(root_path("/tmp/poestate").c_str());
        clear_trace();
        if (old_file)
            write_root_file("/tmp/poestate",
                            bits("01 01 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 |"
                                 " 00 00 00 00 00 00 00 00 00 00 00 00"));
        add_fault(sim::kOpRename, -1, 1);
        RunResult r = run({"kelvoractl", "--poe", "1=24v"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(without_pids(r.err),
                  old_file ? ""
                           : simtest::libc_text(
                                 "kelvoractl[PID]: Unable to save PoE state in /tmp/poestate: "
                                 "Input/output error\n"));
        EXPECT_EQ(latched(sim::kChainPoe), want);
        std::string saved = "<none>";
        read_root_file("/tmp/poestate", &saved);
        EXPECT_EQ(saved, old_file ? want : "<none>");
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        const std::vector<std::string> renames = trace_matching("rename ");
        ASSERT_EQ(renames.size(), 1u);
        EXPECT_TRUE(std::regex_match(
            renames[0], std::regex(R"(rename /tmp/poestate\.\S+ /tmp/poestate = -1 EIO)")))
            << renames[0];
    }
}

}  // namespace
