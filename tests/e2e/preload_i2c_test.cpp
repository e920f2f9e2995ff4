// The emulated bus "/dev/i2c-0": the expander protocol, its device faults
// (writes needed, never answering, a wrong address), the fault rules of
// each step, and fake descriptors across dup, fork and vfork.
#include <cerrno>
#include <functional>

#include "switchsim/common/sim_state.h"
#include "tests/support/preload_probe.h"
#include "tests/support/rows.h"

namespace {

using simtest::rows::operator<<;

using preloadtest::lines;
using preloadtest::PreloadTest;
using Strings = std::vector<std::string>;

// One scenario on the bus. The steps run in a single probe, so the open descriptor, the slave
// address and the selected register carry over from step to step.
struct Row {
    const char *name;
    // Runs before the probe, to preset registers or add fault rules; nullptr leaves the bus as the
    // fixture made it.
    std::function<void(preloadtest::PreloadTest *, sim::State *)> setup;
    Strings steps;
    // What the program saw, one line for each step that prints; trace is the simulator's record of
    // the same transfers.
    Strings out;
    Strings trace;
    // Looks at the state after the run, for what neither output nor trace can show; may be
    // nullptr.
    std::function<void(const sim::State *)> check;
};

const std::vector<Row> &rows()
{
    static const std::vector<Row> kRows = {
        {"ReadGivesTheSelectedRegister",
         [](preloadtest::PreloadTest *, sim::State *s) { s->expander.regs[3] = 0xf9; },
         {"open:/dev/i2c-0", "slave:0x41", "w:3", "r", "close"},
         {"open = 0", "slave = 0", "w = 1", "r = 1 0xf9", "close = 0"},
         {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write 0x03 = 1", "i2c_read = 1 -> 0xf9",
          "i2c_close"},
         [](const sim::State *s) {
             EXPECT_EQ(s->expander.reads, 1u);
             EXPECT_EQ(s->calls[sim::kOpI2cOpen], 1u);
             EXPECT_EQ(s->calls[sim::kOpI2cSlave], 1u);
             EXPECT_EQ(s->calls[sim::kOpI2cCmdWrite], 1u);
             EXPECT_EQ(s->calls[sim::kOpI2cRead], 1u);
         }},
        {"ValueWriteHoldsAtOnceByDefault",
         nullptr,
         {"open:/dev/i2c-0", "slave:0x41", "w:3", "w:0xf9", "w:3", "r", "close"},
         {"open = 0", "slave = 0", "w = 1", "w = 1", "w = 1", "r = 1 0xf9", "close = 0"},
         {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write 0x03 = 1", "i2c_write 0xf9 = 1",
          "i2c_write 0x03 = 1", "i2c_read = 1 -> 0xf9", "i2c_close"},
         [](const sim::State *s) {
             EXPECT_EQ(s->expander.regs[3], 0xf9);
             EXPECT_EQ(s->expander.regs[1], 0xff);
             EXPECT_EQ(s->expander.value_writes, 1u);
             EXPECT_EQ(s->expander.pending[3], 0u);
             EXPECT_EQ(s->calls[sim::kOpI2cValueWrite], 1u);
         }},
        {"RegisterNeedingTwoWritesHoldsOnTheSecond",
         [](preloadtest::PreloadTest *, sim::State *s) { s->expander.writes_needed = 2; },
         {"open:/dev/i2c-0", "slave:0x41", "w:3", "w:0xf9", "w:3", "r", "w:3", "w:0xf9", "w:3",
          "r"},
         {"open = 0", "slave = 0", "w = 1", "w = 1", "w = 1", "r = 1 0xff", "w = 1", "w = 1",
          "w = 1", "r = 1 0xf9"},
         {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write 0x03 = 1", "i2c_write 0xf9 = 1",
          "i2c_write 0x03 = 1", "i2c_read = 1 -> 0xff", "i2c_write 0x03 = 1", "i2c_write 0xf9 = 1",
          "i2c_write 0x03 = 1", "i2c_read = 1 -> 0xf9"},
         [](const sim::State *s) {
             EXPECT_EQ(s->expander.regs[3], 0xf9);
             EXPECT_EQ(s->expander.pending[3], 0u);
             EXPECT_EQ(s->expander.value_writes, 2u);
         }},
        {"ExpanderThatNeverAnswersTimesOutEveryTransfer",
         [](preloadtest::PreloadTest *, sim::State *s) { s->expander.never_answers = 1; },
         {"open:/dev/i2c-0", "slave:0x41", "w:3", "r", "close"},
         {"open = 0", "slave = 0", "w = -1 EREMOTEIO", "r = -1 EREMOTEIO", "close = 0"},
         {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write 0x03 = -1 EREMOTEIO",
          "i2c_read = -1 EREMOTEIO", "i2c_close"},
         [](const sim::State *s) { EXPECT_EQ(s->expander.reads, 0u); }},
        {"NoDeviceAtAnotherAddress",
         nullptr,
         {"open:/dev/i2c-0", "slave:0x40", "w:3", "close"},
         {"open = 0", "slave = 0", "w = -1 ENXIO", "close = 0"},
         {"i2c_open = 0", "i2c_slave 0x40 = 0", "i2c_write 0x03 = -1 ENXIO", "i2c_close"},
         nullptr},
        {"TransferBeforeSlaveAddressFails",
         nullptr,
         {"open:/dev/i2c-0", "r", "close"},
         {"open = 0", "r = -1 ENXIO", "close = 0"},
         {"i2c_open = 0", "i2c_read = -1 ENXIO", "i2c_close"},
         nullptr},
        {"AddressBeyondSevenBitsRefused",
         nullptr,
         {"open:/dev/i2c-0", "slave:0x80", "close"},
         {"open = 0", "slave = -1 EINVAL", "close = 0"},
         {"i2c_open = 0", "i2c_slave 0x80 = -1 EINVAL", "i2c_close"},
         nullptr},
        {"TransfersOfOtherLengthsRefused",
         nullptr,
         {"open:/dev/i2c-0", "slave:0x41", "w2:3:249", "r2", "close"},
         {"open = 0", "slave = 0", "w2 = -1 EINVAL", "r = -1 EINVAL", "close = 0"},
         {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write len=2 = -1 EINVAL",
          "i2c_read len=2 = -1 EINVAL", "i2c_close"},
         [](const sim::State *s) { EXPECT_EQ(s->expander.regs[3], 0xff); }},
        // The mode of the open is kept: a read-only descriptor reads, a
        // write-only one writes, and neither does the other.  A descriptor
        // that never selected a register reads register 0.
        {"EachDescriptorOnlyTransfersTheWayItWasOpened",
         [](preloadtest::PreloadTest *, sim::State *s) { s->expander.regs[0] = 0x5a; },
         {"open:/dev/i2c-0:wo", "slave:0x41", "w:3", "r", "open:/dev/i2c-0:ro", "slave:0x41", "w:3",
          "r"},
         {"open = 0", "slave = 0", "w = 1", "r = -1 EBADF", "open = 0", "slave = 0", "w = -1 EBADF",
          "r = 1 0x5a"},
         {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write 0x03 = 1", "i2c_open = 0",
          "i2c_slave 0x41 = 0", "i2c_read = 1 -> 0x5a"},
         [](const sim::State *s) { EXPECT_EQ(s->expander.reads, 1u); }},
        {"UnknownRequestOnTheBusRefused",
         nullptr,
         {"open:/dev/i2c-0", "ioctl:0x0705", "close"},
         {"open = 0", "ioctl = -1 ENOTTY", "close = 0"},
         {"i2c_open = 0", "i2c_ioctl 0x705 = -1 ENOTTY", "i2c_close"},
         nullptr},
        {"BusThatCannotBeOpenedOnce",
         [](preloadtest::PreloadTest *t, sim::State *) {
             t->add_fault(sim::kOpI2cOpen, -1, 1, ENOENT);
         },
         {"open:/dev/i2c-0", "open:/dev/i2c-0", "close"},
         {"open = -1 ENOENT", "open = 0", "close = 0"},
         {"i2c_open = -1 ENOENT", "i2c_open = 0", "i2c_close"},
         [](const sim::State *s) { EXPECT_EQ(s->calls[sim::kOpI2cOpen], 2u); }},
        {"SlaveRequestFaultKeyedByAddress",
         [](preloadtest::PreloadTest *t, sim::State *) {
             t->add_fault(sim::kOpI2cSlave, 0x41, -1, EBUSY);
         },
         {"open:/dev/i2c-0", "slave:0x20", "slave:0x41", "close"},
         {"open = 0", "slave = 0", "slave = -1 EBUSY", "close = 0"},
         {"i2c_open = 0", "i2c_slave 0x20 = 0", "i2c_slave 0x41 = -1 EBUSY", "i2c_close"},
         nullptr},
        {"CommandWriteFaultKeyedByRegister",
         [](preloadtest::PreloadTest *t, sim::State *) {
             t->add_fault(sim::kOpI2cCmdWrite, 3, 1, EIO);
         },
         {"open:/dev/i2c-0", "slave:0x41", "w:1", "r", "w:3", "w:3", "r"},
         {"open = 0", "slave = 0", "w = 1", "r = 1 0xff", "w = -1 EIO", "w = 1", "r = 1 0xff"},
         {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write 0x01 = 1", "i2c_read = 1 -> 0xff",
          "i2c_write 0x03 = -1 EIO", "i2c_write 0x03 = 1", "i2c_read = 1 -> 0xff"},
         nullptr},
        {"ReadFaultKeyedByRegister",
         [](preloadtest::PreloadTest *t, sim::State *) {
             t->add_fault(sim::kOpI2cRead, 3, -1, EIO);
         },
         {"open:/dev/i2c-0", "slave:0x41", "w:1", "r", "w:3", "r"},
         {"open = 0", "slave = 0", "w = 1", "r = 1 0xff", "w = 1", "r = -1 EIO"},
         {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write 0x01 = 1", "i2c_read = 1 -> 0xff",
          "i2c_write 0x03 = 1", "i2c_read = -1 EIO"},
         [](const sim::State *s) { EXPECT_EQ(s->expander.reads, 1u); }},
        {"FailedValueWriteLeavesTheRegister",
         [](preloadtest::PreloadTest *t, sim::State *) {
             t->add_fault(sim::kOpI2cValueWrite, 3, 1, EIO);
         },
         {"open:/dev/i2c-0", "slave:0x41", "w:3", "w:0xf9", "w:3", "r"},
         {"open = 0", "slave = 0", "w = 1", "w = -1 EIO", "w = 1", "r = 1 0xff"},
         {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write 0x03 = 1", "i2c_write 0xf9 = -1 EIO",
          "i2c_write 0x03 = 1", "i2c_read = 1 -> 0xff"},
         [](const sim::State *s) {
             EXPECT_EQ(s->expander.regs[3], 0xff);
             EXPECT_EQ(s->expander.value_writes, 0u);
         }},
        // The register selected through one descriptor is the one read
        // through its duplicate, in a forked child, and after a vfork child
        // closed its copy: all share one open file description.
        {"DupForkAndVforkShareTheDescriptor",
         nullptr,
         {"open:/dev/i2c-0", "slave:0x41", "w:3", "dup", "closeold", "r", "w:1", "fork:r",
          "vfork-close", "w:1", "r", "close"},
         {"open = 0", "slave = 0", "w = 1", "dup = 0", "closeold = 0", "r = 1 0xff", "w = 1",
          "r = 1 0xff", "fork = 0", "vfork-close = 0", "w = 1", "r = 1 0xff", "close = 0"},
         {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write 0x03 = 1", "i2c_close",
          "i2c_read = 1 -> 0xff", "i2c_write 0x01 = 1", "i2c_read = 1 -> 0xff", "i2c_close",
          "i2c_write 0x01 = 1", "i2c_read = 1 -> 0xff", "i2c_close"},
         [](const sim::State *s) { EXPECT_EQ(s->expander.reads, 3u); }},
        // A register a fork child selects is the parent's too: they share
        // one record, written through the mapping both have.
        {"ForkChildsChangeIsTheParents",
         [](preloadtest::PreloadTest *, sim::State *s) { s->expander.regs[3] = 0xf9; },
         {"open:/dev/i2c-0", "slave:0x41", "w:3", "r", "fork:w:1", "r", "close"},
         {"open = 0", "slave = 0", "w = 1", "r = 1 0xf9", "w = 1", "fork = 0", "r = 1 0xff",
          "close = 0"},
         {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write 0x03 = 1", "i2c_read = 1 -> 0xf9",
          "i2c_write 0x01 = 1", "i2c_read = 1 -> 0xff", "i2c_close"},
         nullptr},
        // A program without the layer can open the record's memfd through
        // /proc/self/fd but not write it, truncating or not: the parent's
        // next transfer goes on with the register it selected.
        {"ChildWithoutTheLayerCannotChangeTheRecord",
         [](preloadtest::PreloadTest *, sim::State *s) { s->expander.regs[3] = 0xf9; },
         {"open:/dev/i2c-0", "slave:0x41", "w:3",
          "bare:exec 2>/dev/null; printf X >/proc/self/fd/$FD || printf XXXXXXXXXXXXXXXXXXXXXXXX "
          "1<>/proc/self/fd/$FD",
          "r", "close"},
         {"open = 0", "slave = 0", "w = 1", "bare = 1", "r = 1 0xf9", "close = 0"},
         {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write 0x03 = 1", "i2c_read = 1 -> 0xf9",
          "i2c_close"},
         nullptr},
        // The device opened close-on-exec is not there for a program exec'd.
        {"CloseOnExecOpenIsClosedAcrossExec",
         nullptr,
         {"open:/dev/i2c-0:cloexec", "bare:test -e /proc/self/fd/$FD", "close"},
         {"open = 0", "bare = 1", "close = 0"},
         {"i2c_open = 0", "i2c_close"},
         nullptr},
    };
    return kRows;
}

// Adds the row as a parameter to the common fixture, so each row is a test of its own with its own
// fixture and can be run alone by name.
class PreloadI2c : public preloadtest::PreloadTest, public ::testing::WithParamInterface<Row> {};

TEST_P(PreloadI2c, Run)
{
    const Row &row = GetParam();
    // A std::function made from nullptr is empty and would throw when called, so both hooks are
    // tested first. This one must come before the probe, which would otherwise run without the
    // row's presets and rules.
    if (row.setup)
        row.setup(this, state());
    simtest::RunResult r = probe(row.steps);
    EXPECT_EQ(lines(r.out), row.out);
    EXPECT_EQ(r.err, "");
    // The complete trace is compared, so an extra, missing or reordered transfer fails the row
    // even if the program's output is right.
    EXPECT_EQ(trace(), row.trace);
    if (row.check)
        row.check(state());
}

// The last argument makes the test names, which GoogleTest requires to be unique and free of
// blanks and dashes.
INSTANTIATE_TEST_SUITE_P(Bus, PreloadI2c, ::testing::ValuesIn(rows()), simtest::row_name);

// An exec'd program with the layer uses an inherited descriptor as the
// device: it reads the register its parent selected, and its own change
// gives it a record of its own (it has no mapping of the parent's), so the
// parent's register stays.  Under an emulator a program cannot exec one
// of its own machine without qemu.
TEST_F(PreloadTest, ExecdProgramUsesTheInheritedDeviceWithARecordOfItsOwn)
{
    if (simtest::emulated())
        GTEST_SKIP() << "a program under qemu-user cannot exec another without qemu";
    state()->expander.regs[3] = 0xf9;
    simtest::RunResult r = probe({"open:/dev/i2c-0", "slave:0x41", "w:3", "exec:r,w:1,r", "r"});
    EXPECT_EQ(lines(r.out), (Strings{"open = 0", "slave = 0", "w = 1", "r = 1 0xf9", "w = 1",
                                     "r = 1 0xff", "exec = 0", "r = 1 0xf9"}));
    EXPECT_EQ(r.err, "");
}

// Many opens and closes, as a program's retries make: the table of fake
// descriptors must not fill up, and ordinary files keep working between.
TEST_F(PreloadTest, ManyOpensDoNotExhaustTheFakeTable)
{
    // The trace is not looked at here; the probe's output and the open counter are enough.
    state()->hdr.trace = 0;
    std::vector<std::string> steps;
    for (int i = 0; i < 100; ++i) {
        steps.push_back("open:/dev/i2c-0");
        steps.push_back("close");
    }
    // An ordinary file after the hundredth close, to see that real descriptors still work once so
    // many fake ones have come and gone.
    steps.push_back("write:" + dir() + "/plain:x");
    simtest::RunResult r = probe(steps);
    Strings out = lines(r.out);
    // 100 opens, 100 closes and the final write make 201 lines. An ASSERT, because the indexing
    // below relies on that size.
    ASSERT_EQ(out.size(), 201u);
    // Even lines are opens and odd ones closes, so i = 198 is the hundredth pair. ASSERT stops at
    // the first bad one, and the index tells after how many rounds the table gave out.
    for (size_t i = 0; i < 200; i += 2) {
        ASSERT_EQ(out[i], "open = 0") << i;
        ASSERT_EQ(out[i + 1], "close = 0") << i;
    }
    EXPECT_EQ(out[200], "write = 1");
    // Confirms that each open reached the emulated bus.
    EXPECT_EQ(state()->calls[sim::kOpI2cOpen], 100u);
}

}  // namespace
