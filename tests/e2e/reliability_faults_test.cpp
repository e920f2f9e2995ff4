// Failure messages that the programs' own tests leave out, each produced
// through an injected fault of the simulated switch, with what the program
// does next and its exit status: every step of an expander transfer
// failing on every try (reads and writes alike), a failed member write in
// the VLAN list of a portcfg record, and the give-up message in LED mode.
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/reliability_support.h"
#include "tests/support/sim_fixture.h"

namespace {

using reliability::bits;
using reliability::without_pids;
using simtest::RunResult;

const char kMismatch[] = "data in registers doesn't match the data we sent\n";

class ReliabilityFaults : public simtest::SimTest {
protected:
    std::string state_file() {
        std::string content;
        return read_root_file("/tmp/poestate", &content) ? content : "<none>";
    }
};

// ---- the expander: one step of every transfer fails, every time ----------

struct StepRow {
    const char *name;
    int op;
    int err;
    const char *read_reason;   // of a failed i2c_read; null: reads succeed
    const char *write_reason;  // of a failed i2c_write; null: writes succeed
    const char *bound_value;   // what the register reads at the bound
};

TEST_F(ReliabilityFaults, ExpanderStepFailingEveryTry) {
    const StepRow rows[] = {
        {"open", sim::kOpI2cOpen, ENOENT, "Failed opening the bus\n", "Failed opening the bus\n", "-1"},
        {"slave", sim::kOpI2cSlave, EIO, "Failed to acquire bus access and/or talk to slave.\n",
         "Failed to acquire bus access and/or talk to slave.\n", "-1"},
        {"register_write", sim::kOpI2cCmdWrite, EREMOTEIO, "Failed writing command to slave\n",
         "Failed writing command to slave\n", "-1"},
        // A write needs no read, so it gets through and the register holds
        // 249; the start-up cannot see that and stops at its bound.
        {"value_read", sim::kOpI2cRead, EIO, "Failed reading data to slave\n", nullptr, "-1"},
        {"value_write", sim::kOpI2cValueWrite, EIO, nullptr, "Failed writing data to slave\n", "255"},
    };
    for (const StepRow &row : rows) {
        SCOPED_TRACE(row.name);
        init(12);  // expander registers power on as 0xFF
        unlink(root_path("/tmp/poestate").c_str());
        add_fault(row.op, -1, -1, row.err);
        RunResult r = run({"kelvoractl", "--poe", "1=24v"});

        std::string err;
        const std::string read_fail =
            row.read_reason ? std::string("i2c_read failed after 5 tries: ") + row.read_reason : "";
        const std::string write_fail =
            row.write_reason ? std::string("i2c_write failed after 5 tries: ") + row.write_reason : "";
        int tries = 0;  // failed tries, each followed by a 100 ms pause
        for (const char *reg : {"3", "1"}) {
            err += read_fail;
            tries += row.read_reason ? 5 : 0;
            for (int w = 0; w < 3; ++w) {
                err += write_fail + read_fail;
                tries += (row.write_reason ? 5 : 0) + (row.read_reason ? 5 : 0);
            }
            err += std::string("I2C expander register ") + reg + " reads " + row.bound_value +
                   " after 3 writes of 249\n";
        }
        std::string err_with_ident;
        for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
            err_with_ident += "kelvoractl[PID]: " + err.substr(at, nl + 1 - at);

        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(without_pids(r.err), err_with_ident);
        // The pauses: one per failed try, one after each of the 6 writes.
        EXPECT_EQ(trace_matching("usleep 100000").size(), static_cast<size_t>(tries + 6));
        // The start-up gave up and the PoE programming went on.
        EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
        const std::string want = bits("10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000");
        EXPECT_EQ(reliability::latched(state(), sim::kChainPoe), want);
        EXPECT_EQ(state_file(), want);
    }
}

// ---- LED mode gives up with the same words as PoE mode --------------------

TEST_F(ReliabilityFaults, LedReadbackWrongEveryAttempt) {
    state()->expander.regs[1] = 249;
    state()->expander.regs[3] = 249;
    unlink(root_path("/tmp/poestate").c_str());
    sim::Chain &led = state()->chains[sim::kChainLed];
    led.flip_bit = 5;
    led.flip_attempts = -1;
    RunResult r = run({"kelvoractl", "--poe_led", "1=48v", "2=24v"});
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += kMismatch;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ten);
    EXPECT_EQ(without_pids(r.err), "kelvoractl[PID]: Unable to set PoE after 10 attempts\n");
    EXPECT_EQ(led.attempts, 10u);
    EXPECT_EQ(led.latches, 0u);
    EXPECT_EQ(reliability::latched(state(), sim::kChainLed), std::string(48, '0'));
    EXPECT_EQ(trace_matching("usleep 100000").size(), 10u);
    // Neither the PoE chain nor the state file was touched.
    EXPECT_EQ(state()->chains[sim::kChainPoe].attempts, 0u);
    EXPECT_EQ(state_file(), "<none>");
}

// ---- portcfg: a failed member write in the VLAN list ----------------------

// VLAN 4095 is outside the sweep, so the only write to it is the list's.
// The list goes on with its next piece, and the final pass still runs.
TEST_F(ReliabilityFaults, PortcfgVlanListWriteFailure) {
    state()->hdr.trace = 0;  // the sweep makes 8188 calls
    state()->ports[0].conf.enable = 0;
    add_fault(sim::kOpVlanPortMembersSet, 4095, 1);
    RunResult r = run({"vlanctl", "portcfg", "0,1,0,5,1,4095,40"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Error setting vlan(4095) members\n");
    EXPECT_EQ(r.err, "");
    std::vector<int> vlans;
    for (int vid = 1; vid <= 4095; ++vid)
        if (state()->vlan_members[vid][0]) vlans.push_back(vid);
    EXPECT_EQ(vlans, (std::vector<int>{5, 40}));
    EXPECT_EQ(state()->calls[sim::kOpVlanPortMembersSet], 4094u + 2u);
    EXPECT_EQ(state()->ports[0].vlan.pvid, 5);
    EXPECT_EQ(state()->ports[0].vendor.max_tags, 1);
    EXPECT_EQ(state()->ports[0].conf.enable, 1);
    EXPECT_EQ(state()->ports[0].conf.max_tags, 1);
}

}  // namespace

// ---- kelvoractl: the run lock cannot be taken ----------------------------

// A lock that fails is reported once and the run goes on unlocked, as runs
// did before there was a lock: the chain is still programmed and saved.
TEST_F(ReliabilityFaults, RunLockRefused) {
    state()->expander.regs[1] = 249;
    state()->expander.regs[3] = 249;
    add_fault(sim::kOpFlock, -1, 1, ENOLCK);
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_pids(r.err),
              "kelvoractl[PID]: Unable to lock /tmp/poestate.lock: No locks available\n");
    EXPECT_EQ(trace_matching("flock ").size(), 1u);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
    EXPECT_EQ(state_file(), "1" + std::string(55, '0'));
}
