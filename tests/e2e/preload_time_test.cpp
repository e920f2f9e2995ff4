// Virtual time: pauses advance the simulated clock, are traced and return
// at once; SWITCHSIM_REALTIME=1 really sleeps as well.
#include <cerrno>
#include <regex>

#include "switchsim/common/sim_state.h"
#include "tests/support/preload_probe.h"

namespace {

using preloadtest::lines;
using preloadtest::PreloadTest;
using Strings = std::vector<std::string>;

TEST_F(PreloadTest, PausesAreRecordedAndDoNotWait)
{
    // 9.1 s of pauses; the probe reports whether that much real time passed.
    simtest::RunResult r =
        probe({"usleep:50", "usleep:100000", "nanosleep:1:5", "clock_nanosleep:0:2500", "sleep:3",
               "usleep:5000000", "elapsed?:9000000"});
    EXPECT_EQ(lines(r.out),
              (Strings{"usleep = 0", "usleep = 0", "nanosleep = 0", "clock_nanosleep = 0",
                       "sleep = 0", "usleep = 0", "elapsed no"}));
    EXPECT_EQ(trace(), (Strings{"usleep 50", "usleep 100000", "nanosleep 1000000005",
                                "nanosleep 2500", "sleep 3", "usleep 5000000"}));
    // Partial microseconds count as whole ones: a pause is never shorter.
    EXPECT_EQ(state()->hdr.clock_us, 50u + 100000u + 1000001u + 3u + 3000000u + 5000000u);
}

TEST_F(PreloadTest, InvalidPauseRequestsFailAsLibcWould)
{
    simtest::RunResult r = probe(
        {"nanosleep:0:1000000000", "nanosleep:-1:0", "clock_nanosleep:0:-1", "nanosleep:null"});
    EXPECT_EQ(lines(r.out), (Strings{"nanosleep = -1 EINVAL", "nanosleep = -1 EINVAL",
                                     "clock_nanosleep = -1 EINVAL", "nanosleep = -1 EFAULT"}));
    EXPECT_EQ(trace(), Strings{});
    EXPECT_EQ(state()->hdr.clock_us, 0u);
}

// An absolute wake-up time is measured against the clock: the pause
// recorded is what remained of the two seconds (or of the half second: a
// deadline less than a whole second ahead is no deadline passed), and
// nothing for a time already passed.
TEST_F(PreloadTest, AbsoluteSleepRecordsTheTimeLeft)
{
    simtest::RunResult r =
        probe({"abs_nanosleep:2", "abs_nanosleep:0:500000000", "abs_nanosleep:-1"});
    EXPECT_EQ(lines(r.out),
              (Strings{"abs_nanosleep = 0", "abs_nanosleep = 0", "abs_nanosleep = 0"}));
    Strings t = trace();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[2], "nanosleep 0");
    const unsigned long long bounds[] = {2000000000u, 500000000u};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(t[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(t[i], m, std::regex("nanosleep ([0-9]+)")));
        unsigned long long ns = std::stoull(m[1]);
        EXPECT_GT(ns, 0u);
        EXPECT_LE(ns, bounds[i]);
    }
}

TEST_F(PreloadTest, RealtimeKeepsTheRealSleep)
{
    simtest::RunOptions opt;
    opt.env["SWITCHSIM_REALTIME"] = "1";
    // Each entry point really sleeps: one that did not leaves the three
    // short of 60 ms.
    simtest::RunResult r = probe(
        {"usleep:20000", "nanosleep:0:20000000", "clock_nanosleep:0:20000000", "elapsed?:60000"},
        opt);
    EXPECT_EQ(lines(r.out),
              (Strings{"usleep = 0", "nanosleep = 0", "clock_nanosleep = 0", "elapsed yes"}));
    EXPECT_EQ(trace(), (Strings{"usleep 20000", "nanosleep 20000000", "nanosleep 20000000"}));
    EXPECT_EQ(state()->hdr.clock_us, 60000u);
}

}  // namespace
