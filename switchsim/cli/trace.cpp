// switchsim trace: switches the trace of the simulated switch on and off,
// prints it whole or filtered, sums it up and empties it (the waveform is
// trace_vcd.cpp).  Every reader streams the file (trace_reader.h).
#include <fcntl.h>
#include <fnmatch.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/items.h"
#include "switchsim/cli/trace_reader.h"
#include "switchsim/cli/util.h"
#include "switchsim/cli/view.h"
#include "switchsim/common/ops.h"

namespace cli {

namespace {

// The switch's trace for show and summary, which say on standard error
// when it is off, so that an empty answer never reads as a run that made
// no calls.  What an earlier run left in it still prints.  With --file,
// that file.
bool open_switch_trace_for(TraceReader *reader, const char *file)
{
    if (!reader->open_given(file))
        return false;
    if (file == nullptr && sim::state()->hdr.trace == 0)
        std::fprintf(stderr, "switchsim: the trace is off; run: switchsim trace on\n");
    return true;
}

// ---- show -----------------------------------------------------------

struct ShowFilter {
    const char *op_glob = nullptr;
    int port = 0;       // 0: any
    int64_t last = -1;  // -1: all
    // Filled in: the operations the trace holds, and whether the glob
    // matched one of them.
    std::set<std::string, std::less<>> ops;
    bool op_matched = false;
};

// The operations the trace names, beside the rows' trace words: pauses,
// syslog, the expander's close and the run line.
constexpr const char *kOtherOps[] = {"usleep",    "sleep", "nanosleep", "syslog",
                                     "i2c_close", "run",   "unlink",    "unlinkat"};

// True when the glob names some operation that a trace can hold; else
// false after the usage message, with the closest name of those known
// and those in the trace, or, for an operation's own name (as `fail`
// takes it) where its lines go by another, that one.
bool known_op(const ShowFilter &f)
{
    std::vector<std::string> names(f.ops.begin(), f.ops.end());
    names.insert(names.end(), std::begin(kOtherOps), std::end(kOtherOps));
    // Each row under the name show gives its lines (parse_trace_line()),
    // for a driver request the request; a row's own name, where it
    // differs, names no line and would only ever print nothing.
    TraceLine l;
    std::string instead;
    for (int i = 0; i < sim::kOpCount; ++i) {
        parse_trace_line(sim::trace_word(*sim::op_info(i)), &l);
        names.emplace_back(l.op);
        if (instead.empty() && fnmatch(f.op_glob, sim::op_name(i), 0) == 0)
            instead = " (did you mean '" + names.back() + "'?)";
    }
    for (const std::string &n : names) {
        if (fnmatch(f.op_glob, n.c_str(), 0) == 0)
            return true;
    }
    return refuse("trace show: no operation is named '%s'%s", f.op_glob,
                  instead.empty() ? did_you_mean(f.op_glob, names).c_str() : instead.c_str());
}

// The trace fields that hold a set of ports ("1-4,6").
constexpr const char *kPortSetFields[] = {"members", "added", "removed"};

bool is_port_set_field(const std::string &name)
{
    const auto *end = std::end(kPortSetFields);
    return std::find(std::begin(kPortSetFields), end, name) != end;
}

// A line is about port N when it names the port, or when a member list,
// or the ports a member set added or removed, include it.
bool about_port(const TraceLine &l, int port)
{
    std::string_view v;
    if (trace_field(l, "port", &v))
        return v == std::to_string(port);
    for (const char *name : kPortSetFields) {
        uint8_t flags[sim::kPorts] = {};
        if (trace_field(l, name, &v) && parse_ports(std::string(v).c_str(), flags) &&
            flags[port - 1] != 0) {
            return true;
        }
    }
    return false;
}

bool passes(const TraceLine &l, ShowFilter *f)
{
    if (f->op_glob != nullptr && !f->op_matched && f->ops.size() < 256)
        f->ops.emplace(l.op);
    if (f->op_glob != nullptr && fnmatch(f->op_glob, std::string(l.op).c_str(), 0) != 0)
        return false;
    f->op_matched = true;
    return f->port == 0 || about_port(l, f->port);
}

// A field's value for JSON: a number when it is one (decimal or 0x), else
// the text.
Node &add_value(Node *object, const std::string &name, std::string_view value)
{
    int64_t n = 0;
    const std::string text(value);
    if (parse_int(text.c_str(), INT64_MIN, INT64_MAX, &n))
        return object->add(name, n);
    return object->add(name, text);
}

// One trace line as JSON: {"t":200,"op":...,"call":...,"fields":{...}}.
// Fields keep their names: a number is a number, a port set an array of
// port numbers, "old->new" an object of the two, a bare word (unchanged)
// true.  A line of an older trace without a time has "t":null.
Node line_json(const TraceLine &l)
{
    Node n;
    if (l.timed)
        n.add_u64("t", l.t);
    else
        n.add_null("t", "");
    n.add("op", std::string(l.op));
    n.add("call", std::string(l.call));
    Node &fields = n.add_object("fields");
    for (std::string_view f : l.fields) {
        size_t eq = f.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            fields.add_bool(std::string(f), true, "");
            continue;
        }
        const std::string name(f.substr(0, eq));
        std::string_view value = f.substr(eq + 1);
        uint8_t flags[sim::kPorts] = {};
        size_t arrow = value.find("->");
        if (is_port_set_field(name) && parse_ports(std::string(value).c_str(), flags)) {
            add_port_set(&fields, name, flags, sim::kPorts);
        } else if (arrow != std::string_view::npos) {
            Node &change = fields.add_object(name);
            add_value(&change, "old", value.substr(0, arrow));
            add_value(&change, "new", value.substr(arrow + 2));
        } else {
            add_value(&fields, name, value);
        }
    }
    return n;
}

// One line as text or JSON; a file's own escapes never reach the terminal.
void print_line(const TraceLine &l)
{
    if (json_output()) {
        print_json(line_json(l), stdout);
        return;
    }
    bool plain =
        std::all_of(l.text.begin(), l.text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    const std::string text = plain ? std::string() : terminal_text(l.text);
    std::string_view out = plain ? l.text : std::string_view(text);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
}

// Prints the lines that pass; with --last, a first pass counts them, so
// that only one line is ever held.  The second pass stops where the first
// did: lines appended meanwhile by a running program are not counted.
// Unfiltered, every line prints as it is; filtered, a run line prints
// before the first line of its run that passes, and counts for nothing,
// so that every line stands under its run.
bool print_passing(TraceReader *reader, ShowFilter *filter)
{
    TraceLine l;
    uint64_t lines = UINT64_MAX;
    uint64_t skip = 0;
    const bool marks = filter->op_glob != nullptr || filter->port != 0 || filter->last >= 0;
    if (filter->last >= 0) {
        uint64_t kept = 0;
        lines = 0;
        for (; reader->next(&l); ++lines)
            kept += !is_run_line(l) && passes(l, filter) ? 1 : 0;
        if (reader->failed() || !reader->rewind())
            return false;
        uint64_t last = static_cast<uint64_t>(filter->last);
        skip = kept > last ? kept - last : 0;
    }
    std::string run;  // a run line not yet printed
    for (uint64_t i = 0; i < lines && reader->next(&l); ++i) {
        if (marks && is_run_line(l)) {
            run.assign(l.text);
            continue;
        }
        if (!passes(l, filter))
            continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        if (!run.empty()) {
            TraceLine run_line;
            parse_trace_line(run, &run_line);
            print_line(run_line);
            run.clear();
        }
        print_line(l);
    }
    return !reader->failed();
}

int show_trace(int argc, char **argv)
{
    static const struct option kOptions[] = {
        {"op", required_argument, nullptr, 'o'},
        {"port", required_argument, nullptr, 'p'},
        {"last", required_argument, nullptr, 'l'},
        {"file", required_argument, nullptr, 'f'},
        {nullptr, 0, nullptr, 0},
    };
    ShowFilter filter;
    const char *file = nullptr;
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "+:", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'o':
            filter.op_glob = optarg;
            break;
        case 'p':
            if (!parse_port_number(optarg, &filter.port)) {
                return usage_error("trace show: --port takes a port number 1 to 26, not '%s'",
                                   optarg);
            }
            break;
        case 'f':
            file = optarg;
            break;
        case 'l':
            if (!parse_int(optarg, 0, INT32_MAX, &filter.last))
                return usage_error("trace show: --last takes a count of lines, not '%s'", optarg);
            break;
        case ':':
            return usage_error("trace show: option '%s' needs a value", argv[optind - 1]);
        case '?':
        default:
            return usage_error("trace show: unknown option '%s'", argv[optind - 1]);
        }
    }
    if (optind < argc)
        return usage_error("trace show: unexpected argument '%s'", argv[optind]);
    TraceReader reader(filter.last >= 0);
    if (!open_switch_trace_for(&reader, file) || !print_passing(&reader, &filter))
        return reader.status();
    // A mistyped name is no empty answer.
    if (filter.op_glob != nullptr && !filter.op_matched && !known_op(filter))
        return kExitUsage;
    return kExitOk;
}

// ---- summary --------------------------------------------------------

// Counts keyed by text that is looked up as a view, copied only once per
// distinct key.
using Counts = std::map<std::string, uint64_t, std::less<>>;
struct Pause {
    uint64_t count = 0;
    uint64_t us = 0;
};
using Pauses = std::map<std::string, Pause, std::less<>>;

template <typename Map>
typename Map::mapped_type &entry(Map *map, std::string_view key)
{
    auto it = map->find(key);
    if (it == map->end())
        it = map->emplace(std::string(key), typename Map::mapped_type{}).first;
    return it->second;
}

// What summary sums up.
struct Summary {
    Counts runs;  // by command line and model, "CALL\tMODEL"
    uint64_t run_count = 0;
    Counts calls;
    uint64_t call_count = 0;
    Pauses pauses;
    uint64_t pause_count = 0;
    uint64_t pause_total = 0;
    bool timed = false;
    uint64_t first = 0;
    uint64_t end = 0;
};

bool sum_up(TraceReader *reader, Summary *sum)
{
    TraceLine l;
    while (reader->next(&l)) {
        if (l.op.empty())
            continue;
        if (is_run_line(l)) {
            std::string_view model = "none";
            trace_field(l, "model", &model);
            ++entry(&sum->runs, std::string(l.call.substr(4)) + "\t" + std::string(model));
            ++sum->run_count;
            continue;
        }
        ++entry(&sum->calls, l.op);
        ++sum->call_count;
        uint64_t us = 0;
        bool pause = trace_pause_us(l, &us);
        if (pause) {
            Pause &p = entry(&sum->pauses, l.call);
            ++p.count;
            p.us += us;
            ++sum->pause_count;
            sum->pause_total += us;
        }
        if (l.timed) {
            if (!sum->timed)
                sum->first = l.t;
            sum->timed = true;
            sum->end = std::max(sum->end, l.t + (pause ? us : 0));
        }
    }
    return !reader->failed();
}

// The operations, most calls first (ties in name order).
std::vector<std::pair<std::string, uint64_t>> by_count(const Counts &calls)
{
    std::vector<std::pair<std::string, uint64_t>> ops(calls.begin(), calls.end());
    std::stable_sort(ops.begin(), ops.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    return ops;
}

// A run's key in Summary::runs taken apart: the command line, the model.
std::pair<std::string, std::string> run_key(const std::string &key)
{
    size_t tab = key.rfind('\t');
    return {key.substr(0, tab), key.substr(tab + 1)};
}

void print_summary_text(const Summary &sum)
{
    if (sum.run_count > 0) {
        std::printf("%-40s %6s %10s\n", "run", "model", "count");
        for (const auto &r : by_count(sum.runs)) {
            auto [command, model] = run_key(r.first);
            std::printf("%-40s %6s %10" PRIu64 "\n", terminal_text(command).c_str(),
                        terminal_text(model).c_str(), r.second);
        }
        std::printf("%-40s %6s %10" PRIu64 "\n\n", "all runs", "", sum.run_count);
    }
    std::printf("%-32s %10s\n", "operation", "calls");
    for (const auto &op : by_count(sum.calls))
        std::printf("%-32s %10" PRIu64 "\n", terminal_text(op.first).c_str(), op.second);
    std::printf("%-32s %10" PRIu64 "\n", "all calls", sum.call_count);
    std::printf("\n%-32s %10s %12s\n", "pause", "count", "us");
    for (const auto &p : sum.pauses) {
        std::printf("%-32s %10" PRIu64 " %12" PRIu64 "\n", terminal_text(p.first).c_str(),
                    p.second.count, p.second.us);
    }
    std::printf("%-32s %10" PRIu64 " %12" PRIu64 "\n", "all pauses", sum.pause_count,
                sum.pause_total);
    std::printf("\nvirtual time: %" PRIu64 " us in pauses", sum.pause_total);
    if (sum.timed)
        std::printf(", from t=%" PRIu64 " to t=%" PRIu64, sum.first, sum.end);
    std::printf("\n");
}

// {"calls":[{"op":..,"count":..}],"all_calls":N,"pauses":[{"pause":..,
// "count":..,"us":..}],"all_pauses":{"count":..,"us":..},"virtual_time":
// {"pause_us":..,"from":..,"to":..},...}; from and to are null in a trace
// without times; then "runs":[{"run":..,"model":..,"count":..}],
// "all_runs":N, the runs by command line and model.
void print_summary_json(const Summary &sum)
{
    Node n;
    Node &calls = n.add_rows("calls", RowStyle::kTable, "");
    for (const auto &op : by_count(sum.calls)) {
        Node &row = calls.add_row();
        row.add("op", op.first);
        row.add_u64("count", op.second);
    }
    n.add_u64("all_calls", sum.call_count);
    Node &pauses = n.add_rows("pauses", RowStyle::kTable, "");
    for (const auto &p : sum.pauses) {
        Node &row = pauses.add_row();
        row.add("pause", p.first);
        row.add_u64("count", p.second.count);
        row.add_u64("us", p.second.us);
    }
    Node &all = n.add_object("all_pauses");
    all.add_u64("count", sum.pause_count);
    all.add_u64("us", sum.pause_total);
    Node &time = n.add_object("virtual_time");
    time.add_u64("pause_us", sum.pause_total);
    if (sum.timed) {
        time.add_u64("from", sum.first);
        time.add_u64("to", sum.end);
    } else {
        time.add_null("from", "");
        time.add_null("to", "");
    }
    Node &runs = n.add_rows("runs", RowStyle::kTable, "");
    for (const auto &r : by_count(sum.runs)) {
        auto [command, model] = run_key(r.first);
        Node &row = runs.add_row();
        row.add("run", command);
        add_value(&row, "model", model);
        row.add_u64("count", r.second);
    }
    n.add_u64("all_runs", sum.run_count);
    print_json(n, stdout);
}

int summary_trace(int argc, char **argv)
{
    const char *file = nullptr;
    int status = 0;
    if (!take_file_option(&argc, argv, "trace summary", &file, &status))
        return status;
    if (argc != 1)
        return usage_error("trace summary: takes no arguments");
    TraceReader reader;
    Summary sum;
    if (!open_switch_trace_for(&reader, file) || !sum_up(&reader, &sum))
        return reader.status();
    if (json_output())
        print_summary_json(sum);
    else
        print_summary_text(sum);
    return kExitOk;
}

// Empties the trace file in place: processes that keep it open for
// appending go on writing to the same file.
int clear_trace(sim::State *s)
{
    sim::Locked lock(s);
    // Never through a link: the file is the switch's own.
    int fd = sim::open_in_dir("trace.log", O_WRONLY);
    int err = fd < 0 || ftruncate(fd, 0) != 0 ? errno : 0;
    if (fd >= 0)
        close(fd);
    if (err != 0 && err != ENOENT) {
        std::fprintf(stderr, "switchsim: cannot clear %s: %s\n",
                     (std::string(sim::sim_dir()) + "/trace.log").c_str(), std::strerror(err));
        return kExitFailure;
    }
    return kExitOk;
}

// Whether the trace is on, and where it goes and how much it holds.
int status_trace(sim::State *s)
{
    const std::string path = std::string(sim::sim_dir()) + "/trace.log";
    struct stat st = {};
    int fd = sim::open_in_dir("trace.log", O_RDONLY);
    if (fd >= 0 && fstat(fd, &st) != 0)
        st.st_size = 0;
    if (fd < 0 && errno != ENOENT) {
        int err = errno;
        std::fprintf(stderr, "switchsim: cannot read %s: %s\n", path.c_str(), std::strerror(err));
        return kExitFailure;
    }
    if (fd >= 0)
        close(fd);
    Node n;
    n.add_bool("trace", s->hdr.trace != 0, s->hdr.trace != 0 ? "on" : "off");
    n.add("file", path);
    n.add("bytes", static_cast<int64_t>(st.st_size));
    if (json_output())
        print_json(n, stdout);
    else
        print_text(n, stdout);
    return kExitOk;
}

}  // namespace

int cmd_trace(int argc, char **argv)
{
    if (argc < 2) {
        return usage_error(
            "trace: expected one of on, off, status, show, summary, vcd, diff, clear");
    }
    std::string word = argv[1];
    if (word == "show")
        return show_trace(argc - 1, argv + 1);
    if (word == "summary")
        return summary_trace(argc - 1, argv + 1);
    if ((word == "vcd" || word == "diff") && json_output()) {
        return usage_error("trace %s: only trace show, summary and status print JSON (-j, --json)",
                           argv[1]);
    }
    if (word == "vcd")
        return vcd_trace(argc - 1, argv + 1);
    if (word == "diff")
        return diff_trace(argc - 1, argv + 1);
    if (word != "on" && word != "off" && word != "clear" && word != "status") {
        return usage_error(
            "trace: expected one of on, off, status, show, summary, vcd, diff, clear, not '%s'%s",
            argv[1],
            did_you_mean(word, {"on", "off", "status", "show", "summary", "vcd", "diff", "clear"})
                .c_str());
    }
    if (argc != 2)
        return usage_error("trace %s: unexpected argument '%s'", argv[1], argv[2]);
    if (json_output() && word != "status") {
        return usage_error("trace %s: only trace show, summary and status print JSON (-j, --json)",
                           argv[1]);
    }
    sim::State *s = sim::state();
    if (!s)
        return kExitFailure;
    if (word == "clear")
        return clear_trace(s);
    if (word == "status")
        return status_trace(s);
    sim::Locked lock(s);
    s->hdr.trace = word == "on" ? 1 : 0;
    return kExitOk;
}

}  // namespace cli
