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
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/trace_reader.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

// The switch's trace for show and summary, which say on standard error
// when it is off, so that an empty answer never reads as a run that made
// no calls.  What an earlier run left in it still prints.  With --file,
// that file.
bool open_switch_trace_for(TraceReader *reader, const char *file)
{
    if (file != nullptr)
        return reader->open_given(file);
    if (!reader->open_switch_trace())
        return false;
    if (open_state()->hdr.trace == 0)
        std::fprintf(stderr, "switchsim: the trace is off; run: switchsim trace on\n");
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
bool about_port(const TraceLine &l, int port)
{
    std::string_view v;
    if (trace_field(l, "port", &v))
        return v == std::to_string(port);
    for (const char *name : {"members", "added", "removed"}) {
        uint8_t flags[sim::kPorts] = {};
        if (trace_field(l, name, &v) && parse_ports(std::string(v).c_str(), flags) &&
            flags[port - 1] != 0)
            return true;
    }
    return false;
}

bool passes(const TraceLine &l, const ShowFilter &f)
{
    if (f.op_glob != nullptr && fnmatch(f.op_glob, std::string(l.op).c_str(), 0) != 0)
        return false;
    if (f.port != 0 && !about_port(l, f.port))
        return false;
    return true;
}

// Prints the lines that pass; with --last, a first pass counts them, so
// that only one line is ever held.  The second pass stops where the first
// did: lines appended meanwhile by a running program are not counted.
bool print_passing(TraceReader *reader, const ShowFilter &filter)
{
    TraceLine l;
    uint64_t lines = UINT64_MAX;
    uint64_t skip = 0;
    if (filter.last >= 0) {
        uint64_t kept = 0;
        lines = 0;
        for (; reader->next(&l); ++lines)
            kept += passes(l, filter) ? 1 : 0;
        if (reader->failed() || !reader->rewind())
            return false;
        uint64_t last = static_cast<uint64_t>(filter.last);
        skip = kept > last ? kept - last : 0;
    }
    for (uint64_t i = 0; i < lines && reader->next(&l); ++i) {
        if (!passes(l, filter))
            continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        std::fwrite(l.text.data(), 1, l.text.size(), stdout);
        std::fputc('\n', stdout);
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
            if (!parse_port_number(optarg, &filter.port))
                return usage_error("trace show: --port takes a port number 1 to 26, not '%s'",
                                   optarg);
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
            return usage_error("trace show: unknown option '%s'", argv[optind - 1]);
        default:
            return usage_error("trace show: unknown option '%s'", argv[optind - 1]);
        }
    }
    if (optind < argc)
        return usage_error("trace show: unexpected argument '%s'", argv[optind]);
    TraceReader reader;
    if (!open_switch_trace_for(&reader, file) || !print_passing(&reader, filter))
        return kExitFailure;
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

int summary_trace(int argc, char **argv)
{
    const char *file = nullptr;
    int status = 0;
    if (!take_file_option(&argc, argv, "trace summary", &file, &status))
        return status;
    if (argc != 1)
        return usage_error("trace summary: takes no arguments");
    TraceReader reader;
    if (!open_switch_trace_for(&reader, file))
        return kExitFailure;
    Counts calls;
    uint64_t call_count = 0;
    Pauses pauses;
    uint64_t pause_count = 0;
    uint64_t pause_total = 0;
    bool timed = false;
    uint64_t first = 0;
    uint64_t end = 0;
    TraceLine l;
    while (reader.next(&l)) {
        if (l.op.empty())
            continue;
        ++entry(&calls, l.op);
        ++call_count;
        uint64_t us = 0;
        bool pause = trace_pause_us(l, &us);
        if (pause) {
            Pause &p = entry(&pauses, l.call);
            ++p.count;
            p.us += us;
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
    if (reader.failed())
        return kExitFailure;
    std::vector<std::pair<std::string, uint64_t>> by_count(calls.begin(), calls.end());
    std::stable_sort(by_count.begin(), by_count.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    std::printf("%-32s %10s\n", "operation", "calls");
    for (const auto &op : by_count)
        std::printf("%-32s %10" PRIu64 "\n", op.first.c_str(), op.second);
    std::printf("%-32s %10" PRIu64 "\n", "all calls", call_count);
    std::printf("\n%-32s %10s %12s\n", "pause", "count", "us");
    for (const auto &p : pauses)
        std::printf("%-32s %10" PRIu64 " %12" PRIu64 "\n", p.first.c_str(), p.second.count,
                    p.second.us);
    std::printf("%-32s %10" PRIu64 " %12" PRIu64 "\n", "all pauses", pause_count, pause_total);
    if (timed)
        std::printf("\nvirtual time: %" PRIu64 " us in pauses, from t=%" PRIu64 " to t=%" PRIu64
                    "\n",
                    pause_total, first, end);
    else
        std::printf("\nvirtual time: %" PRIu64 " us in pauses\n", pause_total);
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
            std::fprintf(stderr, "switchsim: cannot clear %s: %s\n",
                         (std::string(sim::sim_dir()) + "/trace.log").c_str(), std::strerror(err));
            return kExitFailure;
        }
        return kExitOk;
    }
    close(fd);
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
    std::printf("trace=%s\nfile=%s\nbytes=%" PRId64 "\n", s->hdr.trace != 0 ? "on" : "off",
                path.c_str(), static_cast<int64_t>(st.st_size));
    return kExitOk;
}

}  // namespace

int cmd_trace(int argc, char **argv)
{
    if (argc < 2)
        return usage_error(
            "trace: expected one of on, off, status, show, summary, vcd, diff, clear");
    std::string word = argv[1];
    if (word == "show")
        return show_trace(argc - 1, argv + 1);
    if (word == "summary")
        return summary_trace(argc - 1, argv + 1);
    if (word == "vcd")
        return vcd_trace(argc - 1, argv + 1);
    if (word == "diff")
        return diff_trace(argc - 1, argv + 1);
    if (word != "on" && word != "off" && word != "clear" && word != "status")
        return usage_error(
            "trace: expected one of on, off, status, show, summary, vcd, diff, clear, not '%s'",
            argv[1]);
    if (argc != 2)
        return usage_error("trace %s: unexpected argument '%s'", argv[1], argv[2]);
    sim::State *s = open_state();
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
