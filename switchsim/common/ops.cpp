// The operations of the simulated switch, one row each.
#include "switchsim/common/ops.h"

#include "switchsim/common/records.h"

#include <cstring>

namespace sim {
namespace {

// Indexed by Op (checked below); the library names are the exported
// function names.  Adding an operation: its row here, its code, its test,
// and its line in switchsim(1) (the man page and completion checks read
// these names).
constexpr OpInfo kOps[] = {
    {kOpPortStatusGet, "vtss_port_status_get", FaultKey::kPort, kRecordStatus, false,
     LineKind::kPort, nullptr},
    {kOpPortConfGet, "vtss_port_conf_get", FaultKey::kPort, kRecordVendor, false, LineKind::kPort,
     nullptr},
    {kOpPortConfSet, "vtss_port_conf_set", FaultKey::kPort, kRecordVendor, true, LineKind::kPort,
     nullptr},
    {kOpMakerPortConfGet, "port_conf_get", FaultKey::kPort, kRecordConf, false, LineKind::kPort,
     nullptr},
    {kOpMakerPortConfSet, "port_conf_set", FaultKey::kPort, kRecordConf, true, LineKind::kPort,
     nullptr},
    {kOpQosPortConfGet, "vtss_qos_port_conf_get", FaultKey::kPort, kRecordQos, false,
     LineKind::kPort, nullptr},
    {kOpQosPortConfSet, "vtss_qos_port_conf_set", FaultKey::kPort, kRecordQos, true,
     LineKind::kPort, nullptr},
    {kOpPhyConfSet, "vtss_phy_conf_set", FaultKey::kPort, kRecordPhy, true, LineKind::kPort,
     nullptr},
    {kOpPhyReset, "vtss_phy_reset", FaultKey::kPort, kRecordPhyReset, true, LineKind::kPort,
     nullptr},
    {kOpStpPortStateSet, "vtss_stp_port_state_set", FaultKey::kPort, kRecordStp, true,
     LineKind::kPort, nullptr},
    {kOpVlanPortMembersGet, "vtss_vlan_port_members_get", FaultKey::kVlan, kNoRecord, false,
     LineKind::kVlan, nullptr},
    {kOpVlanPortMembersSet, "vtss_vlan_port_members_set", FaultKey::kVlan, kNoRecord, true,
     LineKind::kVlan, nullptr},
    {kOpVlanPortConfGet, "vtss_vlan_port_conf_get", FaultKey::kPort, kRecordVlanPort, false,
     LineKind::kPort, nullptr},
    {kOpVlanPortConfSet, "vtss_vlan_port_conf_set", FaultKey::kPort, kRecordVlanPort, true,
     LineKind::kPort, nullptr},
    {kOpIsolatedVlanSet, "vtss_isolated_vlan_set", FaultKey::kVlan, kNoRecord, true,
     LineKind::kVlan, nullptr},
    {kOpGpioModeSet, "vtss_gpio_mode_set", FaultKey::kGpio, kNoRecord, true, LineKind::kGpio,
     nullptr},
    {kOpGpioRead, "vtss_gpio_read", FaultKey::kGpio, kNoRecord, false, LineKind::kGpio, nullptr},
    {kOpGpioWrite, "vtss_gpio_write", FaultKey::kGpio, kNoRecord, true, LineKind::kGpio, nullptr},
    {kOpAceInit, "vtss_ace_init", FaultKey::kAceType, kNoRecord, false, LineKind::kAce, nullptr},
    {kOpAceAdd, "vtss_ace_add", FaultKey::kAceId, kNoRecord, true, LineKind::kAce, nullptr},
    {kOpAceDel, "vtss_ace_del", FaultKey::kAceId, kNoRecord, true, LineKind::kAce, nullptr},
    {kOpI2cOpen, "i2c_open", FaultKey::kNone, kNoRecord, false, LineKind::kBus, nullptr},
    {kOpI2cSlave, "i2c_slave", FaultKey::kAddress, kNoRecord, false, LineKind::kBus, nullptr},
    {kOpI2cCmdWrite, "i2c_cmd_write", FaultKey::kRegister, kNoRecord, false, LineKind::kBus,
     "i2c_write"},
    {kOpI2cRead, "i2c_read", FaultKey::kRegister, kNoRecord, false, LineKind::kBus, nullptr},
    {kOpI2cValueWrite, "i2c_value_write", FaultKey::kRegister, kNoRecord, true, LineKind::kBus,
     "i2c_write"},
    {kOpSocket, "socket", FaultKey::kNone, kNoRecord, false, LineKind::kDevice, nullptr},
    {kOpEthSetFilt, "eth0_setfilt", FaultKey::kNone, kNoRecord, true, LineKind::kDevice,
     "eth0 SIOCETHDRVSETFILT"},
    {kOpEthClrFilt, "eth0_clrfilt", FaultKey::kNone, kNoRecord, true, LineKind::kDevice,
     "eth0 SIOCETHDRVCLRFILT"},
    {kOpRename, "rename", FaultKey::kNone, kNoRecord, true, LineKind::kDevice, nullptr},
    {kOpFlock, "flock", FaultKey::kNone, kNoRecord, false, LineKind::kDevice, nullptr},
    {kOpStateWrite, "state_write", FaultKey::kNone, kNoRecord, true, LineKind::kDevice, nullptr},
};

constexpr bool rows_in_op_order()
{
    for (int i = 0; i < kOpCount; ++i) {
        if (kOps[i].op != i)
            return false;
    }
    return true;
}
static_assert(sizeof kOps / sizeof kOps[0] == kOpCount, "one row per operation");
static_assert(rows_in_op_order(), "row i is operation i");

}  // namespace

const OpInfo *op_info(int op)
{
    if (op < 0 || op >= kOpCount)
        return nullptr;
    return &kOps[op];
}

const char *op_name(int op)
{
    const OpInfo *info = op_info(op);
    return info ? info->name : nullptr;
}

const char *op_traced_as(int op)
{
    const OpInfo *info = op_info(op);
    return info == nullptr ? nullptr : info->traced_as ? info->traced_as : info->name;
}

const OpInfo *op_of_line(const char *line, size_t len)
{
    for (const OpInfo &info : kOps) {
        const char *begins = info.traced_as ? info.traced_as : info.name;
        size_t n = std::strlen(begins);
        if (len >= n && std::memcmp(line, begins, n) == 0 && (len == n || line[n] == ' '))
            return &info;
    }
    return nullptr;
}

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
