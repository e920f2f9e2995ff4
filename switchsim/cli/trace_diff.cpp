// switchsim trace diff A B: holds two traces against each other call by
// call, e.g. a run recorded on the switch against the same run on the
// simulated switch.  What is compared is each line's call (the text
// before its last " | ") and what a read got (read_values()).  The other
// fields are left out: the time, the process, the first line's wall-clock
// start and the records differ between any two runs, and the simulator
// writes fields a recording cannot know; so is what a run chooses at
// random in a file name (hide_chosen()).
//
// The traces are compared run by run (a run begins at its run line), and
// a pair of runs on different models or command lines says so first.
//
// Both files are read once, as they come: lines that agree are passed
// over, and only where they differ are lines held, until the two agree
// again for long enough to close a hunk, so that memory is the width of
// the difference, not the size of the traces.
//
// The output is a unified diff of the calls, each line with its line
// numbers in both files, then one summary line; the status is diff's: 0
// agree, 1 differ, 2 usage error or a trace that cannot be read.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/trace_reader.h"
#include "switchsim/cli/util.h"
#include "switchsim/cli/view.h"
#include "switchsim/common/ops.h"

namespace cli {

namespace {

// As diff: a usage error is 2 (kExitUsage), and so is a trace that
// cannot be read.
constexpr int kExitDiffer = 1;
constexpr int kExitTrouble = 2;
constexpr size_t kContext = 3;
// Two traces agree again after this many equal lines: a hunk closes
// after them, as two changes closer than that share one hunk.
constexpr size_t kAgain = 2 * kContext + 1;
// Beyond this many differences in one stretch it is shown as one
// replaced block rather than searched for the shortest edit: the two
// runs have little in common there, and the search costs the square of
// the edits in memory.
constexpr long kMaxEdits = 1000;
// A stretch of differences is looked into this many lines at first, and
// twice as many each time the two do not agree again within it.
constexpr size_t kFirstLook = 64;

// The letters and digits a run chooses for a file name, hidden from the
// comparison: in each word that holds a '/', the six after the last '.'
// of its last part (a mkstemp temporary) and the hex digits after
// ".moved." (an entry moved aside) read as X's.
std::string hide_chosen(std::string_view call)
{
    std::string key(call);
    size_t word = 0;
    while (word < key.size()) {
        size_t end = key.find(' ', word);
        if (end == std::string::npos)
            end = key.size();
        size_t slash = key.rfind('/', end - 1);
        if (slash != std::string::npos && slash >= word) {
            for (size_t at = key.find(".moved.", slash); at < end; at = key.find(".moved.", at)) {
                at += 7;
                for (; at < end && std::isxdigit(static_cast<unsigned char>(key[at])); ++at)
                    key[at] = 'X';
            }
            size_t dot = key.rfind('.', end - 1);
            bool six = dot != std::string::npos && dot > slash && end - dot == 7;
            for (size_t i = dot + 1; six && i < end; ++i)
                six = std::isalnum(static_cast<unsigned char>(key[i])) != 0;
            if (six)
                key.replace(dot + 1, 6, "XXXXXX");
        }
        word = end + 1;
    }
    return key;
}

struct Line {
    std::string call;  // as written
    std::string key;   // as compared
};

// A line as shown and as compared: its call, and what a read got.
Line compared_line(const TraceLine &l)
{
    std::string call = std::string(l.call) + read_values(l);
    return {call, hide_chosen(call)};
}

// What a run line says: the command line (its call) and the model.
struct Run {
    bool named = false;  // began with a run line
    std::string command;
    std::string model;
};

// The first line of a run: "run PROGRAM ARGS | t= pid= model=", or in an
// older recording any line with the process's start= field.
bool run_start(const TraceLine &l, Run *run)
{
    std::string_view v;
    bool line = is_run_line(l);
    if (!line && !trace_field(l, "start", &v))
        return false;
    run->named = line;
    run->command = line ? std::string(l.call) : std::string();
    run->model = line && trace_field(l, "model", &v) ? std::string(v) : std::string();
    return true;
}

// One of the two traces, read ahead into a window of lines not yet
// compared.  A run line after the first line is held back: the run
// before it ends there, and the next run begins when the other trace's
// does too.
struct Side {
    TraceReader reader;
    std::string name;
    std::deque<Line> window;
    uint64_t first = 0;  // 0-based line number of window[0]
    uint64_t lines = 0;  // lines taken in
    uint64_t runs = 0;
    bool ended = false;
    bool held = false;
    Line held_line;
    Run run;
    Run next_run;

    void take(Line line)
    {
        window.push_back(std::move(line));
        ++lines;
    }

    // One more line into the window; false at the end of the run.
    bool pull()
    {
        TraceLine l;
        if (held || ended)
            return false;
        if (!reader.next(&l)) {
            ended = true;
            return false;
        }
        Run r;
        bool starts = run_start(l, &r);
        if (starts && lines > 0) {
            held = true;
            held_line = compared_line(l);
            next_run = r;
            return false;
        }
        if (starts) {
            run = r;
            runs = 1;
        }
        take(compared_line(l));
        return true;
    }

    // The held run line begins the next run.
    void next()
    {
        if (!held)
            return;
        held = false;
        run = next_run;
        ++runs;
        take(std::move(held_line));
    }

    // Fills the window to n lines, as far as the run goes.
    void fill(size_t n)
    {
        while (window.size() < n && pull()) {
        }
    }
    bool exhausted() const { return held || ended; }
};

enum class Edit : char { kSame = ' ', kOnlyA = '-', kOnlyB = '+' };

struct Row {
    Edit edit;
    uint64_t a;  // 0-based line in A (the next one, for an insertion)
    uint64_t b;
    std::string call;
};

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
    const sim::OpInfo *op = sim::op_of_line(call.data(), call.size());
    return op != nullptr && sim::is_library_op(op->op) && result != "0";
}

// "@@ -start,count +start,count @@" as diff writes it: an empty side
// names the line before it.
std::string range(char side, uint64_t first, uint64_t count)
{
    std::string start = side + std::to_string(count == 0 ? first : first + 1);
    return count == 1 ? start : start + "," + std::to_string(count);
}

// Takes the rows in order and prints them as hunks: every run of changes
// with up to kContext unchanged lines on each side, runs closer than
// twice that joined; and keeps what the summary needs.
class Hunks {
public:
    Hunks(const std::string &a, const std::string &b) : a_(a), b_(b) {}

    void note(const std::string &text)
    {
        close();
        std::printf("%s\n", terminal_text(text).c_str());
    }

    void add(Row row)
    {
        if (row.edit == Edit::kSame) {
            same(std::move(row));
            return;
        }
        count(row);
        if (hunk_.empty())
            hunk_.assign(lead_.begin(), lead_.end());
        lead_.clear();
        hunk_.push_back(std::move(row));
        same_after_ = 0;
    }

    // Closes the last hunk.
    void close()
    {
        if (hunk_.empty())
            return;
        hunk_.resize(hunk_.size() - same_after_ + std::min(same_after_, kContext));
        print();
        hunk_.clear();
        same_after_ = 0;
    }

    bool differ() const { return only_a_ + only_b_ > 0; }
    void summary(uint64_t lines_a, uint64_t lines_b) const;

private:
    void same(Row row)
    {
        if (hunk_.empty()) {
            lead_.push_back(std::move(row));
            if (lead_.size() > kContext)
                lead_.pop_front();
            return;
        }
        hunk_.push_back(std::move(row));
        if (++same_after_ < kAgain)
            return;
        // The last kContext of them lead the next hunk.
        lead_.assign(hunk_.end() - kContext, hunk_.end());
        close();
    }

    void count(const Row &row)
    {
        bool in_a = row.edit == Edit::kOnlyA;
        uint64_t line = in_a ? row.a : row.b;
        const std::string &name = in_a ? a_ : b_;
        std::string *first = in_a ? &first_a_ : &first_b_;
        const std::string where = name + ":" + std::to_string(line + 1) + " '" + row.call + "'";
        if ((in_a ? only_a_++ : only_b_++) == 0)
            *first = " " + where;
        if (failing_.empty() && failed_call(row.call))
            failing_ = "; first failing call " + where;
    }

    // Each line shows its number in A and in B (blank on the side that
    // lacks it), then the call.
    void print()
    {
        if (!headed_)
            std::printf("--- %s\n+++ %s\n", terminal_text(a_).c_str(), terminal_text(b_).c_str());
        headed_ = true;
        uint64_t count_a = 0;
        uint64_t count_b = 0;
        for (const Row &r : hunk_) {
            count_a += r.edit != Edit::kOnlyB ? 1 : 0;
            count_b += r.edit != Edit::kOnlyA ? 1 : 0;
        }
        std::printf("@@ %s %s @@\n", range('-', hunk_.front().a, count_a).c_str(),
                    range('+', hunk_.front().b, count_b).c_str());
        for (const Row &r : hunk_) {
            std::string na = r.edit != Edit::kOnlyB ? std::to_string(r.a + 1) : "";
            std::string nb = r.edit != Edit::kOnlyA ? std::to_string(r.b + 1) : "";
            std::printf("%c%6s %6s  %s\n", static_cast<char>(r.edit), na.c_str(), nb.c_str(),
                        terminal_text(r.call).c_str());
        }
    }

    std::string a_, b_;
    std::deque<Row> lead_;
    std::vector<Row> hunk_;
    size_t same_after_ = 0;
    bool headed_ = false;
    uint64_t only_a_ = 0, only_b_ = 0;
    std::string first_a_, first_b_, failing_;
};

// "the traces differ: ..." naming the first call that differs on each
// side, and the first of them that failed (a fault's failing call, on
// the side that has it).
void Hunks::summary(uint64_t lines_a, uint64_t lines_b) const
{
    std::string text = "the traces differ: " + std::to_string(only_a_) + " of " +
                       std::to_string(lines_a) + " calls only in " + a_ + ", " +
                       std::to_string(only_b_) + " of " + std::to_string(lines_b) + " only in " +
                       b_ + "; first" + first_a_ +
                       (!first_a_.empty() && !first_b_.empty() ? "," : "") + first_b_ + failing_;
    std::printf("%s\n", terminal_text(text).c_str());
}

// Myers' greedy search between the first n lines of a's window and the
// first m of b's: the edits it takes, or -1 beyond max, and the band of V
// that each round reached (round d: V[-d .. d]), to walk back.
long edit_rounds(const Side &a, long n, const Side &b, long m, long max,
                 std::vector<std::vector<long>> *rounds)
{
    const long offset = max + 1;
    std::vector<long> v(static_cast<size_t>(2 * max + 3), 0);
    for (long d = 0; d <= max; ++d) {
        bool done = false;
        for (long k = -d; k <= d && !done; k += 2) {
            long left = v[static_cast<size_t>(offset + k - 1)];
            long right = v[static_cast<size_t>(offset + k + 1)];
            long x = (k == -d || (k != d && left < right)) ? right : left + 1;
            long y = x - k;
            while (x < n && y < m &&
                   a.window[static_cast<size_t>(x)].key == b.window[static_cast<size_t>(y)].key) {
                ++x;
                ++y;
            }
            v[static_cast<size_t>(offset + k)] = x;
            done = x >= n && y >= m;
        }
        rounds->emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
        if (done)
            return d;
    }
    return -1;
}

// The shortest edit between the first n lines of a's window and the first
// m of b's, as rows; false when it needs more than kMaxEdits edits.
bool shortest_edit(const Side &a, long n, const Side &b, long m, std::vector<Row> *rows)
{
    std::vector<std::vector<long>> rounds;
    const long found = edit_rounds(a, n, b, m, std::min(n + m, kMaxEdits), &rounds);
    if (found < 0)
        return false;
    auto at = [&](long d, long k) {
        return rounds[static_cast<size_t>(d)][static_cast<size_t>(k + d)];
    };
    std::vector<Row> back;
    auto row = [&](Edit e, long x, long y) {
        const Line &l =
            e == Edit::kOnlyB ? b.window[static_cast<size_t>(y)] : a.window[static_cast<size_t>(x)];
        back.push_back(
            {e, a.first + static_cast<uint64_t>(x), b.first + static_cast<uint64_t>(y), l.call});
    };
    long x = n;
    long y = m;
    for (long d = found; d > 0; --d) {
        long k = x - y;
        bool down = k == -d || (k != d && at(d - 1, k - 1) < at(d - 1, k + 1));
        long prev_k = down ? k + 1 : k - 1;
        long prev_x = at(d - 1, prev_k);
        long prev_y = prev_x - prev_k;
        while (x > prev_x && y > prev_y)
            row(Edit::kSame, --x, --y);
        if (down)
            row(Edit::kOnlyB, x, --y);
        else
            row(Edit::kOnlyA, --x, y);
    }
    while (x > 0 && y > 0)
        row(Edit::kSame, --x, --y);
    rows->insert(rows->end(), back.rbegin(), back.rend());
    return true;
}

// Where the two windows agree again: the (i, j) of least i + j from which
// kAgain lines are equal, or both runs end alike.  False when that lies
// beyond what the windows hold.
bool agree_again(const Side &a, const Side &b, size_t *ia, size_t *jb)
{
    const size_t na = a.window.size();
    const size_t nb = b.window.size();
    const bool ends = a.exhausted() && b.exhausted();
    std::unordered_multimap<std::string_view, size_t> in_b;
    for (size_t j = 0; j < nb; ++j)
        in_b.emplace(b.window[j].key, j);
    size_t best = ends ? na + nb : SIZE_MAX;
    *ia = na;
    *jb = nb;
    for (size_t i = 0; i < na && i < best; ++i) {
        auto range = in_b.equal_range(a.window[i].key);
        for (auto it = range.first; it != range.second; ++it) {
            size_t j = it->second;
            if (i + j >= best)
                continue;
            size_t run = 0;
            while (run < kAgain && i + run < na && j + run < nb &&
                   a.window[i + run].key == b.window[j + run].key) {
                ++run;
            }
            bool whole = run == kAgain || (ends && i + run == na && j + run == nb);
            if (!whole)
                continue;
            best = i + j;
            *ia = i;
            *jb = j;
        }
    }
    return best != SIZE_MAX;
}

void drop(Side *s, size_t n)
{
    s->window.erase(s->window.begin(), s->window.begin() + static_cast<long>(n));
    s->first += n;
}

// The stretch where the windows' first lines differ, up to where they
// agree again, as rows.
void resolve(Side *a, Side *b, Hunks *hunks)
{
    size_t look = kFirstLook;
    size_t i = 0;
    size_t j = 0;
    for (;; look *= 2) {
        a->fill(look);
        b->fill(look);
        if (agree_again(*a, *b, &i, &j) || (a->exhausted() && b->exhausted()))
            break;
    }
    std::vector<Row> rows;
    if (!shortest_edit(*a, static_cast<long>(i), *b, static_cast<long>(j), &rows)) {
        for (size_t x = 0; x < i; ++x)
            rows.push_back({Edit::kOnlyA, a->first + x, b->first, a->window[x].call});
        for (size_t y = 0; y < j; ++y)
            rows.push_back({Edit::kOnlyB, a->first + i, b->first + y, b->window[y].call});
    }
    for (Row &r : rows)
        hunks->add(std::move(r));
    drop(a, i);
    drop(b, j);
}

// One pair of runs, as rows.
void compare_run(Side *a, Side *b, Hunks *hunks)
{
    for (;;) {
        a->fill(1);
        b->fill(1);
        if (a->window.empty() && b->window.empty())
            return;
        if (!a->window.empty() && !b->window.empty() && a->window[0].key == b->window[0].key) {
            hunks->add({Edit::kSame, a->first, b->first, std::move(a->window[0].call)});
            drop(a, 1);
            drop(b, 1);
            continue;
        }
        resolve(a, b, hunks);
    }
}

// What a pair of runs differs in before any call: the model, the command
// line, or that only one trace has the run.
void say_how_runs_differ(const Side &a, const Side &b, uint64_t run, Hunks *hunks)
{
    const std::string n = "run " + std::to_string(run);
    if (a.runs < run || b.runs < run) {
        hunks->note(n + " is only in " + (a.runs < run ? b.name : a.name));
        return;
    }
    if (!a.run.named || !b.run.named)
        return;
    if (a.run.model != b.run.model) {
        hunks->note(n + ": the models differ: model=" + a.run.model + " in " + a.name +
                    ", model=" + b.run.model + " in " + b.name);
    }
    if (a.run.command != b.run.command) {
        hunks->note(n + ": the command lines differ: '" + a.run.command + "' in " + a.name + ", '" +
                    b.run.command + "' in " + b.name);
    }
}

// The switch's own trace file, named where it would be: a missing one
// means that the trace was never on.
bool is_switch_trace(const char *path)
{
    std::string given(path);
    size_t slash = given.rfind('/');
    if (given.substr(slash == std::string::npos ? 0 : slash + 1) != "trace.log")
        return false;
    std::string parent = slash == std::string::npos ? "." : given.substr(0, slash + 1);
    char *p = realpath(parent.c_str(), nullptr);
    char *q = realpath(sim::sim_dir(), nullptr);
    bool same = p != nullptr && q != nullptr && std::strcmp(p, q) == 0;
    std::free(p);
    std::free(q);
    return same;
}

bool open_side(const char *arg, Side *side)
{
    side->name = arg;
    if (access(arg, F_OK) != 0 && errno == ENOENT && is_switch_trace(arg)) {
        std::fprintf(stderr,
                     "switchsim: %s does not exist: the switch's trace was never on; run: "
                     "switchsim trace on\n",
                     terminal_text(arg).c_str());
        return false;
    }
    // A recording is read as the switch's own trace, its reads' fields
    // worked out from its records, so that what a read got is compared.
    return side->reader.open_given(arg);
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
    if (files.size() != 2) {
        return usage_error("trace diff: takes two traces, A and B%s",
                           files.size() < 2 ? "" : ", no more");
    }
    if (std::strcmp(files[0], "-") == 0 && std::strcmp(files[1], "-") == 0)
        return usage_error("trace diff: standard input can be only one of the two");
    Side a;
    Side b;
    if (!open_side(files[0], &a) || !open_side(files[1], &b))
        return kExitTrouble;
    Hunks hunks(a.name, b.name);
    a.fill(1);
    b.fill(1);
    for (uint64_t run = 1;; ++run) {
        if (run > 1 || a.run.named || b.run.named)
            say_how_runs_differ(a, b, run, &hunks);
        compare_run(&a, &b, &hunks);
        if (a.reader.failed() || b.reader.failed())
            return kExitTrouble;
        if (!a.held && !b.held)
            break;
        a.next();
        b.next();
    }
    hunks.close();
    if (!hunks.differ()) {
        std::printf("the traces agree: %" PRIu64 " calls\n", a.lines);
        return kExitOk;
    }
    hunks.summary(a.lines, b.lines);
    return kExitDiffer;
}

}  // namespace cli
