// A recording made with libkelvora-record.so, read as the simulated
// switch's own trace: the recorder writes each call with its time, its
// process ("pid=") and the record it passed or got back ("rec=", the
// record's bytes in memory order); the fields the simulator adds are
// worked out here from the recording alone, by holding each record,
// member table, line level and expander register against the last one
// the recording showed:
//
//   port=N       on every call that takes a port index
//   a=value      on a record read: every field of the record it got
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
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "switchsim/cli/fields.h"
#include "switchsim/cli/state_words.h"
#include "switchsim/cli/trace_reader.h"
#include "switchsim/cli/util.h"
#include "switchsim/common/ops.h"
#include "switchsim/common/records.h"
#include "switchsim/common/sim_state.h"

namespace cli {

namespace {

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

void add(std::string *fields, const std::string &field)
{
    if (!fields->empty())
        *fields += ' ';
    *fields += field;
}

// One recorded line being read: the line, whether it succeeded, the
// record it carried, and what is worked out from it.
struct Line {
    const TraceLine &t;
    bool ok;
    bool has_rec;
    std::vector<uint8_t> rec;
    std::string fields;  // after the time
};

// "old->new" of a scalar the recording may have seen before, "unchanged",
// or nothing.
void add_scalar(Line &l, const char *name, std::map<int64_t, int64_t> *seen, int64_t key,
                int64_t value)
{
    auto it = seen->find(key);
    if (!l.ok) {
        add(&l.fields, "unchanged");
        return;
    }
    if (it != seen->end())
        add(&l.fields, it->second == value ? std::string("unchanged")
                                           : std::string(name) + "=" + std::to_string(it->second) +
                                                 "->" + std::to_string(value));
    (*seen)[key] = value;
}

// What the recording has shown so far, and how each kind of line is read
// against it.
struct Memory {
    std::map<std::pair<int, int64_t>, std::vector<uint8_t>> records;  // (record, port index)
    std::map<int64_t, std::vector<uint8_t>> members;                  // by VLAN
    std::map<int64_t, int64_t> stp, isolated, levels, modes;
    std::map<int64_t, int64_t> registers;  // expander register values
    int64_t reg = -1;                      // register the last register write selected
    bool armed = false;                    // the next bus write is a value
    std::unique_ptr<sim::State> wiring;    // the switch's chains as init makes them
    // Per process: where its first line goes on the one clock, and that
    // line's own time.
    std::map<std::string, std::pair<uint64_t, uint64_t>, std::less<>> clocks;
    uint64_t end = 0;  // where the lines so far ended

    Memory() : wiring(new sim::State()) { sim::set_defaults(wiring.get(), 24); }
    void port(const sim::OpInfo &op, Line &l);
    void vlan(const sim::OpInfo &op, Line &l);
    void gpio(const sim::OpInfo &op, Line &l);
    void bus(const sim::OpInfo &op, Line &l);
    bool derive(std::string_view text, std::string *out);
};

// A port's record read or stored, or its STP state set.
void Memory::port(const sim::OpInfo &op, Line &l)
{
    int64_t index = -1;
    if (word_number(l.t, 1, INT32_MIN, UINT32_MAX, &index) && index >= 0 && index < sim::kPorts)
        add(&l.fields, "port=" + std::to_string(index + 1));
    int64_t state = 0;
    if (op.op == sim::kOpStpPortStateSet && word_number(l.t, 2, INT32_MIN, INT32_MAX, &state))
        add_scalar(l, "state", &stp, index, state);
    if (op.op == sim::kOpStpPortStateSet)
        return;
    const sim::Record &rec = sim::port_record(op.record);
    const bool whole = l.ok && l.has_rec && l.rec.size() == rec.size;
    auto key = std::make_pair(static_cast<int>(op.record), index);
    auto seen = records.find(key);
    char text[sim::kRecordTextSize];
    if (!op.stores && whole) {
        add(&l.fields, sim::record_values(l.rec.data(), rec, text, sizeof text));
    } else if (op.stores && !whole) {
        add(&l.fields, "unchanged");
    } else if (op.stores && seen != records.end() && seen->second.size() == rec.size) {
        sim::record_changes(seen->second.data(), l.rec.data(), rec, text, sizeof text);
        add(&l.fields, text[0] != '\0' ? text : "unchanged");
    }
    if (whole)
        records[key] = l.rec;
}

// A VLAN's members read or stored, or its isolation set.
void Memory::vlan(const sim::OpInfo &op, Line &l)
{
    int64_t vid = 0;
    if (!word_number(l.t, 1, 0, 65535, &vid))
        return;
    int64_t flag = 0;
    if (op.op == sim::kOpIsolatedVlanSet && word_number(l.t, 2, 0, 255, &flag))
        add_scalar(l, "isolated", &isolated, vid, flag);
    if (op.op == sim::kOpIsolatedVlanSet)
        return;
    if (!l.ok || !l.has_rec || l.rec.size() != sim::kPorts) {
        if (op.stores)
            add(&l.fields, "unchanged");
        return;
    }
    auto it = members.find(vid);
    char changes[sim::kMemberChangesSize];
    if (op.stores && it != members.end())
        add(&l.fields, sim::member_changes(it->second.data(), l.rec.data(), changes));
    else
        add(&l.fields, "members=" + format_ports(l.rec.data(), sim::kPorts));
    members[vid] = l.rec;
}

// A GPIO line's mode set, written or read.
void Memory::gpio(const sim::OpInfo &op, Line &l)
{
    int64_t n = 0;
    if (!word_number(l.t, 2, 0, UINT32_MAX, &n))
        return;
    std::string role = line_role(*wiring, static_cast<int>(n));
    if (!role.empty())
        add(&l.fields, "line=" + role);
    int64_t v = 0;
    if (op.op == sim::kOpGpioModeSet && word_number(l.t, 3, INT32_MIN, INT32_MAX, &v)) {
        auto it = modes.find(n);
        int64_t before = it != modes.end() ? it->second : VTSS_GPIO_IN;
        add(&l.fields, l.ok && before != v ? "mode=" + word_or_number(kGpioModeVocab, before) +
                                                 "->" + word_or_number(kGpioModeVocab, v)
                                           : std::string("unchanged"));
        if (l.ok)
            modes[n] = v;
    } else if (op.op == sim::kOpGpioWrite && l.ok && word_number(l.t, 3, 0, 255, &v)) {
        int64_t level = v != 0 ? 1 : 0;
        auto it = levels.find(n);
        int64_t before = it != levels.end() ? it->second : 0;
        add(&l.fields, before == level
                           ? "level=" + std::to_string(level)
                           : "level=" + std::to_string(before) + "->" + std::to_string(level));
        levels[n] = level;
    } else if (op.op == sim::kOpGpioRead && l.ok && word_number(l.t, 6, 0, 255, &v)) {
        levels[n] = v != 0 ? 1 : 0;
    }
}

// A transfer on the expander's bus: a register write selects the
// register that the next value write or read goes to.  A write that fails
// leaves none selected, as the simulated expander has it.
void Memory::bus(const sim::OpInfo &op, Line &l)
{
    int64_t byte = 0;
    const bool write = op.op == sim::kOpI2cCmdWrite;
    if (op.op == sim::kOpI2cOpen || op.op == sim::kOpI2cSlave ||
        (write && l.t.words.size() >= 4 && l.t.words[3] != "1")) {
        armed = false;
    } else if (op.op == sim::kOpI2cRead && reg >= 0) {
        add(&l.fields, "reg=" + std::to_string(reg));
        if (l.t.words.size() >= 5 && l.t.words[3] == "->" && word_number(l.t, 4, 0, 255, &byte))
            registers[reg] = byte;
        armed = false;
    } else if (write && l.t.words.size() >= 4 && l.t.words[2] == "=" &&
               word_number(l.t, 1, 0, 255, &byte)) {
        if (!armed) {
            reg = byte;
            armed = true;
            add(&l.fields, "reg=" + std::to_string(byte));
            return;
        }
        add(&l.fields, "reg=" + std::to_string(reg));
        auto it = registers.find(reg);
        char value[32];
        if (it == registers.end())
            std::snprintf(value, sizeof value, "value=0x%02x", static_cast<unsigned>(byte));
        else if (it->second == byte)
            std::snprintf(value, sizeof value, "unchanged");
        else
            std::snprintf(value, sizeof value, "value=0x%02x->0x%02x",
                          static_cast<unsigned>(it->second), static_cast<unsigned>(byte));
        add(&l.fields, value);
        registers[reg] = byte;
        armed = false;
    }
}

bool Memory::derive(std::string_view text, std::string *out)
{
    TraceLine t;
    parse_trace_line(text, &t);
    std::string_view pid, hex;
    if (!t.timed || !trace_field(t, "pid", &pid))
        return false;
    const size_t at = result_at(t);
    Line l{t, at != 0 && t.words[at] == "0", false, {}, {}};
    l.has_rec = trace_field(t, "rec", &hex) && record_bytes(hex, &l.rec);
    const sim::OpInfo *op = sim::op_of_line(t.call.data(), t.call.size());
    if (op != nullptr && op->line == sim::LineKind::kPort)
        port(*op, l);
    else if (op != nullptr && op->line == sim::LineKind::kVlan)
        vlan(*op, l);
    else if (op != nullptr && op->line == sim::LineKind::kGpio)
        gpio(*op, l);
    else if (op != nullptr && op->line == sim::LineKind::kBus)
        bus(*op, l);

    // One clock over the processes that appended one after another: each
    // one's first line (whatever its own t=) where the lines before ended.
    std::string_view start;
    if (trace_field(t, "start", &start))
        clocks[std::string(pid)] = {end, t.t};
    auto clock = clocks.find(pid);
    uint64_t time = t.t;
    if (clock != clocks.end())
        time = clock->second.first + (t.t > clock->second.second ? t.t - clock->second.second : 0);
    uint64_t pause = 0;
    end = std::max(end, time + (trace_pause_us(t, &pause) ? pause : 0));

    *out = std::string(t.call) + " | t=" + std::to_string(time);
    if (!l.fields.empty())
        *out += " " + l.fields;
    // The recorder's own fields but the record, which the fields above say.
    for (std::string_view f : t.fields)
        if (f.substr(0, 4) != "rec=")
            *out += " " + std::string(f);
    return true;
}

}  // namespace

std::string read_values(const TraceLine &l)
{
    const sim::OpInfo *op = sim::op_of_line(l.call.data(), l.call.size());
    if (op == nullptr || op->stores)
        return "";
    std::string out;
    std::string_view members;
    if (op->op == sim::kOpVlanPortMembersGet && trace_field(l, "members", &members))
        out = " members=" + std::string(members);
    if (op->record == sim::kNoRecord)
        return out.empty() ? "" : " |" + out;
    const sim::Record &rec = sim::port_record(op->record);
    for (std::string_view f : l.fields) {
        const Field *field = find_field(rec, std::string(f.substr(0, f.find('='))).c_str());
        if (field != nullptr && sim::in_library_record(rec, *field))
            out += " " + std::string(f);
    }
    return out.empty() ? "" : " |" + out;
}

RecordedLines recorded_lines()
{
    auto memory = std::make_shared<Memory>();
    return [memory](std::string_view text, std::string *out) { return memory->derive(text, out); };
}

}  // namespace cli
