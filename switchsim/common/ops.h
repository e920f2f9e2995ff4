// The simulated switch's operations, one row each: the index that the
// stand-in, the preload layer, the fault rules, the call counters, the
// trace readers and `trace diff` consult.  A row gives the operation's
// number (sim::Op), its name as the fault rules, the counters and the
// completion spell it (a library call's is its function's name), what its
// fault key names, the port record it reads or stores, and how its trace
// line reads.
#ifndef SWITCHSIM_COMMON_OPS_H
#define SWITCHSIM_COMMON_OPS_H

#include <cstddef>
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

// The shape of an operation's trace line, and so which reader of a trace
// works out its fields.
enum class LineKind : uint8_t {
    kPort,    // NAME INDEX [STATE] = RC: a port's record (or STP state)
    kVlan,    // NAME VID [FLAG] = RC: a VLAN's members or isolation
    kGpio,    // NAME CHIP GPIO [VALUE] = RC [-> LEVEL]
    kAce,     // the access control entries
    kBus,     // the expander's transfers on /dev/i2c-0
    kDevice,  // the other devices and files around the chip
};

constexpr int8_t kNoRecord = -1;

struct OpInfo {
    Op op;
    const char *name;
    FaultKey key;
    int8_t record;  // the PortRecordId it reads or stores, or kNoRecord
    bool stores;    // changes what it touches (a _set, vtss_phy_reset)
    LineKind line;
    // What its trace lines begin with when that is not the name: the
    // register and the value writes are both "i2c_write", the driver's
    // requests "eth0 SIOCETHDRV...".
    const char *traced_as = nullptr;
};

// The row of an operation, or null when op is none.
const OpInfo *op_info(int op);
// What an operation's trace lines begin with.
inline const char *trace_word(const OpInfo &info)
{
    return info.traced_as ? info.traced_as : info.name;
}
// The operation a trace line is of, by what the line begins with, or
// null (a pause, a syslog message, a run's line).  A line of the two
// register writes gives i2c_cmd_write, the first of them: which of the two
// it is follows from the lines before it.
const OpInfo *op_of_line(const char *line, size_t len);

// Library operations fail with a result code, the devices and files around
// the chip with an errno.
inline bool is_library_op(int op)
{
    return op >= 0 && op < kOpLibraryCount;
}

}  // namespace sim

#endif
