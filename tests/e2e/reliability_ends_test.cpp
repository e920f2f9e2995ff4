// Every tool ends, whatever the hardware does: with every library call and
// every device failing, with devices that answer wrongly (an expander that
// never answers, readbacks that are always wrong, a driver that refuses),
// and with an expander that never takes its value on a model whose port
// count file is missing.  The time a run spends is measured in the
// simulator's virtual time (hdr.clock_us, advanced by every pause), which
// is what the run would spend pausing on the switch.  kelvoractl is bound
// by its retry counts; the other tools never pause.
#include <gtest/gtest.h>

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/reliability_support.h"
#include "tests/support/sim_fixture.h"

namespace {

using simtest::RunResult;

// The longest kelvoractl run its retry counts allow on the 24-port model:
// two expander registers of one read and three write-and-read rounds, each
// transfer five tries 100 ms apart, a 100 ms pause after each write; then
// ten attempts of 341 GPIO writes 50 us apart, each followed by 100 ms.
constexpr uint64_t kExpanderBoundUs = 2 * (5 * 100000 + 3 * (5 * 100000 + 100000 + 5 * 100000));
constexpr uint64_t kChainBoundUs = 10 * (341 * 50 + 100000);
constexpr uint64_t kKelvoractlBoundUs = kExpanderBoundUs + kChainBoundUs;

struct Scenario {
    const char *name;
    void (*apply)(sim::State *s, const std::string &port_count_file);
    int filterctl_status;  // 1 when the socket cannot be had
};

void flip_both_chains(sim::State *s)
{
    for (sim::Chain &c : s->chains) {
        c.flip_bit = 0;
        c.flip_attempts = -1;
    }
}

// clang-format off
const Scenario kScenarios[] = {
    {"everything_failing",
     [](sim::State *s, const std::string &) {
         // state_write stops a run instead of failing a call: not a failure.
         for (int op = 0; op < sim::kOpCount; ++op)
             if (op != sim::kOpStateWrite)
                 simtest::add_fault(s, op, -1, -1, op == sim::kOpI2cOpen ? ENOENT : EIO);
         flip_both_chains(s);
     },
     1},
    {"devices_answer_wrongly",
     [](sim::State *s, const std::string &) {
         s->expander.never_answers = 1;
         flip_both_chains(s);
         for (int op : {sim::kOpVlanPortMembersGet, sim::kOpVlanPortMembersSet, sim::kOpAceAdd,
                        sim::kOpAceDel, sim::kOpStpPortStateSet, sim::kOpMakerPortConfSet})
             simtest::add_fault(s, op, -1, -1);
         for (int op : {sim::kOpEthSetFilt, sim::kOpEthClrFilt})
             simtest::add_fault(s, op, -1, -1, EBUSY);
         for (int p = 1; p <= VTSS_PORT_COUNT; ++p) s->ports[p - 1].status.link = 1;
     },
     0},
    {"expander_never_holds_no_port_count_file",
     [](sim::State *s, const std::string &port_count_file) {
         s->expander.writes_needed = 1000000;
         flip_both_chains(s);
         unlink(port_count_file.c_str());
     },
     0},
};
// clang-format on

struct Command {
    std::vector<std::string> args;
};

std::vector<Command> commands()
{
    std::vector<Command> c = {
        {{"kelvoractl", "--poe", "1=24v", "2=48vh", "24=48v"}},
        {{"kelvoractl", "--poe_led", "1=48v", "24=24v"}},
        {{"kelvoractl", "--poe", "--poe_led", "3=24v"}},
        {{"kelvoractl"}},
        {{"kelvoractl", "--pin", "5=1"}},
        {{"vlanctl", "members", "5"}},
        {{"vlanctl", "members", "5", "1-4,6"}},
        {{"vlanctl", "1-26", "cport", "filter"}},
        {{"vlanctl", "all"}},
        {{"vlanctl", "-l"}},
        {{"portctl", "-p", "5"}},
        {{"portctl", "-p", "21", "-m", "9000", "ena", "1000x", "rxbw", "2048", "txbw", "4096"}},
        {{"portctl", "-p", "25", "dis", "ena", "fc"}},
        {{"filterctl", "stp", "stp"}},
        {{"filterctl", "-c", "stp"}},
        {{"filterctl", "-a", "5", "stp", "stp"}},
        {{"filterctl", "-c", "-a", "5", "stp"}},
    };
    // A whole batch: every port changes, so every record sweeps 4094 VLANs.
    Command batch{{"vlanctl", "portcfg"}};
    for (int i = 0; i < VTSS_PORT_COUNT; ++i)
        batch.args.push_back(std::to_string(i) + ",1,0," + std::to_string(100 + i) + ",1,20-40");
    c.push_back(batch);
    return c;
}

class ReliabilityEnds : public simtest::SimTest {};

TEST_F(ReliabilityEnds, EveryToolEndsWhateverTheHardwareDoes)
{
    allow_unused_faults_ = true;  // not every command meets every rule
    std::map<std::string, uint64_t> longest_virtual;
    std::map<std::string, double> longest_real;
    std::map<std::string, std::string> longest_what;
    for (const Scenario &sc : kScenarios) {
        for (const Command &cmd : commands()) {
            std::string what = sc.name;
            for (const std::string &a : cmd.args)
                what += " " + a;
            if (what.size() > 90)
                what = what.substr(0, 87) + "...";
            SCOPED_TRACE(what);
            init(24);
            state()->hdr.trace = 0;
            unlink(root_path("/tmp/poestate").c_str());
            sc.apply(state(), root_path("/tmp/config/port_count"));
            const uint64_t clock_before = state()->hdr.clock_us;
            timespec start, end;
            clock_gettime(CLOCK_MONOTONIC, &start);
            RunResult r = run(cmd.args);
            clock_gettime(CLOCK_MONOTONIC, &end);
            const uint64_t spent = state()->hdr.clock_us - clock_before;
            const double real = static_cast<double>(end.tv_sec - start.tv_sec) +
                                static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;

            const std::string &tool = cmd.args[0];
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, tool == "filterctl" ? sc.filterctl_status : 0);
            if (tool == "kelvoractl") {
                EXPECT_LE(spent, kKelvoractlBoundUs);
                fprintf(stderr, "  %.4f s virtual: %s\n", static_cast<double>(spent) / 1e6,
                        what.c_str());
            } else {
                EXPECT_EQ(spent, 0u);  // nothing else pauses
            }
            if (spent >= longest_virtual[tool]) {
                longest_virtual[tool] = spent;
                longest_what[tool] = what;
            }
            if (real > longest_real[tool])
                longest_real[tool] = real;
        }
    }
    for (const auto &kv : longest_virtual)
        fprintf(stderr, "%s: longest %.3f s virtual (%s), longest %.3f s real\n", kv.first.c_str(),
                static_cast<double>(kv.second) / 1e6, longest_what[kv.first].c_str(),
                longest_real[kv.first]);
}

}  // namespace
