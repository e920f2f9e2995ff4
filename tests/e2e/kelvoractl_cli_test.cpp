// kelvoractl's command line on the simulated switch: options that end the
// run, the usage text, the single GPIO line, the port count file and the
// model it selects, positional arguments, and the run lock.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/kelvoractl_support.h"
#include "tests/support/sim_fixture.h"

namespace {

using kelvoractl_test::bits;
using kelvoractl_test::without_pids;
using simtest::RunResult;

// The program name here is the full tool path, although run() is handed the bare word kelvoractl
// as its first argument.
std::string usage()
{
    return "Usage: " + simtest::tool_path("kelvoractl") +
           " [-hv] [--pin <num>=<0|1>] | [--poe <port>=<off|24v|48v|48vh> ...] | "
           "[--poe_led <port>=<off|24v|48v|48vh> ...]\n"
           " --poe: set PoE on ports\n"
           " --poe_led: Set PoE leds on ports\n"
           " --pin: Set GPIO pin\n"
           " -v: Verbose\n"
           " -h: Display this\n";
}

// Adds nothing to the shared fixture; a class of its own gives these tests their own suite name.
class KelvoractlCliTest : public kelvoractl_test::KelvoractlTest {};

// Builds the option parser's line on standard error: tool path, colon, then the argument, which is
// the message in spite of its name. Lines that also go to the log begin with "kelvoractl[PID]: "
// instead and are not built here.
std::string cli(const std::string &prog)
{
    return simtest::tool_path("kelvoractl") + ": " + prog;
}

// ---- options that end the run before any work ---------------------------

struct StopRow {
    const char *name;
    std::vector<std::string> args;
    // True expects the whole usage text on standard output, false expects nothing there.
    bool usage;
    std::string err;  // after "<program>: "; empty: nothing
};

// Each row ends with status 0, bad options included, so only the output tells the cases apart. The
// empty trace shows that the run stops before it even opens the port count file, which the
// single-pin path does first.
TEST_F(KelvoractlCliTest, OptionsThatEndTheRun)
{
    // In help_after_other_options the -h comes last, behind a complete --pin 5=1 and a positional
    // argument, and still no GPIO line is touched. That holds only while pin work waits until all
    // options have been parsed. The -a row ends the run with neither a message nor the usage text.
    const StopRow rows[] = {
        {"help", {"-h"}, true, ""},
        {"help_long", {"--help"}, true, ""},
        {"help_after_other_options", {"-v", "--poe", "--pin", "5=1", "1=24v", "-h"}, true, ""},
        {"help_before_others", {"-h", "--pin", "5=1"}, true, ""},
        {"a_has_no_handler", {"-a", "--poe", "1=24v"}, false, ""},
        {"unknown_short", {"--poe", "-x", "1=24v"}, false, "invalid option -- 'x'\n"},
        {"unknown_long", {"--bogus", "1=24v"}, false, "unrecognized option '--bogus'\n"},
        {"pin_without_argument", {"--pin"}, false, "option '--pin' requires an argument\n"},
        {"d_without_argument", {"-d"}, false, "option requires an argument -- 'd'\n"},
        // An abbreviation: the C libraries word both their own way.
        {"pin_abbreviated_without_argument",
         {"--pi"},
         false,
         "option '--pin' requires an argument\n"},
        {"ambiguous_abbreviation",
         {"--po", "1=24v"},
         false,
         "option '--po' is ambiguous; possibilities: '--poe_led' '--poe'\n"},
    };
    for (const StopRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(24, false);
        std::vector<std::string> args = {"kelvoractl"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, row.usage ? usage() : "");
        // The rows hold glibc's wording, so an expected message goes through libc_text before it
        // is compared. The message alone does not show what was typed: for --pi it names '--pin'.
        // The row's arguments are therefore passed along.
        EXPECT_EQ(r.err, row.err.empty() ? "" : simtest::libc_text(cli(row.err), row.args));
        EXPECT_EQ(trace(), std::vector<std::string>{});
        EXPECT_EQ(state_file(), "<none>");
    }
    // Under POSIXLY_CORRECT uClibc-ng words an unknown option as POSIX.2 did.
    fresh(24, false);
    simtest::RunOptions posix;
    // The variable also makes getopt stop at the first positional argument, so -x has to stand
    // before 1=24v to be seen as an option.
    posix.env["POSIXLY_CORRECT"] = "1";
    RunResult r = run({"kelvoractl", "-x", "1=24v"}, posix);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, simtest::libc_text(cli("invalid option -- 'x'\n"), {"-x"}, true));
    EXPECT_EQ(trace(), std::vector<std::string>{});
}

// ---- the single GPIO line -----------------------------------------------

struct PinRow {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    // Only the GPIO calls; the test puts the opening of the port count file in front of them.
    std::vector<std::string> trace;
    // Zero means no fault, so a row cannot ask for GPIO 0 to fail.
    int failing_write = 0;  // GPIO whose write fails
};

TEST_F(KelvoractlCliTest, SinglePinPath)
{
    // The value is printed whole but written as its low byte: 256 prints 256 and writes 0, 257
    // prints 257 and writes 1. It also outlives its option: after 5=1, a plain 6 writes 1 to pin
    // 6, and pin 5 is never touched. A failed write, -1 in the trace, changes neither the output
    // nor the status.
    const PinRow rows[] = {
        {"pin_and_value",
         {"--pin", "5=1"},
         "Setting pin 5 to 1\n",
         {"vtss_gpio_mode_set 0 5 0 = 0", "vtss_gpio_write 0 5 1 = 0"}},
        {"no_value_writes_zero",
         {"--pin", "5"},
         "Setting pin 5 to 0\n",
         {"vtss_gpio_mode_set 0 5 0 = 0", "vtss_gpio_write 0 5 0 = 0"}},
        {"value_256_prints_256_writes_low_byte",
         {"--pin=5=256"},
         "Setting pin 5 to 256\n",
         {"vtss_gpio_mode_set 0 5 0 = 0", "vtss_gpio_write 0 5 0 = 0"}},
        {"short_option",
         {"-d", "7=257"},
         "Setting pin 7 to 257\n",
         {"vtss_gpio_mode_set 0 7 0 = 0", "vtss_gpio_write 0 7 1 = 0"}},
        {"poe_and_ports_have_no_effect",
         {"--pin", "5=1", "--poe", "1=24v", "2=48v"},
         "Setting pin 5 to 1\n",
         {"vtss_gpio_mode_set 0 5 0 = 0", "vtss_gpio_write 0 5 1 = 0"}},
        {"later_pin_keeps_earlier_value",
         {"--pin", "5=1", "--pin", "6"},
         "Setting pin 6 to 1\n",
         {"vtss_gpio_mode_set 0 6 0 = 0", "vtss_gpio_write 0 6 1 = 0"}},
        {"library_failure_not_reported",
         {"--pin", "5=1"},
         "Setting pin 5 to 1\n",
         {"vtss_gpio_mode_set 0 5 0 = 0", "vtss_gpio_write 0 5 1 = -1"},
         5},
    };
    for (const PinRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(24, false);
        if (row.failing_write != 0)
            add_fault(sim::kOpGpioWrite, row.failing_write, 1);
        std::vector<std::string> args = {"kelvoractl"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "");
        // The model read, then no expander start-up, no pause, no chain.
        std::vector<std::string> want{"open /tmp/config/port_count = 0"};
        want.insert(want.end(), row.trace.begin(), row.trace.end());
        // The whole trace is compared, not a filtered part, so any additional pause, bus access or
        // GPIO call fails the row.
        EXPECT_EQ(trace(), want);
        // The single-pin path leaves no saved PoE state behind.
        EXPECT_EQ(state_file(), "<none>");
    }
}

// With x=1 there is no pin number to act on, so the run neither prints a pin line nor stops: the
// --poe argument that a usable pin would have overridden is carried out.
TEST_F(KelvoractlCliTest, UnreadablePinNumberTakesThePoePath)
{
    fresh(24);
    RunResult r = run({"kelvoractl", "--pin", "x=1", "--poe", "1=24v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Each digit is one bit and each port has a pair: 10 is 24v, 01 is 48v, 00 is off. Blanks and
    // bars only group the digits. The 24-port string has 24 + 4 + 4 + 24 = 56 bits, port 1 in the
    // first pair and port 24 in the last.
    EXPECT_EQ(state_file(), bits("10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 |"
                                 " 00 00 00 00 00 00 00 00 00 00 00 00"));
}

// ---- the port count file ------------------------------------------------

struct CountRow {
    const char *name;
    // Set apart from the count in the file, so that a count such as 9 or 25 can be run against an
    // 8-port chain.
    int model;            // simulated chain lengths
    const char *content;  // port count file; null: none
    bool expander;
    std::vector<std::string> ports;
    const char *want;        // latched PoE string, grouped
    bool low_17_18 = false;  // GPIO 17 and 18 driven low (exactly 8 ports)
};

TEST_F(KelvoractlCliTest, PortCountFile)
{
    // The 8-port string is 16 port bits, 2 bits and 6 bits. 48vh sets the port's 01 pair and a bit
    // in the middle group, the first for port 1 and the second for port 2. A port can pass the
    // count and still have no place: with a count of 9, 9=24v changes nothing in the 8-port
    // layout. With a count of 7, port 8 is dropped although the layout has a pair for it.
    const CountRow rows[] = {
        {"eight_skips_expander",
         8,
         "8",
         false,
         {"1=48vh", "8=24v"},
         "01 00 00 00 00 00 00 10 | 10 | 000000",
         true},
        // Either side of 8, 9, 12 and 24: the expander from 9 up, GPIO 17
        // and 18 at exactly 8, the 12- and 24-port layouts at exactly 12 and
        // 24, and the 8-port layout for every other count.
        {"seven_skips_expander_gpio_17_18_and_port_8",
         8,
         "7",
         false,
         {"1=48vh", "8=24v"},
         "01 00 00 00 00 00 00 00 | 10 | 000000"},
        {"nine_runs_expander_with_eight_port_layout",
         8,
         "9",
         true,
         {"2=48vh", "9=24v"},
         "00 01 00 00 00 00 00 00 | 01 | 000000"},
        {"eleven_takes_eight_port_layout",
         8,
         "11",
         true,
         {"1=24v", "12=48v"},
         "10 00 00 00 00 00 00 00 | 00 | 000000"},
        {"thirteen_takes_eight_port_layout",
         8,
         "13",
         true,
         {"1=24v", "13=48v"},
         "10 00 00 00 00 00 00 00 | 00 | 000000"},
        {"twentythree_takes_eight_port_layout",
         8,
         "23",
         true,
         {"1=24v", "23=48v"},
         "10 00 00 00 00 00 00 00 | 00 | 000000"},
        {"twentyfive_takes_eight_port_layout",
         8,
         "25",
         true,
         {"1=24v", "24=48v"},
         "10 00 00 00 00 00 00 00 | 00 | 000000"},
        {"twentyfour_with_newline",
         24,
         "24\n",
         true,
         {"1=24v", "24=48v"},
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 01"},
        {"missing_file_means_twelve",
         12,
         nullptr,
         true,
         {"12=48v", "13=48v"},
         "00 00 00 00 00 00 00 00 00 00 00 01 | 0000 | 0000"},
        {"junk_means_twelve",
         12,
         "junk",
         true,
         {"1=24v"},
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"leading_blanks_and_trailing_text",
         12,
         "  12 ports",
         true,
         {"2=24v"},
         "00 10 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"ten_runs_expander_with_eight_port_layout",
         8,
         "10",
         true,
         {"2=48vh", "9=24v"},
         "00 01 00 00 00 00 00 00 | 01 | 000000"},
        {"huge_count_saturates_and_stays_in_table",
         8,
         "99999999999",
         true,
         {"1=24v", "26=48v"},
         "10 00 00 00 00 00 00 00 | 00 | 000000"},
        {"negative_count_names_no_port",
         8,
         "-5",
         false,
         {"1=24v"},
         "00 00 00 00 00 00 00 00 | 00 | 000000"},
    };
    for (const CountRow &row : rows) {
        SCOPED_TRACE(row.name);
        // The row's port count file is put in place or removed after fresh(), so that the row's
        // content is what the run reads.
        fresh(row.model);
        if (row.content == nullptr)
            unlink(root_path("/tmp/config/port_count").c_str());
        else
            write_root_file("/tmp/config/port_count", row.content);
        std::vector<std::string> args = {"kelvoractl", "--poe"};
        args.insert(args.end(), row.ports.begin(), row.ports.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        // Checks both directions at once: bus accesses must appear when the row expects the
        // expander and must be absent when it does not.
        EXPECT_EQ(trace_matching("i2c_").empty(), !row.expander);
        const std::vector<std::string> low_17_18 = {"vtss_gpio_write 0 17 0 = 0",
                                                    "vtss_gpio_write 0 18 0 = 0"};
        // The text matches writes to GPIO 1 and 10 to 19, so a stray write to one of these
        // neighbours fails the row too.
        EXPECT_EQ(trace_matching("vtss_gpio_write 0 1"),
                  row.low_17_18 ? low_17_18 : std::vector<std::string>{});
        // One latch is expected even when no port is accepted, as with the count of -5, where an
        // all-zero string is still sent and saved.
        EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
        EXPECT_EQ(latched(sim::kChainPoe), bits(row.want));
        EXPECT_EQ(state_file(), bits(row.want));
    }
}

// ---- positional arguments -----------------------------------------------

struct PositionalRow {
    const char *name;
    std::vector<std::string> args;
    // Null marks the verbose row, which has its own checks in the loop.
    const char *want;
};

TEST_F(KelvoractlCliTest, PositionalArguments)
{
    // A later word replaces the earlier one and is not merged with it: 4=24v then 4=48v gives 01,
    // not 11, and 3=off clears 3=48v. The "--" is needed so that -1=24v reaches the port check
    // instead of being parsed as an option. The over-long word starts with 48vh but must not count
    // as it, so port 1 stays 00 while port 2 is still set.
    const PositionalRow rows[] = {
        {"later_word_for_a_port_replaces",
         {"3=48v", "3=off", "4=24v", "4=48v"},
         "00 00 00 01 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"ports_outside_1_to_26_skipped",
         {"0=24v", "27=24v", "99999999999=24v", "--", "-1=24v", "-2147483648=24v", "2=48v"},
         "00 01 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"unusable_arguments_skipped",
         {"x", "3", "=24v", "4=", "5=48v"},
         "00 00 00 00 01 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"over_long_word_cut_and_not_recognised",
         {"1=48vhhhhhhhhhhhhhhhhhhhhhhh", "2=24v"},
         "00 10 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"ports_above_count_ignored",
         {"13=24v", "26=48v", "1=24v"},
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"options_after_positionals", {"6=24v", "-v"}, nullptr},
    };
    for (const PositionalRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(12);
        std::vector<std::string> args = {"kelvoractl", "--poe"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Verbose output would fail the empty-output check below, so this row is checked here and
        // then skips the rest. Searching from position 0 only makes rfind a starts-with test. The
        // 32 bits are 12 ports of 2 plus 4 plus 4.
        if (row.want == nullptr) {
            // -v was taken as an option although it came last.
            EXPECT_EQ(r.out.rfind("using 32 bits\n", 0), 0u) << r.out;
            EXPECT_EQ(state_file(), bits("00 00 00 00 00 10 00 00 00 00 00 00 | 0000 | 0000"));
            continue;
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(latched(sim::kChainPoe), bits(row.want));
        EXPECT_EQ(state_file(), bits(row.want));
    }
}

// Without --poe or any port the bit string stays empty, hence 0 bits and all-zero line numbers.
// The first output is checked against the literal text, so the two runs cannot agree on something
// wrong.
TEST_F(KelvoractlCliTest, VerboseTwiceIsVerboseOnce)
{
    fresh(8);
    RunResult once = run({"kelvoractl", "-v"});
    fresh(8);
    RunResult twice = run({"kelvoractl", "-v", "--verbose"});
    EXPECT_EQ(once.out,
              "using 0 bits\nsetting clock 0 load 0 data 0 reset 0 data_out 0\n"
              "using bitstring ''\n");
    EXPECT_EQ(twice.out, once.out);
    EXPECT_EQ(twice.status, 0);
}

// ---- the run lock -------------------------------------------------------

// While another run holds the lock, a run touches no GPIO line, on the
// single-pin path as on the PoE path: it tries again every 10 ms.  A
// holder that keeps the lock for 10 s is stuck, so the run then says so
// and does its work unlocked instead of hanging with it.
TEST_F(KelvoractlCliTest, RunWaitsForTheLockTenSecondsAtMost)
{
    const std::vector<std::vector<std::string>> cases = {
        {"kelvoractl", "--pin", "5=1"},
        {"kelvoractl", "--poe", "1=24v"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[1]);
        fresh(8);
        // The test holds the lock itself. A flock lock belongs to the open file, so the program's
        // own open of the same path conflicts with it. O_CLOEXEC keeps this descriptor out of the
        // started program, so that the close below really releases the lock.
        const int fd =
            open(root_path("/tmp/poestate.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // The mode given to open() is cut by the umask and ignored for a file that already exists;
        // this sets it exactly.
        ASSERT_EQ(fchmod(fd, 0600), 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        RunResult held = run(args);
        EXPECT_FALSE(held.timed_out);
        EXPECT_EQ(held.status, 0);
        EXPECT_EQ(
            without_pids(held.err),
            simtest::libc_text(
                "kelvoractl[PID]: Unable to lock /tmp/poestate.lock: Connection timed out\n"));
        const std::vector<std::string> lines = trace();
        // The model is read before the lock is waited for.
        std::vector<std::string> want{"open /tmp/config/port_count = 0"};
        // 1000 pauses of 10000 microseconds make the 10 seconds.
        want.insert(want.end(), 1000, "usleep 10000");
        want.push_back(
            simtest::libc_text("syslog ident=kelvoractl option=43 facility=136 level=4 "
                               "text=Unable to lock /tmp/poestate.lock: Connection timed out"));
        // Strictly more lines than the wait accounts for: the run must do something after giving
        // up, and the range taken below must stay inside the trace.
        ASSERT_GT(lines.size(), want.size());
        EXPECT_EQ(
            std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(want.size())),
            want);
        // The exact opening part above holds no GPIO call, so these writes can only have come
        // after the wait ended.
        EXPECT_FALSE(trace_matching("vtss_gpio_write ").empty());
        close(fd);
        // There is no fresh() before the second run, so the 1000 pauses of the first would
        // otherwise still be in the trace.
        clear_trace();
        RunResult freed = run(args);
        EXPECT_EQ(freed.status, 0);
        EXPECT_EQ(freed.err, "");
        EXPECT_TRUE(trace_matching("usleep 10000").empty());
        EXPECT_FALSE(trace_matching("vtss_gpio_write ").empty());
    }
}

// A link in the lock file's place is not followed, and not ours: it is
// moved aside as it is, a lock file of our own made in its place, and the
// run goes on locked.
TEST_F(KelvoractlCliTest, LockFileLinkIsNotFollowed)
{
    fresh(8);
    // The link's target does not exist, so an open that followed the link and created the file
    // would leave a victim file, which is looked for below.
    ASSERT_EQ(symlink(root_path("/tmp/victim").c_str(), root_path("/tmp/poestate.lock").c_str()),
              0);
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(kelvoractl_test::stable(r.err), kelvoractl_test::moved_message("/tmp/poestate.lock"));
    EXPECT_EQ(access(root_path("/tmp/victim").c_str(), F_OK), -1);
    const std::vector<std::string> moved = moved_aside("poestate.lock");
    ASSERT_EQ(moved.size(), 1u);
    // readlink() adds no terminating zero; the zeroed buffer and the size less one supply it.
    char link[4096] = {};
    EXPECT_GT(readlink(root_path("/tmp/" + moved[0]).c_str(), link, sizeof link - 1), 0);
    EXPECT_EQ(std::string(link), root_path("/tmp/victim"));
    struct stat st;
    // lstat() and not stat(), which would follow a link and report on its target.
    ASSERT_EQ(lstat(root_path("/tmp/poestate.lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(state_file(), bits("10 00 00 00 00 00 00 00 | 00 | 000000"));
}

// A lock that fails is reported once and the run goes on unlocked, as runs
// did before there was a lock: the chain is still programmed and saved.
TEST_F(KelvoractlCliTest, RunLockRefused)
{
    fresh(24);
    // The fault fires once, for any flock call, so a second attempt would succeed and the run
    // would go on locked and silent.
    add_fault(sim::kOpFlock, -1, 1, ENOLCK);
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_pids(r.err),
              "kelvoractl[PID]: Unable to lock /tmp/poestate.lock: No locks available\n");
    // Unlike a lock held by another run, this error is not retried.
    EXPECT_EQ(trace_matching("flock ").size(), 1u);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
    // The same 56 bits as for port 1 at 24v on 24 ports above, here written without grouping.
    EXPECT_EQ(state_file(), "1" + std::string(55, '0'));
}

}  // namespace
