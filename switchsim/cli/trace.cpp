// switchsim trace: switches the trace of the simulated switch on and off,
// prints it whole or filtered, sums it up, empties it, and writes its GPIO
// lines as a Value Change Dump over virtual time.
//
// A trace line is "<call> | t=<virtual us>[ <field>...]": the call as the
// library or device saw it, then what it meant (docs/switchsim.md).
#include <fcntl.h>
#include <fnmatch.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

std::string trace_path()
{
    return std::string(sim::sim_dir()) + "/trace.log";
}

// One trace line taken apart.
struct Line {
    std::string text;                // the whole line, as written
    std::string call;                // before the last " | "
    std::vector<std::string> words;  // of the call, split at blanks
    bool timed = false;              // had " | t=N"
    uint64_t t = 0;
    std::vector<std::string> fields;  // after the time
    std::string op;                   // the operation, see op_of()
};

// The operation of a call: its first word, except for a driver request
// on a network interface ("eth0 SIOCETHDRVSETFILT len=6 = 0"), which is
// the request.
std::string op_of(const std::vector<std::string> &words)
{
    if (words.empty())
        return "";
    if (words.size() > 1 && words[1].rfind("SIOC", 0) == 0)
        return words[1];
    return words[0];
}

std::vector<std::string> split_blanks(const std::string &s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos)
            j = s.size();
        if (j > i)
            out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

Line parse_line(const std::string &text)
{
    Line l;
    l.text = text;
    size_t bar = text.rfind(" | ");
    l.call = bar == std::string::npos ? text : text.substr(0, bar);
    l.words = split_blanks(l.call);
    l.op = op_of(l.words);
    if (bar == std::string::npos)
        return l;
    std::vector<std::string> after = split_blanks(text.substr(bar + 3));
    size_t first = 0;
    if (!after.empty() && after[0].rfind("t=", 0) == 0) {
        int64_t t = 0;
        if (parse_int(after[0].c_str() + 2, 0, INT64_MAX, &t)) {
            l.timed = true;
            l.t = static_cast<uint64_t>(t);
        }
        first = 1;
    }
    l.fields.assign(after.begin() + static_cast<long>(first), after.end());
    return l;
}

// The value of "name=value" among the fields; false when there is none.
bool field(const Line &l, const std::string &name, std::string *value)
{
    for (const std::string &f : l.fields) {
        if (f.size() > name.size() && f.compare(0, name.size(), name) == 0 &&
            f[name.size()] == '=') {
            *value = f.substr(name.size() + 1);
            return true;
        }
    }
    return false;
}

// Reads the trace file; a missing file is an empty trace.  False after a
// message when it cannot be read.
bool read_lines(std::vector<Line> *out)
{
    // A folder without a switch says so, as for every command.
    if (!open_state())
        return false;
    // Never through a link: the file is the switch's own.
    int fd = sim::open_in_dir("trace.log", O_RDONLY);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        int err = errno;
        if (fd >= 0)
            close(fd);
        if (err == ENOENT)
            return true;
        std::fprintf(stderr, "switchsim: cannot read %s: %s\n", trace_path().c_str(),
                     std::strerror(err));
        return false;
    }
    std::string cur;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                out->push_back(parse_line(cur));
                cur.clear();
            } else {
                cur += buf[i];
            }
        }
    }
    if (!cur.empty())
        out->push_back(parse_line(cur));
    std::fclose(f);
    return true;
}

// ---- show -----------------------------------------------------------

struct ShowFilter {
    const char *op_glob = nullptr;
    int port = 0;       // 0: any
    int64_t last = -1;  // -1: all
};

// A line is about port N when it names the port, or when a member list,
// or the ports a member set added or removed, include it.
bool about_port(const Line &l, int port)
{
    std::string v;
    if (field(l, "port", &v))
        return v == std::to_string(port);
    for (const char *name : {"members", "added", "removed"}) {
        uint8_t flags[sim::kPorts] = {};
        if (field(l, name, &v) && parse_ports(v.c_str(), flags) && flags[port - 1] != 0)
            return true;
    }
    return false;
}

bool passes(const Line &l, const ShowFilter &f)
{
    if (f.op_glob != nullptr && fnmatch(f.op_glob, l.op.c_str(), 0) != 0)
        return false;
    if (f.port != 0 && !about_port(l, f.port))
        return false;
    return true;
}

int show_trace(int argc, char **argv)
{
    static const struct option kOptions[] = {
        {"op", required_argument, nullptr, 'o'},
        {"port", required_argument, nullptr, 'p'},
        {"last", required_argument, nullptr, 'l'},
        {nullptr, 0, nullptr, 0},
    };
    ShowFilter filter;
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "+:", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'o':
            filter.op_glob = optarg;
            break;
        case 'p':
            if (!parse_port_number(optarg, &filter.port))
                return usage_error("trace show: --port takes a port number 1 to 26, not '%s'",
                                   optarg);
            break;
        case 'l':
            if (!parse_int(optarg, 0, INT32_MAX, &filter.last))
                return usage_error("trace show: --last takes a count of lines, not '%s'", optarg);
            break;
        case ':':
            return usage_error("trace show: option '%s' needs a value", argv[optind - 1]);
        case '?':
            return usage_error("trace show: unknown option '%s'", argv[optind - 1]);
        default:
            return usage_error("trace show: unknown option '%s'", argv[optind - 1]);
        }
    }
    if (optind < argc)
        return usage_error("trace show: unexpected argument '%s'", argv[optind]);
    std::vector<Line> lines;
    if (!read_lines(&lines))
        return kExitFailure;
    std::vector<const Line *> kept;
    for (const Line &l : lines)
        if (passes(l, filter))
            kept.push_back(&l);
    size_t from = 0;
    if (filter.last >= 0 && kept.size() > static_cast<size_t>(filter.last))
        from = kept.size() - static_cast<size_t>(filter.last);
    for (size_t i = from; i < kept.size(); ++i)
        std::printf("%s\n", kept[i]->text.c_str());
    return kExitOk;
}

// ---- summary --------------------------------------------------------

// A pause's length in microseconds, as the virtual clock counts it
// (nanoseconds round up); false for a line that is no pause.
bool pause_us(const Line &l, uint64_t *us)
{
    if (l.words.size() != 2)
        return false;
    int64_t n = 0;
    if (!parse_int(l.words[1].c_str(), 0, INT64_MAX, &n))
        return false;
    uint64_t v = static_cast<uint64_t>(n);
    if (l.op == "usleep")
        *us = v;
    else if (l.op == "sleep")
        *us = v * 1000000u;
    else if (l.op == "nanosleep")
        *us = v / 1000 + (v % 1000 != 0 ? 1 : 0);
    else
        return false;
    return true;
}

int summary_trace(int argc, char **)
{
    if (argc != 1)
        return usage_error("trace summary: takes no arguments");
    std::vector<Line> lines;
    if (!read_lines(&lines))
        return kExitFailure;
    std::map<std::string, uint64_t> calls;
    uint64_t call_count = 0;
    std::map<std::string, std::pair<uint64_t, uint64_t>> pauses;  // count, us
    uint64_t pause_count = 0;
    uint64_t pause_total = 0;
    bool timed = false;
    uint64_t first = 0;
    uint64_t end = 0;
    for (const Line &l : lines) {
        if (l.op.empty())
            continue;
        ++calls[l.op];
        ++call_count;
        uint64_t us = 0;
        bool pause = pause_us(l, &us);
        if (pause) {
            auto &p = pauses[l.call];
            ++p.first;
            p.second += us;
            ++pause_count;
            pause_total += us;
        }
        if (l.timed) {
            if (!timed)
                first = l.t;
            timed = true;
            end = std::max(end, l.t + (pause ? us : 0));
        }
    }
    std::vector<std::pair<std::string, uint64_t>> by_count(calls.begin(), calls.end());
    std::stable_sort(by_count.begin(), by_count.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    std::printf("%-32s %10s\n", "operation", "calls");
    for (const auto &op : by_count)
        std::printf("%-32s %10" PRIu64 "\n", op.first.c_str(), op.second);
    std::printf("%-32s %10" PRIu64 "\n", "all calls", call_count);
    std::printf("\n%-32s %10s %12s\n", "pause", "count", "us");
    for (const auto &p : pauses)
        std::printf("%-32s %10" PRIu64 " %12" PRIu64 "\n", p.first.c_str(), p.second.first,
                    p.second.second);
    std::printf("%-32s %10" PRIu64 " %12" PRIu64 "\n", "all pauses", pause_count, pause_total);
    if (timed)
        std::printf("\nvirtual time: %" PRIu64 " us in pauses, from t=%" PRIu64 " to t=%" PRIu64
                    "\n",
                    pause_total, first, end);
    else
        std::printf("\nvirtual time: %" PRIu64 " us in pauses\n", pause_total);
    return kExitOk;
}

// ---- vcd ------------------------------------------------------------

// One wire of the dump: a GPIO line, named by its chain role or gpioN.
struct Wire {
    std::string name;
    int rank = 0;      // declaration order
    std::string code;  // VCD identifier
    int initial = -1;  // level before the first change
};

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

struct Change {
    uint64_t t;
    std::string wire;
    int level;
};

// "a->b" or "b": the level before and after.
bool parse_levels(const std::string &v, int *before, int *after)
{
    size_t arrow = v.find("->");
    std::string a = arrow == std::string::npos ? v : v.substr(0, arrow);
    std::string b = arrow == std::string::npos ? v : v.substr(arrow + 2);
    if ((a != "0" && a != "1") || (b != "0" && b != "1"))
        return false;
    *before = a[0] - '0';
    *after = b[0] - '0';
    return true;
}

// The GPIO writes and reads of the trace as level changes per wire.  A
// write names its line's level (and what a chain now presents on its
// data_out); a read shows the level the line presented when it was read.
// Returns the end of the dump: the last GPIO call's time, or the end of
// the pause that follows it, so that a viewer shows the last levels too.
uint64_t gpio_changes(const std::vector<Line> &lines, std::map<std::string, Wire> *wires,
                      std::vector<Change> *changes)
{
    size_t last = lines.size();
    auto touch = [&](const std::string &name, int initial) {
        Wire &w = (*wires)[name];
        if (w.name.empty()) {
            w.name = name;
            w.rank = wire_rank(name);
            w.initial = initial;
        }
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line &l = lines[i];
        bool write = l.op == "vtss_gpio_write";
        bool read = l.op == "vtss_gpio_read";
        if ((!write && !read) || !l.timed || l.words.size() < 5)
            continue;
        // "vtss_gpio_write CHIP GPIO VALUE = RC", "vtss_gpio_read CHIP GPIO = RC -> LEVEL"
        const std::vector<std::string> &w = l.words;
        std::string role;
        std::string name = field(l, "line", &role) ? role : "gpio" + w[2];
        if (write) {
            std::string v;
            int before = 0;
            int after = 0;
            if (w.size() != 6 || w[5] != "0" || !field(l, "level", &v) ||
                !parse_levels(v, &before, &after))
                continue;
            touch(name, before);
            changes->push_back({l.t, name, after});
            last = i;
            for (const char *out : {"poe_data_out", "led_data_out"}) {
                if (field(l, out, &v) && parse_levels(v, &before, &after)) {
                    touch(out, before);
                    changes->push_back({l.t, out, after});
                }
            }
        } else {
            if (w.size() != 7 || w[4] != "0" || w[5] != "->" || (w[6] != "0" && w[6] != "1"))
                continue;
            int level = w[6][0] - '0';
            touch(name, level);
            changes->push_back({l.t, name, level});
            last = i;
        }
    }
    if (last == lines.size())
        return 0;
    uint64_t us = 0;
    if (last + 1 < lines.size() && lines[last + 1].timed && pause_us(lines[last + 1], &us))
        return lines[last + 1].t + us;
    return lines[last].t;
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

void write_vcd(FILE *out, std::map<std::string, Wire> &wires, const std::vector<Change> &changes,
               uint64_t end)
{
    std::vector<Wire *> order;
    for (auto &w : wires)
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
    std::map<std::string, int> level;
    for (const Wire *w : order) {
        std::fprintf(out, "%d%s\n", w->initial, w->code.c_str());
        level[w->name] = w->initial;
    }
    std::fputs("$end\n", out);
    uint64_t now = 0;
    for (const Change &c : changes) {
        int &cur = level[c.wire];
        if (cur == c.level)
            continue;
        cur = c.level;
        if (c.t != now) {
            std::fprintf(out, "#%" PRIu64 "\n", c.t);
            now = c.t;
        }
        std::fprintf(out, "%d%s\n", c.level, wires[c.wire].code.c_str());
    }
    if (end > now)
        std::fprintf(out, "#%" PRIu64 "\n", end);
}

int vcd_trace(int argc, char **argv)
{
    if (argc > 2)
        return usage_error("trace vcd: unexpected argument '%s'", argv[2]);
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')
        return usage_error("trace vcd: unknown option '%s'", argv[1]);
    std::vector<Line> lines;
    if (!read_lines(&lines))
        return kExitFailure;
    std::map<std::string, Wire> wires;
    std::vector<Change> changes;
    uint64_t end = gpio_changes(lines, &wires, &changes);
    if (wires.empty()) {
        std::fprintf(stderr, "switchsim: the trace holds no GPIO write or read\n");
        return kExitFailure;
    }
    bool to_file = argc == 2 && std::strcmp(argv[1], "-") != 0;
    FILE *out = to_file ? std::fopen(argv[1], "w") : stdout;
    if (!out) {
        std::fprintf(stderr, "switchsim: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return kExitFailure;
    }
    write_vcd(out, wires, changes, end);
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
    return kExitOk;
}

// Empties the trace file in place: processes that keep it open for
// appending go on writing to the same file.
int clear_trace(sim::State *s)
{
    sim::Locked lock(s);
    // Never through a link: the file is the switch's own.
    int fd = sim::open_in_dir("trace.log", O_WRONLY);
    if (fd < 0 || ftruncate(fd, 0) != 0) {
        int err = errno;
        if (fd >= 0)
            close(fd);
        if (err != ENOENT) {
            std::fprintf(stderr, "switchsim: cannot clear %s: %s\n", trace_path().c_str(),
                         std::strerror(err));
            return kExitFailure;
        }
        return kExitOk;
    }
    close(fd);
    return kExitOk;
}

}  // namespace

int cmd_trace(int argc, char **argv)
{
    if (argc < 2)
        return usage_error("trace: expected one of on, off, show, summary, vcd, clear");
    std::string word = argv[1];
    if (word == "show")
        return show_trace(argc - 1, argv + 1);
    if (word == "summary")
        return summary_trace(argc - 1, argv + 1);
    if (word == "vcd")
        return vcd_trace(argc - 1, argv + 1);
    if (word != "on" && word != "off" && word != "clear")
        return usage_error("trace: expected one of on, off, show, summary, vcd, clear, not '%s'",
                           argv[1]);
    if (argc != 2)
        return usage_error("trace %s: unexpected argument '%s'", argv[1], argv[2]);
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    if (word == "clear")
        return clear_trace(s);
    sim::Locked lock(s);
    s->hdr.trace = word == "on" ? 1 : 0;
    return kExitOk;
}

}  // namespace cli
