// exec --diff: what a command changed in the switch, one "what: old ->
// new" line per field, in the user's terms (port numbers 1-based, numbers
// as the words show prints, PoE and LED outputs as the words that set
// them, GPIO lines by their role in a chain).  Counters, the clock and the
// chains' inner stages are the means, not the result, and are left out.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "switchsim/cli/items.h"
#include "switchsim/cli/state_words.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

void changed(std::vector<std::string> *out, const std::string &what, const std::string &old_value,
             const std::string &new_value)
{
    if (old_value != new_value)
        out->push_back(what + ": " + old_value + " -> " + new_value);
}

// A field's value as show prints it: its word, else its digits.
std::string field_text(const Field &f, int64_t value)
{
    return f.words ? word_or_number(*f.words, value) : std::to_string(value);
}

void diff_ports(const sim::State &a, const sim::State &b, std::vector<std::string> *out)
{
    for (int i = 0; i < sim::kPorts; ++i) {
        std::string port = "port " + std::to_string(i + 1) + " ";
        for (const Record &rec : port_records()) {
            for (size_t k = 0; k < rec.count; ++k) {
                const Field &f = rec.fields[k];
                for (int e = 0; e < f.count; ++e) {
                    std::string what = port + rec.name + "." + f.name;
                    if (f.count > 1)
                        what += "[" + std::to_string(e) + "]";
                    changed(out, what, field_text(f, read_field(&a.ports[i], f, e)),
                            field_text(f, read_field(&b.ports[i], f, e)));
                }
            }
        }
        changed(out, port + "poe", poe_word(a, i), poe_word(b, i));
        changed(out, port + "led", led_word(a, i), led_word(b, i));
    }
}

void diff_vlans(const sim::State &a, const sim::State &b, std::vector<std::string> *out)
{
    for (int vid = 1; vid <= VTSS_VID_MAX; ++vid) {
        std::string vlan = "vlan " + std::to_string(vid) + " ";
        if (std::memcmp(a.vlan_members[vid], b.vlan_members[vid], sim::kPorts) != 0) {
            changed(out, vlan + "members", format_ports(a.vlan_members[vid], sim::kPorts),
                    format_ports(b.vlan_members[vid], sim::kPorts));
        }
        changed(out, vlan + "isolated", word_or_number(sim::kFlagVocab, a.vlan_isolated[vid] != 0),
                word_or_number(sim::kFlagVocab, b.vlan_isolated[vid] != 0));
    }
}

std::string filter_text(const sim::Filter &f)
{
    if (!f.installed)
        return "none";
    return std::to_string(f.len) + (f.len == 1 ? " instruction" : " instructions");
}

void diff_filter(const sim::State &a, const sim::State &b, std::vector<std::string> *out)
{
    const sim::Filter &fa = a.filter;
    const sim::Filter &fb = b.filter;
    std::string old_text = filter_text(fa);
    std::string new_text = filter_text(fb);
    // A program of the same length with other instructions is a change too.
    bool same = fa.installed == fb.installed && fa.len == fb.len &&
                (!fa.installed || fa.len > static_cast<uint32_t>(sim::kFilterMaxInsns) ||
                 std::memcmp(fa.insns, fb.insns, fa.len * sizeof fa.insns[0]) == 0);
    if (!same && old_text == new_text)
        new_text = "other " + new_text;
    changed(out, "filter", old_text, new_text);
}

// Entries by id: the fields after the id as show acl prints them.
std::string ace_text(const sim::AceTable &t, uint32_t id)
{
    uint32_t count = sim::ace_count(t);
    for (uint32_t i = 0; i < count; ++i) {
        if (t.entries[i].id != id)
            continue;
        Node row;
        add_ace_fields(t.entries[i], &row);
        return row_pairs(row, 0);
    }
    return "none";
}

void diff_acl(const sim::State &a, const sim::State &b, std::vector<std::string> *out)
{
    std::vector<uint32_t> ids;
    for (const sim::AceTable *t : {&a.acl, &b.acl}) {
        uint32_t count = sim::ace_count(*t);
        for (uint32_t i = 0; i < count; ++i) {
            if (std::find(ids.begin(), ids.end(), t->entries[i].id) == ids.end())
                ids.push_back(t->entries[i].id);
        }
    }
    for (uint32_t id : ids)
        changed(out, "ace " + std::to_string(id), ace_text(a.acl, id), ace_text(b.acl, id));
}

std::string line_text(const sim::Gpio &g)
{
    return word_or_number(kGpioModeVocab, g.mode) + " " + std::to_string(g.level);
}

// A line whose mode or level changed: "gpio 17: in 0 -> out 1", a chain's
// line by its role ("gpio 28 poe_reset: in 0 -> out 1").  A line written
// without a change says so ("gpio 17 writes: 1 -> 2"), so that a write is
// never "no change"; except the lines of a chain that ran (it saw a reset
// pulse), which every run moves hundreds of times and leaves as they were:
// what the run did is the outputs the diff shows as PoE and LED words.
// The 8-port model's chain_enable lines go with a run of either chain.
void diff_gpio(const sim::State &a, const sim::State &b, std::vector<std::string> *out)
{
    auto ran = [&](int c) { return a.chains[c].attempts != b.chains[c].attempts; };
    for (int g = 0; g < sim::kGpios; ++g) {
        const sim::Gpio &ga = a.gpio[g];
        const sim::Gpio &gb = b.gpio[g];
        std::string role = line_role(b, g);
        std::string what = "gpio " + std::to_string(g) + (role.empty() ? "" : " " + role);
        if (line_text(ga) != line_text(gb)) {
            changed(out, what, line_text(ga), line_text(gb));
            continue;
        }
        bool poe = role.compare(0, 4, "poe_") == 0;
        bool led = role.compare(0, 4, "led_") == 0;
        bool either = !role.empty() && !poe && !led;
        if (((poe || either) && ran(sim::kChainPoe)) || ((led || either) && ran(sim::kChainLed)))
            continue;
        changed(out, what + " writes", std::to_string(ga.writes), std::to_string(gb.writes));
    }
}

std::string hex_byte(uint8_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", v);
    return buf;
}

void diff_expander(const sim::State &a, const sim::State &b, std::vector<std::string> *out)
{
    for (int r = 0; r < 256; ++r) {
        changed(out, "expander reg" + std::to_string(r), hex_byte(a.expander.regs[r]),
                hex_byte(b.expander.regs[r]));
    }
}

}  // namespace

std::vector<std::string> state_diff(const sim::State &before, const sim::State &after)
{
    std::vector<std::string> out;
    diff_ports(before, after, &out);
    diff_vlans(before, after, &out);
    diff_filter(before, after, &out);
    diff_acl(before, after, &out);
    diff_gpio(before, after, &out);
    diff_expander(before, after, &out);
    return out;
}

}  // namespace cli
