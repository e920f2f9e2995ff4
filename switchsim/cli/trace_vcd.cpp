// switchsim trace vcd: the GPIO lines of the trace as a Value Change Dump
// over virtual time.  Two passes over the file: the first finds the wires
// and their first levels (the header declares them before any change),
// the second writes the changes as they come, so that memory is the
// longest line and the wires.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/trace_reader.h"
#include "switchsim/cli/util.h"
#include "switchsim/common/ops.h"

namespace cli {

namespace {

// One wire of the dump: a GPIO line, named by its chain role or gpioN.
struct Wire {
    std::string name;
    int rank = 0;      // declaration order
    std::string code;  // VCD identifier
    int initial = -1;  // level before the first change
    int level = -1;    // while writing: the level last written
};

using Wires = std::map<std::string, Wire, std::less<>>;

// The run marker, then the chain roles, in the order a logic analyzer is
// usually wired (clock, data, load, reset, data_out; PoE before LED), the
// expander's bus, then gpioN by number.
int wire_rank(const std::string &name)
{
    static const char *const kOrder[] = {
        "run",          "poe_clock", "poe_data", "poe_load", "poe_reset",
        "poe_data_out", "led_clock", "led_data", "led_load", "led_reset",
        "led_data_out", "i2c_scl",   "i2c_sda",
    };
    for (size_t i = 0; i < sizeof kOrder / sizeof kOrder[0]; ++i) {
        if (name == kOrder[i])
            return static_cast<int>(i);
    }
    if (name.rfind("gpio", 0) == 0)
        return 100 + std::atoi(name.c_str() + 4);
    return 1000;
}

// "a->b" or "b": the level before and after.
bool parse_levels(std::string_view v, int *before, int *after)
{
    size_t arrow = v.find("->");
    std::string_view a = arrow == std::string_view::npos ? v : v.substr(0, arrow);
    std::string_view b = arrow == std::string_view::npos ? v : v.substr(arrow + 2);
    if ((a != "0" && a != "1") || (b != "0" && b != "1"))
        return false;
    *before = a[0] - '0';
    *after = b[0] - '0';
    return true;
}

// How long after the clock edge or reset that moves it a chain's data_out
// line changes, as a shift register's output does: a decoder sampling on
// the edge then reads the bit that was there before it, as kelvoractl's
// readback does.  The trace itself has the change at the edge's time.
constexpr uint64_t kClockToOutputUs = 1;

// The expander's bus as drawn: 100 kHz, SCL low and high 5 us each.  The
// virtual clock gives a transfer no time, so each one drawn moves every
// later change by its length (205 us for an address and a byte).
constexpr uint64_t kI2cHalfUs = 5;

// The run wire is high this long from each run's start.
constexpr uint64_t kRunPulseUs = 1;

// A level change of one wire: the level before (the first one of a wire
// is its initial level) and after.
struct Change {
    uint64_t t;
    std::string wire;
    int before;
    int after;
};

// What a pass over the trace learns besides the changes: how many lines
// it read (the second pass reads as many: what a running program appends
// meanwhile is left out of both), where the dump ends, the time the
// drawn transfers added, where the runs began, whether any call moved a
// wire.
struct Pass {
    uint64_t lines = UINT64_MAX;
    uint64_t end = 0;
    uint64_t bus_us = 0;
    std::vector<uint64_t> runs;
    bool any = false;
};

// Turns the trace's GPIO calls and I2C transfers into level changes in
// time order, to emit(Change), and fills in the pass's figures.  A GPIO
// write names its line's level (and what a chain now presents on its
// data_out, which follows after kClockToOutputUs); a read shows the level
// the line presented when it was read; an I2C transfer is drawn on
// i2c_scl and i2c_sda.
template <typename Emit>
class Waves {
public:
    Waves(Emit emit, Pass *pass) : emit_(emit), pass_(pass) {}

    void feed(const TraceLine &l)
    {
        uint64_t us = 0;
        if (after_wave_ && l.timed && trace_pause_us(l, &us))
            end_ = std::max(end_, l.t + shift_ + us);
        // A run's start: a pulse on the run wire, which every viewer shows
        // (neither takes a marker from the dump itself).
        if (l.timed && is_run_line(l)) {
            at(l.t + shift_, "run", 0, 1);
            later(l.t + shift_ + kRunPulseUs, "run", 1, 0);
            pass_->runs.push_back(l.t + shift_);
            return;
        }
        const sim::OpInfo *op = sim::op_of_line(l.call.data(), l.call.size());
        after_wave_ = op != nullptr && (gpio(op->op, l) || i2c(op->op, l));
        pass_->any = pass_->any || after_wave_;
    }

    // Lets the delayed changes happen; the end of the dump is the last
    // change, or the end of the pause after the last call that made one,
    // so that a viewer shows the last levels too.
    void finish()
    {
        flush(UINT64_MAX);
        pass_->end = std::max(end_, last_);
    }

private:
    // The delayed changes due by t, in time order, then the change.
    void at(uint64_t t, std::string_view wire, int before, int after)
    {
        flush(t);
        last_ = std::max(last_, t);
        emit_(Change{t, std::string(wire), before, after});
    }

    void flush(uint64_t t)
    {
        std::stable_sort(delayed_.begin(), delayed_.end(),
                         [](const Change &a, const Change &b) { return a.t < b.t; });
        size_t n = 0;
        for (; n < delayed_.size() && delayed_[n].t <= t; ++n) {
            last_ = std::max(last_, delayed_[n].t);
            emit_(delayed_[n]);
        }
        delayed_.erase(delayed_.begin(), delayed_.begin() + static_cast<long>(n));
    }

    // At most one delayed change per wire: a second edge at the same time
    // leaves the level the last one gave.
    void later(uint64_t t, std::string_view wire, int before, int after)
    {
        for (Change &d : delayed_) {
            if (d.wire == wire) {
                d.t = t;
                d.after = after;
                return;
            }
        }
        delayed_.push_back({t, std::string(wire), before, after});
    }

    // A read is what the program saw at its time: a change of that wire
    // still delayed gives way to it.
    void drop_delayed(std::string_view wire)
    {
        for (size_t i = 0; i < delayed_.size(); ++i) {
            if (delayed_[i].wire == wire)
                delayed_.erase(delayed_.begin() + static_cast<long>(i--));
        }
    }

    bool gpio(int op, const TraceLine &l)
    {
        bool write = op == sim::kOpGpioWrite;
        bool read = op == sim::kOpGpioRead;
        if ((!write && !read) || !l.timed || l.words.size() < 5)
            return false;
        // "vtss_gpio_write CHIP GPIO VALUE = RC", "vtss_gpio_read CHIP GPIO = RC -> LEVEL"
        const std::vector<std::string_view> &w = l.words;
        std::string_view role;
        if (trace_field(l, "line", &role))
            name_.assign(role);
        else
            name_.assign("gpio").append(w[2]);
        uint64_t t = l.t + shift_;
        if (write) {
            std::string_view v;
            int before = 0;
            int after = 0;
            if (w.size() != 6 || w[5] != "0" || !trace_field(l, "level", &v) ||
                !parse_levels(v, &before, &after)) {
                return false;
            }
            at(t, name_, before, after);
            for (std::string_view out : {"poe_data_out", "led_data_out"}) {
                if (trace_field(l, out, &v) && parse_levels(v, &before, &after))
                    later(t + kClockToOutputUs, out, before, after);
            }
            return true;
        }
        if (w.size() != 7 || w[4] != "0" || w[5] != "->" || (w[6] != "0" && w[6] != "1"))
            return false;
        int level = w[6][0] - '0';
        drop_delayed(name_);
        at(t, name_, level, level);
        return true;
    }

    // "i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write 0x03 = 1" (or
    // "= -1 EREMOTEIO"), "i2c_read = 1 -> 0xf9" (or "= -1 EIO").  A
    // transfer before any address is set is not drawn: its address is
    // unknown.
    bool i2c(int op, const TraceLine &l)
    {
        const std::vector<std::string_view> &w = l.words;
        if (!l.timed || w.empty())
            return false;
        int64_t byte = 0;
        if (op == sim::kOpI2cOpen) {
            address_ = -1;
        } else if (op == sim::kOpI2cSlave) {
            address_ =
                w.size() == 4 && w[2] == "=" && w[3] == "0" && hex_byte(w[1], &byte) && byte < 0x80
                    ? static_cast<int>(byte)
                    : -1;
        } else if (op == sim::kOpI2cCmdWrite && address_ >= 0 && w.size() >= 4 && w[2] == "=" &&
                   hex_byte(w[1], &byte)) {
            draw(l.t, address_ << 1, w[3] == "1" ? static_cast<int>(byte) : -1);
            return true;
        } else if (op == sim::kOpI2cRead && address_ >= 0 && w.size() >= 3 && w[1] == "=") {
            bool ok = w.size() == 5 && w[2] == "1" && w[3] == "->" && hex_byte(w[4], &byte);
            draw(l.t, address_ << 1 | 1, ok ? static_cast<int>(byte) : -1);
            return true;
        }
        return false;
    }

    static bool hex_byte(std::string_view text, int64_t *value)
    {
        return text.substr(0, 2) == "0x" && parse_int(std::string(text).c_str(), 0, 255, value);
    }

    void scl(uint64_t t, int level)
    {
        at(t, "i2c_scl", scl_, level);
        scl_ = level;
    }
    void sda(uint64_t t, int level)
    {
        at(t, "i2c_sda", sda_, level);
        sda_ = level;
    }

    // One bit: SDA set while SCL is low, then a clock pulse.
    uint64_t bit(uint64_t t, int level)
    {
        sda(t + 1, level);
        scl(t + kI2cHalfUs, 1);
        scl(t + 2 * kI2cHalfUs, 0);
        return t + 2 * kI2cHalfUs;
    }

    // Start, the address byte with its read bit, the slave's acknowledge
    // (none when it did not answer: then the stop), the data byte and its
    // acknowledge (the slave's on a write; on a read the master's "no
    // more"), stop.  data < 0: the slave did not answer.
    void draw(uint64_t trace_t, int address_byte, int data)
    {
        uint64_t start = trace_t + shift_;
        uint64_t t = start;
        sda(t + kI2cHalfUs, 0);
        scl(t + 2 * kI2cHalfUs, 0);
        t += 2 * kI2cHalfUs;
        for (int b = 7; b >= 0; --b)
            t = bit(t, (address_byte >> b) & 1);
        t = bit(t, data < 0 ? 1 : 0);
        if (data >= 0) {
            for (int b = 7; b >= 0; --b)
                t = bit(t, (data >> b) & 1);
            t = bit(t, address_byte & 1);
        }
        sda(t + 1, 0);
        scl(t + kI2cHalfUs, 1);
        sda(t + 2 * kI2cHalfUs, 1);
        t += 3 * kI2cHalfUs;
        shift_ += t - start;
        pass_->bus_us += t - start;
    }

    Emit emit_;
    Pass *pass_;
    std::vector<Change> delayed_;
    std::string name_;
    uint64_t shift_ = 0;
    uint64_t end_ = 0;
    uint64_t last_ = 0;
    bool after_wave_ = false;
    int address_ = -1;
    int scl_ = 1;
    int sda_ = 1;
};

// Feeds every change of the first pass->lines lines of the trace (all
// when it is UINT64_MAX) to emit(Change), in time order.
template <typename Emit>
void each_change(TraceReader *reader, Pass *pass, Emit emit)
{
    Waves<Emit> waves(emit, pass);
    TraceLine l;
    uint64_t n = 0;
    for (; n < pass->lines && reader->next(&l); ++n)
        waves.feed(l);
    pass->lines = n;
    waves.finish();
}

// VCD identifiers: printable characters '!' to '~', more than one when
// needed.
std::string vcd_code(size_t index)
{
    std::string code;
    do {
        code += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index > 0);
    return code;
}

// The options of trace vcd.
struct VcdOptions {
    const char *file = nullptr;  // --file
    const char *out = nullptr;   // the VCD file; null or "-": standard output
    const char *gtkw = nullptr;  // --gtkw: the GTKWave save file
    int64_t from = 0;            // --from T
    bool first_edge = false;     // --from first-edge
};

// What the first pass learns: the wires and their levels where the dump
// begins, and the pass's own figures.
struct Dump {
    Wires wires;
    Pass pass;
    uint64_t from = 0;        // the first time shown; earlier changes set the levels
    uint64_t first_edge = 0;  // of a chain's clock, when there is one
    bool edge = false;
};

void find_wires(TraceReader *reader, Dump *dump)
{
    Wires &wires = dump->wires;
    each_change(reader, &dump->pass, [&](const Change &c) {
        bool clock = c.wire == "poe_clock" || c.wire == "led_clock";
        if (clock && c.before != c.after && !dump->edge) {
            dump->edge = true;
            dump->first_edge = c.t;
        }
        auto it = wires.find(c.wire);
        if (it == wires.end()) {
            const std::string name(c.wire);
            it = wires.emplace(name, Wire{name, wire_rank(name), "", c.before}).first;
        }
        if (c.t < dump->from)
            it->second.initial = c.after;
    });
}

// The wires in the order they are declared.
std::vector<Wire *> in_order(Dump *dump)
{
    std::vector<Wire *> order;
    for (auto &w : dump->wires)
        order.push_back(&w.second);
    // Stable: a tie stays in name order, the map's.
    std::stable_sort(order.begin(), order.end(),
                     [](const Wire *a, const Wire *b) { return a->rank < b->rank; });
    return order;
}

// The dump begins a microsecond before --from, so that a change at that
// very time shows as an edge.
uint64_t dump_start(const Dump &dump)
{
    return dump.from > 0 ? dump.from - 1 : 0;
}

// The header and the levels where the dump begins; gives each wire its
// code.
void write_header(FILE *out, Dump *dump)
{
    std::vector<Wire *> order = in_order(dump);
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->code = vcd_code(i);
    std::fputs(
        "$version switchsim trace vcd $end\n"
        "$comment GPIO lines of the simulated switch over its virtual time $end\n",
        out);
    const Wires &w = dump->wires;
    if (w.count("run") != 0) {
        std::fprintf(out, "$comment run: high for %" PRIu64 " us where each run begins $end\n",
                     kRunPulseUs);
    }
    if (w.count("poe_data_out") != 0 || w.count("led_data_out") != 0) {
        std::fprintf(out,
                     "$comment a chain's data_out changes %" PRIu64
                     " us after the edge that moves it $end\n",
                     kClockToOutputUs);
    }
    if (w.count("i2c_scl") != 0) {
        std::fprintf(out,
                     "$comment i2c_scl and i2c_sda: the expander's transfers at 100 kHz; each "
                     "moves the later times by its length, %" PRIu64 " us in all $end\n",
                     dump->pass.bus_us);
    }
    std::fputs("$timescale 1 us $end\n$scope module switch $end\n", out);
    for (const Wire *wire : order)
        std::fprintf(out, "$var wire 1 %s %s $end\n", wire->code.c_str(), wire->name.c_str());
    std::fprintf(out, "$upscope $end\n$enddefinitions $end\n#%" PRIu64 "\n$dumpvars\n",
                 dump_start(*dump));
    for (Wire *wire : order) {
        std::fprintf(out, "%d%s\n", wire->initial, wire->code.c_str());
        wire->level = wire->initial;
    }
    std::fputs("$end\n", out);
}

// The second pass: every change from --from on that moves a wire, under
// its time stamp.
void write_changes(FILE *out, TraceReader *reader, Dump *dump)
{
    uint64_t now = dump_start(*dump);
    Pass pass;
    pass.lines = dump->pass.lines;
    Wires &wires = dump->wires;
    each_change(reader, &pass, [&](const Change &c) {
        auto it = wires.find(c.wire);
        if (c.t < dump->from || it == wires.end() || it->second.level == c.after)
            return;
        it->second.level = c.after;
        if (c.t > now) {
            std::fprintf(out, "#%" PRIu64 "\n", c.t);
            now = c.t;
        }
        std::fprintf(out, "%d%s\n", c.after, it->second.code.c_str());
    });
    if (dump->pass.end > now)
        std::fprintf(out, "#%" PRIu64 "\n", dump->pass.end);
}

// A GTKWave save file for the dump: the wires grouped (the run marker,
// each chain, the expander's bus, the other lines), a named marker (A to
// Z) at each of the first 26 runs' start, and the zoom on the whole dump.
void write_gtkw(FILE *out, const char *vcd, Dump *dump)
{
    std::fprintf(out, "[*] switchsim trace vcd\n[dumpfile] \"%s\"\n", vcd);
    uint64_t start = dump_start(*dump);
    uint64_t span = dump->pass.end > start ? dump->pass.end - start : 1;
    // GTKWave's zoom z shows about 2^-z * 4.4 time units across the wave
    // pane of the window below (as measured on GTKWave 3.3): the largest
    // zoom that shows the whole dump.
    double zoom = std::floor(-std::log2(static_cast<double>(span) / 4.4));
    std::fprintf(out, "[timestart] %" PRIu64 "\n[size] 1400 800\n[pos] -1 -1\n*%f -1", start, zoom);
    for (size_t i = 0; i < 26; ++i) {
        const std::vector<uint64_t> &runs = dump->pass.runs;
        bool shown = i < runs.size() && runs[i] >= start;
        std::fprintf(out, shown ? " %" PRIu64 : " -1", shown ? runs[i] : 0);
    }
    std::fputs("\n[sst_width] 200\n[signals_width] 180\n[sst_expanded] 1\n", out);
    static const struct {
        const char *group;
        const char *prefix;
    } kGroups[] = {{"run", "run"},
                   {"PoE chain", "poe_"},
                   {"LED chain", "led_"},
                   {"I2C bus", "i2c_"},
                   {"other lines", ""}};
    // Each group takes its wires from those left, in their order.
    std::vector<Wire *> left = in_order(dump);
    for (const auto &g : kGroups) {
        auto members = std::stable_partition(left.begin(), left.end(), [&](const Wire *w) {
            return w->name.rfind(g.prefix, 0) != 0;
        });
        if (members == left.end())
            continue;
        std::fprintf(out, "@800200\n-%s\n@28\n", g.group);
        for (auto it = members; it != left.end(); ++it)
            std::fprintf(out, "switch.%s\n", (*it)->name.c_str());
        std::fprintf(out, "@1000200\n-%s\n", g.group);
        left.erase(members, left.end());
    }
    std::fputs("[pattern_trace] 1\n[pattern_trace] 0\n", out);
}

bool parse_vcd_options(int argc, char **argv, VcdOptions *o, int *status)
{
    if (!take_file_option(&argc, argv, "trace vcd", &o->file, status))
        return false;
    const char *from = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--gtkw" || arg == "--from") && i + 1 >= argc) {
            *status = usage_error("trace vcd: option '%s' needs a value", argv[i]);
            return false;
        }
        if (arg == "--gtkw")
            o->gtkw = argv[++i];
        else if (arg == "--from")
            from = argv[++i];
        else if (arg[0] == '-' && arg.size() > 1)
            *status = usage_error("trace vcd: unknown option '%s'", argv[i]);
        else if (o->out != nullptr)
            *status = usage_error("trace vcd: unexpected argument '%s'", argv[i]);
        else
            o->out = argv[i];
        if (*status != 0)
            return false;
    }
    if (o->gtkw != nullptr && (o->out == nullptr || std::strcmp(o->out, "-") == 0)) {
        *status = usage_error("trace vcd: --gtkw names the VCD it opens: give the VCD a file");
        return false;
    }
    // A chain clock's first edge is known only after a first pass.
    o->first_edge = from != nullptr && std::strcmp(from, "first-edge") == 0;
    if (from != nullptr && !o->first_edge && !parse_int(from, 0, INT64_MAX, &o->from)) {
        *status = usage_error("trace vcd: --from takes a time in us or first-edge, not '%s'", from);
        return false;
    }
    return true;
}

bool write_file(const char *path, const std::function<void(FILE *)> &write)
{
    bool to_file = path != nullptr && std::strcmp(path, "-") != 0;
    FILE *out = to_file ? std::fopen(path, "w") : stdout;
    if (!out) {
        std::fprintf(stderr, "switchsim: cannot write %s: %s\n", path, std::strerror(errno));
        return false;
    }
    write(out);
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    int err = errno;
    if (to_file && std::fclose(out) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::fprintf(stderr, "switchsim: cannot write %s: %s\n", to_file ? path : "standard output",
                     std::strerror(err));
    }
    return ok;
}

// The first pass, twice for --from first-edge: once to find the edge,
// once for the levels there.
bool first_pass(TraceReader *reader, Dump *dump, bool first_edge)
{
    find_wires(reader, dump);
    if (reader->failed() || !reader->rewind())
        return false;
    if (!first_edge || !dump->edge)
        return dump->pass.any;
    dump->from = dump->first_edge;
    dump->wires.clear();
    dump->pass = Pass();
    find_wires(reader, dump);
    return !reader->failed() && reader->rewind() && dump->pass.any;
}

}  // namespace

int vcd_trace(int argc, char **argv)
{
    VcdOptions o;
    int status = 0;
    if (!parse_vcd_options(argc, argv, &o, &status))
        return status;
    Dump dump;
    dump.from = static_cast<uint64_t>(o.from);
    TraceReader reader(true);
    if (!reader.open_given(o.file))
        return reader.status();
    // The switch's own trace when it is off: that is why it may be empty.
    bool off = o.file == nullptr && sim::state()->hdr.trace == 0;
    if (off)
        std::fprintf(stderr, "switchsim: the trace is off; run: switchsim trace on\n");
    bool any = first_pass(&reader, &dump, o.first_edge);
    if (reader.failed())
        return reader.status();
    if (!any) {
        if (!off)
            std::fprintf(stderr, "switchsim: the trace holds no GPIO write or read\n");
        return kExitFailure;
    }
    if (o.first_edge && !dump.edge) {
        std::fprintf(stderr,
                     "switchsim: no chain clock moves in the trace; the dump starts at 0\n");
    }
    if (!write_file(o.out, [&](FILE *out) {
            write_header(out, &dump);
            write_changes(out, &reader, &dump);
        })) {
        return kExitFailure;
    }
    if (reader.failed())
        return reader.status();
    if (o.gtkw != nullptr && !write_file(o.gtkw, [&](FILE *out) { write_gtkw(out, o.out, &dump); }))
        return kExitFailure;
    return kExitOk;
}

}  // namespace cli
