// A recording made with libkelvora-record.so, read as the simulated
// switch's own trace: the recorder writes each call with its time, its
// process ("pid=") and the record it passed or got back ("rec=", the
// record's bytes in memory order); the fields the simulator adds are
// worked out here from the recording alone, by holding each record,
// member table, line level and expander register against the last one
// the recording showed:
//
//   port=N       on every call that takes a port index
//   a=old->new   on a _set whose record the recording held before, or
//                "unchanged"; nothing when it never saw the record
//   members=     on member calls, with added= and removed=, as above
//   line=ROLE    on GPIO calls, by the switch's wiring of the two chains
//   level=a->b   on GPIO writes; a line counts as low until the
//                recording has written or read it
//   reg=R        on bus transfers, value=old->new on a value write
//
// Times are made one clock: each process's recording counts from its
// first line, so a process that starts later (its first line carries
// "start=") is moved to begin where the lines before it ended, also when
// its own first t= is not 0.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/fields.h"
#include "switchsim/cli/state_words.h"
#include "switchsim/cli/trace_reader.h"
#include "switchsim/cli/util.h"
#include "switchsim/common/sim_state.h"

namespace cli {

namespace {

// A per-port library operation: which record it carries, and whether it
// stores it (a _set, or vtss_phy_reset) or reads it.
struct PortOp {
    const char *name;
    const char *record;  // as `switchsim show` names it
    bool stores;
};

constexpr PortOp kPortOps[] = {
    {"vtss_port_status_get", "status", false},
    {"vtss_port_conf_get", "vendor", false},
    {"vtss_port_conf_set", "vendor", true},
    {"port_conf_get", "conf", false},
    {"port_conf_set", "conf", true},
    {"vtss_qos_port_conf_get", "qos", false},
    {"vtss_qos_port_conf_set", "qos", true},
    {"vtss_phy_conf_set", "phy", true},
    {"vtss_phy_reset", "phy_reset", true},
    {"vtss_vlan_port_conf_get", "vlan_port", false},
    {"vtss_vlan_port_conf_set", "vlan_port", true},
    {"vtss_stp_port_state_set", nullptr, true},
};

const PortOp *port_op(std::string_view name)
{
    for (const PortOp &op : kPortOps)
        if (name == op.name)
            return &op;
    return nullptr;
}

// The bytes of "rec=HEX"; false when there is none or it is malformed.
bool record_bytes(std::string_view hex, std::vector<uint8_t> *out)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]);
        int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

bool number(std::string_view text, int64_t min, int64_t max, int64_t *value)
{
    return parse_int(std::string(text).c_str(), min, max, value);
}

// The call's result: the word after "=".
bool succeeded(const std::vector<std::string_view> &words)
{
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "=")
            return words[i + 1] == "0";
    return false;
}

void add(std::string *fields, const std::string &field)
{
    if (!fields->empty())
        *fields += ' ';
    *fields += field;
}

// "name=old->new" for every field of the record that differs, or
// "unchanged".
void add_changes(std::string *fields, const char *record, const std::vector<uint8_t> &before,
                 const std::vector<uint8_t> &after)
{
    const Record *rec = port_record_named(record);
    if (rec == nullptr || before.size() != rec->size || after.size() != rec->size)
        return;
    bool changed = false;
    for (size_t i = 0; i < rec->count; ++i) {
        const Field &f = rec->fields[i];
        if (!sim::in_library_record(*rec, f))
            continue;  // kept beside the record (a call count), not in it
        for (int k = 0; k < f.count; ++k) {
            int64_t a = sim::read_record_field(before.data(), *rec, f, k);
            int64_t b = sim::read_record_field(after.data(), *rec, f, k);
            if (a == b)
                continue;
            changed = true;
            char text[128];
            if (f.count > 1)
                std::snprintf(text, sizeof text, "%s[%d]=%" PRId64 "->%" PRId64, f.name, k, a, b);
            else
                std::snprintf(text, sizeof text, "%s=%" PRId64 "->%" PRId64, f.name, a, b);
            add(fields, text);
        }
    }
    if (!changed)
        add(fields, "unchanged");
}

// "old->new" of a scalar the recording may have seen before, "unchanged",
// or nothing.
void add_scalar(std::string *fields, const char *name, std::map<int64_t, int64_t> *seen,
                int64_t key, int64_t value, bool ok)
{
    auto it = seen->find(key);
    if (!ok) {
        add(fields, "unchanged");
        return;
    }
    if (it != seen->end())
        add(fields, it->second == value ? std::string("unchanged")
                                        : std::string(name) + "=" + std::to_string(it->second) +
                                              "->" + std::to_string(value));
    (*seen)[key] = value;
}

}  // namespace

// What the recording has shown so far.
struct RecordedLines::Memory {
    std::map<std::pair<std::string, int64_t>, std::vector<uint8_t>> records;  // (record, port)
    std::map<int64_t, std::vector<uint8_t>> members;                          // by VLAN
    std::map<int64_t, int64_t> stp, isolated, levels, modes;
    std::map<int64_t, int64_t> registers;  // expander register values
    int64_t reg = -1;                      // register the last register write selected
    bool armed = false;                    // the next bus write is a value
    std::unique_ptr<sim::State> wiring;    // the switch's chains as init makes them
    // Per process: where its first line goes on the one clock, and that
    // line's own time.
    std::map<std::string, std::pair<uint64_t, uint64_t>, std::less<>> clocks;
    uint64_t end = 0;  // where the lines so far ended
};

RecordedLines::RecordedLines() : m_(new Memory) {}
RecordedLines::~RecordedLines() = default;

void RecordedLines::reset()
{
    m_.reset(new Memory);
}

bool RecordedLines::derive(std::string_view text, std::string *out)
{
    TraceLine l;
    parse_trace_line(text, &l);
    std::string_view pid, start, hex;
    if (!l.timed || !trace_field(l, "pid", &pid))
        return false;
    bool has_start = trace_field(l, "start", &start);
    std::vector<uint8_t> rec;
    bool has_rec = trace_field(l, "rec", &hex) && record_bytes(hex, &rec);
    Memory &m = *m_;
    if (!m.wiring) {
        m.wiring.reset(new sim::State());
        sim::set_defaults(m.wiring.get(), 24);
    }

    std::string fields;
    const std::vector<std::string_view> &w = l.words;
    static const std::string_view kNone;
    const std::string_view op = w.empty() ? kNone : w[0];
    const bool ok = succeeded(w);
    int64_t n = 0;
    if (const PortOp *port = w.size() >= 2 ? port_op(op) : nullptr) {
        int64_t index = -1;
        if (number(w[1], INT32_MIN, UINT32_MAX, &index) && index >= 0 && index < sim::kPorts)
            add(&fields, "port=" + std::to_string(index + 1));
        if (port->record == nullptr) {
            int64_t state = 0;
            if (w.size() >= 3 && number(w[2], INT32_MIN, INT32_MAX, &state))
                add_scalar(&fields, "state", &m.stp, index, state, ok);
        } else if (port->stores) {
            auto key = std::make_pair(std::string(port->record), index);
            auto it = m.records.find(key);
            if (!ok || !has_rec)
                add(&fields, "unchanged");
            else if (it != m.records.end())
                add_changes(&fields, port->record, it->second, rec);
            if (ok && has_rec)
                m.records[key] = rec;
        } else if (ok && has_rec) {
            m.records[std::make_pair(std::string(port->record), index)] = rec;
        }
    } else if ((op == "vtss_vlan_port_members_get" || op == "vtss_vlan_port_members_set") &&
               w.size() >= 2 && number(w[1], 0, 65535, &n)) {
        bool set = op == "vtss_vlan_port_members_set";
        if (ok && has_rec && rec.size() == sim::kPorts) {
            add(&fields, "members=" + format_ports(rec.data(), sim::kPorts));
            auto it = m.members.find(n);
            if (set && it != m.members.end()) {
                uint8_t added[sim::kPorts], removed[sim::kPorts];
                bool any_added = false, any_removed = false;
                for (int p = 0; p < sim::kPorts; ++p) {
                    added[p] = rec[p] != 0 && it->second[p] == 0;
                    removed[p] = rec[p] == 0 && it->second[p] != 0;
                    any_added = any_added || added[p] != 0;
                    any_removed = any_removed || removed[p] != 0;
                }
                if (any_added)
                    add(&fields, "added=" + format_ports(added, sim::kPorts));
                if (any_removed)
                    add(&fields, "removed=" + format_ports(removed, sim::kPorts));
                if (!any_added && !any_removed)
                    add(&fields, "unchanged");
            }
            m.members[n] = rec;
        } else if (set) {
            add(&fields, "unchanged");
        }
    } else if (op == "vtss_isolated_vlan_set" && w.size() >= 3 && number(w[1], 0, 65535, &n)) {
        int64_t flag = 0;
        if (number(w[2], 0, 255, &flag))
            add_scalar(&fields, "isolated", &m.isolated, n, flag, ok);
    } else if ((op == "vtss_gpio_mode_set" || op == "vtss_gpio_write" || op == "vtss_gpio_read") &&
               w.size() >= 3 && number(w[2], 0, UINT32_MAX, &n)) {
        std::string role = line_role(*m.wiring, static_cast<int>(n));
        if (!role.empty())
            add(&fields, "line=" + role);
        int64_t v = 0;
        if (op == "vtss_gpio_mode_set" && w.size() >= 4 && number(w[3], INT32_MIN, INT32_MAX, &v)) {
            auto it = m.modes.find(n);
            int64_t before = it != m.modes.end() ? it->second : VTSS_GPIO_IN;
            add(&fields, ok && before != v ? "mode=" + word_or_number(kGpioModeVocab, before) +
                                                 "->" + word_or_number(kGpioModeVocab, v)
                                           : std::string("unchanged"));
            if (ok)
                m.modes[n] = v;
        } else if (op == "vtss_gpio_write" && ok && w.size() >= 4 && number(w[3], 0, 255, &v)) {
            int64_t level = v != 0 ? 1 : 0;
            auto it = m.levels.find(n);
            int64_t before = it != m.levels.end() ? it->second : 0;
            add(&fields, before == level
                             ? "level=" + std::to_string(level)
                             : "level=" + std::to_string(before) + "->" + std::to_string(level));
            m.levels[n] = level;
        } else if (op == "vtss_gpio_read" && ok && w.size() >= 7 && number(w[6], 0, 255, &v)) {
            m.levels[n] = v != 0 ? 1 : 0;
        }
    } else if (op == "i2c_open" || op == "i2c_slave" || op == "i2c_close") {
        m.armed = false;
    } else if (op == "i2c_write" && w.size() >= 4 && w[2] == "=" && w[3] == "1") {
        int64_t byte = 0;
        if (number(w[1], 0, 255, &byte)) {
            if (!m.armed) {
                m.reg = byte;
                m.armed = true;
                add(&fields, "reg=" + std::to_string(byte));
            } else {
                add(&fields, "reg=" + std::to_string(m.reg));
                auto it = m.registers.find(m.reg);
                char value[32];
                if (it == m.registers.end())
                    std::snprintf(value, sizeof value, "value=0x%02x", static_cast<unsigned>(byte));
                else if (it->second == byte)
                    std::snprintf(value, sizeof value, "unchanged");
                else
                    std::snprintf(value, sizeof value, "value=0x%02x->0x%02x",
                                  static_cast<unsigned>(it->second), static_cast<unsigned>(byte));
                add(&fields, value);
                m.registers[m.reg] = byte;
                m.armed = false;
            }
        }
    } else if (op == "i2c_read" && m.reg >= 0) {
        add(&fields, "reg=" + std::to_string(m.reg));
        int64_t byte = 0;
        if (w.size() >= 5 && w[3] == "->" && number(w[4], 0, 255, &byte))
            m.registers[m.reg] = byte;
        m.armed = false;
    }

    // One clock over the processes that appended one after another: each
    // one's first line (whatever its own t=) where the lines before ended.
    if (has_start)
        m.clocks[std::string(pid)] = {m.end, l.t};
    auto clock = m.clocks.find(pid);
    uint64_t t = l.t;
    if (clock != m.clocks.end())
        t = clock->second.first + (l.t > clock->second.second ? l.t - clock->second.second : 0);
    uint64_t pause = 0;
    m.end = std::max(m.end, t + (trace_pause_us(l, &pause) ? pause : 0));

    *out = std::string(l.call) + " | t=" + std::to_string(t);
    if (!fields.empty())
        *out += " " + fields;
    *out += " pid=" + std::string(pid);
    std::string_view model;
    if (is_run_line(l) && trace_field(l, "model", &model))
        *out += " model=" + std::string(model);
    if (has_start)
        *out += " start=" + std::string(start);
    return true;
}

}  // namespace cli
