// The operations of the simulated switch, one row each.
#include "switchsim/common/ops.h"

#include <cstring>

namespace sim {
namespace {

// Indexed by Op (checked below); the library names are the exported
// function names.
constexpr OpInfo kOps[] = {
    {kOpPortStatusGet, "vtss_port_status_get", FaultKey::kPort},
    {kOpPortConfGet, "vtss_port_conf_get", FaultKey::kPort},
    {kOpPortConfSet, "vtss_port_conf_set", FaultKey::kPort},
    {kOpMakerPortConfGet, "port_conf_get", FaultKey::kPort},
    {kOpMakerPortConfSet, "port_conf_set", FaultKey::kPort},
    {kOpQosPortConfGet, "vtss_qos_port_conf_get", FaultKey::kPort},
    {kOpQosPortConfSet, "vtss_qos_port_conf_set", FaultKey::kPort},
    {kOpPhyConfSet, "vtss_phy_conf_set", FaultKey::kPort},
    {kOpPhyReset, "vtss_phy_reset", FaultKey::kPort},
    {kOpStpPortStateSet, "vtss_stp_port_state_set", FaultKey::kPort},
    {kOpVlanPortMembersGet, "vtss_vlan_port_members_get", FaultKey::kVlan},
    {kOpVlanPortMembersSet, "vtss_vlan_port_members_set", FaultKey::kVlan},
    {kOpVlanPortConfGet, "vtss_vlan_port_conf_get", FaultKey::kPort},
    {kOpVlanPortConfSet, "vtss_vlan_port_conf_set", FaultKey::kPort},
    {kOpIsolatedVlanSet, "vtss_isolated_vlan_set", FaultKey::kVlan},
    {kOpGpioModeSet, "vtss_gpio_mode_set", FaultKey::kGpio},
    {kOpGpioRead, "vtss_gpio_read", FaultKey::kGpio},
    {kOpGpioWrite, "vtss_gpio_write", FaultKey::kGpio},
    {kOpAceInit, "vtss_ace_init", FaultKey::kAceType},
    {kOpAceAdd, "vtss_ace_add", FaultKey::kAceId},
    {kOpAceDel, "vtss_ace_del", FaultKey::kAceId},
    {kOpI2cOpen, "i2c_open", FaultKey::kNone},
    {kOpI2cSlave, "i2c_slave", FaultKey::kAddress},
    {kOpI2cCmdWrite, "i2c_cmd_write", FaultKey::kRegister},
    {kOpI2cRead, "i2c_read", FaultKey::kRegister},
    {kOpI2cValueWrite, "i2c_value_write", FaultKey::kRegister},
    {kOpSocket, "socket", FaultKey::kNone},
    {kOpEthSetFilt, "eth0_setfilt", FaultKey::kNone},
    {kOpEthClrFilt, "eth0_clrfilt", FaultKey::kNone},
    {kOpRename, "rename", FaultKey::kNone},
    {kOpFlock, "flock", FaultKey::kNone},
    {kOpStateWrite, "state_write", FaultKey::kNone},
};

// Walks the table at compile time, comparing the row's position with its own op number. Being
// constexpr, it costs nothing at run time, and a mismatch stops the build through the assertion
// below.
constexpr bool rows_in_op_order()
{
    for (int i = 0; i < kOpCount; ++i) {
        if (kOps[i].op != i)
            return false;
    }
    return true;
}
// kOps takes its size from its rows, so a forgotten or surplus row shows up here as a wrong count.
static_assert(sizeof kOps / sizeof kOps[0] == kOpCount, "one row per operation");
// op_info indexes by position, so two swapped rows would silently give an operation another's name
// and key type.
static_assert(rows_in_op_order(), "row i is operation i");

}  // namespace

const OpInfo *op_info(int op)
{
    // kOpCount itself is refused too: the last valid number is kOpCount - 1.
    if (op < 0 || op >= kOpCount)
        return nullptr;
    return &kOps[op];
}

// Goes through op_info for the range check, so a number outside the table gives null here as well.
const char *op_name(int op)
{
    const OpInfo *info = op_info(op);
    return info ? info->name : nullptr;
}

// Exact, case-sensitive search that returns the first match. A null or unknown name gives -1,
// which op_info in turn answers with null, so the result can be passed on unchecked.
int op_by_name(const char *name)
{
    if (name == nullptr)
        return -1;
    for (const OpInfo &info : kOps) {
        if (std::strcmp(info.name, name) == 0)
            return info.op;
    }
    return -1;
}

}  // namespace sim
