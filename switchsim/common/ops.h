// The simulated switch's operations, one row each: its number (sim::Op),
// its name as the trace, the fault rules, the call counters and the
// completion spell it, and what its fault key names.
#ifndef SWITCHSIM_COMMON_OPS_H
#define SWITCHSIM_COMMON_OPS_H

#include <cstdint>

#include "switchsim/common/sim_state.h"

namespace sim {

// What a fault rule's key is compared with.
enum class FaultKey : uint8_t {
    kNone,      // the operation takes no key
    kPort,      // the user's 1-based port number
    kVlan,      // the VLAN id
    kGpio,      // the GPIO number
    kAceType,   // the frame type of vtss_ace_init
    kAceId,     // the entry id, a 32-bit unsigned number
    kRegister,  // the expander register
    kAddress,   // the I2C slave address
};

struct OpInfo {
    Op op;
    const char *name;
    FaultKey key;
};

// The row of an operation, or null when op is none.
const OpInfo *op_info(int op);

// Library operations fail with a result code, the devices and files around
// the chip with an errno.
inline bool is_library_op(int op)
{
    return op >= 0 && op < kOpLibraryCount;
}

}  // namespace sim

#endif
