// switchsim trace vcd: the GPIO lines of the trace as a Value Change Dump
// over virtual time.  Two passes over the file: the first finds the wires
// and their first levels (the header declares them before any change),
// the second writes the changes as they come, so that memory is the
// longest line and the wires.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/trace_reader.h"
#include "switchsim/cli/util.h"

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

// Chain roles first, in the order a logic analyzer is usually wired
// (clock, data, load, reset, data_out; PoE before LED), the expander's
// bus, then gpioN by number.
int wire_rank(const std::string &name)
{
    static const char *const kOrder[] = {
        "poe_clock", "poe_data", "poe_load",  "poe_reset",    "poe_data_out", "led_clock",
        "led_data",  "led_load", "led_reset", "led_data_out", "i2c_scl",      "i2c_sda",
    };
    for (size_t i = 0; i < sizeof kOrder / sizeof kOrder[0]; ++i)
        if (name == kOrder[i])
            return static_cast<int>(i);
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

// A level change of one wire: the level before (the first one of a wire
// is its initial level) and after.
struct Change {
    uint64_t t;
    std::string_view wire;
    int before;
    int after;
};

// Turns the trace's GPIO calls and I2C transfers into level changes in
// time order, to emit(Change).  A GPIO write names its line's level (and
// what a chain now presents on its data_out, which follows after
// kClockToOutputUs); a read shows the level the line presented when it
// was read; an I2C transfer is drawn on i2c_scl and i2c_sda.
template <typename Emit>
class Waves {
public:
    explicit Waves(Emit emit) : emit_(emit) {}

    void feed(const TraceLine &l)
    {
        uint64_t us = 0;
        if (after_wave_ && l.timed && trace_pause_us(l, &us))
            end_ = std::max(end_, l.t + shift_ + us);
        after_wave_ = gpio(l) || i2c(l);
        any_ = any_ || after_wave_;
    }

    // Lets the delayed changes happen; returns the end of the dump: the
    // last change, or the end of the pause after the last call that made
    // one, so that a viewer shows the last levels too.
    uint64_t finish()
    {
        flush(UINT64_MAX);
        return std::max(end_, last_);
    }

    bool any() const { return any_; }
    // The time the drawn I2C transfers added.
    uint64_t bus_us() const { return bus_us_; }

private:
    struct Delayed {
        uint64_t t;
        std::string wire;
        int before;
        int after;
    };

    // The delayed changes due by t, in time order, then the change.
    void at(uint64_t t, std::string_view wire, int before, int after)
    {
        flush(t);
        last_ = std::max(last_, t);
        emit_(Change{t, wire, before, after});
    }

    void flush(uint64_t t)
    {
        std::stable_sort(delayed_.begin(), delayed_.end(),
                         [](const Delayed &a, const Delayed &b) { return a.t < b.t; });
        size_t n = 0;
        for (; n < delayed_.size() && delayed_[n].t <= t; ++n) {
            const Delayed &d = delayed_[n];
            last_ = std::max(last_, d.t);
            emit_(Change{d.t, d.wire, d.before, d.after});
        }
        delayed_.erase(delayed_.begin(), delayed_.begin() + static_cast<long>(n));
    }

    // At most one delayed change per wire: a second edge at the same time
    // leaves the level the last one gave.
    void later(uint64_t t, std::string_view wire, int before, int after)
    {
        for (Delayed &d : delayed_) {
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
        for (size_t i = 0; i < delayed_.size(); ++i)
            if (delayed_[i].wire == wire)
                delayed_.erase(delayed_.begin() + static_cast<long>(i--));
    }

    bool gpio(const TraceLine &l)
    {
        bool write = l.op == "vtss_gpio_write";
        bool read = l.op == "vtss_gpio_read";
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
                !parse_levels(v, &before, &after))
                return false;
            at(t, name_, before, after);
            for (std::string_view out : {"poe_data_out", "led_data_out"})
                if (trace_field(l, out, &v) && parse_levels(v, &before, &after))
                    later(t + kClockToOutputUs, out, before, after);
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
    bool i2c(const TraceLine &l)
    {
        const std::vector<std::string_view> &w = l.words;
        if (!l.timed || w.empty())
            return false;
        int64_t byte = 0;
        if (l.op == "i2c_open") {
            address_ = -1;
        } else if (l.op == "i2c_slave") {
            address_ =
                w.size() == 4 && w[2] == "=" && w[3] == "0" && hex_byte(w[1], &byte) && byte < 0x80
                    ? static_cast<int>(byte)
                    : -1;
        } else if (l.op == "i2c_write" && address_ >= 0 && w.size() >= 4 && w[2] == "=" &&
                   hex_byte(w[1], &byte)) {
            bool ok = w[3] == "1";
            draw(l.t, address_ << 1, ok, ok ? static_cast<int>(byte) : -1, false);
            return true;
        } else if (l.op == "i2c_read" && address_ >= 0 && w.size() >= 3 && w[1] == "=") {
            bool ok = w.size() == 5 && w[2] == "1" && w[3] == "->" && hex_byte(w[4], &byte);
            draw(l.t, address_ << 1 | 1, ok, ok ? static_cast<int>(byte) : -1, true);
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
    void draw(uint64_t trace_t, int address_byte, bool answered, int data, bool read)
    {
        uint64_t start = trace_t + shift_;
        uint64_t t = start;
        sda(t + kI2cHalfUs, 0);
        scl(t + 2 * kI2cHalfUs, 0);
        t += 2 * kI2cHalfUs;
        for (int b = 7; b >= 0; --b)
            t = bit(t, (address_byte >> b) & 1);
        t = bit(t, answered ? 0 : 1);
        if (answered && data >= 0) {
            for (int b = 7; b >= 0; --b)
                t = bit(t, (data >> b) & 1);
            t = bit(t, read ? 1 : 0);
        }
        sda(t + 1, 0);
        scl(t + kI2cHalfUs, 1);
        sda(t + 2 * kI2cHalfUs, 1);
        t += 3 * kI2cHalfUs;
        shift_ += t - start;
        bus_us_ += t - start;
    }

    Emit emit_;
    std::vector<Delayed> delayed_;
    std::string name_;
    uint64_t shift_ = 0;
    uint64_t bus_us_ = 0;
    uint64_t end_ = 0;
    uint64_t last_ = 0;
    bool after_wave_ = false;
    bool any_ = false;
    int address_ = -1;
    int scl_ = 1;
    int sda_ = 1;
};

// Feeds every change of the first *lines lines of the trace (all when
// it is UINT64_MAX; then *lines becomes their count) to emit(Change), in
// time order; the end of the dump in *end and the drawn bus time in
// *bus_us.  False when the trace holds no call that moves a wire.
template <typename Emit>
bool each_change(TraceReader *reader, uint64_t *lines, uint64_t *end, uint64_t *bus_us, Emit emit)
{
    Waves<Emit> waves(emit);
    TraceLine l;
    uint64_t n = 0;
    for (; n < *lines && reader->next(&l); ++n)
        waves.feed(l);
    *lines = n;
    *end = waves.finish();
    *bus_us = waves.bus_us();
    return waves.any();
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

// What the first pass learns: the wires and their first levels, where
// the dump ends, the time the drawn transfers added.  The second pass
// reads as many lines: what a running program appends meanwhile is left
// out of both.
struct Dump {
    Wires wires;
    uint64_t lines = UINT64_MAX;
    uint64_t end = 0;
    uint64_t bus_us = 0;
};

bool find_wires(TraceReader *reader, Dump *dump)
{
    Wires &wires = dump->wires;
    return each_change(reader, &dump->lines, &dump->end, &dump->bus_us, [&](const Change &c) {
        if (wires.find(c.wire) != wires.end())
            return;
        Wire &w = wires[std::string(c.wire)];
        w.name = std::string(c.wire);
        w.rank = wire_rank(w.name);
        w.initial = c.before;
    });
}

// The header and the initial levels; gives each wire its code.
void write_header(FILE *out, Dump *dump)
{
    std::vector<Wire *> order;
    for (auto &w : dump->wires)
        order.push_back(&w.second);
    std::stable_sort(order.begin(), order.end(), [](const Wire *a, const Wire *b) {
        return a->rank != b->rank ? a->rank < b->rank : a->name < b->name;
    });
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->code = vcd_code(i);
    std::fputs(
        "$version switchsim trace vcd $end\n"
        "$comment GPIO lines of the simulated switch over its virtual time $end\n",
        out);
    const Wires &w = dump->wires;
    if (w.count("poe_data_out") != 0 || w.count("led_data_out") != 0)
        std::fprintf(out,
                     "$comment a chain's data_out changes %" PRIu64
                     " us after the edge that moves it $end\n",
                     kClockToOutputUs);
    if (w.count("i2c_scl") != 0)
        std::fprintf(out,
                     "$comment i2c_scl and i2c_sda: the expander's transfers at 100 kHz; each "
                     "moves the later times by its length, %" PRIu64 " us in all $end\n",
                     dump->bus_us);
    std::fputs("$timescale 1 us $end\n$scope module switch $end\n", out);
    for (const Wire *wire : order)
        std::fprintf(out, "$var wire 1 %s %s $end\n", wire->code.c_str(), wire->name.c_str());
    std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", out);
    for (Wire *wire : order) {
        std::fprintf(out, "%d%s\n", wire->initial, wire->code.c_str());
        wire->level = wire->initial;
    }
    std::fputs("$end\n", out);
}

// The second pass: every change that moves a wire, under its time stamp.
void write_changes(FILE *out, TraceReader *reader, Dump *dump)
{
    uint64_t now = 0;
    uint64_t lines = dump->lines;
    uint64_t end = 0;
    uint64_t bus_us = 0;
    Wires &wires = dump->wires;
    each_change(reader, &lines, &end, &bus_us, [&](const Change &c) {
        auto it = wires.find(c.wire);
        if (it == wires.end() || it->second.level == c.after)
            return;
        it->second.level = c.after;
        if (c.t > now) {
            std::fprintf(out, "#%" PRIu64 "\n", c.t);
            now = c.t;
        }
        std::fprintf(out, "%d%s\n", c.after, it->second.code.c_str());
    });
    if (dump->end > now)
        std::fprintf(out, "#%" PRIu64 "\n", dump->end);
}

}  // namespace

int vcd_trace(int argc, char **argv)
{
    const char *file = nullptr;
    int status = 0;
    if (!take_file_option(&argc, argv, "trace vcd", &file, &status))
        return status;
    if (argc > 2)
        return usage_error("trace vcd: unexpected argument '%s'", argv[2]);
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')
        return usage_error("trace vcd: unknown option '%s'", argv[1]);
    TraceReader reader(true);
    if (!reader.open_given(file))
        return reader.status();
    Dump dump;
    bool any = find_wires(&reader, &dump);
    if (reader.failed() || !reader.rewind())
        return reader.status();
    if (!any) {
        std::fprintf(stderr, "switchsim: the trace holds no GPIO write or read\n");
        return kExitFailure;
    }
    bool to_file = argc == 2 && std::strcmp(argv[1], "-") != 0;
    FILE *out = to_file ? std::fopen(argv[1], "w") : stdout;
    if (!out) {
        std::fprintf(stderr, "switchsim: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return kExitFailure;
    }
    write_header(out, &dump);
    write_changes(out, &reader, &dump);
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    int err = errno;
    if (to_file && std::fclose(out) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::fprintf(stderr, "switchsim: cannot write %s: %s\n",
                     to_file ? argv[1] : "standard output", std::strerror(err));
        return kExitFailure;
    }
    return reader.failed() ? reader.status() : kExitOk;
}

}  // namespace cli
