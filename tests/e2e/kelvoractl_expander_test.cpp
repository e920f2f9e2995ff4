// kelvoractl's I2C expander start-up on the simulated switch: registers 3
// and 1 brought to 249 before the PoE programming, each transfer with its
// five tries, the reasons of failed steps, and the bound of the start-up.
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/kelvoractl_support.h"
#include "tests/support/sim_fixture.h"

namespace {

using kelvoractl_test::bits;
using kelvoractl_test::kSyslogPrefix;
using kelvoractl_test::without_pids;
using simtest::RunResult;

class KelvoractlExpanderTest : public kelvoractl_test::KelvoractlTest {
protected:
    // The expander's part of the trace: bus accesses, long pauses, syslog.
    std::vector<std::string> expander_trace()
    {
        std::vector<std::string> out;
        for (const std::string &l : trace()) {
            if (l.rfind("i2c_", 0) == 0 || l == "usleep 100000" || l.rfind("syslog ", 0) == 0)
                out.push_back(l);
        }
        return out;
    }
};

// ---- the I2C expander ---------------------------------------------------

std::vector<std::string> read_ok(const char *reg, const char *value)
{
    return {"i2c_open = 0", "i2c_slave 0x41 = 0", std::string("i2c_write ") + reg + " = 1",
            std::string("i2c_read = 1 -> ") + value, "i2c_close"};
}

std::vector<std::string> write_ok(const char *reg)
{
    return {"i2c_open = 0", "i2c_slave 0x41 = 0", std::string("i2c_write ") + reg + " = 1",
            "i2c_write 0xf9 = 1", "i2c_close"};
}

void append(std::vector<std::string> *to, const std::vector<std::string> &lines)
{
    to->insert(to->end(), lines.begin(), lines.end());
}

TEST_F(KelvoractlExpanderTest, ExpanderAlreadyHolds249)
{
    fresh(24);
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    std::vector<std::string> want;
    append(&want, read_ok("0x03", "0xf9"));
    append(&want, read_ok("0x01", "0xf9"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(expander_trace(), want);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
}

TEST_F(KelvoractlExpanderTest, ExpanderNeedsOneWritePerRegister)
{
    fresh(12, false);
    ASSERT_NE(state()->expander.regs[3], 249);
    ASSERT_NE(state()->expander.regs[1], 249);
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    std::vector<std::string> want;
    for (const char *reg : {"0x03", "0x01"}) {
        append(&want, read_ok(reg, "0xff"));
        append(&want, write_ok(reg));
        want.push_back("usleep 100000");
        append(&want, read_ok(reg, "0xf9"));
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(expander_trace(), want);
    EXPECT_EQ(state()->expander.regs[3], 249);
    EXPECT_EQ(state()->expander.regs[1], 249);
    // The start-up comes before the chain.
    const std::vector<std::string> t = trace();
    const auto last_i2c = std::find(t.rbegin(), t.rend(), "i2c_close");
    const auto first_gpio = std::find_if(
        t.begin(), t.end(), [](const std::string &l) { return l.rfind("vtss_gpio_", 0) == 0; });
    EXPECT_LT(t.rend() - last_i2c - 1, first_gpio - t.begin());
}

// Five tries 100 ms apart, then one message naming the last reason.
TEST_F(KelvoractlExpanderTest, ExpanderMissingBusIsBoundedAndTheRunGoesOn)
{
    fresh(24, false);
    add_fault(sim::kOpI2cOpen, -1, -1, ENOENT);
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    const std::string read_fail = "i2c_read failed after 5 tries: Failed opening the bus\n";
    const std::string write_fail = "i2c_write failed after 5 tries: Failed opening the bus\n";
    std::vector<std::string> five_tries;
    for (int t = 0; t < 5; ++t)
        append(&five_tries, {"i2c_open = -1 ENOENT", "usleep 100000"});
    // The log gets the text without the newline that its copy on
    // standard error ends with.
    auto logged = [](const std::string &text) {
        return std::string(kSyslogPrefix) + text.substr(0, text.size() - 1);
    };
    std::vector<std::string> want;
    std::string err;
    for (int reg : {3, 1}) {
        const std::string bound =
            "I2C expander register " + std::to_string(reg) + " reads -1 after 3 writes of 249\n";
        append(&want, five_tries);
        want.push_back(logged(read_fail));
        err += read_fail;
        for (int w = 0; w < 3; ++w) {
            append(&want, five_tries);
            want.push_back(logged(write_fail));
            want.push_back("usleep 100000");
            append(&want, five_tries);
            want.push_back(logged(read_fail));
            err += write_fail + read_fail;
        }
        want.push_back(logged(bound));
        err += bound;
    }
    std::string err_with_ident;
    for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
        err_with_ident += "kelvoractl[PID]: " + err.substr(at, nl + 1 - at);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_pids(r.err), err_with_ident);
    EXPECT_EQ(expander_trace(), want);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
}

TEST_F(KelvoractlExpanderTest, ExpanderThatNeverHoldsStopsAfterThreeWrites)
{
    fresh(12, false);
    state()->expander.writes_needed = 100;
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    std::vector<std::string> want;
    for (const char *reg : {"0x03", "0x01"}) {
        append(&want, read_ok(reg, "0xff"));
        for (int w = 0; w < 3; ++w) {
            append(&want, write_ok(reg));
            want.push_back("usleep 100000");
            append(&want, read_ok(reg, "0xff"));
        }
        want.push_back(std::string(kSyslogPrefix) + "I2C expander register " +
                       (reg[3] == '3' ? "3" : "1") + " reads 255 after 3 writes of 249");
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_pids(r.err),
              "kelvoractl[PID]: I2C expander register 3 reads 255 after 3 writes of 249\n"
              "kelvoractl[PID]: I2C expander register 1 reads 255 after 3 writes of 249\n");
    EXPECT_EQ(expander_trace(), want);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
}

TEST_F(KelvoractlExpanderTest, ExpanderThatNeverAnswers)
{
    fresh(12, false);
    state()->expander.never_answers = 1;
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    const std::string rf =
        "kelvoractl[PID]: i2c_read failed after 5 tries: Failed writing command to slave\n";
    const std::string wf =
        "kelvoractl[PID]: i2c_write failed after 5 tries: Failed writing command to slave\n";
    std::string err;
    for (int reg : {3, 1}) {
        err += rf;
        for (int w = 0; w < 3; ++w)
            err += wf + rf;
        err += "kelvoractl[PID]: I2C expander register " + std::to_string(reg) +
               " reads -1 after 3 writes of 249\n";
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_pids(r.err), err);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
}

// One step of every transfer fails: five times (then the start-up goes on
// and brings both registers to 249), or on every try (then it stops at its
// bound and the PoE programming goes on).  Each step gives its own reason.
struct StepRow {
    const char *name;
    int op;
    int err;
    const char *read_reason;   // of a failed i2c_read; null: reads succeed
    const char *write_reason;  // of a failed i2c_write; null: writes succeed
    const char *bound_value;   // what the register reads at the bound
};

const StepRow kStepRows[] = {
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

std::string with_ident(const std::string &err)
{
    std::string out;
    for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
        out += "kelvoractl[PID]: " + err.substr(at, nl + 1 - at);
    return out;
}

TEST_F(KelvoractlExpanderTest, ExpanderStepFailingFiveTimes)
{
    for (const StepRow &row : kStepRows) {
        SCOPED_TRACE(row.name);
        fresh(24, false);
        add_fault(row.op, -1, 5, row.err);
        RunResult r = run({"kelvoractl", "--poe", "1=24v"});
        const std::string message =
            row.read_reason != nullptr
                ? std::string("i2c_read failed after 5 tries: ") + row.read_reason
                : std::string("i2c_write failed after 5 tries: ") + row.write_reason;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(without_pids(r.err), with_ident(message));
        EXPECT_EQ(state()->faults[0].fired, 5u);
        EXPECT_EQ(state()->expander.regs[3], 249);
        EXPECT_EQ(state()->expander.regs[1], 249);
        EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
    }
}

TEST_F(KelvoractlExpanderTest, ExpanderStepFailingEveryTry)
{
    for (const StepRow &row : kStepRows) {
        SCOPED_TRACE(row.name);
        fresh(12, false);  // expander registers power on as 0xFF
        add_fault(row.op, -1, -1, row.err);
        RunResult r = run({"kelvoractl", "--poe", "1=24v"});

        std::string err;
        const std::string read_fail =
            row.read_reason ? std::string("i2c_read failed after 5 tries: ") + row.read_reason : "";
        const std::string write_fail =
            row.write_reason ? std::string("i2c_write failed after 5 tries: ") + row.write_reason
                             : "";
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
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(without_pids(r.err), with_ident(err));
        // The pauses: one per failed try, one after each of the 6 writes.
        EXPECT_EQ(trace_matching("usleep 100000").size(), static_cast<size_t>(tries + 6));
        // The start-up gave up and the PoE programming went on.
        EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
        const std::string want = bits("10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000");
        EXPECT_EQ(latched(sim::kChainPoe), want);
        EXPECT_EQ(state_file(), want);
    }
}

// Up to four failed tries in a row are silent, each retried after 100 ms;
// only the fifth is reported (the rows above).
TEST_F(KelvoractlExpanderTest, ExpanderFailedTriesShortOfFiveAreSilent)
{
    for (int failed : {1, 4}) {
        SCOPED_TRACE(std::to_string(failed) + " failed tries");
        fresh(24);
        add_fault(sim::kOpI2cSlave, -1, failed);
        RunResult r = run({"kelvoractl", "--poe", "1=24v"});
        std::vector<std::string> want;
        for (int t = 0; t < failed; ++t)
            append(&want,
                   {"i2c_open = 0", "i2c_slave 0x41 = -1 EIO", "i2c_close", "usleep 100000"});
        append(&want, read_ok("0x03", "0xf9"));
        append(&want, read_ok("0x01", "0xf9"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(expander_trace(), want);
    }
}

// The bound's other side: a register that takes its value on the third
// write is brought up without a report.
TEST_F(KelvoractlExpanderTest, ExpanderHoldingOnTheThirdWriteIsNotReported)
{
    fresh(12, false);
    state()->expander.writes_needed = 3;
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    std::vector<std::string> want;
    for (const char *reg : {"0x03", "0x01"}) {
        append(&want, read_ok(reg, "0xff"));
        for (const char *value : {"0xff", "0xff", "0xf9"}) {
            append(&want, write_ok(reg));
            want.push_back("usleep 100000");
            append(&want, read_ok(reg, value));
        }
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(expander_trace(), want);
    EXPECT_EQ(state()->expander.regs[3], 249);
    EXPECT_EQ(state()->expander.regs[1], 249);
}

}  // namespace
