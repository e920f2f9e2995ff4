// switchsim show: prints the simulated switch's state, one item a line.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "switchsim/cli/bpf_image.h"
#include "switchsim/cli/cli.h"
#include "switchsim/cli/fields.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

struct Args {
    int argc;
    char **argv;
};

void print_record(const sim::PortState &port, const Record &rec) {
    for (size_t i = 0; i < rec.count; ++i)
        std::printf("%s\n", format_field(&port, rec, rec.fields[i]).c_str());
}

// "show port N" (every record) or "show RECORD N" (one record).
int show_port_records(const Args &a, const Record *only) {
    const char *what = only ? only->name : "port";
    int port = 0;
    if (a.argc != 2 || !parse_port_number(a.argv[1], &port))
        return usage_error("show %s: expected a port number 1 to %d", what, sim::kPorts);
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    const sim::PortState &ps = snap->ports[port - 1];
    if (only) {
        print_record(ps, *only);
        return kExitOk;
    }
    for (const Record &rec : port_records())
        print_record(ps, rec);
    return kExitOk;
}

int show_port(const Args &a) { return show_port_records(a, nullptr); }

int show_vlan(const Args &a) {
    int64_t vid = 0;
    if (a.argc != 2 || !parse_int(a.argv[1], 1, VTSS_VID_MAX, &vid))
        return usage_error("show vlan: expected a VLAN id 1 to %d", VTSS_VID_MAX);
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    std::printf("members=%s\n", format_ports(snap->vlan_members[vid], sim::kPorts).c_str());
    std::printf("isolated=%d\n", snap->vlan_isolated[vid] ? 1 : 0);
    return kExitOk;
}

int show_gpio(const Args &a) {
    if (a.argc != 1)
        return usage_error("show gpio: unexpected argument '%s'", a.argv[1]);
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    for (int g = 0; g < sim::kGpios; ++g) {
        const sim::Gpio &line = snap->gpio[g];
        if (line.mode != VTSS_GPIO_OUT && line.writes == 0)
            continue;
        std::printf("gpio %d mode=%s level=%u writes=%" PRIu32 "\n", g,
                    line.mode == VTSS_GPIO_OUT ? "out" : "in", line.level, line.writes);
    }
    return kExitOk;
}

// True when the only further argument is the given flag; *flag says
// whether it was there.  Anything else is a usage error for the caller.
bool optional_flag(const Args &a, const char *flag, bool *present) {
    *present = false;
    if (a.argc == 1)
        return true;
    if (a.argc == 2 && std::strcmp(a.argv[1], flag) == 0) {
        *present = true;
        return true;
    }
    return false;
}

int show_counters(const Args &a) {
    bool all = false;
    if (!optional_flag(a, "--all", &all))
        return usage_error("show counters: the only option is --all");
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    for (int op = 0; op < sim::kOpCount; ++op)
        if (all || snap->calls[op] != 0)
            std::printf("%s=%" PRIu64 "\n", sim::op_name(op), snap->calls[op]);
    return kExitOk;
}

// Latched bit at a position, 0 beyond the chain.
int chain_bit(const sim::Chain &c, uint32_t pos) {
    if (pos >= c.length || pos >= static_cast<uint32_t>(sim::kChainMaxBits))
        return 0;
    return c.outputs[pos] ? 1 : 0;
}

uint32_t chain_length(const sim::Chain &c) {
    return c.length < static_cast<uint32_t>(sim::kChainMaxBits) ? c.length
                                                                : sim::kChainMaxBits;
}

int model_ports(const sim::State &s) {
    return s.hdr.model_ports < static_cast<uint32_t>(sim::kPorts)
               ? static_cast<int>(s.hdr.model_ports) : sim::kPorts;
}

// One port's PoE output: a pair of supply bits and, on the first ports,
// the high-power bit.  Combinations no encoding produces end in '!'.
std::string poe_label(int v24, int v48, int hp) {
    std::string label;
    if (v24 && v48)
        label = "24V+48V";
    else if (v24)
        label = "24V";
    else if (v48)
        label = "48V";
    else
        label = "off";
    if (hp)
        label += "+HP";
    bool valid = (!hp && !(v24 && v48)) || (hp && v48 && !v24);
    if (!valid)
        label += "!";
    return label;
}

int show_poe(const Args &a) {
    if (a.argc != 1)
        return usage_error("show poe: unexpected argument '%s'", a.argv[1]);
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    const sim::Chain &c = snap->chains[sim::kChainPoe];
    int ports = model_ports(*snap);
    bool small = snap->hdr.model_ports == 8;
    for (int i = 0; i < ports; ++i) {
        uint32_t p = i < 12 ? 2 * i : 2 * i + 8;
        int hp = 0;
        if (small && i < 2)
            hp = chain_bit(c, 16 + i);
        else if (!small && i < 4)
            hp = chain_bit(c, 24 + i);
        std::printf("port %d: %s\n", i + 1,
                    poe_label(chain_bit(c, p), chain_bit(c, p + 1), hp).c_str());
    }
    std::printf("bits=%s\n", format_bits(c.outputs, static_cast<int>(chain_length(c))).c_str());
    std::printf("latches=%" PRIu32 "\n", c.latches);
    return kExitOk;
}

int show_leds(const Args &a) {
    if (a.argc != 1)
        return usage_error("show leds: unexpected argument '%s'", a.argv[1]);
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    const sim::Chain &c = snap->chains[sim::kChainLed];
    static const char *const kLedStates[] = {"off", "on(48v)", "on(24v)", "both"};
    for (int i = 0; i < model_ports(*snap); ++i) {
        int state = chain_bit(c, 2 * i) | chain_bit(c, 2 * i + 1) << 1;
        std::printf("port %d: %s\n", i + 1, kLedStates[state]);
    }
    std::printf("bits=%s\n", format_bits(c.outputs, static_cast<int>(chain_length(c))).c_str());
    std::printf("latches=%" PRIu32 "\n", c.latches);
    return kExitOk;
}

int show_chain(const Args &a) {
    int id = -1;
    if (a.argc == 2 && std::strcmp(a.argv[1], "poe") == 0)
        id = sim::kChainPoe;
    else if (a.argc == 2 && std::strcmp(a.argv[1], "led") == 0)
        id = sim::kChainLed;
    if (id < 0)
        return usage_error("show chain: expected poe or led");
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    const sim::Chain &c = snap->chains[id];
    const Record &rec = chain_record();
    for (size_t i = 0; i < rec.count; ++i) {
        // Without the record prefix: "show chain poe" already names it.
        std::string line = format_field(&c, rec, rec.fields[i]);
        std::printf("%s\n", line.substr(std::strlen(rec.name) + 1).c_str());
        if (std::strcmp(rec.fields[i].name, "length") == 0) {
            int n = static_cast<int>(chain_length(c));
            std::printf("stages=%s\n", format_bits(c.stages, n).c_str());
            std::printf("outputs=%s\n", format_bits(c.outputs, n).c_str());
        }
    }
    return kExitOk;
}

int show_expander(const Args &a) {
    bool all = false;
    if (!optional_flag(a, "--all", &all))
        return usage_error("show expander: the only option is --all");
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    const sim::Expander &e = snap->expander;
    const Record &rec = expander_record();
    for (size_t i = 0; i < rec.count; ++i) {
        std::string line = format_field(&e, rec, rec.fields[i]);
        std::printf("%s\n", line.substr(std::strlen(rec.name) + 1).c_str());
    }
    for (int r = 0; r < 256; ++r) {
        if (!all && r != 1 && r != 3)
            continue;
        std::printf("reg%d=0x%02x pending=%" PRIu32 "\n", r, e.regs[r], e.pending[r]);
    }
    return kExitOk;
}

int show_filter(const Args &a) {
    bool raw = false;
    if (!optional_flag(a, "--raw", &raw))
        return usage_error("show filter: the only option is --raw");
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    const sim::Filter &f = snap->filter;
    if (!f.installed) {
        std::printf("no filter\n");
        return kExitOk;
    }
    uint32_t len = f.len < static_cast<uint32_t>(sim::kFilterMaxInsns) ? f.len
                                                                       : sim::kFilterMaxInsns;
    for (uint32_t i = 0; i < len; ++i) {
        std::string line = raw ? bpf_raw(f.insns[i]) : bpf_image(f.insns[i], static_cast<int>(i));
        std::printf("%s\n", line.c_str());
    }
    return kExitOk;
}

std::string format_mac(const uint8_t *value, const uint8_t *mask) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x/%02x:%02x:%02x:%02x:%02x:%02x",
                  value[0], value[1], value[2], value[3], value[4], value[5], mask[0], mask[1],
                  mask[2], mask[3], mask[4], mask[5]);
    return buf;
}

int show_acl(const Args &a) {
    if (a.argc != 1)
        return usage_error("show acl: unexpected argument '%s'", a.argv[1]);
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    uint32_t count = snap->acl.count < static_cast<uint32_t>(sim::kAceMax) ? snap->acl.count
                                                                           : sim::kAceMax;
    for (uint32_t i = 0; i < count; ++i) {
        const vtss_ace_t &e = snap->acl.entries[i];
        std::printf("ace id=%" PRIu32 " type=%" PRId32 " ports=%s cpu=%u forward=%u dmac=%s"
                    " smac=%s dsap=0x%02x/0x%02x ssap=0x%02x/0x%02x cpu_once=%u learn=%u"
                    " police=%u\n",
                    e.id, e.type, format_ports(e.port_list, VTSS_PORT_COUNT).c_str(),
                    e.action.cpu, e.action.forward,
                    format_mac(e.llc.dmac.value, e.llc.dmac.mask).c_str(),
                    format_mac(e.llc.smac.value, e.llc.smac.mask).c_str(), e.llc.dsap_value,
                    e.llc.dsap_mask, e.llc.ssap_value, e.llc.ssap_mask, e.action.cpu_once,
                    e.action.learn, e.action.police);
    }
    return kExitOk;
}

int show_faults(const Args &a) {
    if (a.argc != 1)
        return usage_error("show faults: unexpected argument '%s'", a.argv[1]);
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    print_faults(*snap);
    return kExitOk;
}

int show_clock(const Args &a) {
    if (a.argc != 1)
        return usage_error("show clock: unexpected argument '%s'", a.argv[1]);
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    std::printf("clock_us=%" PRIu64 "\n", snap->hdr.clock_us);
    return kExitOk;
}

int show_model(const Args &a) {
    if (a.argc != 1)
        return usage_error("show model: unexpected argument '%s'", a.argv[1]);
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    auto snap = snapshot(s);
    std::printf("ports=%" PRIu32 "\n", snap->hdr.model_ports);
    return kExitOk;
}

struct ShowCommand {
    const char *name;
    int (*run)(const Args &a);
};

constexpr ShowCommand kShowCommands[] = {
    {"port", show_port},         {"vlan", show_vlan},     {"gpio", show_gpio},
    {"counters", show_counters}, {"poe", show_poe},       {"leds", show_leds},
    {"chain", show_chain},       {"expander", show_expander}, {"filter", show_filter},
    {"acl", show_acl},           {"faults", show_faults}, {"clock", show_clock},
    {"model", show_model},
};

}  // namespace

int cmd_show(int argc, char **argv) {
    if (argc < 2)
        return usage_error("show: what? (port, vlan, gpio, counters, poe, leds, chain, expander,"
                           " filter, acl, faults, clock, model, or a record name)");
    Args a{argc - 1, argv + 1};
    for (const ShowCommand &cmd : kShowCommands)
        if (std::strcmp(cmd.name, argv[1]) == 0)
            return cmd.run(a);
    if (const Record *rec = port_record(argv[1]))
        return show_port_records(a, rec);
    return usage_error("show: unknown item '%s'", argv[1]);
}

}  // namespace cli
