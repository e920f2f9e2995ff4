// kelvoractl killed with SIGKILL at random moments of its work, with real
// pauses (SWITCHSIM_REALTIME=1) so that there is work to interrupt.  The
// fixture's own timeout is the killer: a run whose timeout falls inside
// its work is ended with SIGKILL on its process group.
//
// After every run, killed or not: "/tmp/poestate" holds either the string
// it held before or the one that run was asked for, whole; the chain's
// latched outputs likewise (the chip latches on one edge, and so does the
// simulator: a kill never leaves a cut between the two strings).  A
// temporary left by a kill between mkstemp
// and rename is owner-only, never longer than a string, part of the string
// that was being saved, and never read or reused by a later run (mkstemp
// opens only a name that does not exist), so later runs work as usual.
//
// Random kills rarely land at the one moment that tears a file written in
// place, so a second test makes that moment happen: the fault rule
// "state_write" kills the run halfway through a write of the state file
// or of its temporary.
//
// The trial count is small here; scripts/reliability-long.sh runs 1000.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/reliability_support.h"
#include "tests/support/sim_fixture.h"

namespace {

using reliability::bits;
using simtest::RunResult;

class ReliabilityCrash : public simtest::SimTest {
protected:
    std::string state_file()
    {
        std::string content;
        return read_root_file("/tmp/poestate", &content) ? content : "<none>";
    }
    bool has(const std::vector<std::string> &lines, const std::string &prefix)
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
    }
};

int elapsed_ms(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int>((now.tv_sec - start.tv_sec) * 1000 +
                            (now.tv_nsec - start.tv_nsec) / 1000000);
}

TEST_F(ReliabilityCrash, KilledRunsLeaveTheStateFileWhole)
{
    struct Request {
        std::vector<std::string> args;
        std::string want;
    };
    const Request requests[] = {
        {{"kelvoractl", "--poe", "1=24v", "2=48v", "3=48vh"},
         bits("10 01 01 00 00 00 00 00 00 00 00 00 | 0010 | 0000 | 00 00 00 00 00 00 00 00 00 00 "
              "00 00")},
        {{"kelvoractl", "--poe", "4=48vh", "13=24v", "24=48v"},
         bits("00 00 00 01 00 00 00 00 00 00 00 00 | 0001 | 0000 | 10 00 00 00 00 00 00 00 00 00 "
              "00 01")},
    };
    state()->expander.regs[1] = 249;
    state()->expander.regs[3] = 249;
    simtest::RunOptions realtime;
    realtime.env["SWITCHSIM_REALTIME"] = "1";

    // How long a whole run takes here (the median of five): the kills are
    // spread over it.
    std::vector<int> took;
    for (int k = 0; k < 5; ++k) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        RunResult r = run(requests[k % 2].args, realtime);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.err, "");
        took.push_back(elapsed_ms(start));
        ASSERT_EQ(state_file(), requests[k % 2].want);
    }
    std::sort(took.begin(), took.end());
    const int whole_ms = took[2];

    const int trials = reliability::trials(20);
    std::mt19937 rng(3);
    int killed = 0, before_chain = 0, in_shift = 0, latched_unsaved = 0, saved = 0, completed = 0;
    int failed_trials = 0;
    for (int t = 0; t < trials; ++t) {
        SCOPED_TRACE("trial " + std::to_string(t));
        const std::string old_file = state_file();
        const std::string old_latched = reliability::latched(state(), sim::kChainPoe);
        // Ask for the string the file does not hold, so old and new differ.
        const Request &q = old_file == requests[0].want ? requests[1] : requests[0];
        // Half the kills anywhere in the run, half near its end, where the
        // latch and the replacement of the file are.
        simtest::RunOptions opt = realtime;
        opt.timeout_ms = t % 2 == 0
                             ? 1 + static_cast<int>(rng() % static_cast<unsigned>(whole_ms + 2))
                             : std::max(1, whole_ms - 5 + static_cast<int>(rng() % 6));
        clear_trace();
        RunResult r = run(q.args, opt);
        const std::vector<std::string> lines = trace();
        const std::string now_file = state_file();
        const std::string now_latched = reliability::latched(state(), sim::kChainPoe);

        if (r.timed_out) {
            ++killed;
            if (has(lines, "rename "))
                ++saved;
            else if (has(lines, "vtss_gpio_write 0 27 1 "))
                ++latched_unsaved;
            else if (has(lines, "vtss_gpio_write "))
                ++in_shift;
            else
                ++before_chain;
        } else {
            ++completed;
        }
        bool ok = (now_file == old_file || now_file == q.want) &&
                  (now_latched == old_latched || now_latched == q.want);
        if (!r.timed_out)
            ok = ok && r.status == 0 && r.err.empty() && now_file == q.want;
        if (!ok) {
            ++failed_trials;
            ADD_FAILURE() << "timeout " << opt.timeout_ms << " ms, killed " << r.timed_out
                          << ", status " << r.status << "\nfile before " << old_file
                          << "\nfile after  " << now_file << "\nrequested   " << q.want
                          << "\nlatched     " << now_latched;
            if (failed_trials >= 5)
                break;
        }
    }

    // Whatever the kills left behind.
    const std::vector<std::string> left = reliability::temporaries(root_path("/tmp"));
    for (const std::string &name : left) {
        SCOPED_TRACE(name);
        struct stat st;
        ASSERT_EQ(stat(root_path("/tmp/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        std::string content;
        ASSERT_TRUE(read_root_file("/tmp/" + name, &content));
        EXPECT_TRUE(requests[0].want.compare(0, content.size(), content) == 0 ||
                    requests[1].want.compare(0, content.size(), content) == 0)
            << content;
    }
    EXPECT_LE(left.size(), static_cast<size_t>(latched_unsaved + saved));

    // Later runs are not disturbed: the lock of a killed run went with it,
    // the simulated switch is not wedged, and no run reads a leftover.  A
    // run killed between its two load writes leaves the load line high, so
    // the next run's load write is no rising edge and latches nothing, as
    // on the board's registers: that run's readback still passes and it
    // saves, and the run after it latches again.
    for (const Request &q : requests) {
        const int load = state()->chains[sim::kChainPoe].load;
        const bool load_left_high = state()->gpio[load].level != 0;
        const std::string latched_before = reliability::latched(state(), sim::kChainPoe);
        RunResult r = run(q.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(state_file(), q.want);
        EXPECT_EQ(reliability::latched(state(), sim::kChainPoe),
                  load_left_high ? latched_before : q.want)
            << "load line left high: " << load_left_high;
    }
    EXPECT_EQ(reliability::temporaries(root_path("/tmp")).size(), left.size());
    fprintf(stderr,
            "kelvoractl SIGKILL: %d trials (whole run %d ms), %d killed: %d before the chain, %d "
            "while shifting, %d latched but not yet renamed, %d after the rename; %d completed; "
            "%zu temporaries left; %d failed\n",
            trials, whole_ms, killed, before_chain, in_shift, latched_unsaved, saved, completed,
            left.size(), failed_trials);
}

// Random kills almost never land between the truncation of a state file
// written in place and its new bytes, so the fault rule "state_write" stops
// the run exactly there: half of a write to the state file or to a
// temporary beside it goes through, then the process is killed.  The file
// must still hold the old string or the new one, whole.
TEST_F(ReliabilityCrash, StoppedHalfwayThroughSavingLeavesTheStateFileWhole)
{
    const std::string want = bits(
        "10 01 01 00 00 00 00 00 00 00 00 00 | 0010 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00");
    const std::string old_string = bits(
        "00 00 00 01 00 00 00 00 00 00 00 00 | 0001 | 0000 | 10 00 00 00 00 00 00 00 00 00 00 01");
    struct Row {
        const char *name;
        bool old_file;  // a state file before the run
    };
    const Row rows[] = {
        {"replacing_a_state_file", true},
        {"first_state_file", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        init(24);
        state()->expander.regs[1] = 249;
        state()->expander.regs[3] = 249;
        unlink(root_path("/tmp/poestate").c_str());
        if (row.old_file)
            write_root_file("/tmp/poestate", old_string);
        add_fault(sim::kOpStateWrite, -1, 1);
        RunResult r = run({"kelvoractl", "--poe", "1=24v", "2=48v", "3=48vh"});
        EXPECT_EQ(r.status, 128 + 9) << "the rule did not stop the run";
        const std::vector<std::string> stops = trace_matching("state_write ");
        EXPECT_EQ(stops.size(), 1u);
        // The string was latched before the save began.
        EXPECT_EQ(reliability::latched(state(), sim::kChainPoe), want);
        const std::string now = state_file();
        if (row.old_file)
            EXPECT_TRUE(now == old_string || now == want) << "torn state file: " << now;
        else
            EXPECT_TRUE(now == "<none>" || now == want) << "torn state file: " << now;
        const std::vector<std::string> left = reliability::temporaries(root_path("/tmp"));
        for (const std::string &name : left) {
            std::string content;
            ASSERT_TRUE(read_root_file("/tmp/" + name, &content));
            EXPECT_EQ(want.compare(0, content.size(), content), 0) << name << ": " << content;
        }
        // The stop cut the save's one write in half: the temporary holds the
        // first half of the string, and nothing after it.
        ASSERT_EQ(left.size(), 1u);
        std::string half;
        ASSERT_TRUE(read_root_file("/tmp/" + left[0], &half));
        EXPECT_EQ(half, want.substr(0, want.size() / 2));
        // The next run is not disturbed by what the stopped one left.
        RunResult next = run({"kelvoractl", "--poe", "1=24v", "2=48v", "3=48vh"});
        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(next.err, "");
        EXPECT_EQ(state_file(), want);
    }
}

}  // namespace
