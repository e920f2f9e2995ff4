// The simulator core: operation names, the state file and its defaults,
// sharing between processes, the lock, fault rules and the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "switchlib/vtss_switch.h"
#include "switchsim/common/sim_state.h"
#include "tests/support/lock_holder.h"
#include "tests/support/rows.h"
#include "tests/support/sim_test_dir.h"

namespace {

using simtest::rows::operator<<;

using simunit::SimDirTest;

// ---- operation names --------------------------------------------------

struct OpNameRow {
    int op;
    const char *name;
};

// clang-format off
constexpr OpNameRow kOpNameRows[] = {
    {sim::kOpPortStatusGet, "vtss_port_status_get"},
    {sim::kOpPortConfGet, "vtss_port_conf_get"},
    {sim::kOpPortConfSet, "vtss_port_conf_set"},
    {sim::kOpMakerPortConfGet, "port_conf_get"},
    {sim::kOpMakerPortConfSet, "port_conf_set"},
    {sim::kOpQosPortConfGet, "vtss_qos_port_conf_get"},
    {sim::kOpQosPortConfSet, "vtss_qos_port_conf_set"},
    {sim::kOpPhyConfSet, "vtss_phy_conf_set"},
    {sim::kOpPhyReset, "vtss_phy_reset"},
    {sim::kOpStpPortStateSet, "vtss_stp_port_state_set"},
    {sim::kOpVlanPortMembersGet, "vtss_vlan_port_members_get"},
    {sim::kOpVlanPortMembersSet, "vtss_vlan_port_members_set"},
    {sim::kOpVlanPortConfGet, "vtss_vlan_port_conf_get"},
    {sim::kOpVlanPortConfSet, "vtss_vlan_port_conf_set"},
    {sim::kOpIsolatedVlanSet, "vtss_isolated_vlan_set"},
    {sim::kOpGpioModeSet, "vtss_gpio_mode_set"},
    {sim::kOpGpioRead, "vtss_gpio_read"},
    {sim::kOpGpioWrite, "vtss_gpio_write"},
    {sim::kOpAceInit, "vtss_ace_init"},
    {sim::kOpAceAdd, "vtss_ace_add"},
    {sim::kOpAceDel, "vtss_ace_del"},
    {sim::kOpI2cOpen, "i2c_open"},
    {sim::kOpI2cSlave, "i2c_slave"},
    {sim::kOpI2cCmdWrite, "i2c_cmd_write"},
    {sim::kOpI2cRead, "i2c_read"},
    {sim::kOpI2cValueWrite, "i2c_value_write"},
    {sim::kOpSocket, "socket"},
    {sim::kOpEthSetFilt, "eth0_setfilt"},
    {sim::kOpEthClrFilt, "eth0_clrfilt"},
    {sim::kOpRename, "rename"},
    {sim::kOpFlock, "flock"},
    {sim::kOpStateWrite, "state_write"},
};
// clang-format on

TEST(SimOps, EveryOperationHasItsNameBothWays)
{
    // The loop below visits only the rows of the table, so an operation added without a row would
    // go unnoticed; comparing the row count with kOpCount first makes such an addition fail here.
    ASSERT_EQ(sizeof kOpNameRows / sizeof kOpNameRows[0], static_cast<size_t>(sim::kOpCount));
    for (const OpNameRow &row : kOpNameRows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(sim::op_name(row.op), nullptr);
        EXPECT_STREQ(sim::op_name(row.op), row.name);
        EXPECT_EQ(sim::op_by_name(row.name), row.op);
    }
}

TEST(SimOps, UnknownOperationsAreRefused)
{
    EXPECT_EQ(sim::op_name(-1), nullptr);
    // kOpCount is one past the last operation, the first index that an off-by-one bounds check
    // would let through.
    EXPECT_EQ(sim::op_name(sim::kOpCount), nullptr);
    // A prefix shared by real names such as vtss_gpio_read and vtss_gpio_write: a lookup that
    // compared only the length it was given would take it for one of them.
    EXPECT_EQ(sim::op_by_name("vtss_gpio"), -1);
    EXPECT_EQ(sim::op_by_name("VTSS_GPIO_WRITE"), -1);
    EXPECT_EQ(sim::op_by_name(""), -1);
    EXPECT_EQ(sim::op_by_name(nullptr), -1);
}

// ---- the state file and its defaults ----------------------------------

// The default folder belongs to one user: a folder that every user of the
// machine shares would let one of them plant files for another.
TEST(SimDir, FollowsTheEnvironmentAndDefaultsToAFolderOfTheUser)
{
    // Copied into a string before the variables change, as a pointer from getenv may not outlast
    // setenv or unsetenv. An unset variable and an empty one are both remembered as the empty
    // string.
    std::string saved = getenv("SWITCHSIM_DIR") ? getenv("SWITCHSIM_DIR") : "";
    std::string saved_runtime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    unsetenv("SWITCHSIM_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(std::string(sim::sim_dir()), "/tmp/switchsim-" + std::to_string(geteuid()));
    setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_STREQ(sim::sim_dir(), "/run/user/1234/switchsim");
    // An empty variable counts as an unset one. Joined as it stands it would give /switchsim at
    // the root of the file system.
    setenv("XDG_RUNTIME_DIR", "", 1);
    EXPECT_EQ(std::string(sim::sim_dir()), "/tmp/switchsim-" + std::to_string(geteuid()));
    setenv("SWITCHSIM_DIR", "/some/where", 1);
    EXPECT_STREQ(sim::sim_dir(), "/some/where");
    // The environment belongs to the whole process, so tests that run later in this binary would
    // see the values set above unless they are put back. An empty copy leads to unsetenv, which
    // also covers the variable that was not set at all.
    if (saved_runtime.empty())
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    if (saved.empty())
        unsetenv("SWITCHSIM_DIR");
    else
        setenv("SWITCHSIM_DIR", saved.c_str(), 1);
}

class SimStateFile : public SimDirTest {};

// The factory contents themselves are checked where the programs' tests
// rely on them: switchsim_cli_test's FactoryDefaultsTheProgramTestsRelyOn
// and, for the three models, InitGivesEachModelItsChainLengthsAndPortCount.
TEST_F(SimStateFile, InitCreatesTheFactoryDefaults)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->hdr.magic, 0x4d495357u);
    EXPECT_EQ(s->hdr.version, sim::kLayoutVersion);
    EXPECT_EQ(s->hdr.size, sizeof(sim::State));
    EXPECT_EQ(s->hdr.model_ports, 24u);
    EXPECT_EQ(s->hdr.lock, 0u);
    EXPECT_EQ(s->hdr.trace, 0u);
    EXPECT_EQ(s->hdr.clock_us, 0u);
    EXPECT_EQ(s->hdr.faults_active, 0u);
    // The count is written as text with a line end, and agrees with model_ports in the header.
    EXPECT_EQ(simunit::read_file(dir_ + "/root/tmp/config/port_count"), "24\n");
    EXPECT_FALSE(simunit::file_exists(dir_ + "/trace.log"));
    EXPECT_EQ(s->chains[sim::kChainPoe].length, 56u);
    EXPECT_EQ(s->chains[sim::kChainLed].length, 48u);
    // A rule slot that is not in use holds op -1, which is no operation: op_name gives null for
    // it.
    for (const sim::FaultRule &rule : s->faults)
        EXPECT_EQ(rule.op, -1);
    for (uint64_t count : s->calls)
        EXPECT_EQ(count, 0u);
}

TEST_F(SimStateFile, InitRefusesOtherModels)
{
    // A path that does not exist yet, so that the last check can tell whether the refused calls
    // wrote anything. The model has to be checked before the state file is made.
    std::string fresh = dir_ + "/fresh";
    setenv("SWITCHSIM_DIR", fresh.c_str(), 1);
    EXPECT_EQ(sim::init_state(16), EINVAL);
    EXPECT_EQ(sim::init_state(0), EINVAL);
    EXPECT_FALSE(simunit::file_exists(fresh + "/switch.state"));
}

TEST_F(SimStateFile, InitStartsAfreshAndDropsTheOldTrace)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    s->hdr.trace = 1;
    s->ports[3].conf.mtu = 9000;
    // Needs hdr.trace set above; with the trace off this call would write no file and the init
    // would have no old line to drop.
    sim::trace(s, "old line");
    ASSERT_TRUE(simunit::file_exists(dir_ + "/trace.log"));
    ASSERT_EQ(sim::init_state(24), 0);
    EXPECT_EQ(simunit::read_file(dir_ + "/trace.log"), "");
    // Fetched again, because the pointer taken before the init is not to be relied on after it.
    s = st();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ports[3].conf.mtu, 1518);
    EXPECT_EQ(s->hdr.trace, 0u);
    // The stand-in library, a separate copy of the core, follows too.
    port_conf_t conf{};
    ASSERT_EQ(port_conf_get(3, &conf), 0);
    EXPECT_EQ(conf.mtu, 1518);
    // No temporaries are left beside the files.
    EXPECT_EQ(system(("test -z \"$(ls -A '" + dir_ + "' | grep tmp)\"").c_str()), 0);
}

TEST_F(SimStateFile, APortCountFileIsKeptWhenTheStateAlreadyExists)
{
    // This init writes a port_count of its own. The 7 stored next is a value it did not write, so
    // finding 7 at the end shows that opening an existing state leaves the file alone.
    ASSERT_EQ(sim::init_state(12), 0);
    std::ofstream(dir_ + "/root/tmp/config/port_count") << "7\n";
    // Drops this process's mapping, so that st() has to open the state file again instead of
    // answering from the one it holds.
    sim::unmap();
    ASSERT_NE(st(), nullptr);
    EXPECT_EQ(simunit::read_file(dir_ + "/root/tmp/config/port_count"), "7\n");
}

struct BadFileRow {
    const char *name;
    int field;  // header word to spoil, or -1 to cut the file short
    uint32_t value;
};

TEST_F(SimStateFile, AForeignOrOldFileIsRefusedWithAClearMessage)
{
    const BadFileRow rows[] = {
        {"wrong magic", 0, 0x12345678},
        {"old layout version", 1, sim::kLayoutVersion + 1},
        {"wrong recorded size", 2, 1000},
        {"file cut short", -1, 0},
    };
    int n = 0;
    for (const BadFileRow &row : rows) {
        SCOPED_TRACE(row.name);
        // A folder per row, so that both copies of the core start afresh.
        std::string sub = dir_ + "/row" + std::to_string(n++);
        setenv("SWITCHSIM_DIR", sub.c_str(), 1);
        ASSERT_EQ(sim::init_state(24), 0);
        std::string path = sub + "/switch.state";
        int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        if (row.field >= 0) {
            // Header words are four bytes wide, so field 1, the version, starts at byte 4 and
            // field 2, the recorded size, at byte 8. The other words stay valid, which ties each
            // refusal to the one word that was spoiled.
            ASSERT_EQ(pwrite(fd, &row.value, 4, row.field * 4), 4);
        } else {
            // 100 bytes is far less than sizeof(sim::State). The length has to be checked before
            // the state is used, since touching mapped pages that lie wholly past the end of a
            // file raises SIGBUS.
            ASSERT_EQ(ftruncate(fd, 100), 0);
        }
        close(fd);
        // Without this, state() could answer from a mapping made before the file was spoiled.
        // Setting the folder anew for each row does the same for the library's copy of the core.
        sim::unmap();
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim::state(), nullptr);
        uint8_t level = 0;
        EXPECT_EQ(vtss_gpio_read(nullptr, 0, 3, &level), -1);
        EXPECT_EQ(vtss_gpio_read(nullptr, 0, 3, &level), -1);
        std::string err = testing::internal::GetCapturedStderr();
        std::string line = "switchsim: " + path +
                           ": not a switch state of this simulator version; run switchsim init\n";
        // One line from this binary's core and one from the library's copy,
        // each once however many calls fail.
        EXPECT_EQ(err, line + line);
    }
}

// ---- sharing between processes ----------------------------------------

class SimSharing : public SimDirTest {};

TEST_F(SimSharing, WhatOneProcessStoresTheNextReads)
{
    ASSERT_NE(st(), nullptr);
    // The status is 0 when the function run in the child returns true, so a failed get or set in
    // there shows up here as a nonzero status.
    int status = in_child([] {
        port_conf_t conf{};
        if (port_conf_get(6, &conf) != 0)
            return false;
        conf.mtu = 4000;
        conf.enable = 0;
        return port_conf_set(6, &conf) == 0;
    });
    ASSERT_EQ(status, 0);
    // A fresh mapping of the file sees it.
    sim::unmap();
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ports[6].conf.mtu, 4000);
    // The child cleared enable through the maker's record, and the vendor record of the same port
    // shows it as power_down 1: one set call keeps both views of a port in step.
    EXPECT_EQ(s->ports[6].vendor.power_down, 1);
    // The call counts live in the shared state too, so the parent sees the one set call that the
    // child made.
    EXPECT_EQ(s->calls[sim::kOpMakerPortConfSet], 1u);
    // And a child started afterwards reads it through the library.
    status = in_child([] {
        port_conf_t conf{};
        return port_conf_get(6, &conf) == 0 && conf.mtu == 4000 && conf.enable == 0;
    });
    EXPECT_EQ(status, 0);
}

// Nothing is made on first use: a mistyped folder must not become a new
// switch that a program then silently changes.
TEST_F(SimSharing, AFolderWithoutAStateIsAnErrorAndStaysAsItWas)
{
    struct Row {
        const char *name;
        bool make_folder;
    };
    const Row rows[] = {{"missing folder", false}, {"empty folder", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string sub = dir_ + "/" + (row.make_folder ? "empty" : "missing");
        // In the other row the folder is left out on purpose; the check after the calls then shows
        // that none of the three failed calls created it.
        if (row.make_folder)
            ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
        setenv("SWITCHSIM_DIR", sub.c_str(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim::state(), nullptr);
        EXPECT_EQ(vtss_gpio_write(nullptr, 0, 40, 1), -1);
        // Repeated to show that the message is not: the library's copy of the core prints it for
        // the first failed call only, which with the line from this binary's core makes two.
        EXPECT_EQ(vtss_gpio_write(nullptr, 0, 40, 1), -1);
        std::string line = "switchsim: no simulated switch in " + sub + "; run: switchsim init\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
        EXPECT_EQ(simunit::file_exists(sub), row.make_folder);
        if (row.make_folder)
            EXPECT_EQ(system(("test -z \"$(ls -A '" + sub + "')\"").c_str()), 0);
    }
}

// ---- the lock ---------------------------------------------------------

class SimLock : public SimDirTest {};

TEST_F(SimLock, ConcurrentReadModifyWriteLosesNoUpdate)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    constexpr int kChildren = 8;
    constexpr int kRounds = 10000;
    uint64_t *counter = &s->calls[sim::kOpSlots - 1];  // a slot no operation uses
    pid_t pids[kChildren];
    for (pid_t &pid : pids) {
        // The children inherit the mapping of the state file, so s and counter point at the same
        // shared memory in each of them.
        pid = fork();
        if (pid == 0) {
            for (int i = 0; i < kRounds; ++i) {
                sim::Locked held(s);
                uint64_t v = *counter;
                // A barrier for the compiler only, with no effect on the processor. It keeps the
                // read and the store below apart as two steps, so that two holders at once would
                // really overwrite each other's result and lower the total.
                __atomic_signal_fence(__ATOMIC_SEQ_CST);
                *counter = v + 1;
            }
            // _exit leaves out the exit handlers and the flushing of stdio buffers copied from the
            // parent, and keeps the child from running on into the rest of the test.
            _exit(0);
        }
    }
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    // 8 children with 10000 rounds each must give exactly 80000; each update lost to an overlap
    // would leave the sum one short.
    EXPECT_EQ(*counter, static_cast<uint64_t>(kChildren) * kRounds);
    EXPECT_EQ(s->hdr.lock, 0u);
}

TEST_F(SimLock, ConcurrentLibraryCallsLoseNoUpdate)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    constexpr int kChildren = 8;
    constexpr int kRounds = 5000;
    pid_t pids[kChildren];
    for (pid_t &pid : pids) {
        pid = fork();
        if (pid == 0) {
            bool ok = true;
            // The call stands to the left of && ok, so it is made in every round even after one
            // has failed. With the operands swapped, a single failure would stop the writes and
            // spoil the totals checked below as well.
            for (int i = 0; i < kRounds; ++i)
                ok = vtss_gpio_write(nullptr, 0, 41, static_cast<uint8_t>(i & 1)) == 0 && ok;
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The eight children interleave, so a write may find the level it sets already there. It
    // counts all the same, and 8 times 5000 rounds gives 40000 in both counters.
    EXPECT_EQ(s->gpio[41].writes, static_cast<uint32_t>(kChildren * kRounds));
    EXPECT_EQ(s->calls[sim::kOpGpioWrite], static_cast<uint64_t>(kChildren * kRounds));
}

TEST_F(SimLock, AHolderKilledMidCallDoesNotWedgeTheNextCaller)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    // The helper has to return with the lock already taken by the child, as the check of hdr.lock
    // right after it relies on.
    const pid_t pid = simtest::fork_lock_holder(s, [] {
        for (;;)
            pause();
    });
    ASSERT_GT(pid, 0);
    EXPECT_NE(s->hdr.lock, 0u);
    kill(pid, SIGKILL);
    // Waits until the holder is really dead and reaped. Otherwise the call below could run while
    // the killed process was still there, and would not test a takeover from a dead one.
    waitpid(pid, nullptr, 0);

    port_conf_t conf{};
    // With no takeover this call would wait for good, since nobody is left to release the lock.
    EXPECT_EQ(port_conf_get(0, &conf), 0);
    EXPECT_EQ(conf.mtu, 1518);
    EXPECT_EQ(s->hdr.lock, 0u);
}

TEST_F(SimLock, ALiveHolderKeepsOthersOut)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    const pid_t pid = simtest::fork_lock_holder(s, [s] {
        usleep(200 * 1000);
        // Written under the lock, after the parent has started waiting.
        s->ports[0].conf.mtu = 7777;
    });
    ASSERT_GT(pid, 0);
    port_conf_t conf{};
    // Has to block until the child lets go of the lock. A caller let in early would read the
    // factory value 1518 instead of the 7777 that the child stores after its sleep.
    EXPECT_EQ(port_conf_get(0, &conf), 0);
    EXPECT_EQ(conf.mtu, 7777);
    waitpid(pid, nullptr, 0);
}

// Rounds of a read-modify-write of a counter no operation uses, each
// under the lock; a lost round is two holders at once.
void locked_rounds(sim::State *s, int rounds)
{
    uint64_t *counter = &s->calls[sim::kOpSlots - 1];
    for (int i = 0; i < rounds; ++i) {
        // Taken afresh in each round rather than once around the loop, so that the other processes
        // or threads get in between and the handover is put to work thousands of times.
        sim::Locked held(s);
        uint64_t v = *counter;
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        *counter = v + 1;
    }
}

long long ns_of(const timespec &t)
{
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

long long now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return ns_of(t);
}

// In a process's child: whether a locked round goes through within a
// second.  The alarm only ends a wait that would never end.
bool first_call_within_a_second(sim::State *s)
{
    alarm(5);
    const long long start = now_ns();
    locked_rounds(s, 1);
    return now_ns() - start < 1000000000LL;
}

// Threads of one process share its lock slot; each still waits its turn.
TEST_F(SimLock, ThreadsOfOneProcessLoseNoUpdate)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([s] { locked_rounds(s, kRounds); });
    // The counter is read below without the lock, which is sound only once the threads have ended.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(s->calls[sim::kOpSlots - 1], static_cast<uint64_t>(kThreads) * kRounds);
    EXPECT_EQ(s->hdr.lock, 0u);
}

// Hides /proc from this process (a mount namespace of its own with an
// empty tmpfs there); false where namespaces cannot be had.
bool hide_proc()
{
    // Needs privileges an ordinary user often lacks, so failure here is an expected outcome that
    // the caller handles. Call it in a child only: nothing here brings /proc back for the process
    // that has hidden it.
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    // Makes the mounts copied into the new namespace private. Where the root is a shared mount, as
    // on many Linux systems, the tmpfs below would otherwise spread back and cover the /proc of
    // the whole machine.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
        return false;
    return access("/proc/self/fd", F_OK) != 0;
}

// Exit status of a child that could not hide /proc. The parent decides by the verdict sent through
// the pipe, not by this status.
constexpr int kCannotHideProc = 77;

// A fork child of a process that holds a slot takes a slot of its own,
// with /proc or without: the parent and the child exclude each other.
TEST_F(SimLock, AForkChildNeverSharesItsParentsSlot)
{
    struct Row {
        const char *name;
        bool hide_proc;
    };
    const Row rows[] = {
        {"WithProc", false},
        {"WithoutProc", true},
    };
    constexpr int kRounds = 20000;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sim::State *s = st();
        ASSERT_NE(s, nullptr);
        // Both rows use the same state, so the second would otherwise start from the total the
        // first one left.
        s->calls[sim::kOpSlots - 1] = 0;
        locked_rounds(s, 1);  // the parent's slot is taken before the fork
        // Carries the child's verdict. Waiting for it makes the parent start its rounds only when
        // the child is set up and about to start its own, so that the two really compete.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // In the row with /proc the function is not called and the verdict is y at once; n
            // means that hiding was asked for and failed.
            char verdict = row.hide_proc && !hide_proc() ? 'n' : 'y';
            (void)!write(ready[1], &verdict, 1);
            if (verdict == 'n')
                _exit(kCannotHideProc);
            locked_rounds(s, kRounds);
            _exit(0);
        }
        // With the parent's write end closed, a child that dies before it has written makes the
        // read below return 0 and the assertion fail, instead of blocking for good.
        close(ready[1]);
        char verdict = 0;
        ASSERT_EQ(read(ready[0], &verdict, 1), 1);
        close(ready[0]);
        if (verdict == 'y')
            locked_rounds(s, kRounds);
        int status = 0;
        waitpid(pid, &status, 0);
        // The child did no rounds in this case, so the total below would not hold. The row is
        // skipped with a note on stderr, except where CI is set to true: there a missing namespace
        // is a failure.
        if (verdict == 'n') {
            const char *ci = getenv("CI");
            if (ci != nullptr && std::strcmp(ci, "true") == 0)
                ADD_FAILURE() << "no mount namespace to hide /proc in, and CI=true needs one";
            else
                std::fprintf(stderr, "row %s skipped: no mount namespace here\n", row.name);
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // One round before the fork and 20000 on each side make 40001. Had parent and child passed
        // for the same holder, overlapping rounds would have lost some.
        EXPECT_EQ(s->calls[sim::kOpSlots - 1], 1u + 2u * kRounds);
    }
}

// A holder killed inside a call whose fork child lives on (and has made no
// call): the next caller takes over at once, not when the child ends.  The
// holder's mapping is the one it inherited, or one it made itself, which
// the fork child inherits in turn and keeps for as long as it lives.
TEST_F(SimLock, AHolderKilledMidCallWithALiveForkChildIsTakenOverAtOnce)
{
    struct Row {
        const char *name;
        bool holder_maps_the_switch;
    };
    const Row rows[] = {
        {"MappingInheritedByTheHolder", false},
        {"MappingMadeByTheHolderItself", true},
    };
    // Whether the next caller, in a child of its own, takes the lock within
    // a second.
    auto next_caller_takes_over_within_a_second = [](sim::State *s) {
        return in_child([s] { return first_call_within_a_second(s); }) == 0;
    };
    constexpr int kKills = 100;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sim::State *s = st();
        ASSERT_NE(s, nullptr);
        int taken_over = 0;
        for (int kill_no = 0; kill_no < kKills; ++kill_no) {
            int hold_child[2];
            ASSERT_EQ(pipe(hold_child), 0);
            const pid_t holder = simtest::fork_lock_holder(
                s,
                [] {
                    for (;;)
                        pause();
                },
                [&]() -> sim::State * {
                    if (row.holder_maps_the_switch)
                        sim::unmap();
                    sim::State *mine = sim::state();
                    locked_rounds(mine, 1);
                    if (fork() == 0) {
                        // Lives, without a call, until the test lets it go.
                        close(hold_child[1]);
                        char c;
                        (void)!read(hold_child[0], &c, 1);
                        _exit(0);
                    }
                    return mine;
                });
            close(hold_child[0]);
            ASSERT_GT(holder, 0);
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
            const bool ok = next_caller_takes_over_within_a_second(s);
            close(hold_child[1]);
            if (!ok)
                break;
            ++taken_over;
        }
        EXPECT_EQ(taken_over, kKills) << "the next caller waited for the holder's fork child";
    }
}

// An unlock wakes a waiter that sleeps on the word at once, rather than
// leaving it to sleep out its 10 ms nap: the waiter's wake time after the
// release, the median of a few rounds, with a generous bound.
TEST_F(SimLock, AnUnlockWakesASleepingWaiterAtOnce)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    constexpr int kRounds = 9;
    std::vector<long long> waits;
    for (int round = 0; round < kRounds; ++round) {
        int go[2];
        int released[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(released), 0);
        const pid_t holder = simtest::fork_lock_holder(s, [&] {
            char c;
            (void)!read(go[0], &c, 1);
            const long long at = now_ns();
            (void)!write(released[1], &at, sizeof at);
        });
        ASSERT_GT(holder, 0);
        int called = 0;
        long long woke = 0;
        std::thread waiter([&] {
            __atomic_store_n(&called, 1, __ATOMIC_RELEASE);
            sim::lock(s);
            woke = now_ns();
            sim::unlock(s);
        });
        while (__atomic_load_n(&called, __ATOMIC_ACQUIRE) == 0)
            usleep(100);
        // Released 2 ms into the waiter's nap: left to sleep it out, the
        // waiter would wake about 8 ms after the release.
        usleep(2000);
        ASSERT_EQ(write(go[1], "x", 1), 1);
        waiter.join();
        long long at = 0;
        ASSERT_EQ(read(released[0], &at, sizeof at), static_cast<ssize_t>(sizeof at));
        waitpid(holder, nullptr, 0);
        for (int fd : {go[0], go[1], released[0], released[1]})
            close(fd);
        waits.push_back(woke - at);
    }
    std::sort(waits.begin(), waits.end());
    EXPECT_LT(waits[kRounds / 2], 4000000LL) << "median wake " << waits[kRounds / 2] << " ns";
}

// A fork child's first call goes through, whatever its parent was doing
// at the fork.
TEST_F(SimLock, AForkChildsFirstCallGoesThrough)
{
    // A fork made while another thread is inside a call: the child's copy
    // of the process's own lock says taken, by a thread it does not have.
    {
        SCOPED_TRACE("fork_while_another_thread_is_inside_a_call");
        sim::State *s = st();
        ASSERT_NE(s, nullptr);
        int inside = 0;
        int release = 0;
        std::thread caller([&] {
            sim::Locked held(s);
            __atomic_store_n(&inside, 1, __ATOMIC_RELEASE);
            while (__atomic_load_n(&release, __ATOMIC_ACQUIRE) == 0)
                usleep(100);
        });
        while (__atomic_load_n(&inside, __ATOMIC_ACQUIRE) == 0)
            usleep(100);
        const pid_t pid = fork();
        if (pid == 0)
            _exit(first_call_within_a_second(s) ? 0 : 1);
        __atomic_store_n(&release, 1, __ATOMIC_RELEASE);
        caller.join();
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the child's first call did not go through within a second";
    }
    // A state file replaced after the fork (rm, then init --force): the
    // child's change lands in the new file, not in the one it inherited.
    {
        SCOPED_TRACE("state_file_replaced_after_the_fork");
        port_conf_t conf{};
        ASSERT_EQ(port_conf_get(6, &conf), 0);  // the library's copy maps the old file
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            char c;
            (void)!read(go[0], &c, 1);
            alarm(5);
            port_conf_t mine{};
            bool ok = port_conf_get(6, &mine) == 0;
            mine.mtu = 4000;
            _exit(ok && port_conf_set(6, &mine) == 0 ? 0 : 1);
        }
        ASSERT_EQ(unlink((dir_ + "/switch.state").c_str()), 0);
        sim::InitOptions force;
        force.force = true;
        ASSERT_EQ(sim::init_state(24, force), 0);
        ASSERT_EQ(write(go[1], "x", 1), 1);
        int status = 0;
        waitpid(pid, &status, 0);
        close(go[0]);
        close(go[1]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        sim::unmap();
        sim::State *s = st();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->ports[6].conf.mtu, 4000) << "the child's change went to the old file";
    }
}

// ---- fault rules -------------------------------------------------------

struct FaultRow {
    const char *name;
    int op;
    // What the call must be about for the rule to match: the port number (index plus one), the
    // VLAN id, the GPIO line or the entry id. -1 matches any call of the operation.
    int32_t key;
    int32_t rc;
    // How often the rule may still fire: -1 sets no limit, 0 is a rule already spent.
    int32_t times;
    // The calls made, in order: the argument (port index, VLAN id, GPIO,
    // entry id) and the result expected of each.
    std::vector<std::pair<uint32_t, vtss_rc>> calls;
    uint32_t fired;
    // Expected hdr.faults_active. It goes down when a firing spends the rule, so it stays 1 for a
    // rule without limit, and also for one that starts with times 0 and does not fire.
    uint32_t active_after;
};

// Makes one library call of the operation, with arg in the place the rule's key is compared with.
// The remaining arguments are such that the call gives 0 when no rule fires.
vtss_rc call_op(int op, uint32_t arg)
{
    switch (op) {
    case sim::kOpMakerPortConfGet: {
        port_conf_t conf{};
        return port_conf_get(static_cast<int32_t>(arg), &conf);
    }
    case sim::kOpQosPortConfSet: {
        vtss_qos_port_conf_t conf{};
        return vtss_qos_port_conf_set(nullptr, arg, &conf);
    }
    case sim::kOpVlanPortMembersGet: {
        uint8_t members[VTSS_PORT_COUNT];
        return vtss_vlan_port_members_get(nullptr, static_cast<vtss_vid_t>(arg), members);
    }
    case sim::kOpGpioWrite:
        return vtss_gpio_write(nullptr, 0, arg, 1);
    case sim::kOpAceAdd: {
        vtss_ace_t ace{};
        ace.id = arg;
        return vtss_ace_add(nullptr, VTSS_ACE_ID_LAST, &ace);
    }
    default:
        ADD_FAILURE() << "no call for op " << op;
        // A result that no row expects, so the comparison in the test fails as well.
        return 99;
    }
}

class SimFaults : public SimDirTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(SimFaults, FireAsOftenAsAskedWithTheirResultAndKey)
{
    const FaultRow &row = GetParam();
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    // Slot 3 and not the first, which shows that the search goes on past unused slots.
    s->faults[3] = sim::FaultRule{row.op, row.key, row.rc, EIO, row.times, 0};
    s->hdr.faults_active = 1;
    // For the first row, key 3 means port index 2. The calls on 1, 2, 3, 2, 2 give 0, -1, 0, -1,
    // 0: the two hits use up times 2, and the last call goes through.
    for (size_t i = 0; i < row.calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(call_op(row.op, row.calls[i].first), row.calls[i].second);
    }
    EXPECT_EQ(s->faults[3].fired, row.fired);
    EXPECT_EQ(s->hdr.faults_active, row.active_after);
    // A call that a rule fails is counted like one that succeeds.
    EXPECT_EQ(s->calls[row.op], row.calls.size());
}

// clang-format off
const FaultRow kFaultRows[] = {
    {"PortNumberKeyMatchesIndexPlusOne", sim::kOpMakerPortConfGet, 3, -1, 2,
     {{1, 0}, {2, -1}, {3, 0}, {2, -1}, {2, 0}}, 2, 0},
    {"AnyKeyEveryCallNeverSpends", sim::kOpQosPortConfSet, -1, -5, -1,
     {{0, -5}, {25, -5}, {7, -5}}, 3, 1},
    {"RuleResultIsReturned", sim::kOpGpioWrite, 25, 17, 1, {{25, 17}, {25, 0}}, 1, 0},
    {"VlanKeyIsTheVlanId", sim::kOpVlanPortMembersGet, 100, -1, 1,
     {{99, 0}, {100, -1}, {100, 0}}, 1, 0},
    {"GpioKeyIsTheLineNumber", sim::kOpGpioWrite, 23, -2, 3,
     {{24, 0}, {23, -2}, {23, -2}, {22, 0}, {23, -2}, {23, 0}}, 3, 0},
    {"AceKeyIsTheEntryId", sim::kOpAceAdd, 7, -1, 1, {{6, 0}, {7, -1}, {7, 0}}, 1, 0},
    {"KeyZeroIsALineNotAny", sim::kOpGpioWrite, 0, -2, 1, {{1, 0}, {0, -2}}, 1, 0},
    {"SpentRuleFiresNoMore", sim::kOpGpioWrite, -1, -1, 0, {{3, 0}, {4, 0}}, 0, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, SimFaults, ::testing::ValuesIn(kFaultRows), simtest::row_name);

class SimFaultDetail : public SimDirTest {};

TEST_F(SimFaultDetail, AFailedSetChangesNothing)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    s->faults[0] = sim::FaultRule{sim::kOpMakerPortConfSet, -1, -1, EIO, 1, 0};
    s->hdr.faults_active = 1;
    port_conf_t conf{};
    ASSERT_EQ(port_conf_get(4, &conf), 0);
    conf.mtu = 9000;
    // The rule has to act before anything is stored; both records of the port are checked below,
    // as a set that stopped halfway could leave them apart. The same call then succeeds, because
    // times 1 is spent.
    EXPECT_EQ(port_conf_set(4, &conf), -1);
    EXPECT_EQ(s->ports[4].conf.mtu, 1518);
    EXPECT_EQ(s->ports[4].vendor.max_frame_length, 1518u);
    EXPECT_EQ(port_conf_set(4, &conf), 0);
    EXPECT_EQ(s->ports[4].conf.mtu, 9000);
}

// A host switchsim and a mipsel program share fault rules, and MIPS numbers
// most errnos from 35 on differently: the state keeps the generic numbers.
TEST(SimErrnoNumbers, StoredInTheGenericNumbering)
{
    struct Row {
        const char *name;
        int local;
        int32_t stored;
    };
    // EIO and EMFILE lie below 35 and are the same on both sides. On MIPS, ENOSYS is 89 and
    // ETIMEDOUT 145, yet they must be stored as 38 and 110. Where the local numbers are the
    // generic ones, both conversions leave the value as it is.
    const Row rows[] = {
        {"EIO", EIO, 5},
        {"EMFILE", EMFILE, 24},
        {"ENAMETOOLONG", ENAMETOOLONG, 36},
        {"ENOLCK", ENOLCK, 37},
        {"ENOSYS", ENOSYS, 38},
        {"EOPNOTSUPP", EOPNOTSUPP, 95},
        {"ETIMEDOUT", ETIMEDOUT, 110},
        {"EREMOTEIO", EREMOTEIO, 121},
        {"EDQUOT", EDQUOT, 122},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sim::errno_to_state(row.local), row.stored);
        EXPECT_EQ(sim::errno_from_state(row.stored), row.local);
    }
}

// `after` lets matching calls through first: the second read of a record
// can fail while the first succeeds.  Calls with another key do not count.
TEST_F(SimFaultDetail, AfterLetsTheFirstCallsThrough)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    // Key 25 is port index 24, the result is -7, times is 1 and after is 2. The first and third
    // calls below use up the two passes, the one on index 3 does not count, the fourth fails and
    // the fifth finds the rule spent.
    s->faults[0] = sim::FaultRule{sim::kOpPortConfGet, 25, -7, 0, 1, 0, 2, 0};
    s->hdr.faults_active = 1;
    vtss_port_conf_t conf{};
    EXPECT_EQ(vtss_port_conf_get(nullptr, 24, &conf), 0);
    EXPECT_EQ(vtss_port_conf_get(nullptr, 3, &conf), 0);
    EXPECT_EQ(vtss_port_conf_get(nullptr, 24, &conf), 0);
    // Calls let through by after do not count as firings.
    EXPECT_EQ(s->faults[0].fired, 0u);
    EXPECT_EQ(vtss_port_conf_get(nullptr, 24, &conf), -7);
    EXPECT_EQ(vtss_port_conf_get(nullptr, 24, &conf), 0);
    EXPECT_EQ(s->faults[0].fired, 1u);
    EXPECT_EQ(s->hdr.faults_active, 0u);
}

TEST_F(SimFaultDetail, TheFirstMatchingRuleIsConsumedFirst)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    s->faults[1] = sim::FaultRule{sim::kOpGpioRead, 5, -3, EIO, 1, 0};
    s->faults[2] = sim::FaultRule{sim::kOpGpioRead, -1, -4, EIO, 1, 0};
    s->hdr.faults_active = 2;
    uint8_t level = 0;
    EXPECT_EQ(vtss_gpio_read(nullptr, 0, 5, &level), -3);
    EXPECT_EQ(s->hdr.faults_active, 1u);
    EXPECT_EQ(vtss_gpio_read(nullptr, 0, 5, &level), -4);
    EXPECT_EQ(s->hdr.faults_active, 0u);
    EXPECT_EQ(vtss_gpio_read(nullptr, 0, 5, &level), 0);
}

// A rule for every call stays live when another rule is spent: the count
// of live rules, which decides whether a call looks at the rules at all,
// counts it.
TEST_F(SimFaultDetail, ARuleForEveryCallOutlivesASpentOne)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    s->faults[0] = sim::FaultRule{sim::kOpGpioRead, 5, -3, EIO, 1, 0};
    s->faults[1] = sim::FaultRule{sim::kOpGpioWrite, -1, -4, EIO, -1, 0};
    s->hdr.faults_active = 2;
    uint8_t level = 0;
    EXPECT_EQ(vtss_gpio_read(nullptr, 0, 5, &level), -3);
    EXPECT_EQ(s->hdr.faults_active, 1u);
    EXPECT_EQ(vtss_gpio_write(nullptr, 0, 5, 1), -4);
    EXPECT_EQ(vtss_gpio_write(nullptr, 0, 5, 1), -4);
    EXPECT_EQ(s->faults[1].fired, 2u);
}

TEST_F(SimFaultDetail, DeviceRulesGiveTheirErrno)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    s->faults[0] = sim::FaultRule{sim::kOpI2cSlave, -1, -1, ENXIO, 1, 0};
    s->hdr.faults_active = 1;
    int32_t rc = 0;
    int32_t err = 0;
    {
        // fault_hit is called directly here, and a hit uses up the rule in the shared state, so
        // the lock is held around the calls as for other changes.
        sim::Locked held(s);
        EXPECT_FALSE(sim::fault_hit(s, sim::kOpI2cOpen, 0, &rc, &err));
        EXPECT_TRUE(sim::fault_hit(s, sim::kOpI2cSlave, 0x41, &rc, &err));
        EXPECT_FALSE(sim::fault_hit(s, sim::kOpI2cSlave, 0x41, &rc, &err));
    }
    // Still the values of the one hit: the call after it found the rule spent and left rc and err
    // untouched.
    EXPECT_EQ(err, ENXIO);
    EXPECT_EQ(rc, -1);
}

// ---- the trace ---------------------------------------------------------

class SimTrace : public SimDirTest {};

TEST_F(SimTrace, LibraryCallsAreRecordedInOrderInTheDocumentedFormat)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    s->hdr.trace = 1;
    port_conf_t pc{};
    vtss_port_conf_t vc{};
    vtss_port_status_t ps{};
    vtss_qos_port_conf_t qc{};
    vtss_phy_conf_t phy{};
    vtss_phy_reset_conf_t rst{};
    vtss_vlan_port_conf_t vlc{};
    uint8_t members[VTSS_PORT_COUNT] = {};
    uint8_t level = 9;
    vtss_ace_t ace{};

    vtss_gpio_mode_set(nullptr, 0, 23, 1);
    vtss_gpio_mode_set(nullptr, 0, 25, 0);
    vtss_gpio_write(nullptr, 0, 25, 1);
    vtss_gpio_read(nullptr, 0, 25, &level);
    vtss_gpio_read(nullptr, 0, 64, &level);
    port_conf_get(2, &pc);
    port_conf_set(2, &pc);
    port_conf_get(26, &pc);
    port_conf_get(-1, &pc);
    vtss_port_status_get(nullptr, 2, &ps);
    vtss_port_conf_get(nullptr, 24, &vc);
    vtss_port_conf_set(nullptr, 24, &vc);
    vtss_qos_port_conf_get(nullptr, 4, &qc);
    vtss_qos_port_conf_set(nullptr, 4, &qc);
    vtss_phy_conf_set(nullptr, 20, &phy);
    vtss_phy_reset(nullptr, 20, &rst);
    vtss_stp_port_state_set(nullptr, 4, 0);
    vtss_vlan_port_members_get(nullptr, 5, members);
    vtss_vlan_port_members_set(nullptr, 5, members);
    vtss_vlan_port_members_set(nullptr, 0, members);
    vtss_vlan_port_conf_get(nullptr, 3, &vlc);
    vtss_vlan_port_conf_set(nullptr, 3, &vlc);
    vtss_isolated_vlan_set(nullptr, 5, 1);
    vtss_ace_init(nullptr, 2, &ace);
    ace.id = 5;
    vtss_ace_add(nullptr, 0, &ace);
    vtss_ace_add(nullptr, 9, &ace);
    vtss_ace_del(nullptr, 5);
    vtss_ace_del(nullptr, 5);

    const std::vector<std::string> expected = {
        "vtss_gpio_mode_set 0 23 1 = 0 | t=0 line=poe_data_out unchanged",
        "vtss_gpio_mode_set 0 25 0 = 0 | t=0 line=poe_data mode=in->out",
        "vtss_gpio_write 0 25 1 = 0 | t=0 line=poe_data level=0->1",
        "vtss_gpio_read 0 25 = 0 -> 1 | t=0 line=poe_data",
        "vtss_gpio_read 0 64 = -1 | t=0",
        "port_conf_get 2 = 0 | t=0 port=3 enable=1 autoneg=1 fdx=1 fc=0 speed=3 media=4 mtu=1518 "
        "byte16=0 adv_dis=0 max_tags=0 byte19=0",
        "port_conf_set 2 = 0 | t=0 port=3 unchanged",
        "port_conf_get 26 = -1 | t=0",
        "port_conf_get -1 = -1 | t=0",
        "vtss_port_status_get 2 = 0 | t=0 port=3 link=0 link_down=0 speed=0 fdx=0 remote_fault=0 "
        "aneg_complete=0",
        "vtss_port_conf_get 24 = 0 | t=0 port=25 if_type=9 max_tags=0 speed=3 fdx=1 flow_control=0 "
        "power_down=0 max_frame_length=1518",
        "vtss_port_conf_set 24 = 0 | t=0 port=25 unchanged",
        "vtss_qos_port_conf_get 4 = 0 | t=0 port=5 default_prio=0 policer_rate=4294967295 "
        "policer_frame_rate=0 policer_fc=0 policer_enable=0 dscp_mode=0 "
        "pcp_map=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
        "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0 shaper_rate=4294967295",
        "vtss_qos_port_conf_set 4 = 0 | t=0 port=5 unchanged",
        "vtss_phy_conf_set 20 = 0 | t=0 port=21 unchanged",
        "vtss_phy_reset 20 = 0 | t=0 port=21 unchanged",
        "vtss_stp_port_state_set 4 0 = 0 | t=0 port=5 state=1->0",
        "vtss_vlan_port_members_get 5 = 0 | t=0 members=none",
        "vtss_vlan_port_members_set 5 = 0 | t=0 members=none unchanged",
        "vtss_vlan_port_members_set 0 = -1 | t=0 unchanged",
        "vtss_vlan_port_conf_get 3 = 0 | t=0 port=4 port_type=0 pvid=1 untagged_vid=1 frame_type=0 "
        "ingress_filter=0",
        "vtss_vlan_port_conf_set 3 = 0 | t=0 port=4 unchanged",
        "vtss_isolated_vlan_set 5 1 = 0 | t=0 isolated=0->1",
        "vtss_ace_init 2 = 0 | t=0",
        "vtss_ace_add 0 5 = 0 | t=0",
        "vtss_ace_add 9 5 = 0 | t=0",
        "vtss_ace_del 5 = 0 | t=0",
        "vtss_ace_del 5 = -1 | t=0",
    };
    EXPECT_EQ(trace_lines(), expected);
}

TEST_F(SimTrace, AFaultedCallIsTracedWithTheRuleResult)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    s->hdr.trace = 1;
    s->faults[0] = sim::FaultRule{sim::kOpGpioRead, 23, -9, EIO, 1, 0};
    s->hdr.faults_active = 1;
    uint8_t level = 0;
    // The line expected below ends its left part at the result -9: with the call failed there is
    // no level to show after an arrow.
    vtss_gpio_read(nullptr, 0, 23, &level);
    EXPECT_EQ(trace_lines(),
              std::vector<std::string>{"vtss_gpio_read 0 23 = -9 | t=0 line=poe_data_out"});
}

TEST_F(SimTrace, NothingIsWrittenWhileTheTraceIsOff)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    vtss_gpio_write(nullptr, 0, 3, 1);
    sim::trace(s, "usleep %d", 50);
    EXPECT_FALSE(simunit::file_exists(dir_ + "/trace.log"));
    s->hdr.trace = 1;
    sim::trace(s, "usleep %d", 50);
    // The text holds a backslash and the letter n, not a line end, and has to come out the same,
    // on a single line.
    sim::trace(s, "syslog text=%s", "a\\nb");
    EXPECT_EQ(trace_lines(),
              (std::vector<std::string>{"usleep 50 | t=0", "syslog text=a\\nb | t=0"}));
}

// The trace goes to the folder that was checked, through its descriptor:
// a folder put in its place after the check (by whoever could) gets
// nothing, not even a first line written only after the swap.
TEST_F(SimTrace, AFolderSwappedAfterTheCheckNeverReceivesTheTrace)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    s->hdr.trace = 1;
    const std::string moved = dir_ + ".moved";
    ASSERT_EQ(rename(dir_.c_str(), moved.c_str()), 0);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    sim::trace(s, "after the swap");
    const std::string in_moved = simunit::read_file(moved + "/trace.log");
    const bool in_swapped = simunit::file_exists(dir_ + "/trace.log");
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), dir_.c_str()), 0);
    EXPECT_NE(in_moved.find("\nafter the swap | t=0\n"), std::string::npos) << in_moved;
    EXPECT_FALSE(in_swapped);
}

// The stand-in library keeps its trace descriptor open; an init empties
// the trace file in place, so the lines written after it are the ones shown.
TEST_F(SimTrace, AProcessThatOutlivesAnInitKeepsTracing)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    s->hdr.trace = 1;
    // The first traced call makes the library open its descriptor, which then has to stay good
    // across the init below.
    ASSERT_EQ(vtss_gpio_write(nullptr, 0, 5, 1), 0);
    ASSERT_EQ(trace_lines(),
              (std::vector<std::string>{"vtss_gpio_write 0 5 1 = 0 | t=0 level=0->1"}));
    ASSERT_EQ(sim::init_state(24), 0);
    EXPECT_EQ(simunit::read_file(dir_ + "/trace.log"), "");
    s = st();
    ASSERT_NE(s, nullptr);
    // The init turned the trace off along with the other defaults, so it has to be switched on
    // again.
    s->hdr.trace = 1;
    ASSERT_EQ(vtss_gpio_write(nullptr, 0, 6, 1), 0);
    EXPECT_EQ(trace_lines(),
              (std::vector<std::string>{"vtss_gpio_write 0 6 1 = 0 | t=0 level=0->1"}));
}

TEST_F(SimTrace, LinesFromSeveralProcessesStayWhole)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    s->hdr.trace = 1;
    constexpr int kChildren = 4;
    constexpr int kRounds = 300;
    pid_t pids[kChildren];
    for (pid_t &pid : pids) {
        pid = fork();
        if (pid == 0) {
            for (int i = 0; i < kRounds; ++i)
                vtss_gpio_write(nullptr, 0, 30, 1);
            _exit(0);
        }
    }
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    std::vector<std::string> lines = trace_lines();
    // 4 children with 300 calls each make 1200 lines; two writes run together or one split in two
    // would change the number or break the prefix checked next.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kChildren * kRounds));
    // The comparison stops at level= because the values after it differ: the first write raises
    // the level, later ones find it raised, and which child comes first is left to chance.
    for (const std::string &line : lines)
        ASSERT_EQ(line.rfind("vtss_gpio_write 0 30 1 = 0 | t=0 level=", 0), 0u) << line;
}

TEST_F(SimTrace, AnOverlongLineIsCutNotOverrun)
{
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    s->hdr.trace = 1;
    std::string big(10000, 'x');
    sim::trace(s, "syslog text=%s", big.c_str());
    sim::trace(s, "after");
    std::vector<std::string> lines = trace_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].compare(0, 12, "syslog text="), 0);
    EXPECT_LT(lines[0].size(), big.size());
    EXPECT_EQ(lines[0].compare(lines[0].size() - 6, 6, " | t=0"), 0) << "the time is kept";
    EXPECT_EQ(lines[1], "after | t=0");
    // Long fields take their room from the call text, not from past the line.
    std::string fields = "text=" + std::string(4000, 'y');
    sim::trace_fields(s, fields.c_str(), "syslog %s", big.c_str());
    lines = trace_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_LT(lines[2].size(), 8192u);
    EXPECT_EQ(lines[2].compare(lines[2].size() - fields.size() - 7, fields.size() + 7,
                               " | t=0 " + fields),
              0);
}

}  // namespace
