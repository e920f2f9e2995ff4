// switchsim trace diff on traces written out here: what it compares and
// what it leaves out, its unified diff with both files' line numbers, its
// summary, standard input, and the statuses of diff (0 agree, 1 differ, 2
// usage error or a trace that cannot be read).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace {

using simtest::RunResult;
using Strings = std::vector<std::string>;

// Runs the real `switchsim trace diff` command on small traces written into the fixture's folder
// and holds its exit status and output to exact text. The tests hand rows to expect_diff, or call
// write and diff themselves when standard input or an error is what matters.
class TraceDiffTest : public simtest::SimTest {
protected:
    // One comparison. The traces are given as text because their paths are known only at run time,
    // so `out` names the files by token: "--- {A}" is compared as "--- " followed by the path that
    // write returned for a.trace.
    struct DiffRow {
        const char *name;
        std::string a, b;  // the two traces
        int status;
        std::string out;  // {A} and {B}: the two files' names
    };
    // Diffs the row's two traces, written to files, and holds the status
    // and the output to the row's.
    void expect_diff(const DiffRow &row)
    {
        // The rows of a test all run through this one function, so a failure has to carry the
        // row's name to be traced back to it.
        SCOPED_TRACE(row.name);
        // Both names are the same for each row: opening the stream truncates the file, so nothing
        // of the row before is left in it.
        std::string a = write("a.trace", row.a);
        std::string b = write("b.trace", row.b);
        RunResult r = diff({a, b});
        // EXPECT rather than ASSERT: after a wrong status the output is still compared, and the
        // rows that follow still run.
        EXPECT_EQ(r.status, row.status) << r.err;
        std::string want = row.out;
        // The first pair spells out its type so that the second, a bare braced list, has one to
        // convert to. `at` is not moved past a replacement, so the search resumes at the path just
        // put in; the loop ends because that path does not contain the token itself. A summary may
        // name a file more than once, hence the loop instead of a single replace.
        for (auto [token, path] : {std::pair<std::string, std::string>{"{A}", a}, {"{B}", b}})
            for (size_t at = 0; (at = want.find(token, at)) != std::string::npos;)
                want.replace(at, token.size(), path);
        EXPECT_EQ(r.out, want);
    }
    // Returns the full path, ready to be an argument of diff or part of an expected message.
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = dir() + "/" + name;
        // The stream is a temporary, destroyed at the end of this statement: the text is flushed
        // and the file closed before the path is returned and another process reads it.
        std::ofstream(path) << text;
        return path;
    }
    // Checks nothing itself, since callers expect statuses 0, 1 and 2 alike. `args` is all that
    // follows "trace diff", so a test can also pass options, "-" or the wrong number of traces.
    RunResult diff(const Strings &args, const std::string &stdin_text = "")
    {
        Strings argv = simtest::switchsim_command();
        argv.push_back("trace");
        argv.push_back("diff");
        argv.insert(argv.end(), args.begin(), args.end());
        return simtest::run_command(argv, base_env(), 60000, stdin_text);
    }
};

TEST_F(TraceDiffTest, ComparesTheCallsOnly)
{
    // A printed line is a sign, A's line number six wide, B's seven wide, two spaces and the call;
    // a side without the call has blanks for its number. In hunk headers a count of 1 is left out
    // ("@@ -1 +1,2 @@") and an empty side reads "-0,0". The summary adds "first failing call" only
    // in the rows where a differing call has a failing result, such as -1, 7 or 3; an extra "b =
    // 0" gets none.
    const DiffRow rows[] = {
        {"times_processes_and_fields_left_out",
         "port_conf_get 2 = 0 | t=0 pid=17 start=1798236630.995958 rec=0101\n"
         "usleep 50 | t=31 pid=17\n",
         "port_conf_get 2 = 0 | t=4000 port=3\nusleep 50 | t=4000\n", 0,
         "the traces agree: 2 calls\n"},
        {"temporary_name_letters_left_out",
         "rename /tmp/poestate.aB3xYz /tmp/poestate = 0 | t=9 pid=4\n",
         "rename /tmp/poestate.Q9rT2u /tmp/poestate = 0 | t=0\n", 0, "the traces agree: 1 calls\n"},
        {"a_result_that_differs", "a 1 = 0 | t=0\nb 2 = 0 | t=0\nc 3 = 0 | t=0\n",
         "a 1 = 0 | t=0\nb 2 = -1 | t=0\nc 3 = 0 | t=0\n", 1,
         "--- {A}\n+++ {B}\n@@ -1,3 +1,3 @@\n"
         "      1      1  a 1 = 0\n"
         "-     2         b 2 = 0\n"
         "+            2  b 2 = -1\n"
         "      3      3  c 3 = 0\n"
         "the traces differ: 1 of 3 calls only in {A}, 1 of 3 only in {B}; first {A}:2 'b 2 = 0', "
         "{B}:2 'b 2 = -1'; first failing call {B}:2 'b 2 = -1'\n"},
        {"a_call_only_in_one", "a = 0\nc = 0\n", "a = 0\nb = 0\nc = 0\n", 1,
         "--- {A}\n+++ {B}\n@@ -1,2 +1,3 @@\n"
         "      1      1  a = 0\n"
         "+            2  b = 0\n"
         "      2      3  c = 0\n"
         "the traces differ: 0 of 2 calls only in {A}, 1 of 3 only in {B}; first {B}:2 'b = 0'\n"},
        {"a_library_code_other_than_0_fails", "x = 0\nvtss_ace_add 0 5 = 0\n",
         "x = 0\nvtss_ace_add 0 5 = 7\n", 1,
         "--- {A}\n+++ {B}\n@@ -1,2 +1,2 @@\n"
         "      1      1  x = 0\n"
         "-     2         vtss_ace_add 0 5 = 0\n"
         "+            2  vtss_ace_add 0 5 = 7\n"
         "the traces differ: 1 of 2 calls only in {A}, 1 of 2 only in {B}; first {A}:2 "
         "'vtss_ace_add "
         "0 5 = 0', {B}:2 'vtss_ace_add 0 5 = 7'; first failing call {B}:2 'vtss_ace_add 0 5 = "
         "7'\n"},
        {"a_makers_port_conf_result_other_than_0_fails", "x = 0\n",
         "x = 0\nport_conf_set 2 = 3 | t=0\n", 1,
         "--- {A}\n+++ {B}\n@@ -1 +1,2 @@\n"
         "      1      1  x = 0\n"
         "+            2  port_conf_set 2 = 3\n"
         "the traces differ: 0 of 1 calls only in {A}, 1 of 2 only in {B}; first {B}:2 "
         "'port_conf_set 2 = 3'; first failing call {B}:2 'port_conf_set 2 = 3'\n"},
        {"an_empty_side_names_the_line_before_it", "", "a = 0\nb = 0\n", 1,
         "--- {A}\n+++ {B}\n@@ -0,0 +1,2 @@\n"
         "+            1  a = 0\n"
         "+            2  b = 0\n"
         "the traces differ: 0 of 0 calls only in {A}, 2 of 2 only in {B}; first {B}:1 'a = 0'\n"},
        {"moved_aside_digits_left_out",
         "rename /tmp/poestate /tmp/poestate.moved.1bfa3711 = 0 | t=0\n"
         "syslog text=Moved /tmp/poestate aside to /tmp/poestate.moved.1bfa3711: x | t=0\n",
         "rename /tmp/poestate /tmp/poestate.moved.0c9e2d40 = 0 | t=0\n"
         "syslog text=Moved /tmp/poestate aside to /tmp/poestate.moved.0c9e2d40: x | t=0\n",
         0, "the traces agree: 2 calls\n"},
        {"temporary_letters_left_out_in_any_call", "unlink /tmp/poestate.aB3xYz = 0\n",
         "unlink /tmp/poestate.Q9rT2u = 0\n", 0, "the traces agree: 1 calls\n"},
        {"a_name_that_differs_otherwise_still_differs", "unlink /tmp/poestate.old = 0\n",
         "unlink /tmp/poestate.new = 0\n", 1,
         "--- {A}\n+++ {B}\n@@ -1 +1 @@\n"
         "-     1         unlink /tmp/poestate.old = 0\n"
         "+            1  unlink /tmp/poestate.new = 0\n"
         "the traces differ: 1 of 1 calls only in {A}, 1 of 1 only in {B}; first {A}:1 "
         "'unlink /tmp/poestate.old = 0', {B}:1 'unlink /tmp/poestate.new = 0'\n"},
        {"control_bytes_printed_escaped", "syslog text=\x1b[2J = 0\n", "syslog text=x = 0\n", 1,
         "--- {A}\n+++ {B}\n@@ -1 +1 @@\n"
         "-     1         syslog text=\\x1b[2J = 0\n"
         "+            1  syslog text=x = 0\n"
         "the traces differ: 1 of 1 calls only in {A}, 1 of 1 only in {B}; first {A}:1 "
         "'syslog text=\\x1b[2J = 0', {B}:1 'syslog text=x = 0'\n"},
    };
    for (const DiffRow &row : rows)
        expect_diff(row);
}

// Runs are compared run by run: a pair of runs on different models or
// command lines says so before its calls (the first line of all for the
// first run), a run that one trace lacks is named, and a run's extra calls
// never reach into the next run.
TEST_F(TraceDiffTest, ComparesRunByRun)
{
    // The two run lines have the same call text and differ only after the " | ", in pid and model.
    // So a difference of models can appear only in the "run 1:" line, while the run lines
    // themselves still match in the hunk.
    const std::string run8 = "run kelvoractl --poe 3=48v | t=0 pid=7 model=8\n";
    const std::string run24 = "run kelvoractl --poe 3=48v | t=0 pid=9 model=24\n";
    // With a run line before them these make three calls: the run line is counted too.
    const std::string calls = "vtss_port_status_get 2 = 0 | t=0\nusleep 50 | t=0\n";
    const DiffRow rows[] = {
        {"same_runs_agree", run8 + calls, run8 + calls, 0, "the traces agree: 3 calls\n"},
        {"models_differ_first", run8 + calls, run24 + calls + "x = 0\n", 1,
         "run 1: the models differ: model=8 in {A}, model=24 in {B}\n"
         "--- {A}\n+++ {B}\n@@ -1,3 +1,4 @@\n"
         "      1      1  run kelvoractl --poe 3=48v\n"
         "      2      2  vtss_port_status_get 2 = 0\n"
         "      3      3  usleep 50\n"
         "+            4  x = 0\n"
         "the traces differ: 0 of 3 calls only in {A}, 1 of 4 only in {B}; first {B}:4 'x = 0'\n"},
        {"command_lines_differ", run8 + calls,
         "run kelvoractl --poe 3=off | t=0 pid=7 model=8\n" + calls, 1,
         "run 1: the command lines differ: 'run kelvoractl --poe 3=48v' in {A}, "
         "'run kelvoractl --poe 3=off' in {B}\n"
         "--- {A}\n+++ {B}\n@@ -1,3 +1,3 @@\n"
         "-     1         run kelvoractl --poe 3=48v\n"
         "+            1  run kelvoractl --poe 3=off\n"
         "      2      2  vtss_port_status_get 2 = 0\n"
         "      3      3  usleep 50\n"
         "the traces differ: 1 of 3 calls only in {A}, 1 of 3 only in {B}; first {A}:1 "
         "'run kelvoractl --poe 3=48v', {B}:1 'run kelvoractl --poe 3=off'\n"},
        {"calls_are_matched_within_their_run", run8 + "x = 0\ny = 0\n" + run8,
         run8 + run8 + "x = 0\ny = 0\n", 1,
         "--- {A}\n+++ {B}\n@@ -1,4 +1,4 @@\n"
         "      1      1  run kelvoractl --poe 3=48v\n"
         "-     2         x = 0\n"
         "-     3         y = 0\n"
         "      4      2  run kelvoractl --poe 3=48v\n"
         "+            3  x = 0\n"
         "+            4  y = 0\n"
         "the traces differ: 2 of 4 calls only in {A}, 2 of 4 only in {B}; first {A}:2 'x = 0', "
         "{B}:3 'x = 0'\n"},
        {"a_run_only_in_one", run8 + calls + run8, run8 + calls, 1,
         "run 2 is only in {A}\n"
         "--- {A}\n+++ {B}\n@@ -1,4 +1,3 @@\n"
         "      1      1  run kelvoractl --poe 3=48v\n"
         "      2      2  vtss_port_status_get 2 = 0\n"
         "      3      3  usleep 50\n"
         "-     4         run kelvoractl --poe 3=48v\n"
         "the traces differ: 1 of 4 calls only in {A}, 0 of 3 only in {B}; first {A}:4 "
         "'run kelvoractl --poe 3=48v'\n"},
    };
    for (const DiffRow &row : rows)
        expect_diff(row);
}

TEST_F(TraceDiffTest, StandardInputIsEitherSide)
{
    std::string a = write("a.trace", "a = 0 | t=0\nb = 0 | t=0\n");
    // The piped side has other times and a pid, which must not count here any more than in a file.
    RunResult r = diff({"-", a}, "a = 0 | t=7 pid=3\nb = 0 | t=8 pid=3\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "the traces agree: 2 calls\n");
    // Now standard input is B and lacks the second call, so the status is 1.
    r = diff({a, "-"}, "a = 0\n");
    EXPECT_EQ(r.status, 1) << r.err;
    // The newline on each side ties the match to a whole header line: standard input is named "-",
    // not by a path.
    EXPECT_NE(r.out.find("\n+++ -\n"), std::string::npos) << r.out;
}

// Each row has a single thing wrong with it, so the message can be only about that: the unknown
// option, for instance, comes with two readable traces.
TEST_F(TraceDiffTest, UsageErrorsAndUnreadableTracesAreStatus2)
{
    std::string a = write("a.trace", "a = 0\n");
    // Never created, so that opening it fails.
    const std::string missing = dir() + "/no.trace";
    // `err` is a std::string because some messages contain the test's folder, known only at run
    // time.
    struct Row {
        const char *name;
        Strings args;
        std::string err;
    } rows[] = {
        {"one_trace",
         {a},
         "switchsim: trace diff: takes two traces, A and B\nTry 'switchsim help trace'.\n"},
        {"three_traces",
         {a, a, a},
         "switchsim: trace diff: takes two traces, A and B, no more\n"
         "Try 'switchsim help trace'.\n"},
        {"standard_input_twice",
         {"-", "-"},
         "switchsim: trace diff: standard input can be only one of the two\n"
         "Try 'switchsim help trace'.\n"},
        {"unknown_option",
         {"--brief", a, a},
         "switchsim: trace diff: unknown option '--brief'\nTry 'switchsim help trace'.\n"},
        {"missing_trace",
         {a, missing},
         "switchsim: cannot read " + missing + ": No such file or directory\n"},
        {"switch_trace_never_on",
         {a, dir() + "/trace.log"},
         "switchsim: " + dir() +
             "/trace.log does not exist: the switch's trace was never on; run: switchsim trace "
             "on\n"},
    };
    // The last row needs the switch's own trace to be absent, and the fixture may or may not have
    // left one. Removed now or not there before are both fine; errno is looked at only when unlink
    // failed. Any other failure ends the test here, before the row could fail for a misleading
    // reason.
    ASSERT_EQ(unlink((dir() + "/trace.log").c_str()) == 0 || errno == ENOENT, true);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RunResult r = diff(row.args);
        EXPECT_EQ(r.status, 2);
        // Errors go to standard error alone: a caller reading the diff from standard output gets
        // no part of one.
        EXPECT_EQ(r.out, "");
        // The whole text is compared, including the hint line that follows usage errors but not
        // unreadable traces.
        EXPECT_EQ(r.err, row.err);
    }
}

}  // namespace
