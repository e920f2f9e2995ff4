// switchsim trace diff A B: holds two traces against each other call by
// call, e.g. a run recorded on the switch against the same run on the
// simulated switch.  What is compared is each line's call (the text
// before its last " | "): the operation, its arguments, its result and
// what it read.  The fields after it are left out: the time, the process,
// the first line's wall-clock start and the records differ between any
// two runs, and the simulator writes fields a recording cannot know.
//
// The output is a unified diff of the calls, each line with its line
// numbers in both files, then one summary line; the status is diff's: 0
// agree, 1 differ, 2 usage error or a trace that cannot be read.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/trace_reader.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

// As diff: a usage error is 2 (kExitUsage), and so is a trace that
// cannot be read.
constexpr int kExitDiffer = 1;
constexpr int kExitTrouble = 2;
constexpr size_t kContext = 3;
// Beyond this many differences the middle of the two traces is shown as
// one replaced block rather than searched for the shortest edit: the two
// runs have little in common by then, and the search would cost
// quadratic memory.
constexpr long kMaxEdits = 4000;

struct Trace {
    std::string name;
    std::vector<std::string> calls;  // as written
    std::vector<std::string> keys;   // as compared
};

// The call as compared: the letters mkstemp chose for a temporary (the
// six after the last '.' of a rename's first path) differ in every run,
// and so are left out.
std::string compared(std::string_view call)
{
    std::string key(call);
    if (key.rfind("rename ", 0) != 0)
        return key;
    size_t end = key.find(' ', 7);
    size_t dot = key.rfind('.', end);
    if (end != std::string::npos && dot != std::string::npos && dot > 7 && end - dot == 7)
        key.replace(dot + 1, 6, "XXXXXX");
    return key;
}

bool read_calls(const char *arg, Trace *out)
{
    TraceReader reader;
    bool stdin_given = std::strcmp(arg, "-") == 0;
    out->name = stdin_given ? "-" : arg;
    int fd = stdin_given ? dup(0) : -1;
    if (stdin_given && fd < 0) {
        std::perror("switchsim: standard input");
        return false;
    }
    if (stdin_given ? !reader.open_fd(fd, "standard input") : !reader.open_path(arg))
        return false;
    TraceLine l;
    while (reader.next(&l)) {
        out->calls.emplace_back(l.call);
        out->keys.push_back(compared(l.call));
    }
    return !reader.failed();
}

enum class Edit : char { kSame = ' ', kOnlyA = '-', kOnlyB = '+' };

struct Step {
    Edit edit;
    size_t a;  // 0-based line in A (the next one, for an insertion)
    size_t b;
};

// The shortest edit between a[lo_a, hi_a) and b[lo_b, hi_b) (Myers'
// greedy search, the V row of every round kept to walk back), appended to
// *steps; false when it needs more than kMaxEdits edits.
bool shortest_edit(const std::vector<std::string> &a, const std::vector<std::string> &b,
                   size_t lo_a, size_t hi_a, size_t lo_b, size_t hi_b, std::vector<Step> *steps)
{
    const long n = static_cast<long>(hi_a - lo_a);
    const long m = static_cast<long>(hi_b - lo_b);
    const long max = std::min(n + m, kMaxEdits);
    const long offset = max + 1;
    std::vector<long> v(static_cast<size_t>(2 * max + 3), 0);
    std::vector<std::vector<long>> rounds;
    auto same = [&](long x, long y) {
        return a[lo_a + static_cast<size_t>(x)] == b[lo_b + static_cast<size_t>(y)];
    };
    long found = -1;
    for (long d = 0; d <= max && found < 0; ++d) {
        for (long k = -d; k <= d; k += 2) {
            long x = (k == -d || (k != d && v[static_cast<size_t>(offset + k - 1)] <
                                                v[static_cast<size_t>(offset + k + 1)]))
                         ? v[static_cast<size_t>(offset + k + 1)]
                         : v[static_cast<size_t>(offset + k - 1)] + 1;
            long y = x - k;
            while (x < n && y < m && same(x, y)) {
                ++x;
                ++y;
            }
            v[static_cast<size_t>(offset + k)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
        rounds.push_back(v);
    }
    if (found < 0)
        return false;
    std::vector<Step> back;
    long x = n;
    long y = m;
    for (long d = found; d > 0; --d) {
        const std::vector<long> &prev = rounds[static_cast<size_t>(d - 1)];
        long k = x - y;
        bool down = k == -d || (k != d && prev[static_cast<size_t>(offset + k - 1)] <
                                              prev[static_cast<size_t>(offset + k + 1)]);
        long prev_k = down ? k + 1 : k - 1;
        long prev_x = prev[static_cast<size_t>(offset + prev_k)];
        long prev_y = prev_x - prev_k;
        while (x > prev_x && y > prev_y) {
            --x;
            --y;
            back.push_back(
                {Edit::kSame, lo_a + static_cast<size_t>(x), lo_b + static_cast<size_t>(y)});
        }
        if (down) {
            --y;
            back.push_back(
                {Edit::kOnlyB, lo_a + static_cast<size_t>(x), lo_b + static_cast<size_t>(y)});
        } else {
            --x;
            back.push_back(
                {Edit::kOnlyA, lo_a + static_cast<size_t>(x), lo_b + static_cast<size_t>(y)});
        }
    }
    while (x > 0 && y > 0) {
        --x;
        --y;
        back.push_back({Edit::kSame, lo_a + static_cast<size_t>(x), lo_b + static_cast<size_t>(y)});
    }
    steps->insert(steps->end(), back.rbegin(), back.rend());
    return true;
}

// Every line of both traces as kept, removed or added, in order.
std::vector<Step> edit_script(const Trace &ta, const Trace &tb)
{
    const std::vector<std::string> &a = ta.keys;
    const std::vector<std::string> &b = tb.keys;
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    std::vector<Step> steps;
    for (size_t i = 0; i < head; ++i)
        steps.push_back({Edit::kSame, i, i});
    size_t end_a = a.size() - tail;
    size_t end_b = b.size() - tail;
    if (!shortest_edit(a, b, head, end_a, head, end_b, &steps)) {
        for (size_t i = head; i < end_a; ++i)
            steps.push_back({Edit::kOnlyA, i, head});
        for (size_t j = head; j < end_b; ++j)
            steps.push_back({Edit::kOnlyB, end_a, j});
    }
    for (size_t i = 0; i < tail; ++i)
        steps.push_back({Edit::kSame, end_a + i, end_b + i});
    return steps;
}

// "@@ -start,count +start,count @@" as diff writes it: an empty side
// names the line before it.
void print_range(char side, size_t first, size_t count)
{
    std::printf("%c%zu", side, count == 0 ? first : first + 1);
    if (count != 1)
        std::printf(",%zu", count);
}

// One hunk: steps[from, to).  Each line shows its number in A and in B
// (blank on the side that lacks it), then the call.
void print_hunk(const Trace &a, const Trace &b, const std::vector<Step> &steps, size_t from,
                size_t to)
{
    size_t count_a = 0;
    size_t count_b = 0;
    for (size_t i = from; i < to; ++i) {
        count_a += steps[i].edit != Edit::kOnlyB ? 1 : 0;
        count_b += steps[i].edit != Edit::kOnlyA ? 1 : 0;
    }
    std::printf("@@ ");
    print_range('-', steps[from].a, count_a);
    std::printf(" ");
    print_range('+', steps[from].b, count_b);
    std::printf(" @@\n");
    for (size_t i = from; i < to; ++i) {
        const Step &s = steps[i];
        char na[24] = "";
        char nb[24] = "";
        if (s.edit != Edit::kOnlyB)
            std::snprintf(na, sizeof na, "%zu", s.a + 1);
        if (s.edit != Edit::kOnlyA)
            std::snprintf(nb, sizeof nb, "%zu", s.b + 1);
        const std::string &call = s.edit == Edit::kOnlyB ? b.calls[s.b] : a.calls[s.a];
        std::printf("%c%6s %6s  %s\n", static_cast<char>(s.edit), na, nb, call.c_str());
    }
}

// The hunks: every run of changes with up to kContext unchanged lines on
// each side, runs closer than twice that joined.
void print_diff(const Trace &a, const Trace &b, const std::vector<Step> &steps)
{
    std::printf("--- %s\n+++ %s\n", a.name.c_str(), b.name.c_str());
    size_t i = 0;
    while (i < steps.size()) {
        if (steps[i].edit == Edit::kSame) {
            ++i;
            continue;
        }
        size_t from = i > kContext ? i - kContext : 0;
        size_t last_change = i;
        size_t j = i;
        while (j < steps.size()) {
            if (steps[j].edit != Edit::kSame) {
                last_change = j;
                ++j;
                continue;
            }
            if (j - last_change > 2 * kContext)
                break;
            ++j;
        }
        size_t to = std::min(steps.size(), last_change + 1 + kContext);
        print_hunk(a, b, steps, from, to);
        i = to;
    }
}

// True for a call that failed: its result (the word after " = ") is
// negative, or, for a call of the switch library, anything but 0.
bool failed_call(const std::string &call)
{
    size_t eq = call.find(" = ");
    if (eq == std::string::npos)
        return false;
    size_t from = eq + 3;
    size_t to = call.find(' ', from);
    std::string result = call.substr(from, to == std::string::npos ? to : to - from);
    if (!result.empty() && result[0] == '-')
        return true;
    bool library = call.rfind("vtss_", 0) == 0 || call.rfind("port_conf_", 0) == 0;
    return library && result != "0";
}

// "the traces differ: ..." naming the first call that differs on each
// side, and the first of them that failed (a fault's failing call, on
// the side that has it).
void print_summary(const Trace &a, const Trace &b, const std::vector<Step> &steps)
{
    size_t only_a = 0;
    size_t only_b = 0;
    const Step *first_a = nullptr;
    const Step *first_b = nullptr;
    for (const Step &s : steps) {
        if (s.edit == Edit::kOnlyA && only_a++ == 0)
            first_a = &s;
        if (s.edit == Edit::kOnlyB && only_b++ == 0)
            first_b = &s;
    }
    std::printf("the traces differ: %zu of %zu calls only in %s, %zu of %zu only in %s; first",
                only_a, a.calls.size(), a.name.c_str(), only_b, b.calls.size(), b.name.c_str());
    if (first_a != nullptr)
        std::printf(" %s:%zu '%s'", a.name.c_str(), first_a->a + 1, a.calls[first_a->a].c_str());
    if (first_a != nullptr && first_b != nullptr)
        std::printf(",");
    if (first_b != nullptr)
        std::printf(" %s:%zu '%s'", b.name.c_str(), first_b->b + 1, b.calls[first_b->b].c_str());
    for (const Step &s : steps) {
        if (s.edit == Edit::kSame)
            continue;
        const Trace &t = s.edit == Edit::kOnlyA ? a : b;
        size_t line = s.edit == Edit::kOnlyA ? s.a : s.b;
        if (failed_call(t.calls[line])) {
            std::printf("; first failing call %s:%zu '%s'", t.name.c_str(), line + 1,
                        t.calls[line].c_str());
            break;
        }
    }
    std::printf("\n");
}

}  // namespace

int diff_trace(int argc, char **argv)
{
    std::vector<const char *> files;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return usage_error("trace diff: unknown option '%s'", argv[i]);
        files.push_back(argv[i]);
    }
    if (files.size() != 2)
        return usage_error("trace diff: takes two traces, A and B%s",
                           files.size() < 2 ? "" : ", no more");
    if (std::strcmp(files[0], "-") == 0 && std::strcmp(files[1], "-") == 0)
        return usage_error("trace diff: standard input can be only one of the two");
    Trace a;
    Trace b;
    if (!read_calls(files[0], &a) || !read_calls(files[1], &b))
        return kExitTrouble;
    std::vector<Step> steps = edit_script(a, b);
    bool differ = std::any_of(steps.begin(), steps.end(),
                              [](const Step &s) { return s.edit != Edit::kSame; });
    if (!differ) {
        std::printf("the traces agree: %zu calls\n", a.calls.size());
        return kExitOk;
    }
    print_diff(a, b, steps);
    print_summary(a, b, steps);
    return kExitDiffer;
}

}  // namespace cli
