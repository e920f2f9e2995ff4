// The stand-in chip: stored records, range checks, the port settings
// record's effect on the vendor configuration, GPIO lines and the
// shift-register chains, and the access control entries.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "switchlib/vtss_switch.h"
#include "switchsim/common/ops.h"
#include "switchsim/common/sim_state.h"
#include "tests/support/rows.h"
#include "tests/support/sim_test_dir.h"

namespace {

using simtest::rows::operator<<;

using simunit::SimDirTest;

// Checks the simulated chip from both ends: a test makes library calls and then reads, or first
// plants, values in the sim::State those calls work on. SetUp gives each test a fresh 24-port
// state and s_ points into it, so nothing carries over between tests, though the rows inside one
// test do share a state. Tests that work on the register chains go through ChainDriver, which
// turns bit strings into GPIO writes and must have set the line modes before its other steps have
// an effect. Parameterised tests use sibling fixtures that fetch the state themselves.
class SimChip : public SimDirTest {
protected:
    void SetUp() override
    {
        // The base must run first: it names the folder, drops the old mapping and writes the state
        // that st() then maps.
        SimDirTest::SetUp();
        s_ = st();
        // A fatal failure in SetUp makes gtest skip the test body, so bodies may use s_ without
        // checking it.
        ASSERT_NE(s_, nullptr);
    }
    // Not owned: it points into the mapping that TearDown drops. A test that calls init_state
    // again has to fetch the state again.
    sim::State *s_ = nullptr;
};

// ---- the operation rows ------------------------------------------------

// A trace line is of the operation whose trace lines begin as it does,
// which for four is not the operation's own name.
TEST(SimOps, ALineIsOfTheOperationItBeginsWith)
{
    // The op column is what op_of_line must name, which can differ from the words in the line:
    // "i2c_write 0x03 = 1" belongs to i2c_cmd_write.
    struct Row {
        const char *name;
        const char *line;
        const char *op;  // null: of none
    } rows[] = {
        {"library_call_by_its_function", "vtss_port_status_get 2 = 0", "vtss_port_status_get"},
        {"makers_call", "port_conf_set 2 = 7", "port_conf_set"},
        {"bus_write_is_of_the_register_write", "i2c_write 0x03 = 1", "i2c_cmd_write"},
        {"driver_request_by_its_request", "eth0 SIOCETHDRVCLRFILT = 0", "eth0_clrfilt"},
        {"driver_request_with_its_length", "eth0 SIOCETHDRVSETFILT len=6 = 0", "eth0_setfilt"},
        {"bus_open_with_nothing_after", "i2c_open", "i2c_open"},
        {"a_longer_word_is_another", "vtss_port_status_getx 2 = 0", nullptr},
        {"a_fault_name_that_no_line_begins_with", "i2c_value_write 0xf9 = 1", nullptr},
        {"another_interface", "eth1 SIOCETHDRVSETFILT = -1 ENODEV", nullptr},
        {"a_pause", "usleep 50", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const sim::OpInfo *op = sim::op_of_line(row.line, std::strlen(row.line));
        // EXPECT_STREQ takes two null pointers as equal and null against a string as different, so
        // the rows with a null op need no branch of their own.
        EXPECT_STREQ(op != nullptr ? op->name : nullptr, row.op);
    }
}

// ---- stored records ---------------------------------------------------

TEST_F(SimChip, EveryGetReturnsWhatTheLastSetStored)
{
    vtss_port_conf_t vc{};
    vc.if_type = VTSS_PORT_INTERFACE_SFI;
    vc.max_tags = 2;
    vc.speed = VTSS_SPEED_10G;
    vc.max_frame_length = 10240;
    // Ports are numbered from 0, so 25 is the highest index the calls take.
    ASSERT_EQ(vtss_port_conf_set(nullptr, 25, &vc), 0);
    vtss_port_conf_t vc_back{};
    ASSERT_EQ(vtss_port_conf_get(nullptr, 25, &vc_back), 0);
    // Comparing all the bytes also covers the fields left at zero, so a set that altered or
    // dropped one of them would show.
    EXPECT_EQ(std::memcmp(&vc, &vc_back, sizeof vc), 0);

    vtss_qos_port_conf_t qc{};
    qc.policer_rate = 1000;
    qc.shaper_rate = 2000;
    qc.policer_enable = 1;
    qc.pcp_map[63] = 7;
    ASSERT_EQ(vtss_qos_port_conf_set(nullptr, 0, &qc), 0);
    vtss_qos_port_conf_t qc_back{};
    ASSERT_EQ(vtss_qos_port_conf_get(nullptr, 0, &qc_back), 0);
    EXPECT_EQ(std::memcmp(&qc, &qc_back, sizeof qc), 0);

    vtss_vlan_port_conf_t vlc{};
    vlc.port_type = VTSS_VLAN_PORT_TYPE_C;
    vlc.pvid = 100;
    vlc.untagged_vid = VTSS_VID_ALL;
    vlc.frame_type = VTSS_VLAN_FRAME_TAGGED;
    vlc.ingress_filter = 1;
    ASSERT_EQ(vtss_vlan_port_conf_set(nullptr, 7, &vlc), 0);
    vtss_vlan_port_conf_t vlc_back{};
    ASSERT_EQ(vtss_vlan_port_conf_get(nullptr, 7, &vlc_back), 0);
    EXPECT_EQ(std::memcmp(&vlc, &vlc_back, sizeof vlc), 0);

    uint8_t members[VTSS_PORT_COUNT] = {};
    members[0] = 1;
    members[25] = 1;
    members[9] = 2;  // stored as given
    ASSERT_EQ(vtss_vlan_port_members_set(nullptr, 4095, members), 0);
    uint8_t members_back[VTSS_PORT_COUNT];
    // The filler is a value that members never holds, so a get that wrote nothing, or just part of
    // the list, fails the comparison.
    std::memset(members_back, 0xAA, sizeof members_back);
    ASSERT_EQ(vtss_vlan_port_members_get(nullptr, 4095, members_back), 0);
    EXPECT_EQ(std::memcmp(members, members_back, sizeof members), 0);

    port_conf_t pc{};
    pc.enable = 1;
    pc.speed = VTSS_SPEED_100M;
    pc.mtu = 9600;
    // The reserved fields get values of their own to show that the record is kept whole, and not
    // just the fields that have an effect.
    pc.reserved16 = 0x5A;
    pc.reserved19 = 0xA5;
    ASSERT_EQ(port_conf_set(11, &pc), 0);
    port_conf_t pc_back{};
    ASSERT_EQ(port_conf_get(11, &pc_back), 0);
    EXPECT_EQ(std::memcmp(&pc, &pc_back, sizeof pc), 0);

    // The status is planted straight in the state, and the get below has to report it: the library
    // reads the same state this pointer leads to.
    s_->ports[2].status.link = 1;
    s_->ports[2].status.speed = VTSS_SPEED_1G;
    s_->ports[2].status.fdx = 1;
    vtss_port_status_t ps{};
    ASSERT_EQ(vtss_port_status_get(nullptr, 2, &ps), 0);
    EXPECT_EQ(ps.link, 1);
    EXPECT_EQ(ps.speed, VTSS_SPEED_1G);
    EXPECT_EQ(ps.fdx, 1);
}

TEST_F(SimChip, WriteOnlyOperationsStoreAndCount)
{
    vtss_phy_conf_t phy{};
    phy.mode = VTSS_PHY_MODE_FORCED;
    phy.mdi = 2;
    ASSERT_EQ(vtss_phy_conf_set(nullptr, 20, &phy), 0);
    // The same record again: the count reaches 2, so a call that changes nothing is still counted.
    ASSERT_EQ(vtss_phy_conf_set(nullptr, 20, &phy), 0);
    EXPECT_EQ(s_->ports[20].phy.mode, VTSS_PHY_MODE_FORCED);
    EXPECT_EQ(s_->ports[20].phy.mdi, 2);
    EXPECT_EQ(s_->ports[20].phy_conf_count, 2u);

    vtss_phy_reset_conf_t rst{VTSS_PORT_INTERFACE_RGMII, VTSS_PHY_MEDIA_IF_CU, 0};
    ASSERT_EQ(vtss_phy_reset(nullptr, 21, &rst), 0);
    EXPECT_EQ(s_->ports[21].phy_reset.mac_if, VTSS_PORT_INTERFACE_RGMII);
    EXPECT_EQ(s_->ports[21].phy_reset.media_if, VTSS_PHY_MEDIA_IF_CU);
    EXPECT_EQ(s_->ports[21].phy_reset_count, 1u);

    ASSERT_EQ(vtss_stp_port_state_set(nullptr, 4, VTSS_STP_STATE_FORWARDING), 0);
    EXPECT_EQ(s_->ports[4].stp_state, VTSS_STP_STATE_FORWARDING);
    EXPECT_EQ(s_->ports[4].stp_set_count, 1u);

    ASSERT_EQ(vtss_isolated_vlan_set(nullptr, 5, 1), 0);
    EXPECT_EQ(s_->vlan_isolated[5], 1);
    // Set and then cleared on the same VLAN, so the second check cannot pass on the initial zero
    // alone.
    ASSERT_EQ(vtss_isolated_vlan_set(nullptr, 5, 0), 0);
    EXPECT_EQ(s_->vlan_isolated[5], 0);
}

// ---- range checks ------------------------------------------------------

struct RangeRow {
    const char *name;
    // Holds the whole call with its bad or boundary argument, so that functions with different
    // signatures fit in one table. The test compares just the return code.
    std::function<vtss_rc()> call;
};

TEST_F(SimChip, OutOfRangeArgumentsFailAndTouchNothing)
{
    // These are static because the row lambdas capture nothing, and such a lambda can use a local
    // object only if it has static storage. It also means that they start zeroed.
    static port_conf_t pc;
    static vtss_port_conf_t vc;
    static vtss_qos_port_conf_t qc;
    static vtss_vlan_port_conf_t vlc;
    static vtss_phy_conf_t phy;
    static vtss_phy_reset_conf_t rst;
    static uint8_t members[VTSS_PORT_COUNT];
    static uint8_t level;
    static vtss_ace_t ace;
    const RangeRow rows[] = {
        {"PortIndex26", [] { return vtss_port_conf_get(nullptr, 26, &vc); }},
        {"PortIndexHuge", [] { return vtss_port_conf_set(nullptr, 0xFFFFFFFFu, &vc); }},
        {"MakerPortNegative", [] { return port_conf_set(-1, &pc); }},
        {"MakerPort26", [] { return port_conf_get(26, &pc); }},
        {"StatusPort26",
         [] {
             vtss_port_status_t ps;
             return vtss_port_status_get(nullptr, 26, &ps);
         }},
        {"QosPort26", [] { return vtss_qos_port_conf_set(nullptr, 26, &qc); }},
        {"PhyPort26", [] { return vtss_phy_conf_set(nullptr, 26, &phy); }},
        {"PhyResetPort26", [] { return vtss_phy_reset(nullptr, 26, &rst); }},
        {"StpPort26", [] { return vtss_stp_port_state_set(nullptr, 26, 0); }},
        {"VlanPortConfPort26", [] { return vtss_vlan_port_conf_set(nullptr, 26, &vlc); }},
        {"Vid0", [] { return vtss_vlan_port_members_set(nullptr, 0, members); }},
        {"Vid4096", [] { return vtss_vlan_port_members_get(nullptr, 4096, members); }},
        {"IsolatedVid0", [] { return vtss_isolated_vlan_set(nullptr, 0, 1); }},
        {"IsolatedVid4096", [] { return vtss_isolated_vlan_set(nullptr, 4096, 1); }},
        {"Gpio64Write", [] { return vtss_gpio_write(nullptr, 0, 64, 1); }},
        {"Gpio64Read", [] { return vtss_gpio_read(nullptr, 0, 64, &level); }},
        {"Gpio64Mode", [] { return vtss_gpio_mode_set(nullptr, 0, 64, 0); }},
        {"Chip1", [] { return vtss_gpio_write(nullptr, 1, 3, 1); }},
        {"UnknownGpioMode", [] { return vtss_gpio_mode_set(nullptr, 0, 3, 2); }},
        {"NullPortConf", [] { return port_conf_set(0, nullptr); }},
        {"NullVendorConf", [] { return vtss_port_conf_get(nullptr, 0, nullptr); }},
        {"NullStatus", [] { return vtss_port_status_get(nullptr, 0, nullptr); }},
        {"NullQos", [] { return vtss_qos_port_conf_get(nullptr, 0, nullptr); }},
        {"NullPhy", [] { return vtss_phy_conf_set(nullptr, 0, nullptr); }},
        {"NullPhyReset", [] { return vtss_phy_reset(nullptr, 0, nullptr); }},
        {"NullMembers", [] { return vtss_vlan_port_members_set(nullptr, 1, nullptr); }},
        {"NullVlanPortConf", [] { return vtss_vlan_port_conf_get(nullptr, 0, nullptr); }},
        {"NullLevel", [] { return vtss_gpio_read(nullptr, 0, 3, nullptr); }},
        {"NullAceInit", [] { return vtss_ace_init(nullptr, VTSS_ACE_TYPE_ETYPE, nullptr); }},
        {"UnknownAceType", [] { return vtss_ace_init(nullptr, 7, &ace); }},
        {"NullAceAdd", [] { return vtss_ace_add(nullptr, 0, nullptr); }},
    };
    // A full copy of the state before the first refused call, to compare with what the calls leave
    // behind.
    auto before = std::make_unique<sim::State>(*s_);
    for (const RangeRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), -1);
    }
    // Only the call counters moved.
    std::memcpy(before->calls, s_->calls, sizeof before->calls);
    // With the counters taken over from the live state, the rest must match byte for byte. That
    // includes hdr.lock, so a refusing path that returned with the lock still held would fail
    // here.
    EXPECT_EQ(std::memcmp(before.get(), s_, sizeof(sim::State)), 0);
    uint64_t counted = 0;
    for (uint64_t n : s_->calls)
        counted += n;
    // The state is new, so the counters start at zero and their sum must equal the number of rows:
    // 31 refused calls give 31. A row that made two calls would break this.
    EXPECT_EQ(counted, sizeof rows / sizeof rows[0]);
}

// The other side of each range: the values at its ends are taken.
TEST_F(SimChip, ArgumentsAtTheEndsOfTheirRangesAreTaken)
{
    static port_conf_t pc;
    static vtss_port_conf_t vc;
    static uint8_t members[VTSS_PORT_COUNT];
    static uint8_t level;
    static vtss_ace_t ace;
    const RangeRow rows[] = {
        {"PortIndex25", [] { return vtss_port_conf_get(nullptr, 25, &vc); }},
        {"MakerPort0", [] { return port_conf_get(0, &pc); }},
        {"MakerPort25", [] { return port_conf_set(25, &pc); }},
        {"Vid1", [] { return vtss_vlan_port_members_get(nullptr, 1, members); }},
        {"Vid4095", [] { return vtss_vlan_port_members_set(nullptr, 4095, members); }},
        {"IsolatedVid4095", [] { return vtss_isolated_vlan_set(nullptr, 4095, 1); }},
        {"Gpio63Mode", [] { return vtss_gpio_mode_set(nullptr, 0, 63, VTSS_GPIO_IN); }},
        {"Gpio63Read", [] { return vtss_gpio_read(nullptr, 0, 63, &level); }},
        {"Gpio0Write", [] { return vtss_gpio_write(nullptr, 0, 0, 1); }},
        {"AceTypeAny", [] { return vtss_ace_init(nullptr, VTSS_ACE_TYPE_ANY, &ace); }},
        {"AceTypeIpv6", [] { return vtss_ace_init(nullptr, VTSS_ACE_TYPE_IPV6, &ace); }},
    };
    for (const RangeRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), 0);
    }
    EXPECT_EQ(s_->vlan_isolated[4095], 1);
    // Both ACE rows write the same static entry, so this sees the type from the last one.
    // Reordering those two rows would change the expected value.
    EXPECT_EQ(ace.type, VTSS_ACE_TYPE_IPV6);
}

TEST_F(SimChip, WithoutAStateEveryCallFails)
{
    // The path names an ordinary file, so no state can be found or made beneath it. It lies inside
    // dir_ and goes away with it.
    std::string bad = dir_ + "/not-a-folder";
    ASSERT_EQ(system(("touch '" + bad + "'").c_str()), 0);
    // TearDown removes dir_ by its own copy of the path, and the next SetUp sets the variable
    // again, so the change does not reach beyond this test.
    setenv("SWITCHSIM_DIR", bad.c_str(), 1);
    // Capturing has to begin before the first call, since the message expected below is written
    // while a call fails to get its state.
    testing::internal::CaptureStderr();
    port_conf_t pc{};
    EXPECT_EQ(port_conf_get(0, &pc), -1);
    EXPECT_EQ(vtss_gpio_write(nullptr, 0, 1, 1), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(bad), std::string::npos) << err;
}

// A program's threads call the library at once, their first calls
// included (the library maps the state on its first call): each call is
// made once and counted once.
TEST_F(SimChip, ThreadsOfOneProgramLoseNoCall)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 20000;
    std::vector<std::thread> threads;
    // One counter per thread, sized before the threads start. Each thread writes its own element
    // alone, so the counting here needs no lock.
    std::vector<int> failed(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([&failed, t] {
            vtss_port_conf_t conf{};
            for (int i = 0; i < kCalls; ++i)
                failed[t] += vtss_port_conf_get(nullptr, 3, &conf) != 0 ? 1 : 0;
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failed[t], 0) << "thread " << t;
    // 4 threads of 20000 calls must give 80000. Two threads that read the same old count and both
    // wrote back one more would leave the total short.
    EXPECT_EQ(s_->calls[sim::kOpPortConfGet], static_cast<uint64_t>(kThreads) * kCalls);
    // All threads have been joined, so nobody may still hold the state's lock, and 0 is its free
    // value.
    EXPECT_EQ(s_->hdr.lock, 0u);
}

// ---- the port settings record and the vendor configuration -------------

struct SyncRow {
    const char *name;
    // Counted from 0 while the row names count from 1: index 24 is the row names' Port25.
    uint32_t index;
    // Written into the vendor configuration before the port settings are stored, because the
    // outcome depends on it: 9 becomes 7 on indexes 24 and 25, but stays 9 on index 23.
    int32_t if_type_before;
    // May leave the record as it is. Storing an unchanged record is already enough to bring the
    // interface type along.
    std::function<void(port_conf_t &)> change;
    std::function<void(const vtss_port_conf_t &)> check;
};

TEST_F(SimChip, StoringThePortSettingsBringsTheVendorConfigurationAlong)
{
    const SyncRow rows[] = {
        {"DisableMeansPowerDown", 3, 5, [](port_conf_t &c) { c.enable = 0; },
         [](const vtss_port_conf_t &v) {
             EXPECT_EQ(v.power_down, 1);
             EXPECT_EQ(v.if_type, 5);
         }},
        {"EnableClearsPowerDown", 3, 5, [](port_conf_t &c) { c.enable = 1; },
         [](const vtss_port_conf_t &v) { EXPECT_EQ(v.power_down, 0); }},
        {"AnyFlowControlValueIsOn", 0, 5, [](port_conf_t &c) { c.fc = 2; },
         [](const vtss_port_conf_t &v) { EXPECT_EQ(v.flow_control, 1); }},
        {"SpeedAndDuplex", 5, 5,
         [](port_conf_t &c) {
             c.speed = VTSS_SPEED_100M;
             c.fdx = 0;
         },
         [](const vtss_port_conf_t &v) {
             EXPECT_EQ(v.speed, VTSS_SPEED_100M);
             EXPECT_EQ(v.fdx, 0);
         }},
        {"MtuIsMaxFrameLength", 9, 5, [](port_conf_t &c) { c.mtu = 9600; },
         [](const vtss_port_conf_t &v) { EXPECT_EQ(v.max_frame_length, 9600u); }},
        {"MaxTags", 9, 5, [](port_conf_t &c) { c.max_tags = 2; },
         [](const vtss_port_conf_t &v) { EXPECT_EQ(v.max_tags, 2); }},
        {"SfiOnPort25BecomesSerdes", 24, 9, [](port_conf_t &) {},
         [](const vtss_port_conf_t &v) { EXPECT_EQ(v.if_type, 7); }},
        {"SfiOnPort26BecomesSerdes", 25, 9, [](port_conf_t &) {},
         [](const vtss_port_conf_t &v) { EXPECT_EQ(v.if_type, 7); }},
        {"OtherTypeOnPort25Stays", 24, 8, [](port_conf_t &) {},
         [](const vtss_port_conf_t &v) { EXPECT_EQ(v.if_type, 8); }},
        {"SfiOnACopperPortStays", 23, 9, [](port_conf_t &) {},
         [](const vtss_port_conf_t &v) { EXPECT_EQ(v.if_type, 9); }},
    };
    // The rows share one state, so their order counts: the first row leaves index 3 disabled,
    // which gives the second row a power_down of 1 to clear.
    for (const SyncRow &row : rows) {
        SCOPED_TRACE(row.name);
        vtss_port_conf_t vc{};
        ASSERT_EQ(vtss_port_conf_get(nullptr, row.index, &vc), 0);
        // The vendor record is read, changed in this one field and written back, so that the other
        // fields keep what earlier calls left there.
        vc.if_type = row.if_type_before;
        ASSERT_EQ(vtss_port_conf_set(nullptr, row.index, &vc), 0);
        port_conf_t pc{};
        ASSERT_EQ(port_conf_get(static_cast<int32_t>(row.index), &pc), 0);
        row.change(pc);
        // This is the step under test: it stores the maker's record and updates the vendor record
        // for the same port, which is then read through the vendor's own call.
        ASSERT_EQ(port_conf_set(static_cast<int32_t>(row.index), &pc), 0);
        vtss_port_conf_t after{};
        ASSERT_EQ(vtss_port_conf_get(nullptr, row.index, &after), 0);
        row.check(after);
    }
}

// ---- GPIO lines ----------------------------------------------------------

TEST_F(SimChip, AnOutputLineReadsItsLevel)
{
    // 9 is neither level, so a read that reported success without storing anything would not pass.
    uint8_t level = 9;
    ASSERT_EQ(vtss_gpio_mode_set(nullptr, 0, 5, VTSS_GPIO_OUT), 0);
    ASSERT_EQ(vtss_gpio_write(nullptr, 0, 5, 1), 0);
    ASSERT_EQ(vtss_gpio_read(nullptr, 0, 5, &level), 0);
    EXPECT_EQ(level, 1);
    ASSERT_EQ(vtss_gpio_write(nullptr, 0, 5, 0), 0);
    ASSERT_EQ(vtss_gpio_read(nullptr, 0, 5, &level), 0);
    EXPECT_EQ(level, 0);
    // Any non-zero value drives the line high.
    ASSERT_EQ(vtss_gpio_write(nullptr, 0, 5, 0x80), 0);
    ASSERT_EQ(vtss_gpio_read(nullptr, 0, 5, &level), 0);
    // The level is kept as 0 or 1, not as the byte given: 0x80 reads back as 1.
    EXPECT_EQ(level, 1);
    EXPECT_EQ(s_->gpio[5].mode, VTSS_GPIO_OUT);
    // The three writes count, one each for 1, 0 and 0x80. Setting the mode and reading do not add
    // to it.
    EXPECT_EQ(s_->gpio[5].writes, 3u);
}

TEST_F(SimChip, AnInputLineOutsideTheChainsReadsItsLevel)
{
    uint8_t level = 9;
    // The line has not been set as an output, so its level is planted in the state in place of
    // whatever would drive it from outside.
    s_->gpio[6].level = 1;
    ASSERT_EQ(vtss_gpio_read(nullptr, 0, 6, &level), 0);
    EXPECT_EQ(level, 1);
}

// ---- shift-register chains ---------------------------------------------

// Drives a chain the way the PoE program does and records what it reads.
class ChainDriver {
public:
    // Takes a reference to the chain inside the mapped state, so line numbers, length and stages
    // are read live. The driver must not be used after that state is unmapped, and it belongs to
    // the one chain it was made for.
    ChainDriver(sim::State *s, int chain) : c_(s->chains[chain]) {}

    // Has to come before any other step, because writes to a line that is not an output do not
    // reach the chain. The data-out line must be an input, or a read would return its own level
    // and not the far stage.
    void setup()
    {
        mode(c_.clock, VTSS_GPIO_OUT);
        mode(c_.load, VTSS_GPIO_OUT);
        mode(c_.data, VTSS_GPIO_OUT);
        mode(c_.reset, VTSS_GPIO_OUT);
        mode(c_.data_out, VTSS_GPIO_IN);
    }
    void reset_pulse()
    {
        // Going high first makes the next write a real 1 to 0 change whatever level the line had,
        // so one pulse is one attempt. The last write releases the chain, which shifts nothing
        // while reset is low.
        write(c_.reset, 1);
        write(c_.reset, 0);
        write(c_.reset, 1);
    }
    // Character length - 1 first, character 0 last.
    void shift_in(const std::string &bits)
    {
        // The decrement sits in the condition so that the unsigned index stops at 0 without
        // wrapping. For "110" the bits go in as 0, 1, 1, and the last one stays in stage 0,
        // leaving the stages at "110".
        for (size_t k = bits.size(); k-- > 0;)
            clock_in(bits[k] == '1' ? 1 : 0);
    }
    // Reads every bit from the far end while feeding it back in.
    std::string read_back(size_t n)
    {
        std::string got;
        for (size_t j = 0; j < n; ++j) {
            // The read has to come before the clock, which moves the next bit to the far end. With
            // "110" in a three-stage chain the reads give 0, 1, 1, and feeding each back leaves
            // "110" in place again.
            uint8_t v = read(c_.data_out);
            got += v ? '1' : '0';
            clock_in(v);
        }
        return got;
    }
    void latch()
    {
        // The outputs change when load goes high. Bringing it low again is what lets the next call
        // make a new edge.
        write(c_.load, 1);
        write(c_.load, 0);
    }
    void clock_in(uint8_t bit)
    {
        // Data is set before the clock moves, so the bit is there when the chain takes it. The
        // clock ends low, ready for the next rise.
        write(c_.data, bit);
        write(c_.clock, 1);
        write(c_.clock, 0);
    }
    std::string stages() const { return bits_of(c_.stages); }
    // Asks for the latched outputs afresh each time, so the result follows the latest load edge,
    // while stages() shows what has been shifted in and not yet latched.
    std::string outputs() const { return bits_of(sim::latched(c_)); }

    static void mode(int32_t gpio, int32_t m)
    {
        EXPECT_EQ(vtss_gpio_mode_set(nullptr, 0, static_cast<vtss_gpio_no_t>(gpio), m), 0);
    }
    static void write(int32_t gpio, uint8_t v)
    {
        EXPECT_EQ(vtss_gpio_write(nullptr, 0, static_cast<vtss_gpio_no_t>(gpio), v), 0);
    }
    static uint8_t read(int32_t gpio)
    {
        uint8_t v = 9;
        EXPECT_EQ(vtss_gpio_read(nullptr, 0, static_cast<vtss_gpio_no_t>(gpio), &v), 0);
        return v;
    }

private:
    std::string bits_of(const uint8_t *bits) const
    {
        std::string out;
        // Only the first length entries are part of this model's chain, so the array is not read
        // beyond them.
        for (uint32_t i = 0; i < c_.length; ++i)
            out += bits[i] ? '1' : '0';
        return out;
    }
    const sim::Chain &c_;
};

// A pattern of the given length that is not a palindrome, so that a
// reversed or shifted string shows.
std::string pattern(size_t n)
{
    std::string bits;
    // Gives "11010010" for eight characters. The extra 1 at position 1 marks the start, so the
    // string does not read the same from its end.
    for (size_t i = 0; i < n; ++i)
        bits += (i % 3 == 0 || i == 1) ? '1' : '0';
    return bits;
}

struct ChainRow {
    const char *name;
    uint32_t model;
    int chain;
    size_t length;
};

class SimChains : public SimDirTest, public ::testing::WithParamInterface<ChainRow> {};

TEST_P(SimChains, AStringShiftedInReadsBackInOrderAndLatches)
{
    const ChainRow &row = GetParam();
    // Replaces the 24-port state SetUp made with one for the row's model. The pointer is fetched
    // after this, not before.
    ASSERT_EQ(sim::init_state(row.model), 0);
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    // Fatal, because each string and loop below is built from this length.
    ASSERT_EQ(s->chains[row.chain].length, row.length);
    ChainDriver d(s, row.chain);
    std::string bits = pattern(row.length);
    d.setup();
    d.reset_pulse();
    EXPECT_EQ(d.stages(), std::string(row.length, '0'));
    d.shift_in(bits);
    // Stage k holds character k.
    EXPECT_EQ(d.stages(), bits);
    // The far end shows character length - 1 first.
    std::string got = d.read_back(row.length);
    EXPECT_EQ(got, std::string(bits.rbegin(), bits.rend()));
    // Fed back, the chain holds the string again.
    EXPECT_EQ(d.stages(), bits);
    // By now the chain has been clocked twice its length, yet the outputs still hold zeros:
    // shifting alone does not reach them, a load edge does.
    EXPECT_EQ(d.outputs(), std::string(row.length, '0'));
    EXPECT_EQ(s->chains[row.chain].latches, 0u);
    d.latch();
    EXPECT_EQ(d.outputs(), bits);
    EXPECT_EQ(s->chains[row.chain].latches, 1u);
    EXPECT_EQ(s->chains[row.chain].attempts, 1u);
    // Each read of the data-out line is counted, so a full read-back adds exactly the chain's
    // length, 56 for the 24-port PoE chain.
    EXPECT_EQ(s->chains[row.chain].reads, row.length);
    // The other chain saw nothing.
    const sim::Chain &other = s->chains[1 - row.chain];
    EXPECT_EQ(other.latches, 0u);
    for (uint8_t b : other.stages)
        EXPECT_EQ(b, 0);
}

// The lengths follow the model: the LED chain has two stages a port, so 24 ports give 48, and the
// PoE chain has two a port and eight more, so 24 ports give 56.
const ChainRow kChainRows[] = {
    {"Poe8Ports", 8, sim::kChainPoe, 24},   {"Poe12Ports", 12, sim::kChainPoe, 32},
    {"Poe24Ports", 24, sim::kChainPoe, 56}, {"Led8Ports", 8, sim::kChainLed, 16},
    {"Led12Ports", 12, sim::kChainLed, 24}, {"Led24Ports", 24, sim::kChainLed, 48},
};

INSTANTIATE_TEST_SUITE_P(Models, SimChains, ::testing::ValuesIn(kChainRows), simtest::row_name);

// A program stopped or killed at any moment, inside a load edge too,
// leaves the latched outputs as an edge leaves them: the old string or the
// new one, whole, as a chip latches all its outputs at once.  A child makes
// one load edge (all ones latched before, all zeros in the stages) one
// instruction at a time under ptrace, and the outputs are read after each:
// a kill could fall after any of them.
TEST_F(SimChip, ALoadEdgeIsWholeAfterEveryInstruction)
{
    sim::Chain &c = s_->chains[sim::kChainPoe];
    const std::string ones(c.length, '1');
    const std::string zeros(c.length, '0');
    ChainDriver d(s_, sim::kChainPoe);
    d.setup();
    // The stages are filled directly in the state to save the clocking. The latch that follows
    // still goes through the library.
    std::memset(c.stages, 1, sizeof c.stages);
    d.latch();
    ASSERT_EQ(d.outputs(), ones);
    // Old outputs are all ones and new stages all zeros, so the edge must change every output and
    // any mixture of old and new is visible.
    std::memset(c.stages, 0, sizeof c.stages);

    // An exit status that tells a child without ptrace apart from one that finished normally with
    // 0.
    constexpr int kNoPtrace = 77;
    pid_t pid = fork();
    if (pid == 0) {
        uint8_t level = 0;
        // Maps the state and binds the call before the steps begin.
        vtss_gpio_read(nullptr, 0, static_cast<vtss_gpio_no_t>(c.load), &level);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(kNoPtrace);
        // Stops the child just before the edge and hands control to the parent, which waits for
        // this stop before it starts stepping.
        raise(SIGSTOP);
        // latch() left the load line at 0, so this single write is the rising edge under test.
        vtss_gpio_write(nullptr, 0, static_cast<vtss_gpio_no_t>(c.load), 1);
        // Ends the child at once, without running the exit handlers and test code it inherited
        // from the parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoPtrace)
        GTEST_SKIP() << "no ptrace here (qemu-user has none)";
    ASSERT_TRUE(WIFSTOPPED(status));
    int steps = 0;
    int torn = 0;
    std::string first_torn;
    for (;;) {
        // The last argument passes no signal on, so the child resumes from its stop and runs one
        // instruction before stopping again.
        ASSERT_EQ(ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr), 0);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFSTOPPED(status))
            break;
        ++steps;
        // Read by the parent while the child stands still. The mapping is shared across the fork,
        // so this is exactly what a kill at this point would leave.
        const std::string now = d.outputs();
        // The count goes up only for a mixed string, since the earlier conditions cut the
        // expression short, and the first such string is kept for the message.
        if (now != ones && now != zeros && torn++ == 0)
            first_torn = now;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Guards against passing without having watched anything, as when the child ends on the first
    // step.
    EXPECT_GT(steps, 0);
    EXPECT_EQ(torn, 0) << "of " << steps << " instructions; the first: " << first_torn;
    // The new string must be there at the end, otherwise an edge that never took effect would
    // count as whole.
    EXPECT_EQ(d.outputs(), zeros);
}

TEST_F(SimChip, AClockEdgeMovesEachStageByOneOnly)
{
    ChainDriver d(s_, sim::kChainLed);
    d.setup();
    d.reset_pulse();
    d.clock_in(1);
    EXPECT_EQ(d.stages(), "1" + std::string(47, '0'));
    d.clock_in(1);
    EXPECT_EQ(d.stages(), "11" + std::string(46, '0'));
    d.clock_in(0);
    EXPECT_EQ(d.stages(), "011" + std::string(45, '0'));
    // Writing clock high twice is one edge; low to low is none.
    ChainDriver::write(s_->chains[sim::kChainLed].data, 1);
    ChainDriver::write(s_->chains[sim::kChainLed].clock, 1);
    ChainDriver::write(s_->chains[sim::kChainLed].clock, 1);
    ChainDriver::write(s_->chains[sim::kChainLed].clock, 0);
    ChainDriver::write(s_->chains[sim::kChainLed].clock, 0);
    // One more shift turns "011" into "1011". Had the repeated high or low write counted as well,
    // the string would begin "11011".
    EXPECT_EQ(d.stages(), "1011" + std::string(44, '0'));
}

TEST_F(SimChip, ResetLowClearsAndHoldsTheStages)
{
    const sim::Chain &c = s_->chains[sim::kChainPoe];
    ChainDriver d(s_, sim::kChainPoe);
    d.setup();
    d.reset_pulse();
    d.shift_in(pattern(56));
    ChainDriver::write(c.reset, 0);
    // Writing 0 clears all the stages by itself; no clock edge is needed.
    EXPECT_EQ(d.stages(), std::string(56, '0'));
    // While reset is held low, clocking shifts nothing in.
    d.clock_in(1);
    EXPECT_EQ(d.stages(), std::string(56, '0'));
    ChainDriver::write(c.reset, 1);
    d.clock_in(1);
    EXPECT_EQ(d.stages(), "1" + std::string(55, '0'));
    // Each 1 -> 0 of reset starts an attempt; a repeated 0 does not.
    EXPECT_EQ(c.attempts, 2u);
    ChainDriver::write(c.reset, 0);
    ChainDriver::write(c.reset, 0);
    // The pulse made the first attempt and the low write after the shifting made the second. Reset
    // was high again before these two writes, so the first of them makes the third and the repeat
    // adds none.
    EXPECT_EQ(c.attempts, 3u);
}

TEST_F(SimChip, DataOutConfiguredAsOutputReadsItsOwnLevel)
{
    const sim::Chain &c = s_->chains[sim::kChainPoe];
    ChainDriver d(s_, sim::kChainPoe);
    d.setup();
    d.reset_pulse();
    d.shift_in(std::string(56, '1'));
    EXPECT_EQ(ChainDriver::read(c.data_out), 1);
    ChainDriver::mode(c.data_out, VTSS_GPIO_OUT);
    ChainDriver::write(c.data_out, 0);
    // The far stage still holds a 1, so a 0 here can only be the line's own level.
    EXPECT_EQ(ChainDriver::read(c.data_out), 0);
    // Just the first read, made while the line was an input, counts as a read of the chain.
    EXPECT_EQ(c.reads, 1u);
}

TEST_F(SimChip, LinesNotConfiguredAsOutputsDriveNothing)
{
    const sim::Chain &c = s_->chains[sim::kChainPoe];
    // Every line is an input after the defaults: clock and load edges do
    // not reach the chain.
    ChainDriver::write(c.data, 1);
    ChainDriver::write(c.clock, 1);
    ChainDriver::write(c.clock, 0);
    ChainDriver::write(c.load, 1);
    // Data was set to 1 first so that a clock edge getting through would leave a 1 here.
    EXPECT_EQ(c.stages[0], 0);
    EXPECT_EQ(c.latches, 0u);
}

struct FlipRow {
    const char *name;
    // The number of the read within an attempt, counted from 0, that comes back inverted; -1 for
    // none.
    int32_t flip_bit;
    // How many attempts still get the flip: 0 for none, and -1 for every one, in which case it
    // does not count down.
    int32_t flip_attempts;
    int attempts;
    // Per attempt: the read (0-based) that came back wrong, or -1.
    std::vector<int> wrong_read;
    // Goes down only when a flip takes place. Bit 56 lies past the 56 reads numbered 0 to 55, so
    // that row's count stays at 1.
    int32_t flip_attempts_after;
};

class SimFlip : public SimDirTest, public ::testing::WithParamInterface<FlipRow> {};

TEST_P(SimFlip, TheNamedReadbackBitFlipsForTheGivenAttempts)
{
    const FlipRow &row = GetParam();
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    sim::Chain &c = s->chains[sim::kChainPoe];
    c.flip_bit = row.flip_bit;
    c.flip_attempts = row.flip_attempts;
    ChainDriver d(s, sim::kChainPoe);
    std::string bits = pattern(56);
    // The far end comes out first, so a read-back without a flip is the string reversed.
    std::string expected(bits.rbegin(), bits.rend());
    for (int a = 0; a < row.attempts; ++a) {
        SCOPED_TRACE("attempt " + std::to_string(a));
        d.setup();
        // Starts a new attempt, which restarts the numbering of the reads, and clears what a flip
        // in the previous round fed back into the chain.
        d.reset_pulse();
        d.shift_in(bits);
        std::string got = d.read_back(56);
        int wrong = -1;
        for (size_t j = 0; j < got.size(); ++j) {
            if (got[j] != expected[j]) {
                EXPECT_EQ(wrong, -1) << "more than one bit flipped";
                wrong = static_cast<int>(j);
            }
        }
        // Indexed by attempt, so a row needs at least as many entries in wrong_read as it has
        // attempts.
        EXPECT_EQ(wrong, row.wrong_read[a]);
        // The chain itself is not corrupted by a wrong read: only the
        // copy fed back carries the flip.
    }
    EXPECT_EQ(c.flip_attempts, row.flip_attempts_after);
}

// clang-format off
const FlipRow kFlipRows[] = {
    {"NoFlipByDefault", -1, 0, 2, {-1, -1}, 0},
    {"FirstTwoAttemptsFlipBit5", 5, 2, 3, {5, 5, -1}, 0},
    {"FlipOfTheFirstRead", 0, 1, 2, {0, -1}, 0},
    {"FlipOfTheLastRead", 55, 1, 2, {55, -1}, 0},
    {"EveryAttemptFlips", 17, -1, 4, {17, 17, 17, 17}, -1},
    {"NoAttemptsLeftMeansNoFlip", 9, 0, 1, {-1}, 0},
    {"BitBeyondTheChainNeverFlips", 56, 1, 1, {-1}, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, SimFlip, ::testing::ValuesIn(kFlipRows), simtest::row_name);

TEST_F(SimChip, AFlippedReadFedBackCorruptsTheChainAsOnHardware)
{
    sim::Chain &c = s_->chains[sim::kChainLed];
    c.flip_bit = 0;
    c.flip_attempts = 1;
    ChainDriver d(s_, sim::kChainLed);
    d.setup();
    d.reset_pulse();
    d.shift_in(std::string(48, '0'));
    std::string got = d.read_back(48);
    // The chain holds zeros, so the inverted first read is the one 1 in the string.
    EXPECT_EQ(got, "1" + std::string(47, '0'));
    // The inverted bit went back in and now sits at the far end's place.
    EXPECT_EQ(d.stages(), std::string(47, '0') + "1");
}

// ---- access control entries -----------------------------------------------

TEST_F(SimChip, AceInitGivesDefaults)
{
    vtss_ace_t ace;
    // Filled with a value that none of the checked defaults has, so a field that init left alone
    // would show.
    std::memset(&ace, 0xEE, sizeof ace);
    ASSERT_EQ(vtss_ace_init(nullptr, VTSS_ACE_TYPE_LLC, &ace), 0);
    // vtss_ace_add refuses id 0, so a caller has to give the entry an id after init.
    EXPECT_EQ(ace.id, 0u);
    EXPECT_EQ(ace.type, VTSS_ACE_TYPE_LLC);
    EXPECT_EQ(ace.action.forward, 1);
    EXPECT_EQ(ace.action.cpu, 0);
    EXPECT_EQ(ace.action.learn, 0);
    for (uint8_t b : ace.port_list)
        EXPECT_EQ(b, 0);
    for (uint8_t b : ace.llc.dmac.mask)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(ace.llc.dsap_mask, 0);
}

struct AceStep {
    char what;             // 'a' add, 'd' delete
    vtss_ace_id_t before;  // add: the entry to insert before (0: last)
    vtss_ace_id_t id;
    // The return code the step must give. A step expected to fail must also leave the order as it
    // was.
    vtss_rc rc;
};

struct AceRow {
    const char *name;
    std::vector<AceStep> steps;
    // The ids left in the table after all the steps, first entry first.
    std::vector<vtss_ace_id_t> order;
};

class SimAce : public SimDirTest, public ::testing::WithParamInterface<AceRow> {};

TEST_P(SimAce, EntriesKeepTheirOrder)
{
    const AceRow &row = GetParam();
    sim::State *s = st();
    ASSERT_NE(s, nullptr);
    for (size_t i = 0; i < row.steps.size(); ++i) {
        const AceStep &step = row.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (step.what == 'a') {
            vtss_ace_t ace{};
            ASSERT_EQ(vtss_ace_init(nullptr, VTSS_ACE_TYPE_ETYPE, &ace), 0);
            ace.id = step.id;
            // The remainder keeps the index inside the port list whatever id a row uses.
            ace.port_list[step.id % VTSS_PORT_COUNT] = static_cast<uint8_t>(i + 1);
            EXPECT_EQ(vtss_ace_add(nullptr, step.before, &ace), step.rc);
        } else {
            EXPECT_EQ(vtss_ace_del(nullptr, step.id), step.rc);
        }
    }
    std::vector<vtss_ace_id_t> order;
    // Position in the array is the order of the entries, and only the first count of them are in
    // use. Adding 2 before 3 to a table of 1, 3 must therefore give 1, 2, 3.
    for (uint32_t i = 0; i < s->acl.count; ++i)
        order.push_back(s->acl.entries[i].id);
    EXPECT_EQ(order, row.order);
}

// clang-format off
const AceRow kAceRows[] = {
    {"AppendAtTheEnd", {{'a', 0, 1, 0}, {'a', 0, 2, 0}, {'a', 0, 3, 0}}, {1, 2, 3}},
    {"InsertBeforeTheFirst", {{'a', 0, 1, 0}, {'a', 1, 2, 0}}, {2, 1}},
    {"InsertInTheMiddle", {{'a', 0, 1, 0}, {'a', 0, 3, 0}, {'a', 3, 2, 0}}, {1, 2, 3}},
    {"UnknownBeforeIdFails", {{'a', 0, 1, 0}, {'a', 9, 2, -1}}, {1}},
    {"ExistingIdIsReplacedInPlace", {{'a', 0, 1, 0}, {'a', 0, 2, 0}, {'a', 0, 1, 0}}, {1, 2}},
    {"ReplacementIgnoresBefore", {{'a', 0, 1, 0}, {'a', 0, 2, 0}, {'a', 1, 2, 0}}, {1, 2}},
    {"IdZeroIsRefused", {{'a', 0, 0, -1}}, {}},
    {"DeleteKeepsTheOthersInOrder",
     {{'a', 0, 1, 0}, {'a', 0, 2, 0}, {'a', 0, 3, 0}, {'d', 0, 2, 0}}, {1, 3}},
    {"DeleteUnknownFails", {{'a', 0, 1, 0}, {'d', 0, 5, -1}}, {1}},
    {"DeleteTheLastThenAddAgain", {{'a', 0, 1, 0}, {'d', 0, 1, 0}, {'a', 0, 1, 0}}, {1}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, SimAce, ::testing::ValuesIn(kAceRows), simtest::row_name);

TEST_F(SimChip, AReplacedEntryTakesTheNewContent)
{
    vtss_ace_t ace{};
    ASSERT_EQ(vtss_ace_init(nullptr, VTSS_ACE_TYPE_ETYPE, &ace), 0);
    ace.id = 4;
    ASSERT_EQ(vtss_ace_add(nullptr, 0, &ace), 0);
    ace.action.cpu = 1;
    ace.type = VTSS_ACE_TYPE_LLC;
    // A before id of 0 would put a new entry last, but id 4 is already there, so the entry is
    // overwritten and the count stays at 1.
    ASSERT_EQ(vtss_ace_add(nullptr, 0, &ace), 0);
    ASSERT_EQ(s_->acl.count, 1u);
    EXPECT_EQ(s_->acl.entries[0].action.cpu, 1);
    EXPECT_EQ(s_->acl.entries[0].type, VTSS_ACE_TYPE_LLC);
}

TEST_F(SimChip, AFullTableRefusesANewEntryButTakesAReplacement)
{
    vtss_ace_t ace{};
    ASSERT_EQ(vtss_ace_init(nullptr, VTSS_ACE_TYPE_ANY, &ace), 0);
    // Ids run upward from 1 and each is appended, so id n sits at index n - 1, which the check on
    // the last entry relies on.
    for (uint32_t id = 1; id <= static_cast<uint32_t>(sim::kAceMax); ++id) {
        ace.id = id;
        ASSERT_EQ(vtss_ace_add(nullptr, 0, &ace), 0) << "entry " << id;
    }
    ace.id = sim::kAceMax + 1;
    EXPECT_EQ(vtss_ace_add(nullptr, 0, &ace), -1);
    // Naming an existing entry to insert before makes no difference: a new id needs a free place
    // wherever it would go.
    EXPECT_EQ(vtss_ace_add(nullptr, 1, &ace), -1);
    // Id 17 went in during the loop, so this add replaces an entry and needs no free place.
    ace.id = 17;
    EXPECT_EQ(vtss_ace_add(nullptr, 0, &ace), 0);
    EXPECT_EQ(s_->acl.count, static_cast<uint32_t>(sim::kAceMax));
    // The last entry is still the last one added, so neither the refused adds nor the replacement
    // moved anything.
    EXPECT_EQ(s_->acl.entries[sim::kAceMax - 1].id, static_cast<uint32_t>(sim::kAceMax));
    EXPECT_EQ(vtss_ace_del(nullptr, sim::kAceMax), 0);
    EXPECT_EQ(s_->acl.count, static_cast<uint32_t>(sim::kAceMax - 1));
}

}  // namespace
