// switchsim init --replay FILE: a fresh switch set up so that the run
// recorded in FILE (a recording of libkelvora-record.so, or a simulated
// switch's trace), run again on the desk, reads what the switch read.
//
// The recording is read once, through the trace reader, so that a
// recorded line carries the fields the simulator writes (a record read's
// values, a member read's members=, a bus read's reg=).  What a read got
// stands for the switch's state only until the recording stores that
// record, member table, register or file: a read after the run's own
// store tells nothing new.  Every call that failed becomes a fault rule
// of its own, `after` counting the calls of that operation and key that
// went through since the last failure, which is how the rules consume
// calls.  The recording's GPIO calls run through the chain model here as
// they will on the desk; a read that got another level there becomes a
// rule that makes that read get the switch's level.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/trace_reader.h"
#include "switchsim/cli/util.h"
#include "switchsim/common/chains.h"
#include "switchsim/common/ops.h"
#include "switchsim/common/records.h"

namespace cli {

namespace {

// A file the tools read whole, by the name the switch has for it and the
// one in the switch's folder.
struct FixedFile {
    FixedFile(const char *p, const char *f) : path(p), in_folder(f) {}
    const char *path;
    const char *in_folder;
    bool seen = false;     // a first open before any store
    bool present = false;  // that open found it
    std::string content;
    bool stored = false;  // replaced or removed by the recording
};

// One field element a read got, to store into the fresh switch.
struct FieldValue {
    int port;  // 0-based
    const sim::Field *field;
    int index;
    int64_t value;
};

// Everything the recording says of the switch it ran on.
struct Plan {
    uint32_t model = 0;  // 0: the recording names none
    std::vector<std::string> cannot;
    std::vector<sim::FaultRule> rules;
    std::map<std::pair<int, int32_t>, int32_t> passed;   // (op, key): calls through
    std::map<std::pair<int, int>, std::string> records;  // (record, port): values read
    std::set<std::pair<int, int>> stored;                // (record, port)
    std::vector<FieldValue> values;
    std::map<int, std::string> members;  // VLAN: members read
    std::set<int> members_stored;
    std::map<int, int> regs;  // expander register: value read
    std::set<int> regs_stored;
    FixedFile files[2] = {{"/tmp/poestate", "root/tmp/poestate"},
                          {"/tmp/config/port_count", "root/tmp/config/port_count"}};
    int reg = 0;  // the register the bus's transfers go to
    bool armed = false;
    // The chip's GPIO lines and chains, run through the recording's GPIO
    // calls as the desk's will be; made at the first, of the model.
    std::unique_ptr<sim::State> chip;
    uint32_t fallback_model = 24;
    uint32_t desk_model() const { return model != 0 ? model : fallback_model; }
};

void say(Plan &p, const TraceLine &l, uint64_t line_no, const std::string &what)
{
    p.cannot.push_back("line " + std::to_string(line_no) + " '" + std::string(l.call) +
                       "': " + what);
}

// The fault key of the call, as the stand-in and the preload layer match
// it; for the bus, which of the two writes it is.
int32_t fault_key(Plan &p, const sim::OpInfo **op, const TraceLine &l)
{
    int64_t v = 0;
    switch ((*op)->key) {
    case sim::FaultKey::kPort:
        return word_number(l, 1, INT32_MIN, UINT32_MAX, &v) ? static_cast<int32_t>(v + 1) : -1;
    case sim::FaultKey::kVlan:
    case sim::FaultKey::kAceType:
    case sim::FaultKey::kAddress:
        return word_number(l, 1, INT32_MIN, UINT32_MAX, &v) ? static_cast<int32_t>(v) : -1;
    case sim::FaultKey::kGpio:
        return word_number(l, 2, 0, UINT32_MAX, &v) ? static_cast<int32_t>(v) : -1;
    case sim::FaultKey::kAceId:
        return word_number(l, (*op)->op == sim::kOpAceAdd ? 2 : 1, 0, UINT32_MAX, &v)
                   ? static_cast<int32_t>(static_cast<uint32_t>(v))
                   : -1;
    case sim::FaultKey::kRegister:
        if ((*op)->op == sim::kOpI2cRead)
            return p.reg;
        if (p.armed)
            *op = sim::op_info(sim::kOpI2cValueWrite);
        return p.armed ? p.reg : word_number(l, 1, 0, 255, &v) ? static_cast<int32_t>(v) : -1;
    case sim::FaultKey::kNone:
        break;
    }
    return -1;
}

// A failed call: a rule that lets the calls through that went through
// since the last failure of that operation and key, then fails one; a
// failure right after the same failure adds a call to its rule.
void add_failure(Plan &p, int op, int32_t key, const TraceLine &l, size_t at, int32_t reads = 0)
{
    sim::FaultRule rule{op, key, -1, 0, 1, 0, 0, reads};
    int64_t v = 0;
    if (reads > 0) {
        rule.rc = 0;
    } else if (sim::is_library_op(op)) {
        word_number(l, at, INT32_MIN, INT32_MAX, &v);
        rule.rc = static_cast<int32_t>(v);
    } else if (at + 1 < l.words.size()) {
        std::string name(l.words[at + 1]);
        int err = sim::errno_by_name(name.c_str());
        if (err <= 0 && parse_int(name.c_str(), 1, 4095, &v))
            err = static_cast<int>(v);
        rule.err = err > 0 ? sim::errno_to_state(err) : 0;
    }
    int32_t &passed = p.passed[{op, key}];
    rule.after = passed;
    passed = 0;
    auto last = std::find_if(p.rules.rbegin(), p.rules.rend(),
                             [&](const sim::FaultRule &r) { return r.op == op && r.key == key; });
    if (last != p.rules.rend() && rule.after == 0 && last->rc == rule.rc && last->err == rule.err &&
        last->reads == rule.reads) {
        ++last->times;
    } else {
        p.rules.push_back(rule);
    }
}

// The text of "content=\"...\"" with its C escapes undone; false when the
// line has none.
bool file_content(const TraceLine &l, std::string *out)
{
    size_t at = l.text.rfind(" | ");
    at = at == std::string_view::npos ? at : l.text.find(" content=\"", at);
    if (at == std::string_view::npos)
        return false;
    out->clear();
    for (size_t i = at + 10; i < l.text.size(); ++i) {
        char c = l.text[i];
        if (c == '"')
            return true;
        if (c != '\\' || i + 1 >= l.text.size()) {
            *out += c;
            continue;
        }
        char e = l.text[++i];
        int64_t byte = 0;
        if (e == 'x' && i + 2 < l.text.size() &&
            parse_int(("0x" + std::string(l.text.substr(i + 1, 2))).c_str(), 0, 255, &byte)) {
            *out += static_cast<char>(byte);
            i += 2;
        } else {
            *out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
    }
    return false;
}

// The kContentMax of the preload layer and the recorder: a longer file's
// content ends in "..." and is not whole.
constexpr size_t kContentWhole = 256;

// "open FILE = 0 | content=..." or "open FILE = -1 ERRNO": what a tool
// found in one of the fixed files before the recording changed it.
void file_opened(Plan &p, const TraceLine &l, uint64_t line_no)
{
    for (FixedFile &f : p.files) {
        if (l.words.size() < 4 || l.words[1] != f.path || f.stored)
            continue;
        bool present = l.words[3] == "0";
        std::string content;
        if (!present && (l.words.size() < 5 || l.words[4] != "ENOENT"))
            return say(p, l, line_no, "the desk cannot make an open fail but with ENOENT");
        if (present && !file_content(l, &content))
            return say(p, l, line_no, "the recording does not say what the file held");
        if (content.size() > kContentWhole)
            return say(p, l, line_no, "the recording holds the file's first bytes only");
        if (f.seen && (f.present != present || f.content != content))
            return say(p, l, line_no, "the file changed while nothing of the run wrote it");
        f.seen = true;
        f.present = present;
        f.content = content;
    }
}

// A rename onto or a removal of a fixed file: later opens tell nothing
// new.
void file_stored(Plan &p, const TraceLine &l)
{
    for (FixedFile &f : p.files)
        for (size_t i = 1; i < l.words.size() && l.words[i] != "="; ++i)
            if (l.words[i] == f.path)
                f.stored = true;
}

// A port record read, its fields until the recording stores it, or a
// store; the maker's port record also sets the vendor record, as the
// maker's library does.
void record_seen(Plan &p, const sim::OpInfo &op, const TraceLine &l, uint64_t line_no)
{
    int64_t index = 0;
    if (op.record == sim::kNoRecord || !word_number(l, 1, 0, sim::kPorts - 1, &index))
        return;
    const int port = static_cast<int>(index);
    if (op.stores) {
        p.stored.insert({op.record, port});
        if (op.record == sim::kRecordConf)
            p.stored.insert({sim::kRecordVendor, port});
        return;
    }
    if (p.stored.count({op.record, port}) != 0)
        return;
    const sim::Record &rec = sim::port_record(op.record);
    std::string text;
    std::vector<FieldValue> values;
    for (std::string_view f : l.fields) {
        size_t eq = f.find('=');
        const sim::Field *field = sim::find_field(rec, std::string(f.substr(0, eq)).c_str());
        if (field == nullptr || eq == std::string_view::npos ||
            !sim::in_library_record(rec, *field))
            continue;
        text += " " + std::string(f);
        std::string list(f.substr(eq + 1));
        int i = 0;
        for (char *tok = std::strtok(&list[0], ","); tok && i < field->count;
             tok = std::strtok(nullptr, ","), ++i) {
            int64_t v = 0;
            if (parse_int(tok, INT64_MIN / 2, INT64_MAX / 2, &v))
                values.push_back({port, field, i, v});
        }
    }
    auto seen = p.records.find({op.record, port});
    if (seen != p.records.end() && seen->second != text)
        return say(p, l, line_no, "the record changed while nothing of the run stored it");
    if (seen == p.records.end())
        p.values.insert(p.values.end(), values.begin(), values.end());
    p.records[{op.record, port}] = text;
}

// A member read or store of a VLAN.
void members_seen(Plan &p, const sim::OpInfo &op, const TraceLine &l, uint64_t line_no)
{
    int64_t vid = 0;
    std::string_view members;
    if (!word_number(l, 1, 1, sim::kVids - 1, &vid))
        return;
    if (op.op == sim::kOpVlanPortMembersSet)
        p.members_stored.insert(static_cast<int>(vid));
    if (op.op != sim::kOpVlanPortMembersGet || p.members_stored.count(static_cast<int>(vid)) ||
        !trace_field(l, "members", &members))
        return;
    auto seen = p.members.find(static_cast<int>(vid));
    if (seen != p.members.end() && seen->second != members)
        return say(p, l, line_no, "the members changed while nothing of the run stored them");
    p.members[static_cast<int>(vid)] = std::string(members);
}

// A transfer on the expander's bus that went through.
void bus_seen(Plan &p, const sim::OpInfo &op, const TraceLine &l, uint64_t line_no)
{
    int64_t v = 0;
    if (op.op == sim::kOpI2cOpen) {
        p.reg = 0;
        p.armed = false;
    } else if (op.op == sim::kOpI2cCmdWrite && word_number(l, 1, 0, 255, &v)) {
        p.reg = static_cast<int>(v);
        p.armed = true;
    } else if (op.op == sim::kOpI2cValueWrite) {
        p.regs_stored.insert(p.reg);
        p.armed = false;
    } else if (op.op == sim::kOpI2cRead && word_number(l, 4, 0, 255, &v)) {
        p.armed = false;
        if (p.regs_stored.count(p.reg) != 0)
            return;
        auto seen = p.regs.find(p.reg);
        if (seen != p.regs.end() && seen->second != v)
            return say(p, l, line_no, "the register changed while nothing of the run wrote it");
        p.regs[p.reg] = static_cast<int>(v);
    }
}

sim::State &chip(Plan &p)
{
    if (!p.chip) {
        p.chip.reset(new sim::State());
        sim::set_defaults(p.chip.get(), p.desk_model());
    }
    return *p.chip;
}

// A GPIO mode set or write that went through, into the chip.
void gpio_seen(Plan &p, const sim::OpInfo &op, const TraceLine &l)
{
    int64_t gpio = 0;
    int64_t v = 0;
    if (!word_number(l, 2, 0, sim::kGpios - 1, &gpio) || !word_number(l, 3, 0, 255, &v))
        return;
    if (op.op == sim::kOpGpioModeSet)
        chip(p).gpio[gpio].mode = static_cast<uint8_t>(v);
    else if (op.op == sim::kOpGpioWrite)
        sim::gpio_write_apply(&chip(p), static_cast<int32_t>(gpio), static_cast<uint8_t>(v));
}

// A GPIO read that went through: 0 when the desk's chip gives what the
// switch's gave, else 1 + the level the switch's gave.
int32_t gpio_read_differs(Plan &p, const TraceLine &l, size_t at)
{
    int64_t gpio = 0;
    int64_t level = 0;
    if (!word_number(l, 2, 0, sim::kGpios - 1, &gpio) || at + 2 >= l.words.size() ||
        l.words[at + 1] != "->" || !word_number(l, at + 2, 0, 1, &level))
        return 0;
    const uint8_t model = sim::gpio_read_apply(&chip(p), static_cast<int32_t>(gpio));
    return model == level ? 0 : static_cast<int32_t>(level) + 1;
}

// One line of the recording.
void read_line(Plan &p, const TraceLine &l, uint64_t line_no)
{
    std::string_view model;
    int64_t ports = 0;
    if (is_run_line(l) && trace_field(l, "model", &model) &&
        parse_int(std::string(model).c_str(), 8, 24, &ports)) {
        if (p.model != 0 && p.model != ports)
            say(p, l, line_no, "runs on two models; the desk is one");
        p.model = static_cast<uint32_t>(ports);
        if (p.chip && p.chip->hdr.model_ports != static_cast<uint32_t>(ports))
            p.chip.reset();
        return;
    }
    if (l.op == "open")
        return file_opened(p, l, line_no);
    if (l.op == "unlink" || l.op == "unlinkat")
        return file_stored(p, l);
    const sim::OpInfo *op = sim::op_of_line(l.call.data(), l.call.size());
    const size_t at = result_at(l);
    if (op == nullptr || at == 0)
        return;
    const int32_t key = fault_key(p, &op, l);
    if (sim::is_library_op(op->op) ? l.words[at] != "0" : l.words[at] == "-1") {
        if (op->line == sim::LineKind::kBus)
            p.armed = false;
        return add_failure(p, op->op, key, l, at);
    }
    const int32_t reads = op->op == sim::kOpGpioRead ? gpio_read_differs(p, l, at) : 0;
    if (reads > 0)
        return add_failure(p, op->op, key, l, at, reads);
    // A call that went through: what it says of the switch.
    ++p.passed[{op->op, key}];
    if (op->line == sim::LineKind::kPort)
        record_seen(p, *op, l, line_no);
    else if (op->line == sim::LineKind::kVlan)
        members_seen(p, *op, l, line_no);
    else if (op->line == sim::LineKind::kBus)
        bus_seen(p, *op, l, line_no);
    else if (op->line == sim::LineKind::kGpio)
        gpio_seen(p, *op, l);
    else if (op->op == sim::kOpRename)
        file_stored(p, l);
}

// Reads the whole recording into *p; false after the reader's message.
// What it lacks (a model, a fixed file's content) is said.
bool read_recording(const char *file, Plan *p)
{
    TraceReader reader;
    if (!reader.open_given(file))
        return false;
    TraceLine l;
    while (reader.next(&l))
        read_line(*p, l, reader.line_number());
    // Not what the desk cannot set up, but what an older recording lacks.
    if (p->model == 0)
        std::fprintf(stderr, "switchsim: init --replay: %s names no model; the %u-port one\n",
                     reader.name().c_str(), p->fallback_model);
    for (const FixedFile &f : p->files)
        if (f.stored && !f.seen)
            std::fprintf(stderr,
                         "switchsim: init --replay: %s does not say what %s held; set up as "
                         "missing\n",
                         reader.name().c_str(), f.path);
    if (p->rules.size() > static_cast<size_t>(sim::kFaultMax))
        p->cannot.push_back(std::to_string(p->rules.size()) +
                            " failing calls need a fault rule each; the desk holds " +
                            std::to_string(sim::kFaultMax));
    return !reader.failed();
}

// The values the recording read, into the fresh switch.
void set_up_state(const Plan &p, sim::State *s)
{
    sim::Locked lock(s);
    for (const FieldValue &v : p.values)
        sim::write_field(&s->ports[v.port], *v.field, v.index, v.value);
    for (const auto &m : p.members)
        parse_ports(m.second.c_str(), s->vlan_members[m.first]);
    for (const auto &r : p.regs)
        s->expander.regs[r.first] = static_cast<uint8_t>(r.second);
    for (size_t i = 0; i < p.rules.size(); ++i)
        s->faults[i] = p.rules[i];
    s->hdr.faults_active = static_cast<uint32_t>(p.rules.size());
}

// The fixed files as the recording's first opens found them, into the
// switch's fresh /tmp (a folder init has just made, in the user's own).
// False after a message.
bool set_up_files(const Plan &p)
{
    for (const FixedFile &f : p.files) {
        if (!f.seen)
            continue;
        const std::string path = std::string(sim::sim_dir()) + "/" + f.in_folder;
        bool ok = true;
        if (!f.present) {
            ok = unlink(path.c_str()) == 0 || errno == ENOENT;
        } else {
            int fd = sim::open_in_dir(f.in_folder, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ok = fd >= 0 && write(fd, f.content.data(), f.content.size()) ==
                                static_cast<ssize_t>(f.content.size());
            if (fd >= 0)
                close(fd);
        }
        if (!ok) {
            std::fprintf(stderr, "switchsim: init: cannot set up %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    return true;
}

}  // namespace

int replay_init(const char *file, uint32_t model_ports, const sim::InitOptions &options)
{
    Plan p;
    p.fallback_model = model_ports;
    if (!read_recording(file, &p))
        return kExitFailure;
    for (const std::string &line : p.cannot)
        std::fprintf(stderr, "switchsim: init --replay: %s\n", line.c_str());
    if (!p.cannot.empty())
        return kExitFailure;
    bool reinitialised = false;
    if (sim::init_state(p.desk_model(), options, &reinitialised) != 0)
        return kExitFailure;
    sim::State *s = sim::state();
    if (s == nullptr)
        return kExitFailure;
    set_up_state(p, s);
    if (!set_up_files(p))
        return kExitFailure;
    if (reinitialised)
        std::fprintf(stderr, "switchsim: reinitialised the simulated switch in %s, %s\n",
                     sim::sim_dir(), "set up as the recording's");
    return kExitOk;
}

}  // namespace cli
