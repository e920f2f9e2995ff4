// The operations of the simulated switch, one row each.
#include "switchsim/common/ops.h"

#include <cstring>

#include "switchsim/common/records.h"

namespace sim {
namespace {

using K = FaultKey;
using L = LineKind;

// Indexed by Op (checked below); the library names are the exported
// function names.  Adding an operation: its row here, its code, its test,
// and its line in switchsim(1) (the man page and completion checks read
// these names).
constexpr OpInfo kOps[] = {
    {kOpPortStatusGet, "vtss_port_status_get", K::kPort, kRecordStatus, false, L::kPort},
    {kOpPortConfGet, "vtss_port_conf_get", K::kPort, kRecordVendor, false, L::kPort},
    {kOpPortConfSet, "vtss_port_conf_set", K::kPort, kRecordVendor, true, L::kPort},
    {kOpMakerPortConfGet, "port_conf_get", K::kPort, kRecordConf, false, L::kPort},
    {kOpMakerPortConfSet, "port_conf_set", K::kPort, kRecordConf, true, L::kPort},
    {kOpQosPortConfGet, "vtss_qos_port_conf_get", K::kPort, kRecordQos, false, L::kPort},
    {kOpQosPortConfSet, "vtss_qos_port_conf_set", K::kPort, kRecordQos, true, L::kPort},
    {kOpPhyConfSet, "vtss_phy_conf_set", K::kPort, kRecordPhy, true, L::kPort},
    {kOpPhyReset, "vtss_phy_reset", K::kPort, kRecordPhyReset, true, L::kPort},
    {kOpStpPortStateSet, "vtss_stp_port_state_set", K::kPort, kRecordStp, true, L::kPort},
    {kOpVlanPortMembersGet, "vtss_vlan_port_members_get", K::kVlan, kNoRecord, false, L::kVlan},
    {kOpVlanPortMembersSet, "vtss_vlan_port_members_set", K::kVlan, kNoRecord, true, L::kVlan},
    {kOpVlanPortConfGet, "vtss_vlan_port_conf_get", K::kPort, kRecordVlanPort, false, L::kPort},
    {kOpVlanPortConfSet, "vtss_vlan_port_conf_set", K::kPort, kRecordVlanPort, true, L::kPort},
    {kOpIsolatedVlanSet, "vtss_isolated_vlan_set", K::kVlan, kNoRecord, true, L::kVlan},
    {kOpGpioModeSet, "vtss_gpio_mode_set", K::kGpio, kNoRecord, true, L::kGpio},
    {kOpGpioRead, "vtss_gpio_read", K::kGpio, kNoRecord, false, L::kGpio},
    {kOpGpioWrite, "vtss_gpio_write", K::kGpio, kNoRecord, true, L::kGpio},
    {kOpAceInit, "vtss_ace_init", K::kAceType, kNoRecord, false, L::kAce},
    {kOpAceAdd, "vtss_ace_add", K::kAceId, kNoRecord, true, L::kAce},
    {kOpAceDel, "vtss_ace_del", K::kAceId, kNoRecord, true, L::kAce},
    {kOpI2cOpen, "i2c_open", K::kNone, kNoRecord, false, L::kBus},
    {kOpI2cSlave, "i2c_slave", K::kAddress, kNoRecord, false, L::kBus},
    {kOpI2cCmdWrite, "i2c_cmd_write", K::kRegister, kNoRecord, false, L::kBus, "i2c_write"},
    {kOpI2cRead, "i2c_read", K::kRegister, kNoRecord, false, L::kBus},
    {kOpI2cValueWrite, "i2c_value_write", K::kRegister, kNoRecord, true, L::kBus, "i2c_write"},
    {kOpSocket, "socket", K::kNone, kNoRecord, false, L::kDevice},
    {kOpEthSetFilt, "eth0_setfilt", K::kNone, kNoRecord, true, L::kDevice,
     "eth0 SIOCETHDRVSETFILT"},
    {kOpEthClrFilt, "eth0_clrfilt", K::kNone, kNoRecord, true, L::kDevice,
     "eth0 SIOCETHDRVCLRFILT"},
    {kOpRename, "rename", K::kNone, kNoRecord, true, L::kDevice},
    {kOpFlock, "flock", K::kNone, kNoRecord, false, L::kDevice},
    {kOpStateWrite, "state_write", K::kNone, kNoRecord, true, L::kDevice},
};

// Evaluated by the compiler, so two swapped rows stop the build instead of making op_info describe
// the wrong operation.
constexpr bool rows_in_op_order()
{
    for (int i = 0; i < kOpCount; ++i) {
        if (kOps[i].op != i)
            return false;
    }
    return true;
}
// The order check looks at the first kOpCount rows only, so a surplus row at the end is caught
// here.
static_assert(sizeof kOps / sizeof kOps[0] == kOpCount, "one row per operation");
static_assert(rows_in_op_order(), "row i is operation i");

}  // namespace

// Indexes the table directly, which relies on row i being operation i. The result points into the
// constant table: it stays valid for the whole run and is not the caller's to free. Any number
// outside 0 to kOpCount - 1 gives null.
const OpInfo *op_info(int op)
{
    if (op < 0 || op >= kOpCount)
        return nullptr;
    return &kOps[op];
}

// Gives the name column, not the word a trace line begins with: kOpEthSetFilt yields
// "eth0_setfilt". Null for a number that is no operation.
const char *op_name(int op)
{
    const OpInfo *info = op_info(op);
    return info ? info->name : nullptr;
}

// Finds the operation whose trace word begins the line, trying the rows in table order. If two
// rows share a trace word, the earlier one is returned, so the word alone does not tell them
// apart. The line needs no terminating zero, as len bounds every access.
const OpInfo *op_of_line(const char *line, size_t len)
{
    for (const OpInfo &info : kOps) {
        const char *begins = trace_word(info);
        size_t n = std::strlen(begins);
        // The word must end at a space or at the end of the line, so "renamed x" is not taken for
        // "rename". Testing the length first keeps memcmp and line[n] within len bytes.
        if (len >= n && std::memcmp(line, begins, n) == 0 && (len == n || line[n] == ' '))
            return &info;
    }
    return nullptr;
}

// The reverse of op_name: an exact match, case included, on the name column alone. "i2c_write"
// therefore gives -1, while "i2c_cmd_write" and "i2c_value_write" are found.
int op_by_name(const char *name)
{
    // strcmp must not be given null, so a missing name is answered like an unknown one.
    if (name == nullptr)
        return -1;
    for (const OpInfo &info : kOps) {
        if (std::strcmp(info.name, name) == 0)
            return info.op;
    }
    return -1;
}

}  // namespace sim
