// The simulated switch's state: one file, mapped shared by every process
// that uses it ($SWITCHSIM_DIR/switch.state; the default folder is
// $XDG_RUNTIME_DIR/switchsim, else /tmp/switchsim-UID).
//
// The layout uses fixed-width fields only, 64-bit fields 8-aligned,
// little-endian, so a mipsel program under qemu-user and a host switchsim
// share one file.  Bump kLayoutVersion on every change of the layout.
//
// Everything here uses raw system calls for its own file access: the same
// code is linked into the preload layer, whose wrappers of open and write
// must never call back into it.
//
// This is the face the rest of the simulator includes.  The definitions
// live in one file per concern (raw_files, folder_walk, trace_writer,
// faults, state_lock, state_mapping, state_init, switch_tmp), which share
// state_detail.h.
#ifndef SWITCHSIM_COMMON_SIM_STATE_H
#define SWITCHSIM_COMMON_SIM_STATE_H

#include <cstddef>
#include <cstdint>

#include "switchlib/vtss_switch.h"
#include "switchsim/common/errnos.h"

namespace sim {

constexpr uint32_t kMagic = 0x4d495357;  // "WSIM" in a little-endian dump
constexpr uint32_t kLayoutVersion = 5;

constexpr int kPorts = VTSS_PORT_COUNT;
constexpr int kVids = 4096;  // VLAN ids 0 to 4095; 0 is never used
constexpr int kGpios = 64;
constexpr int kChainMaxBits = 64;
constexpr int kAceMax = 256;
constexpr int kFilterMaxInsns = 4096;
constexpr int kFaultMax = 64;
constexpr int kOpSlots = 64;

// Operations, for the call counters and the fault rules; their names and
// fault keys are their rows in switchsim/common/ops.cpp.  Library
// operations first, then the devices and files around the chip.  Append
// only: the numbers are stored in the state file.
enum Op : int32_t {
    kOpPortStatusGet = 0,
    kOpPortConfGet,       // vtss_port_conf_get
    kOpPortConfSet,       // vtss_port_conf_set
    kOpMakerPortConfGet,  // port_conf_get
    kOpMakerPortConfSet,  // port_conf_set
    kOpQosPortConfGet,
    kOpQosPortConfSet,
    kOpPhyConfSet,
    kOpPhyReset,
    kOpStpPortStateSet,
    kOpVlanPortMembersGet,
    kOpVlanPortMembersSet,
    kOpVlanPortConfGet,
    kOpVlanPortConfSet,
    kOpIsolatedVlanSet,
    kOpGpioModeSet,
    kOpGpioRead,
    kOpGpioWrite,
    kOpAceInit,
    kOpAceAdd,
    kOpAceDel,
    kOpLibraryCount,  // end of the library operations
    // Devices and files (preload layer); faults give an errno.
    kOpI2cOpen = kOpLibraryCount,  // open("/dev/i2c-0")
    kOpI2cSlave,                   // ioctl I2C_SLAVE
    kOpI2cCmdWrite,                // the one-byte register number write
    kOpI2cRead,                    // the one-byte value read
    kOpI2cValueWrite,              // the one-byte value write
    kOpSocket,                     // socket()
    kOpEthSetFilt,                 // SIOCETHDRVSETFILT on "eth0"
    kOpEthClrFilt,                 // SIOCETHDRVCLRFILT on "eth0"
    kOpRename,                     // rename() of a redirected file
    kOpFlock,                      // flock() (kelvoractl's run lock)
    kOpStateWrite,                 // write() to /tmp/poestate or a temporary beside it
    kOpCount
};
static_assert(kOpCount <= kOpSlots, "counter slots");

// The operation's name as the trace and `switchsim fail` spell it
// ("vtss_gpio_write", "port_conf_set", "i2c_open", ...); null if unknown.
const char *op_name(int op);
// The operation for a name, or -1.
int op_by_name(const char *name);

struct Header {
    uint32_t magic;
    uint32_t version;
    uint32_t size;           // sizeof(State)
    uint32_t model_ports;    // 8, 12 or 24
    uint32_t lock;           // the holder's lock slot | kLockWaiters; 0 when free
    uint32_t trace;          // 1: trace on
    uint64_t clock_us;       // virtual time, advanced by the sleeps
    uint32_t faults_active;  // rules with times != 0; 0 skips the scan
    uint32_t reserved;
};

struct FaultRule {
    int32_t op;      // Op; -1 marks a free slot
    int32_t key;     // port number (1-based), VLAN id, GPIO, entry id, register; -1 any
    int32_t rc;      // result of a failed library operation
    int32_t err;     // errno of a failed device operation, Linux generic numbering
    int32_t times;   // calls still to fail; -1 every call; 0 spent
    uint32_t fired;  // calls failed so far
    int32_t after;   // matching calls still let through before it fires
    // 0: the calls it takes fail.  1 + L: a GPIO read it takes goes
    // through and reads level L whatever the line gives (a readback that
    // differed on the switch, as init --replay sets it up).
    int32_t reads;
};

struct PortState {
    port_conf_t conf;                 // the maker's port settings record
    vtss_port_status_t status;        // link, speed, duplex
    vtss_port_conf_t vendor;          // vendor port configuration
    vtss_vlan_port_conf_t vlan;       // VLAN port configuration
    vtss_qos_port_conf_t qos;         // QoS port configuration
    vtss_phy_conf_t phy;              // last vtss_phy_conf_set
    vtss_phy_reset_conf_t phy_reset;  // last vtss_phy_reset
    int32_t stp_state;
    uint32_t phy_conf_count;   // calls of vtss_phy_conf_set
    uint32_t phy_reset_count;  // calls of vtss_phy_reset
    uint32_t stp_set_count;    // calls of vtss_stp_port_state_set
};

struct Gpio {
    uint8_t mode;   // VTSS_GPIO_OUT or VTSS_GPIO_IN
    uint8_t level;  // last level written
    uint8_t reserved[2];
    uint32_t writes;
};

// A 74HC595-style chain on five GPIO lines.  stages[0] is the first stage
// (fed from data), stages[length - 1] the last (presented on data_out).
// After a program has shifted in a string, stages[k] holds character k.
struct Chain {
    int32_t clock, load, data, reset, data_out;  // GPIO numbers
    uint32_t length;                             // bits, by model
    uint8_t stages[kChainMaxBits];
    // Two buffers of latched outputs, of which `current` (0 or 1) is the
    // one shown; read and write them through latched() and latch().
    uint8_t outputs[2][kChainMaxBits];
    uint32_t current;
    uint32_t latches;       // load edges seen
    uint32_t attempts;      // reset pulses seen
    uint32_t reads;         // data_out reads since reset
    int32_t flip_bit;       // readback bit inverted; -1 none
    int32_t flip_attempts;  // attempts still flipped; -1 every attempt
};
enum ChainId : int32_t { kChainPoe = 0, kChainLed = 1, kChainCount = 2 };

// The chain's latched outputs: the buffer that the last load edge made
// current (a stray `current` from a test or a damaged file still names one
// of the two).
inline uint8_t *latched(Chain &c)
{
    return c.outputs[__atomic_load_n(&c.current, __ATOMIC_ACQUIRE) & 1];
}
inline const uint8_t *latched(const Chain &c)
{
    return c.outputs[__atomic_load_n(&c.current, __ATOMIC_ACQUIRE) & 1];
}

// A load edge, as the chip makes it: all outputs change at once.  The bits
// go to the buffer that is not shown, then one aligned store makes it
// current, so a process killed anywhere in here leaves the old outputs or
// the new ones, whole, never a mix of the two.
inline void latch(Chain &c, const uint8_t *bits)
{
    uint32_t next = (__atomic_load_n(&c.current, __ATOMIC_RELAXED) & 1) ^ 1;
    for (int i = 0; i < kChainMaxBits; ++i)
        c.outputs[next][i] = bits[i];
    __atomic_store_n(&c.current, next, __ATOMIC_RELEASE);
}

struct Expander {
    uint8_t regs[256];
    uint8_t address;        // 0x41
    uint8_t never_answers;  // 1: every transfer after I2C_SLAVE fails (EREMOTEIO)
    uint8_t reserved[2];
    int32_t writes_needed;  // value writes a register takes before it holds
    uint32_t pending[256];  // value writes received per register since it last held
    uint32_t value_writes;  // transfers seen, for `show expander`
    uint32_t reads;
};

struct BpfInsn {
    uint16_t code;
    uint8_t jt;
    uint8_t jf;
    uint32_t k;
};

struct Filter {
    uint32_t installed;  // 1: a program is installed in "eth0"
    uint32_t len;        // instructions
    uint32_t installs;
    uint32_t clears;
    BpfInsn insns[kFilterMaxInsns];
};

struct AceTable {
    uint32_t count;  // entries in order, first to last
    uint32_t reserved;
    vtss_ace_t entries[kAceMax];
};

// The entries in use: a count beyond the table (a hand-edited state) is
// cut to the table.
inline uint32_t ace_count(const AceTable &t)
{
    return t.count < static_cast<uint32_t>(kAceMax) ? t.count : static_cast<uint32_t>(kAceMax);
}

struct alignas(8) State {
    Header hdr;
    uint64_t calls[kOpSlots];
    FaultRule faults[kFaultMax];
    PortState ports[kPorts];
    Gpio gpio[kGpios];
    Chain chains[kChainCount];
    uint8_t vlan_members[kVids][kPorts];
    uint8_t vlan_isolated[kVids];
    Expander expander;
    Filter filter;
    AceTable acl;
};

// The lock word names the holder by its lock slot: a byte of the state file
// at kLockSlotOffset + slot (past the end of the data) that the holder's
// process keeps locked, for as long as it lives, with an open file
// description lock.  The kernel drops that lock when the process dies, in
// whatever PID namespace, so a waiter asks the kernel (F_OFD_GETLK) rather
// than trusting a PID.  kLockWaiters marks a word that sleepers wait on.
constexpr uint32_t kLockWaiters = 0x80000000u;
constexpr uint32_t kLockSlots = 4096;
constexpr int64_t kLockSlotOffset = 0x40000000;

static_assert(offsetof(Header, clock_us) % 8 == 0, "64-bit field alignment");
static_assert(offsetof(State, calls) % 8 == 0, "64-bit field alignment");
static_assert(sizeof(Header) == 40, "header layout");
static_assert(sizeof(FaultRule) == 32, "fault rule layout");
static_assert(sizeof(PortState) == 20 + 12 + 20 + 16 + 84 + 24 + 12 + 16, "port layout");
static_assert(sizeof(Chain) == 24 + 3 * kChainMaxBits + 24, "chain layout");
static_assert(offsetof(Chain, current) % 4 == 0, "one aligned store makes a latch current");
static_assert(sizeof(BpfInsn) == 8, "BPF instruction layout");
// The whole file, as a host and a mipsel process must both see it.
static_assert(offsetof(State, faults) == 552, "state layout");
static_assert(offsetof(State, ports) == 2600, "state layout");
static_assert(offsetof(State, gpio) == 7904, "state layout");
static_assert(offsetof(State, chains) == 8416, "state layout");
static_assert(offsetof(State, vlan_members) == 8896, "state layout");
static_assert(offsetof(State, vlan_isolated) == 115392, "state layout");
static_assert(offsetof(State, expander) == 119488, "state layout");
static_assert(offsetof(State, filter) == 120784, "state layout");
static_assert(offsetof(State, acl) == 153568, "state layout");
static_assert(sizeof(State) == 172008, "state layout");

// The longest folder name the simulator takes: every file it opens there
// (root/tmp/config/NAME included) must stay within PATH_MAX.
constexpr unsigned kDirMax = 3800;

// The folder of the simulated switch: $SWITCHSIM_DIR, else
// $XDG_RUNTIME_DIR/switchsim, else /tmp/switchsim-UID.
const char *sim_dir();

// The mapped state of sim_dir().  Null, after one message on standard
// error, when the folder is not the user's own (a link, another owner,
// writable by group or others), a folder on the way to it could be changed
// by another user (one not root's or the user's, or writable by others and
// not sticky), its name is too long, or it holds no state of this layout
// ("no simulated switch in DIR; run: switchsim init").  Nothing is created
// here.  Mapped once per process; the folder's descriptor is kept with it.
// Threads may call it at once.
State *state();

// Drops this process's mapping, so that the next state() maps the file of
// the current sim_dir() afresh (the test fixture moves between folders).
void unmap();

// Factory defaults for a model of 8, 12 or 24 ports.  The lock word is left
// alone, and the magic, version and size only ever get the values they
// already have in a live file: init resets a state that others use.
void set_defaults(State *s, uint32_t model_ports);

struct InitOptions {
    bool force = false;     // also in a folder of other files but no switch
    bool keep_tmp = false;  // the switch's /tmp stays as it was (a warm boot)
};

// switchsim init, a boot: makes sim_dir() (mode 0700) when missing and puts
// a fresh state there, and makes the switch's /tmp (root/tmp) again, empty
// but for config/port_count (see state_detail.h).  A state of this layout is
// reset in place under the lock, so every call of a running program sees
// the old state or the new one; anything else named switch.state is
// replaced.  A folder that holds other files but no switch.state is refused
// unless force.  Returns 0 or an errno; every failure but EINVAL (a model
// other than 8, 12 or 24) is reported on standard error.  *reinitialised,
// when given, tells whether the folder held a switch that was reset.
int init_state(uint32_t model_ports, const InitOptions &options = {},
               bool *reinitialised = nullptr);

// Opens the file name in sim_dir(), relative to the checked folder and
// without following a link; a descriptor or -1 with errno (ELOOP for a
// link, EINVAL for anything but a regular file, EPERM for a folder that is
// refused).
int open_in_dir(const char *name, int flags, int mode = 0);

// The lock word: exclusive against every other process, taken over at once
// from a holder that died; waiters sleep on the word.  Scoped form below.
void lock(State *s);
void unlock(State *s);
class Locked {
public:
    explicit Locked(State *s) : s_(s) { lock(s_); }
    ~Locked() { unlock(s_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
private:
    State *s_;
};

// Consumes one call of the first matching rule for (op, key): true when the
// call is to fail, with *rc and *err from the rule, and *reads, when given,
// from its reads field (then the call is not to fail but read that).  Call
// under the lock.
bool fault_hit(State *s, int op, int32_t key, int32_t *rc, int32_t *err, int32_t *reads = nullptr);

// Appends one line to $SWITCHSIM_DIR/trace.log when the trace is on: the
// formatted call, " | t=" and the virtual time in microseconds, then
// `fields` ("port=3 mtu=1518->9000"; may be empty), and a newline.  Call
// under the lock so lines keep call order.
void trace(State *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void trace_fields(State *s, const char *fields, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// bytes as the inside of a C string, as the trace writes a quoted word
// or a file's content: \\ \" \n \t, and \xHH (two hex digits) for any
// other byte outside printable ASCII, and for '|' when bar (in a field,
// which must hold no " | ").  Stops before a byte that would not fit with
// the terminator; returns the length written.
size_t c_escape(const char *bytes, size_t n, char *out, size_t size, bool bar);
inline bool tracing(const State *s)
{
    return s->hdr.trace != 0;
}

}  // namespace sim

#endif
