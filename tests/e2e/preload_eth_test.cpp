// Sockets and the "eth0" driver's filter requests: install stores the
// program in the state, clear removes it, faults fail them with an errno,
// another interface name has no such driver.
#include <cerrno>

#include "switchsim/common/sim_state.h"
#include "tests/support/preload_probe.h"

namespace {

using preloadtest::lines;
using preloadtest::PreloadTest;
using Strings = std::vector<std::string>;

TEST_F(PreloadTest, InstallStoresTheProgramAndASecondReplacesIt)
{
    // 4096 instructions are the most a program may have.
    simtest::RunResult r =
        probe({"socket", "setfilt:eth0:6", "setfilt:eth0:4096", "setfilt:eth0:3"});
    EXPECT_EQ(lines(r.out), (Strings{"socket = 0", "setfilt = 0", "setfilt = 0", "setfilt = 0"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(trace(),
              (Strings{"socket AF_INET SOCK_DGRAM = 0", "eth0 SIOCETHDRVSETFILT len=6 = 0",
                       "eth0 SIOCETHDRVSETFILT len=4096 = 0", "eth0 SIOCETHDRVSETFILT len=3 = 0"}));
    const sim::Filter &f = state()->filter;
    EXPECT_EQ(f.installed, 1u);
    EXPECT_EQ(f.installs, 3u);
    ASSERT_EQ(f.len, 3u);
    // The probe's instruction i is "ret #(100 + i)".
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.insns[i].code, 0x06);
        EXPECT_EQ(f.insns[i].jt, 0);
        EXPECT_EQ(f.insns[i].jf, 0);
        EXPECT_EQ(f.insns[i].k, 100 + i);
    }
    EXPECT_EQ(state()->calls[sim::kOpSocket], 1u);
    EXPECT_EQ(state()->calls[sim::kOpEthSetFilt], 3u);
}

TEST_F(PreloadTest, ClearRemovesTheProgram)
{
    // The second clear finds no program and must still succeed.
    simtest::RunResult r = probe({"socket", "setfilt:eth0:6", "clrfilt:eth0", "clrfilt:eth0"});
    EXPECT_EQ(lines(r.out), (Strings{"socket = 0", "setfilt = 0", "clrfilt = 0", "clrfilt = 0"}));
    EXPECT_EQ(trace(), (Strings{"socket AF_INET SOCK_DGRAM = 0", "eth0 SIOCETHDRVSETFILT len=6 = 0",
                                "eth0 SIOCETHDRVCLRFILT = 0", "eth0 SIOCETHDRVCLRFILT = 0"}));
    EXPECT_EQ(state()->filter.installed, 0u);
    // The clear that had nothing to remove is counted as well.
    EXPECT_EQ(state()->filter.clears, 2u);
}

struct RefusedRow {
    const char *name;
    // The operation whose next call is made to fail; with -1 the refusal must come from the driver
    // itself.
    int fault_op;  // -1: none
    // The errno the rule hands back; not used when fault_op is -1.
    int fault_err;
    Strings steps;
    // One line for each step, in the order of steps.
    Strings out;
    Strings trace;
};

// clang-format off
const RefusedRow kRefusedRows[] = {
    {"OtherInterfaceHasNoSuchDriver", -1, 0, {"socket", "setfilt:eth1:6", "clrfilt:lo"},
     {"socket = 0", "setfilt = -1 ENODEV", "clrfilt = -1 ENODEV"},
     {"socket AF_INET SOCK_DGRAM = 0", "eth1 SIOCETHDRVSETFILT = -1 ENODEV", "lo SIOCETHDRVCLRFILT = -1 ENODEV"}},
    {"EmptyProgramRefused", -1, 0, {"socket", "setfilt:eth0:0"}, {"socket = 0", "setfilt = -1 EINVAL"},
     {"socket AF_INET SOCK_DGRAM = 0", "eth0 SIOCETHDRVSETFILT len=0 = -1 EINVAL"}},
    {"OverlongProgramRefused", -1, 0, {"socket", "setfilt:eth0:4097"}, {"socket = 0", "setfilt = -1 EINVAL"},
     {"socket AF_INET SOCK_DGRAM = 0", "eth0 SIOCETHDRVSETFILT len=4097 = -1 EINVAL"}},
    {"NullInstructionsRefused", -1, 0, {"socket", "setfilt:eth0:null"}, {"socket = 0", "setfilt = -1 EINVAL"},
     {"socket AF_INET SOCK_DGRAM = 0", "eth0 SIOCETHDRVSETFILT len=6 = -1 EINVAL"}},
    {"InstallFault", sim::kOpEthSetFilt, EBUSY, {"socket", "setfilt:eth0:6"}, {"socket = 0", "setfilt = -1 EBUSY"},
     {"socket AF_INET SOCK_DGRAM = 0", "eth0 SIOCETHDRVSETFILT len=6 = -1 EBUSY"}},
    {"ClearFault", sim::kOpEthClrFilt, EPERM, {"socket", "clrfilt:eth0"}, {"socket = 0", "clrfilt = -1 EPERM"},
     {"socket AF_INET SOCK_DGRAM = 0", "eth0 SIOCETHDRVCLRFILT = -1 EPERM"}},
    {"SocketFault", sim::kOpSocket, EMFILE, {"socket"}, {"socket = -1 EMFILE"},
     {"socket AF_INET SOCK_DGRAM = -1 EMFILE"}},
    {"PacketSocketTracedByItsWords", sim::kOpSocket, EPERM, {"socket:packet"}, {"socket = -1 EPERM"},
     {"socket AF_PACKET SOCK_RAW|SOCK_CLOEXEC = -1 EPERM"}},
};
// clang-format on

TEST_F(PreloadTest, RefusedRequestsLeaveTheFilterAlone)
{
    for (const RefusedRow &row : kRefusedRows) {
        SCOPED_TRACE(row.name);
        init(24);
        // A program installed earlier stays in place through every refusal.
        sim::Filter &f = state()->filter;
        // Written straight into the state and not through the probe, so installs stays 0 and any
        // count found below comes from the row's own steps.
        f.installed = 1;
        f.len = 1;
        // 42 is a constant the probe never uses in these rows: its programs start at 100, so a
        // refused install that had copied its instructions would change k.
        f.insns[0] = sim::BpfInsn{0x06, 0, 0, 42};
        // Key -1 matches whatever the call's argument is, and the 1 limits the rule to a single
        // call.
        if (row.fault_op >= 0)
            add_fault(row.fault_op, -1, 1, row.fault_err);
        simtest::RunResult r = probe(row.steps);
        EXPECT_EQ(lines(r.out), row.out);
        EXPECT_EQ(trace(), row.trace);
        EXPECT_EQ(f.installed, 1u);
        EXPECT_EQ(f.len, 1u);
        EXPECT_EQ(f.insns[0].k, 42u);
        // Counts accepted installs only, so refused ones leave it at 0; clears behaves the same
        // way for the ClearFault row.
        EXPECT_EQ(f.installs, 0u);
        EXPECT_EQ(f.clears, 0u);
        // Shows that the errno came from the rule and not from some other refusal.
        if (row.fault_op >= 0)
            EXPECT_EQ(fired(row.fault_op), 1u);
    }
}

// Other requests on a socket are the kernel's.
TEST_F(PreloadTest, OtherSocketRequestsPassThrough)
{
    // Asks for one interface that exists and one that does not, so both a success and an errno of
    // the kernel are seen coming back unchanged.
    simtest::RunResult r = probe({"socket", "ifindex:lo", "ifindex:nosuchif0"});
    EXPECT_EQ(lines(r.out), (Strings{"socket = 0", "ifindex = 0", "ifindex = -1 ENODEV"}));
    // The socket is the only entry: requests that are not the driver's leave no trace.
    EXPECT_EQ(trace(), Strings{"socket AF_INET SOCK_DGRAM = 0"});
}

}  // namespace
