// Names of the simulated switch's operations, as the trace, the fault rules
// of `switchsim fail` and the call counters spell them.
#include <cstring>

#include "switchsim/common/sim_state.h"

namespace sim {
namespace {

// Indexed by Op; the library names are the exported function names.
constexpr const char *kOpNames[] = {
    "vtss_port_status_get",
    "vtss_port_conf_get",
    "vtss_port_conf_set",
    "port_conf_get",
    "port_conf_set",
    "vtss_qos_port_conf_get",
    "vtss_qos_port_conf_set",
    "vtss_phy_conf_set",
    "vtss_phy_reset",
    "vtss_stp_port_state_set",
    "vtss_vlan_port_members_get",
    "vtss_vlan_port_members_set",
    "vtss_vlan_port_conf_get",
    "vtss_vlan_port_conf_set",
    "vtss_isolated_vlan_set",
    "vtss_gpio_mode_set",
    "vtss_gpio_read",
    "vtss_gpio_write",
    "vtss_ace_init",
    "vtss_ace_add",
    "vtss_ace_del",
    "i2c_open",
    "i2c_slave",
    "i2c_cmd_write",
    "i2c_read",
    "i2c_value_write",
    "socket",
    "eth0_setfilt",
    "eth0_clrfilt",
    "rename",
    "flock",
    "state_write",
};
static_assert(sizeof(kOpNames) / sizeof(kOpNames[0]) == kOpCount, "one name per operation");

}  // namespace

const char *op_name(int op)
{
    if (op < 0 || op >= kOpCount)
        return nullptr;
    return kOpNames[op];
}

int op_by_name(const char *name)
{
    if (name == nullptr)
        return -1;
    for (int op = 0; op < kOpCount; ++op) {
        if (std::strcmp(kOpNames[op], name) == 0)
            return op;
    }
    return -1;
}

}  // namespace sim
