// trace_bench: what the trace commands cost on a long trace, as peak
// resident memory and wall time.
//
//   trace_bench make SEED MEGABYTES FILE
//       FILE: SEED (a trace of real runs) repeated until it holds
//       MEGABYTES, each copy's times moved past the one before, as a long
//       session of the same runs would write it.
//   trace_bench run SWITCHSIM [LIMIT_MB]
//       runs `switchsim trace show`, `trace show --last 10`, `trace
//       summary` and `trace vcd` on $SWITCHSIM_DIR's trace, and with
//       TRACE_DIFF_WITH=FILE `trace diff` of it against FILE, output
//       discarded, and prints one line per command:
//       "<command> rss_kib=<peak resident KiB> seconds=<wall time> status=<exit>".
//       LIMIT_MB caps each run's address space (a build that holds the
//       whole file then fails instead of pushing the machine into swap);
//       status 134 or 1 beside a large rss says it ran out.
//
// The peak comes from wait4's ru_maxrss of the command alone.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The seed's lines, and the virtual time one copy spans (its last time,
// plus the pause of its last line when there is one, at least 1 us).
struct Seed {
    std::vector<std::string> calls;  // before " | t="
    std::vector<uint64_t> times;
    std::vector<std::string> rest;  // after the time
    uint64_t span = 1;
};

bool read_seed(const char *path, Seed *seed)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "trace_bench: cannot read %s\n", path);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t bar = line.rfind(" | t=");
        if (bar == std::string::npos)
            continue;
        size_t end = line.find(' ', bar + 5);
        std::string t = line.substr(bar + 5, end == std::string::npos ? end : end - bar - 5);
        seed->calls.push_back(line.substr(0, bar));
        seed->times.push_back(std::strtoull(t.c_str(), nullptr, 10));
        seed->rest.push_back(end == std::string::npos ? "" : line.substr(end));
        uint64_t last = seed->times.back();
        unsigned long long us = 0;
        if (std::sscanf(line.c_str(), "usleep %llu |", &us) == 1)
            last += us;
        if (last + 1 > seed->span)
            seed->span = last + 1;
    }
    if (seed->calls.empty()) {
        std::fprintf(stderr, "trace_bench: %s holds no timed trace line\n", path);
        return false;
    }
    return true;
}

int make(const char *seed_path, const char *megabytes, const char *out_path)
{
    Seed seed;
    if (!read_seed(seed_path, &seed))
        return 1;
    const uint64_t want = std::strtoull(megabytes, nullptr, 10) << 20;
    FILE *out = std::fopen(out_path, "w");
    if (!out) {
        std::fprintf(stderr, "trace_bench: cannot write %s\n", out_path);
        return 1;
    }
    uint64_t written = 0;
    for (uint64_t copy = 0; written < want; ++copy) {
        for (size_t i = 0; i < seed.calls.size(); ++i) {
            int n = std::fprintf(out, "%s | t=%" PRIu64 "%s\n", seed.calls[i].c_str(),
                                 seed.times[i] + copy * seed.span, seed.rest[i].c_str());
            if (n < 0) {
                std::fprintf(stderr, "trace_bench: cannot write %s\n", out_path);
                return 1;
            }
            written += static_cast<uint64_t>(n);
        }
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "trace_bench: cannot write %s\n", out_path);
        return 1;
    }
    return 0;
}

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs argv with standard output on /dev/null; its status, peak KiB and
// seconds.
int measure(const std::vector<std::string> &args, uint64_t limit_mb, long *rss_kib, double *seconds)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    double start = now();
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, STDOUT_FILENO);
        if (limit_mb > 0) {
            rlimit lim = {limit_mb << 20, limit_mb << 20};
            setrlimit(RLIMIT_AS, &lim);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru = {};
    if (wait4(pid, &status, 0, &ru) != pid)
        return -1;
    *seconds = now() - start;
    *rss_kib = ru.ru_maxrss;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

int run(const char *switchsim, const char *limit)
{
    const uint64_t limit_mb = limit ? std::strtoull(limit, nullptr, 10) : 0;
    std::vector<std::vector<std::string>> commands = {
        {"trace", "show"},
        {"trace", "show", "--last", "10"},
        {"trace", "summary"},
        {"trace", "vcd", "/dev/null"},
    };
    const char *dir = std::getenv("SWITCHSIM_DIR");
    const char *other = std::getenv("TRACE_DIFF_WITH");
    if (dir != nullptr && other != nullptr && *other != '\0')
        commands.push_back({"trace", "diff", std::string(dir) + "/trace.log", other});
    for (const auto &c : commands) {
        std::vector<std::string> args = {switchsim};
        args.insert(args.end(), c.begin(), c.end());
        long rss = 0;
        double seconds = 0;
        int status = measure(args, limit_mb, &rss, &seconds);
        std::string name;
        for (const std::string &w : c)
            name += (name.empty() ? "" : " ") + w;
        if (c[1] == "diff")
            name = "trace diff of two traces";
        std::printf("%s rss_kib=%ld seconds=%.2f status=%d\n", name.c_str(), rss, seconds, status);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "make") == 0)
        return make(argv[2], argv[3], argv[4]);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "run") == 0)
        return run(argv[2], argc == 4 ? argv[3] : nullptr);
    std::fprintf(stderr,
                 "usage: trace_bench make SEED MEGABYTES FILE\n"
                 "       trace_bench run SWITCHSIM [LIMIT_MB]\n");
    return 2;
}
