// The harness itself: a test that trusts it must be able to rely on
// separate streams, the timeout and the safety net.
#include "tests/support/sim_fixture.h"

#include <sys/stat.h>

namespace {

using simtest::run_command;

TEST(Harness, KeepsStdoutAndStderrApartAndReportsStatus)
{
    auto r = run_command({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, {}, 10000);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.timed_out);
}

TEST(Harness, KillsARunPastItsTimeout)
{
    auto r = run_command({"/bin/sh", "-c", "sleep 30"}, {}, 200);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, 128 + 9);
}

TEST(Harness, PassesOnlyTheGivenEnvironment)
{
    auto r = run_command({"/bin/sh", "-c", "echo \"[$HOME][$X]\""}, {{"X", "1"}}, 10000);
    EXPECT_EQ(r.out, "[][1]\n");
}

// Where namespaces work (always in CI, as root) a run sees an empty /tmp
// (but for the build tree, when the checkout itself lies under /tmp) and
// no "eth0": a file that escapes the preload layer cannot land on the
// machine.
TEST(Harness, RunsSeeAnEmptyTmpAndNoEth0)
{
    auto probe = run_command({"/bin/sh", "-c", "ls -A /tmp; echo; grep -c 'eth0:' /proc/net/dev"},
                             {{"PATH", "/usr/bin:/bin"}}, 10000);
    std::string bin = simtest::tool_path("switchsim");
    std::string tmp_entry;
    if (bin.rfind("/tmp/", 0) == 0)
        tmp_entry = bin.substr(5, bin.find('/', 5) - 5) + "\n";
    std::string expected = tmp_entry + "\n0\n";
    SIMTEST_REQUIRE(probe.out == expected, "user, mount and network namespaces (the probe saw: " +
                                               probe.out + probe.err + ")");
    EXPECT_EQ(probe.out, expected) << probe.err;
}

class FixtureTest : public simtest::SimTest {};

TEST_F(FixtureTest, GivesEachTestAFreshTwentyFourPortSwitch)
{
    sim::State *s = state();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->hdr.model_ports, 24u);
    EXPECT_EQ(s->hdr.trace, 1u);
    std::string count;
    ASSERT_TRUE(read_root_file("/tmp/config/port_count", &count));
    EXPECT_EQ(std::stoi(count), 24);
    init(8);
    EXPECT_EQ(state()->hdr.model_ports, 8u);
}

// The second user plants by full path in reachable_folder() wherever the
// checkout lives: a build in root's home folder (0700) is one the user
// cannot pass, and its planting failed.  The folder is root's and sticky,
// its parent root's and 0711, and every run, namespaced or not, sees
// what was planted there.
TEST_F(FixtureTest, SecondUserReachesItsFolderWhereverTheCheckoutLives)
{
    SIMTEST_REQUIRE_SECOND_USER();
    const std::string folder = reachable_folder();
    ASSERT_FALSE(folder.empty());
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    const std::string parent = folder.substr(0, folder.rfind('/'));
    ASSERT_EQ(stat(parent.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    EXPECT_EQ(parent.rfind("/tmp/", 0), 0u) << parent;
    plant_as_other_user("cd / && mkdir -m 0700 " + folder + "/theirs", folder);
    ASSERT_EQ(stat((folder + "/theirs").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    auto seen = run_command({"/bin/sh", "-c", "stat -c %u \"$1\"", "sh", folder + "/theirs"},
                            {{"PATH", "/usr/bin:/bin"}}, 10000);
    EXPECT_EQ(seen.out, "65534\n");
    EXPECT_EQ(seen.status, 0) << seen.err;
}

}  // namespace
