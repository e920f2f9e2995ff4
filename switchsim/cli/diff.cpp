// exec --diff: what a command changed in the switch, one "what: old ->
// new" line per field, in the user's terms (port numbers 1-based, PoE and
// LED outputs as the words that set them).  Counters, the clock, the GPIO
// lines and the chains' inner stages are the means, not the result, and
// are left out.
#include <cstring>
#include <string>
#include <vector>

#include "switchsim/cli/items.h"
#include "switchsim/cli/util.h"
#include "switchsim/cli/words.h"

namespace cli {

namespace {

void changed(std::vector<std::string> *out, const std::string &what, const std::string &old_value,
             const std::string &new_value)
{
    if (old_value != new_value)
        out->push_back(what + ": " + old_value + " -> " + new_value);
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
                    changed(out, what, std::to_string(read_field(&a.ports[i], f, e)),
                            std::to_string(read_field(&b.ports[i], f, e)));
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
        if (std::memcmp(a.vlan_members[vid], b.vlan_members[vid], sim::kPorts) != 0)
            changed(out, vlan + "members", format_ports(a.vlan_members[vid], sim::kPorts),
                    format_ports(b.vlan_members[vid], sim::kPorts));
        changed(out, vlan + "isolated", std::to_string(a.vlan_isolated[vid] ? 1 : 0),
                std::to_string(b.vlan_isolated[vid] ? 1 : 0));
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
    uint32_t count = t.count < static_cast<uint32_t>(sim::kAceMax) ? t.count : sim::kAceMax;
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
        uint32_t count = t->count < static_cast<uint32_t>(sim::kAceMax) ? t->count : sim::kAceMax;
        for (uint32_t i = 0; i < count; ++i) {
            bool seen = false;
            for (uint32_t id : ids)
                seen = seen || id == t->entries[i].id;
            if (!seen)
                ids.push_back(t->entries[i].id);
        }
    }
    for (uint32_t id : ids)
        changed(out, "ace " + std::to_string(id), ace_text(a.acl, id), ace_text(b.acl, id));
}

std::string hex_byte(uint8_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", v);
    return buf;
}

void diff_expander(const sim::State &a, const sim::State &b, std::vector<std::string> *out)
{
    for (int r = 0; r < 256; ++r)
        changed(out, "expander reg" + std::to_string(r), hex_byte(a.expander.regs[r]),
                hex_byte(b.expander.regs[r]));
}

}  // namespace

std::vector<std::string> state_diff(const sim::State &before, const sim::State &after)
{
    std::vector<std::string> out;
    diff_ports(before, after, &out);
    diff_vlans(before, after, &out);
    diff_filter(before, after, &out);
    diff_acl(before, after, &out);
    diff_expander(before, after, &out);
    return out;
}

}  // namespace cli
