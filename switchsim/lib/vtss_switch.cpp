// The stand-in libvtss_switch.so: the switch chip, its records kept in the
// simulated switch's mapped state file so that whatever one process stores,
// the next reads.  Each call takes the state's lock, consumes a matching
// fault rule (then fails with the rule's result and changes nothing),
// applies, counts and traces.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

#include "switchlib/vtss_switch.h"
#include "switchsim/common/chains.h"
#include "switchsim/common/ops.h"
#include "switchsim/common/records.h"
#include "switchsim/common/sim_state.h"
#include "switchsim/common/words.h"

#define VTSS_EXPORT extern "C" __attribute__((visibility("default")))

// Defined by the preload layer; the dynamic linker resolves this weak
// reference to it only when the layer is loaded into the process.
extern "C" __attribute__((weak, visibility("default"))) const int switchsim_preload_layer;

namespace {

// A program that finds this library without the preload layer around it
// would reach the host's real devices, files, log and pauses: it is
// stopped before main.  The simulator's own tests and benchmarks call the
// library directly and say so with SWITCHSIM_STANDALONE=1.
__attribute__((constructor)) void refuse_to_run_alone()
{
    if (&switchsim_preload_layer != nullptr)
        return;
    const char *standalone = std::getenv("SWITCHSIM_STANDALONE");
    if (standalone != nullptr && std::strcmp(standalone, "1") == 0)
        return;
    static const char kMessage[] =
        "libvtss_switch.so: this is the simulated switch; run the program through "
        "'switchsim exec -- PROGRAM ...'\n";
    syscall(SYS_write, 2, kMessage, sizeof kMessage - 1);
    syscall(SYS_exit_group, 1);
}

constexpr vtss_rc kOk = 0;
constexpr vtss_rc kFail = -1;

// The level the fault rule that took the call in progress makes a GPIO
// read get, or -1; set and read under the lock.
int32_t g_forced_level = -1;

bool port_ok(vtss_port_no_t port_no)
{
    return port_no < static_cast<vtss_port_no_t>(sim::kPorts);
}

bool vid_ok(vtss_vid_t vid)
{
    return vid >= 1 && vid <= VTSS_VID_MAX;
}

bool gpio_ok(vtss_chip_no_t chip_no, vtss_gpio_no_t gpio_no)
{
    return chip_no == 0 && gpio_no < static_cast<vtss_gpio_no_t>(sim::kGpios);
}

// Fault key of a port operation: the user's port number.
int32_t port_key(vtss_port_no_t port_no)
{
    return static_cast<int32_t>(port_no + 1);
}

// ---- trace fields ---------------------------------------------------
//
// What a call means to a person, after the call itself on its trace line:
// the 1-based port, the fields a _set call changed, member lists as port
// ranges, the chain role of a GPIO line.  Built only while the trace is
// on, in a fixed buffer: the stand-in needs libc only.

class Fields {
public:
    Fields() { buf_[0] = '\0'; }
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (len_ >= sizeof buf_ - 1)
            return;
        if (len_ > 0)
            buf_[len_++] = ' ';
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf_ + len_, sizeof buf_ - len_, fmt, ap);
        va_end(ap);
        if (n < 0)
            n = 0;
        len_ = static_cast<size_t>(n) < sizeof buf_ - len_ ? len_ + static_cast<size_t>(n)
                                                           : sizeof buf_ - 1;
        buf_[len_] = '\0';
    }
    bool empty() const { return len_ == 0; }
    const char *text() const { return buf_; }

private:
    char buf_[4096];  // only the text written so far is ever read
    size_t len_ = 0;
};

// "port=N" for a valid index; an index that names no port gets no field.
void add_port(Fields &f, vtss_port_no_t port_no)
{
    if (port_ok(port_no))
        f.add("port=%u", static_cast<unsigned>(port_no + 1));
}

// ---- GPIO lines: the chains themselves are switchsim/common/chains.cpp

void add_line(Fields &f, const sim::State *s, vtss_gpio_no_t gpio_no)
{
    char name[sim::kRoleNameSize];
    const char *role = gpio_no < static_cast<vtss_gpio_no_t>(sim::kGpios)
                           ? sim::line_role(*s, static_cast<int32_t>(gpio_no), name)
                           : nullptr;
    if (role != nullptr)
        f.add("line=%s", role);
}

// What a GPIO write did, for its trace line: the line's level before and
// after, and what each chain presented on data_out before and after.
struct WriteSeen {
    bool applied = false;
    uint8_t old_level = 0;
    uint8_t new_level = 0;
    uint8_t out_before[sim::kChainCount] = {};
    uint8_t out_after[sim::kChainCount] = {};
};

void add_write(Fields &f, const sim::State *s, const WriteSeen &w)
{
    if (!w.applied)
        return;
    if (w.old_level != w.new_level)
        f.add("level=%u->%u", w.old_level, w.new_level);
    else
        f.add("level=%u", w.new_level);
    for (int c = 0; c < sim::kChainCount; ++c) {
        char name[sim::kRoleNameSize];
        if (w.out_before[c] != w.out_after[c] && sim::is_line(s->chains[c].data_out))
            f.add("%s=%u->%u", sim::role_name(c, sim::kRoleDataOut, name), w.out_before[c],
                  w.out_after[c]);
    }
}

// ---- access control entries -----------------------------------------

// Position of the entry with the id, or -1.
int ace_find(const sim::AceTable &t, vtss_ace_id_t id)
{
    for (uint32_t i = 0; i < t.count; ++i) {
        if (t.entries[i].id == id)
            return static_cast<int>(i);
    }
    return -1;
}

vtss_rc ace_add_apply(sim::AceTable &t, vtss_ace_id_t before, const vtss_ace_t &ace)
{
    t.count = sim::ace_count(t);
    if (ace.id == VTSS_ACE_ID_LAST)
        return kFail;
    int at = ace_find(t, ace.id);
    if (at >= 0) {
        t.entries[at] = ace;
        return kOk;
    }
    if (t.count >= static_cast<uint32_t>(sim::kAceMax))
        return kFail;
    uint32_t pos = t.count;
    if (before != VTSS_ACE_ID_LAST) {
        int b = ace_find(t, before);
        if (b < 0)
            return kFail;
        pos = static_cast<uint32_t>(b);
    }
    std::memmove(&t.entries[pos + 1], &t.entries[pos], (t.count - pos) * sizeof(vtss_ace_t));
    t.entries[pos] = ace;
    ++t.count;
    return kOk;
}

vtss_rc ace_del_apply(sim::AceTable &t, vtss_ace_id_t id)
{
    t.count = sim::ace_count(t);
    int at = ace_find(t, id);
    if (at < 0)
        return kFail;
    uint32_t pos = static_cast<uint32_t>(at);
    std::memmove(&t.entries[pos], &t.entries[pos + 1], (t.count - pos - 1) * sizeof(vtss_ace_t));
    --t.count;
    std::memset(&t.entries[t.count], 0, sizeof(vtss_ace_t));
    return kOk;
}

// The vendor port configuration follows the maker's record, as the
// maker's library does on the real switch.
void sync_vendor(sim::PortState &p, uint32_t index)
{
    p.vendor.max_tags = p.conf.max_tags;
    p.vendor.power_down = p.conf.enable ? 0 : 1;
    p.vendor.speed = p.conf.speed;
    p.vendor.fdx = p.conf.fdx;
    p.vendor.flow_control = p.conf.fc != 0 ? 1 : 0;
    p.vendor.max_frame_length = static_cast<uint32_t>(p.conf.mtu);
    if (index >= 24 && p.vendor.if_type == VTSS_PORT_INTERFACE_SFI)
        p.vendor.if_type = VTSS_PORT_INTERFACE_SERDES;
}

// Writes a call's trace line out of line: its field buffer must not
// enlarge (and probe) the stack frame of every call made with the trace off.
template <typename Line>
__attribute__((noinline)) void trace_line(Line &line, sim::State *s, vtss_rc rc, int op)
{
    line(s, rc, sim::op_name(op));
}

// One library call from end to end, under the state's lock and counted
// whatever its result: `apply(state)` runs only when no fault rule took
// the call and returns the call's result; `line(state, rc, name)` writes
// its trace line while the trace is on, the call named as its operation's
// row names it.  Without a state the call fails untraced.
template <typename Apply, typename Line>
vtss_rc library_call(int op, int32_t key, Apply apply, Line line)
{
    sim::State *s = sim::state();
    if (s == nullptr)
        return kFail;
    sim::Locked lock(s);
    vtss_rc rc = kOk;
    int32_t err = 0;
    int32_t reads = 0;  // of the rule that took the call: 1 + the level a read gets
    const bool faulted = sim::fault_hit(s, op, key, &rc, &err, &reads);
    // A rule that makes a read get a level lets the call through; the read
    // takes the level from g_forced_level.
    g_forced_level = faulted && reads > 0 ? reads - 1 : -1;
    if (!faulted || reads > 0)
        rc = apply(s);
    if (sim::tracing(s))
        trace_line(line, s, rc, op);
    ++s->calls[op];
    return rc;
}

// The trace line of a per-port record operation; the maker's two
// operations take a signed port index.
void trace_port_call(sim::State *s, int op, vtss_port_no_t port_no, vtss_rc rc, const Fields &f)
{
    const char *name = sim::op_name(op);
    if (op == sim::kOpMakerPortConfGet || op == sim::kOpMakerPortConfSet)
        sim::trace_fields(s, f.text(), "%s %d = %d", name, static_cast<int32_t>(port_no), rc);
    else
        sim::trace_fields(s, f.text(), "%s %u = %d", name, port_no, rc);
}

// The port record that op reads or stores, by its row.
const sim::Record &record_of(int op)
{
    return sim::port_record(sim::op_info(op)->record);
}

// The shape of every per-port record operation: copy the stored record
// out, or store the caller's and run the record's side effects.  A port
// index that is out of range or a null record fails and changes nothing.
template <typename Record>
vtss_rc port_record_get(int op, vtss_port_no_t port_no, Record *out, Record sim::PortState::*field)
{
    return library_call(
        op, port_key(port_no),
        [&](sim::State *s) {
            if (!port_ok(port_no) || out == nullptr)
                return kFail;
            *out = s->ports[port_no].*field;
            return kOk;
        },
        [&](sim::State *s, vtss_rc rc, const char *) {
            Fields f;
            add_port(f, port_no);
            char values[sim::kRecordTextSize];
            if (rc == kOk && port_ok(port_no))
                f.add("%s", sim::record_values(&(s->ports[port_no].*field), record_of(op), values,
                                               sizeof values));
            trace_port_call(s, op, port_no, rc, f);
        });
}

// after, when given, is the record's side effect on the port.
template <typename Record>
vtss_rc port_record_set(int op, vtss_port_no_t port_no, const Record *in,
                        Record sim::PortState::*field,
                        void (*after)(sim::PortState &, vtss_port_no_t) = nullptr)
{
    Record before;  // read only when the trace is on and the call applied
    bool applied = false;
    return library_call(
        op, port_key(port_no),
        [&](sim::State *s) {
            if (!port_ok(port_no) || in == nullptr)
                return kFail;
            sim::PortState &p = s->ports[port_no];
            if (sim::tracing(s))
                before = p.*field;
            p.*field = *in;
            if (after != nullptr)
                after(p, port_no);
            applied = true;
            return kOk;
        },
        [&](sim::State *s, vtss_rc rc, const char *) {
            Fields f;
            add_port(f, port_no);
            char changes[sim::kRecordTextSize];
            if (applied)
                sim::record_changes(&before, &(s->ports[port_no].*field), record_of(op), changes,
                                    sizeof changes);
            f.add("%s", applied && changes[0] != '\0' ? changes : "unchanged");
            trace_port_call(s, op, port_no, rc, f);
        });
}

}  // namespace

// ---- ports ----------------------------------------------------------

VTSS_EXPORT vtss_rc vtss_port_status_get(vtss_inst_t, vtss_port_no_t port_no,
                                         vtss_port_status_t *status)
{
    return port_record_get(sim::kOpPortStatusGet, port_no, status, &sim::PortState::status);
}

VTSS_EXPORT vtss_rc vtss_port_conf_get(vtss_inst_t, vtss_port_no_t port_no, vtss_port_conf_t *conf)
{
    return port_record_get(sim::kOpPortConfGet, port_no, conf, &sim::PortState::vendor);
}

VTSS_EXPORT vtss_rc vtss_port_conf_set(vtss_inst_t, vtss_port_no_t port_no,
                                       const vtss_port_conf_t *conf)
{
    return port_record_set(sim::kOpPortConfSet, port_no, conf, &sim::PortState::vendor);
}

VTSS_EXPORT vtss_rc port_conf_get(int32_t port_no, port_conf_t *conf)
{
    return port_record_get(sim::kOpMakerPortConfGet, static_cast<vtss_port_no_t>(port_no), conf,
                           &sim::PortState::conf);
}

VTSS_EXPORT vtss_rc port_conf_set(int32_t port_no, const port_conf_t *conf)
{
    return port_record_set(sim::kOpMakerPortConfSet, static_cast<vtss_port_no_t>(port_no), conf,
                           &sim::PortState::conf, sync_vendor);
}

VTSS_EXPORT vtss_rc vtss_qos_port_conf_get(vtss_inst_t, vtss_port_no_t port_no,
                                           vtss_qos_port_conf_t *conf)
{
    return port_record_get(sim::kOpQosPortConfGet, port_no, conf, &sim::PortState::qos);
}

VTSS_EXPORT vtss_rc vtss_qos_port_conf_set(vtss_inst_t, vtss_port_no_t port_no,
                                           const vtss_qos_port_conf_t *conf)
{
    return port_record_set(sim::kOpQosPortConfSet, port_no, conf, &sim::PortState::qos);
}

VTSS_EXPORT vtss_rc vtss_phy_conf_set(vtss_inst_t, vtss_port_no_t port_no,
                                      const vtss_phy_conf_t *conf)
{
    return port_record_set(sim::kOpPhyConfSet, port_no, conf, &sim::PortState::phy,
                           [](sim::PortState &p, vtss_port_no_t) { ++p.phy_conf_count; });
}

VTSS_EXPORT vtss_rc vtss_phy_reset(vtss_inst_t, vtss_port_no_t port_no,
                                   const vtss_phy_reset_conf_t *conf)
{
    return port_record_set(sim::kOpPhyReset, port_no, conf, &sim::PortState::phy_reset,
                           [](sim::PortState &p, vtss_port_no_t) { ++p.phy_reset_count; });
}

VTSS_EXPORT vtss_rc vtss_stp_port_state_set(vtss_inst_t, vtss_port_no_t port_no, int32_t state)
{
    int32_t before = 0;
    bool applied = false;
    return library_call(
        sim::kOpStpPortStateSet, port_key(port_no),
        [&](sim::State *s) {
            if (!port_ok(port_no))
                return kFail;
            before = s->ports[port_no].stp_state;
            s->ports[port_no].stp_state = state;
            ++s->ports[port_no].stp_set_count;
            applied = true;
            return kOk;
        },
        [&](sim::State *s, vtss_rc rc, const char *name) {
            Fields f;
            add_port(f, port_no);
            if (applied && before != state)
                f.add("state=%d->%d", before, state);
            else
                f.add("unchanged");
            sim::trace_fields(s, f.text(), "%s %u %d = %d", name, port_no, state, rc);
        });
}

// ---- VLANs ----------------------------------------------------------

VTSS_EXPORT vtss_rc vtss_vlan_port_members_get(vtss_inst_t, vtss_vid_t vid,
                                               uint8_t member[VTSS_PORT_COUNT])
{
    return library_call(
        sim::kOpVlanPortMembersGet, vid,
        [&](sim::State *s) {
            if (!vid_ok(vid) || member == nullptr)
                return kFail;
            std::memcpy(member, s->vlan_members[vid], VTSS_PORT_COUNT);
            return kOk;
        },
        [&](sim::State *s, vtss_rc rc, const char *name) {
            Fields f;
            char text[sim::kPortListSize];
            if (rc == kOk && member != nullptr)
                f.add("members=%s", sim::port_list(member, sim::kPorts, text));
            sim::trace_fields(s, f.text(), "%s %u = %d", name, static_cast<unsigned>(vid), rc);
        });
}

VTSS_EXPORT vtss_rc vtss_vlan_port_members_set(vtss_inst_t, vtss_vid_t vid,
                                               const uint8_t member[VTSS_PORT_COUNT])
{
    uint8_t before[VTSS_PORT_COUNT] = {};
    bool applied = false;
    return library_call(
        sim::kOpVlanPortMembersSet, vid,
        [&](sim::State *s) {
            if (!vid_ok(vid) || member == nullptr)
                return kFail;
            if (sim::tracing(s))
                std::memcpy(before, s->vlan_members[vid], VTSS_PORT_COUNT);
            std::memcpy(s->vlan_members[vid], member, VTSS_PORT_COUNT);
            applied = true;
            return kOk;
        },
        [&](sim::State *s, vtss_rc rc, const char *name) {
            Fields f;
            char changes[sim::kMemberChangesSize];
            if (applied)
                f.add("%s", sim::member_changes(before, s->vlan_members[vid], changes));
            else
                f.add("unchanged");
            sim::trace_fields(s, f.text(), "%s %u = %d", name, static_cast<unsigned>(vid), rc);
        });
}

VTSS_EXPORT vtss_rc vtss_vlan_port_conf_get(vtss_inst_t, vtss_port_no_t port_no,
                                            vtss_vlan_port_conf_t *conf)
{
    return port_record_get(sim::kOpVlanPortConfGet, port_no, conf, &sim::PortState::vlan);
}

VTSS_EXPORT vtss_rc vtss_vlan_port_conf_set(vtss_inst_t, vtss_port_no_t port_no,
                                            const vtss_vlan_port_conf_t *conf)
{
    return port_record_set(sim::kOpVlanPortConfSet, port_no, conf, &sim::PortState::vlan);
}

VTSS_EXPORT vtss_rc vtss_isolated_vlan_set(vtss_inst_t, vtss_vid_t vid, uint8_t isolated)
{
    uint8_t before = 0;
    bool applied = false;
    return library_call(
        sim::kOpIsolatedVlanSet, vid,
        [&](sim::State *s) {
            if (!vid_ok(vid))
                return kFail;
            before = s->vlan_isolated[vid];
            s->vlan_isolated[vid] = isolated;
            applied = true;
            return kOk;
        },
        [&](sim::State *s, vtss_rc rc, const char *name) {
            Fields f;
            if (applied && before != isolated)
                f.add("isolated=%u->%u", before, isolated);
            else
                f.add("unchanged");
            sim::trace_fields(s, f.text(), "%s %u %u = %d", name, static_cast<unsigned>(vid),
                              static_cast<unsigned>(isolated), rc);
        });
}

// ---- GPIO -----------------------------------------------------------

VTSS_EXPORT vtss_rc vtss_gpio_mode_set(vtss_inst_t, vtss_chip_no_t chip_no, vtss_gpio_no_t gpio_no,
                                       int32_t mode)
{
    int32_t before = 0;
    bool applied = false;
    return library_call(
        sim::kOpGpioModeSet, static_cast<int32_t>(gpio_no),
        [&](sim::State *s) {
            if (!gpio_ok(chip_no, gpio_no) || (mode != VTSS_GPIO_OUT && mode != VTSS_GPIO_IN))
                return kFail;
            before = s->gpio[gpio_no].mode;
            s->gpio[gpio_no].mode = static_cast<uint8_t>(mode);
            applied = true;
            return kOk;
        },
        [&](sim::State *s, vtss_rc rc, const char *name) {
            Fields f;
            add_line(f, s, gpio_no);
            char a[12];
            char b[12];
            if (applied && before != mode)
                f.add("mode=%s->%s", sim::word_or_digits(sim::kGpioModeVocab, before, a, sizeof a),
                      sim::word_or_digits(sim::kGpioModeVocab, mode, b, sizeof b));
            else
                f.add("unchanged");
            sim::trace_fields(s, f.text(), "%s %u %u %d = %d", name, chip_no, gpio_no, mode, rc);
        });
}

VTSS_EXPORT vtss_rc vtss_gpio_read(vtss_inst_t, vtss_chip_no_t chip_no, vtss_gpio_no_t gpio_no,
                                   uint8_t *value)
{
    bool read = false;
    uint8_t level = 0;
    return library_call(
        sim::kOpGpioRead, static_cast<int32_t>(gpio_no),
        [&](sim::State *s) {
            if (!gpio_ok(chip_no, gpio_no) || value == nullptr)
                return kFail;
            // A forced level stands for the readback the switch gave; the
            // chain still counts the read, as the switch's did.
            level = sim::gpio_read_apply(s, static_cast<int32_t>(gpio_no));
            if (g_forced_level >= 0)
                level = g_forced_level != 0 ? 1 : 0;
            *value = level;
            read = true;
            return kOk;
        },
        [&](sim::State *s, vtss_rc rc, const char *name) {
            Fields f;
            add_line(f, s, gpio_no);
            if (read)
                sim::trace_fields(s, f.text(), "%s %u %u = %d -> %u", name, chip_no, gpio_no, rc,
                                  static_cast<unsigned>(level));
            else
                sim::trace_fields(s, f.text(), "%s %u %u = %d", name, chip_no, gpio_no, rc);
        });
}

VTSS_EXPORT vtss_rc vtss_gpio_write(vtss_inst_t, vtss_chip_no_t chip_no, vtss_gpio_no_t gpio_no,
                                    uint8_t value)
{
    WriteSeen seen;
    return library_call(
        sim::kOpGpioWrite, static_cast<int32_t>(gpio_no),
        [&](sim::State *s) {
            if (!gpio_ok(chip_no, gpio_no))
                return kFail;
            if (!sim::tracing(s)) {
                sim::gpio_write_apply(s, static_cast<int32_t>(gpio_no), value);
                return kOk;
            }
            seen.old_level = s->gpio[gpio_no].level;
            for (int c = 0; c < sim::kChainCount; ++c)
                seen.out_before[c] = sim::chain_presents(s->chains[c]);
            sim::gpio_write_apply(s, static_cast<int32_t>(gpio_no), value);
            seen.new_level = s->gpio[gpio_no].level;
            for (int c = 0; c < sim::kChainCount; ++c)
                seen.out_after[c] = sim::chain_presents(s->chains[c]);
            seen.applied = true;
            return kOk;
        },
        [&](sim::State *s, vtss_rc rc, const char *name) {
            Fields f;
            add_line(f, s, gpio_no);
            add_write(f, s, seen);
            sim::trace_fields(s, f.text(), "%s %u %u %u = %d", name, chip_no, gpio_no,
                              static_cast<unsigned>(value), rc);
        });
}

// ---- access control entries -----------------------------------------

VTSS_EXPORT vtss_rc vtss_ace_init(vtss_inst_t, int32_t type, vtss_ace_t *ace)
{
    return library_call(
        sim::kOpAceInit, type,
        [&](sim::State *) {
            if (ace == nullptr || type < VTSS_ACE_TYPE_ANY || type > VTSS_ACE_TYPE_IPV6)
                return kFail;
            std::memset(ace, 0, sizeof *ace);
            ace->type = type;
            ace->action.forward = 1;
            return kOk;
        },
        [&](sim::State *s, vtss_rc rc, const char *name) {
            sim::trace(s, "%s %d = %d", name, type, rc);
        });
}

VTSS_EXPORT vtss_rc vtss_ace_add(vtss_inst_t, vtss_ace_id_t ace_id_before, const vtss_ace_t *ace)
{
    vtss_ace_id_t id = ace != nullptr ? ace->id : 0;
    return library_call(
        sim::kOpAceAdd, static_cast<int32_t>(id),
        [&](sim::State *s) {
            return ace != nullptr ? ace_add_apply(s->acl, ace_id_before, *ace) : kFail;
        },
        [&](sim::State *s, vtss_rc rc, const char *name) {
            sim::trace(s, "%s %u %u = %d", name, ace_id_before, id, rc);
        });
}

VTSS_EXPORT vtss_rc vtss_ace_del(vtss_inst_t, vtss_ace_id_t ace_id)
{
    return library_call(
        sim::kOpAceDel, static_cast<int32_t>(ace_id),
        [&](sim::State *s) { return ace_del_apply(s->acl, ace_id); },
        [&](sim::State *s, vtss_rc rc, const char *name) {
            sim::trace(s, "%s %u = %d", name, ace_id, rc);
        });
}
