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
// (clock, data, load, reset, data_out; PoE before LED), then gpioN by
// number.
int wire_rank(const std::string &name)
{
    static const char *const kOrder[] = {
        "poe_clock", "poe_data", "poe_load", "poe_reset", "poe_data_out",
        "led_clock", "led_data", "led_load", "led_reset", "led_data_out",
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

// A level change of one wire: the level before (for the first level of a
// wire) and after.
struct Change {
    uint64_t t;
    std::string_view wire;
    int before;
    int after;
};

// The changes one GPIO write or read of the trace makes, to emit(Change);
// false for any other line.  A write names its line's level (and what a
// chain now presents on its data_out); a read shows the level the line
// presented when it was read.
template <typename Emit>
bool gpio_changes(const TraceLine &l, std::string *name, Emit emit)
{
    bool write = l.op == "vtss_gpio_write";
    bool read = l.op == "vtss_gpio_read";
    if ((!write && !read) || !l.timed || l.words.size() < 5)
        return false;
    // "vtss_gpio_write CHIP GPIO VALUE = RC", "vtss_gpio_read CHIP GPIO = RC -> LEVEL"
    const std::vector<std::string_view> &w = l.words;
    std::string_view role;
    if (trace_field(l, "line", &role))
        name->assign(role);
    else
        name->assign("gpio").append(w[2]);
    if (write) {
        std::string_view v;
        int before = 0;
        int after = 0;
        if (w.size() != 6 || w[5] != "0" || !trace_field(l, "level", &v) ||
            !parse_levels(v, &before, &after))
            return false;
        emit(Change{l.t, *name, before, after});
        for (std::string_view out : {"poe_data_out", "led_data_out"})
            if (trace_field(l, out, &v) && parse_levels(v, &before, &after))
                emit(Change{l.t, out, before, after});
        return true;
    }
    if (w.size() != 7 || w[4] != "0" || w[5] != "->" || (w[6] != "0" && w[6] != "1"))
        return false;
    int level = w[6][0] - '0';
    emit(Change{l.t, *name, level, level});
    return true;
}

// Feeds every change of the trace to emit(Change) in trace order.
// Returns the end of the dump: the last GPIO call's time, or the end of
// the pause that follows it, so that a viewer shows the last levels too;
// false in *any when there was no GPIO call.
template <typename Emit>
uint64_t each_change(TraceReader *reader, bool *any, Emit emit)
{
    TraceLine l;
    std::string name;
    uint64_t end = 0;
    bool after_gpio = false;
    *any = false;
    while (reader->next(&l)) {
        uint64_t us = 0;
        if (after_gpio && l.timed && trace_pause_us(l, &us))
            end = l.t + us;
        after_gpio = false;
        if (gpio_changes(l, &name, emit)) {
            *any = true;
            end = l.t;
            after_gpio = true;
        }
    }
    return end;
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

// The header and the initial levels; gives each wire its code.
void write_header(FILE *out, Wires *wires)
{
    std::vector<Wire *> order;
    for (auto &w : *wires)
        order.push_back(&w.second);
    std::stable_sort(order.begin(), order.end(), [](const Wire *a, const Wire *b) {
        return a->rank != b->rank ? a->rank < b->rank : a->name < b->name;
    });
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->code = vcd_code(i);
    std::fputs(
        "$version switchsim trace vcd $end\n"
        "$comment GPIO lines of the simulated switch over its virtual time $end\n"
        "$timescale 1 us $end\n"
        "$scope module switch $end\n",
        out);
    for (const Wire *w : order)
        std::fprintf(out, "$var wire 1 %s %s $end\n", w->code.c_str(), w->name.c_str());
    std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", out);
    for (Wire *w : order) {
        std::fprintf(out, "%d%s\n", w->initial, w->code.c_str());
        w->level = w->initial;
    }
    std::fputs("$end\n", out);
}

// The first pass: the wires and their first levels.
bool find_wires(TraceReader *reader, Wires *wires, uint64_t *end)
{
    bool any = false;
    *end = each_change(reader, &any, [&](const Change &c) {
        auto it = wires->find(c.wire);
        if (it != wires->end())
            return;
        Wire &w = (*wires)[std::string(c.wire)];
        w.name = std::string(c.wire);
        w.rank = wire_rank(w.name);
        w.initial = c.before;
    });
    return any;
}

// The second pass: every change that moves a wire, under its time stamp.
void write_changes(FILE *out, TraceReader *reader, Wires *wires, uint64_t end)
{
    uint64_t now = 0;
    bool any = false;
    each_change(reader, &any, [&](const Change &c) {
        auto it = wires->find(c.wire);
        // A wire the first pass did not see was appended meanwhile.
        if (it == wires->end() || it->second.level == c.after)
            return;
        it->second.level = c.after;
        if (c.t != now) {
            std::fprintf(out, "#%" PRIu64 "\n", c.t);
            now = c.t;
        }
        std::fprintf(out, "%d%s\n", c.after, it->second.code.c_str());
    });
    if (end > now)
        std::fprintf(out, "#%" PRIu64 "\n", end);
}

}  // namespace

int vcd_trace(int argc, char **argv)
{
    if (argc > 2)
        return usage_error("trace vcd: unexpected argument '%s'", argv[2]);
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')
        return usage_error("trace vcd: unknown option '%s'", argv[1]);
    TraceReader reader;
    if (!reader.open_switch_trace())
        return kExitFailure;
    Wires wires;
    uint64_t end = 0;
    bool any = find_wires(&reader, &wires, &end);
    if (reader.failed() || !reader.rewind())
        return kExitFailure;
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
    write_header(out, &wires);
    write_changes(out, &reader, &wires, end);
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
    return reader.failed() ? kExitFailure : kExitOk;
}

}  // namespace cli
