// switchsim init: the factory defaults of the state, a fresh state file or
// a live one reset in place, and the files around it (the trace, the port
// count, the switch's /tmp).  The top layer.
#include <fcntl.h>

#include "switchsim/common/state_detail.h"

namespace sim {
namespace {

using namespace detail;

bool valid_model(uint32_t model_ports)
{
    return model_ports == 8 || model_ports == 12 || model_ports == 24;
}

// True when the folder holds an entry other than the switch's own files
// (a state's temporary is one of them).
bool holds_other_files(int dfd)
{
    return !for_each_entry(dfd, [](const char *name) {
        return std::strncmp(name, kStateName, sizeof kStateName - 1) == 0;
    });
}

// A port as the chip comes out of reset: enabled, autonegotiating, 1G full
// duplex, untagged in VLAN 1, discarding.  Ports past 24 are the SFP ones.
void port_defaults(PortState &p, int i)
{
    p.conf.enable = 1;
    p.conf.autoneg = 1;
    p.conf.fdx = 1;
    p.conf.fc = 0;
    p.conf.speed = VTSS_SPEED_1G;
    p.conf.media = PORT_MEDIA_DEFAULT;
    p.conf.mtu = 1518;
    p.vendor.if_type = i < 24 ? VTSS_PORT_INTERFACE_SGMII : VTSS_PORT_INTERFACE_SFI;
    p.vendor.max_tags = VTSS_PORT_MAX_TAGS_NONE;
    p.vendor.speed = VTSS_SPEED_1G;
    p.vendor.fdx = 1;
    p.vendor.max_frame_length = 1518;
    p.vlan.port_type = VTSS_VLAN_PORT_TYPE_UNAWARE;
    p.vlan.pvid = 1;
    p.vlan.untagged_vid = 1;
    p.vlan.frame_type = VTSS_VLAN_FRAME_ALL;
    p.qos.policer_rate = VTSS_BITRATE_DISABLED;
    p.qos.shaper_rate = VTSS_BITRATE_DISABLED;
    p.stp_state = VTSS_STP_STATE_DISCARDING;
}

// The two chains on their GPIO lines (clock, load, data, reset, data_out),
// as long as the model's ports need.
void chain_defaults(Chain *chains, uint32_t model_ports)
{
    static constexpr int32_t kLines[kChainCount][5] = {{26, 27, 25, 28, 23}, {20, 21, 19, 22, 24}};
    for (int i = 0; i < kChainCount; ++i) {
        Chain &c = chains[i];
        const int32_t *line = kLines[i];
        c.clock = line[0];
        c.load = line[1];
        c.data = line[2];
        c.reset = line[3];
        c.data_out = line[4];
        c.flip_bit = -1;
    }
    chains[kChainPoe].length = model_ports == 24 ? 56 : model_ports == 12 ? 32 : 24;
    chains[kChainLed].length = model_ports == 24 ? 48 : model_ports == 12 ? 24 : 16;
}

// After a new or reset state: the trace emptied, and the switch's /tmp
// made again (or kept).  0 or an errno, reported.
int reset_files(int dfd, const char *dir, uint32_t model_ports, bool keep_tmp)
{
    // The old trace is emptied in place, never removed: a program that
    // outlives the init keeps its descriptor open for appending and
    // goes on writing into the file that is shown, with no check on
    // every line.  Anything but a regular file there is removed.
    close_trace();
    int trace_fd = open_regular(dfd, "trace.log", O_WRONLY | O_TRUNC, 0);
    if (trace_fd >= 0)
        raw_close(trace_fd);
    else if (errno != ENOENT)
        syscall(SYS_unlinkat, dfd, "trace.log", 0);
    return make_switch_tmp(dfd, dir, model_ports, keep_tmp);
}

}  // namespace

void set_defaults(State *s, uint32_t model_ports)
{
    if (!valid_model(model_ports))
        model_ports = 24;
    // Everything after the header, then the header field by field: a
    // process that maps the file meanwhile checks the magic, version and
    // size without the lock, and the lock word is the caller's.
    std::memset(reinterpret_cast<char *>(s) + sizeof(Header), 0, sizeof(State) - sizeof(Header));
    s->hdr.magic = kMagic;
    s->hdr.version = kLayoutVersion;
    s->hdr.size = sizeof(State);
    s->hdr.model_ports = model_ports;
    s->hdr.trace = 0;
    s->hdr.clock_us = 0;
    s->hdr.faults_active = 0;
    s->hdr.reserved = 0;

    for (FaultRule &rule : s->faults) {
        rule.op = -1;
        rule.key = -1;
        rule.rc = -1;
        rule.err = EIO;
    }

    for (int i = 0; i < kPorts; ++i)
        port_defaults(s->ports[i], i);

    for (int i = 0; i < kPorts; ++i)
        s->vlan_members[1][i] = 1;

    for (Gpio &g : s->gpio)
        g.mode = VTSS_GPIO_IN;

    chain_defaults(s->chains, model_ports);

    s->expander.address = 0x41;
    s->expander.regs[1] = 0xFF;
    s->expander.regs[3] = 0xFF;
    s->expander.writes_needed = 1;
}

int init_state(uint32_t model_ports, const InitOptions &options, bool *reinitialised)
{
    if (reinitialised)
        *reinitialised = false;
    if (!valid_model(model_ports))
        return EINVAL;
    ErrnoKeeper keep;
    g_quiet = false;
    const char *dir = sim_dir();
    int dfd = open_folder(dir, true);
    if (dfd < 0)
        return errno;
    // A state of this layout is reset in place under the lock: every call
    // sees the old state or the new one, and every process that has it
    // mapped keeps a valid mapping.  Anything else is replaced by a new file.
    MapResult result;
    State *s;
    {
        MapHeld held;
        s = attach(dir, true, &result);
    }
    g_quiet = false;
    int err = 0;
    if (s != nullptr) {
        lock(s);
        set_defaults(s, model_ports);
        unlock(s);
        if (reinitialised)
            *reinitialised = true;
    } else if (result == MapResult::kMissing && !options.force && holds_other_files(dfd)) {
        report("switchsim: ", dir,
               " holds other files but no simulated switch; to make one there: "
               "switchsim init --force\n");
        err = ENOTEMPTY;
    } else {
        // Built in this process's memory, then written in one piece.
        static State fresh;
        set_defaults(&fresh, model_ports);
        err = replace_file(dfd, kStateName, &fresh, sizeof fresh);
        if (err != 0)
            report("switchsim: cannot create ", dir, "/switch.state: ", std::strerror(err), "\n");
    }
    if (err == 0)
        err = reset_files(dfd, dir, model_ports, options.keep_tmp);
    raw_close(dfd);
    recheck_folder();
    return err;
}

}  // namespace sim
