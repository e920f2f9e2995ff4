// kelvoractl's frame on the simulated switch: options, usage, the single
// GPIO line, the port count file, positional arguments, the GPIO error
// prints, the run lock and the I2C expander start-up.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace {

using simtest::RunResult;

// The simulated library's trace line for one syslog call, up to the message text. Tests compare
// whole lines, so identity, options, facility and level are checked together with the text. The
// text that follows has its newline written as a backslash and an n, because one call stays on one
// trace line.
const char kSyslogPrefix[] = "syslog ident=kelvoractl option=43 facility=136 level=4 text=";

// Built at run time because the program prints the path it was started with. The text is compared
// with the whole standard output, so a changed blank or line end in the program's usage fails the
// help rows.
std::string usage() {
    return "Usage: " + simtest::tool_path("kelvoractl") +
           " [-hv] [--pin <num>=<0|1>] | [--poe <port>=<off|24v|48v|48vh> ...] | "
           "[--poe_led <port>=<off|24v|48v|48vh> ...]\n"
           " --poe: set PoE on ports\n"
           " --poe_led: Set PoE leds on ports\n"
           " --pin: Set GPIO pin\n"
           " -v: Verbose\n"
           " -h: Display this\n";
}

// Turns a readable, grouped string into the plain one the chain and the state file hold: blanks
// and bars go, other characters stay. "01 00 00 00 00 00 00 10 | 10 | 000000" becomes 24
// characters, 16 for the port pairs, 2 and 6. The 12-port form gives 32 and the 24-port form 56.
std::string bits(const char *grouped) {
    std::string s;
    for (const char *p = grouped; *p != '\0'; ++p) {
        if (*p != ' ' && *p != '|') s += *p;
    }
    return s;
}

// The process number differs on each run, so it is replaced in all matches before stderr is
// compared: "kelvoractl[812]: x" becomes "kelvoractl[PID]: x". Messages without that prefix, such
// as the option errors, pass through unchanged.
std::string without_pids(const std::string &err) {
    return std::regex_replace(err, std::regex(R"(kelvoractl\[[0-9]+\]: )"), "kelvoractl[PID]: ");
}

// Tests prepare the simulated switch with fresh(), add faults or files, start the real program
// with run() and then compare three results: the call trace, the outputs latched in the chain and
// the string saved in /tmp/poestate. Faults and expander settings go in after fresh(), which sets
// up the switch again.
class KelvoractlFrameTest : public simtest::SimTest {
protected:
    // With expander_ready, both registers already hold the value the start-up looks for, so it
    // only reads them and the test sees no writes or pauses from it. Tests of the start-up itself,
    // and runs that should never reach it, pass false.
    void fresh(int ports, bool expander_ready = true) {
        init(ports);
        if (expander_ready) {
            state()->expander.regs[1] = 249;
            state()->expander.regs[3] = 249;
        }
        unlink(root_path("/tmp/poestate").c_str());
    }

    // Reads the chain's outputs in index order, so character 0 is output 0, the same order as the
    // saved string. The length comes from the simulated chain, so a comparison with bits() also
    // fails when the model and the expected layout differ in size.
    std::string latched(int chain) {
        const sim::Chain &c = state()->chains[chain];
        std::string s;
        for (uint32_t k = 0; k < c.length; ++k) s += c.outputs[k] ? '1' : '0';
        return s;
    }

    // The marker keeps a missing file apart from an empty one, which would give "".
    std::string state_file() {
        std::string content;
        return read_root_file("/tmp/poestate", &content) ? content : "<none>";
    }

    // The expander's part of the trace: bus accesses, long pauses, syslog.
    std::vector<std::string> expander_trace() {
        // Keeps the order of the calls. The pause is matched as a whole line, so the 50 us pauses
        // after GPIO writes stay out, while a 100 ms pause is kept whoever asked for it.
        std::vector<std::string> out;
        for (const std::string &l : trace()) {
            if (l.rfind("i2c_", 0) == 0 || l == "usleep 100000" || l.rfind("syslog ", 0) == 0)
                out.push_back(l);
        }
        return out;
    }
};

// Option errors start with the path the program was run by, not with the "kelvoractl[PID]: " of
// the logged messages, so they need this prefix of their own.
std::string cli(const std::string &prog) { return simtest::tool_path("kelvoractl") + ": " + prog; }

// ---- options that end the run before any work ---------------------------

struct StopRow {
    const char *name;
    std::vector<std::string> args;
    bool usage;
    std::string err;  // after "<program>: "; empty: nothing
};

TEST_F(KelvoractlFrameTest, OptionsThatEndTheRun) {
    // All rows end with status 0, errors included. Help wins even after a valid --pin 5=1, so
    // nothing may be done while options are still being read. The rows also pin down the
    // difference in wording between a long option (quoted, with its dashes) and a short one (a
    // bare letter).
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
    };
    for (const StopRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(24, false);
        std::vector<std::string> args = {"kelvoractl"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, row.usage ? usage() : "");
        EXPECT_EQ(r.err, row.err.empty() ? "" : cli(row.err));
        EXPECT_EQ(trace(), std::vector<std::string>{});
        EXPECT_EQ(state_file(), "<none>");
    }
}

// ---- the single GPIO line -----------------------------------------------

struct PinRow {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    // The complete trace in order, not a selection: an extra call of any kind fails the row.
    std::vector<std::string> trace;
    // Zero stands for no fault, so a row cannot ask for a failure of GPIO 0.
    int failing_write = 0;  // GPIO whose write fails
};

TEST_F(KelvoractlFrameTest, SinglePinPath) {
    // The printed value is the full number, the written one its low byte: 256 is 0x100 and writes
    // 0, 257 is 0x101 and writes 1. A second --pin without a value replaces only the number, so
    // "5=1" followed by "6" sets pin 6 to 1 and leaves pin 5 untouched.
    const PinRow rows[] = {
        {"pin_and_value", {"--pin", "5=1"}, "Setting pin 5 to 1\n",
         {"vtss_gpio_mode_set 0 5 0 = 0", "vtss_gpio_write 0 5 1 = 0"}},
        {"no_value_writes_zero", {"--pin", "5"}, "Setting pin 5 to 0\n",
         {"vtss_gpio_mode_set 0 5 0 = 0", "vtss_gpio_write 0 5 0 = 0"}},
        {"value_256_prints_256_writes_low_byte", {"--pin=5=256"}, "Setting pin 5 to 256\n",
         {"vtss_gpio_mode_set 0 5 0 = 0", "vtss_gpio_write 0 5 0 = 0"}},
        {"short_option", {"-d", "7=257"}, "Setting pin 7 to 257\n",
         {"vtss_gpio_mode_set 0 7 0 = 0", "vtss_gpio_write 0 7 1 = 0"}},
        {"poe_and_ports_have_no_effect", {"--pin", "5=1", "--poe", "1=24v", "2=48v"},
         "Setting pin 5 to 1\n", {"vtss_gpio_mode_set 0 5 0 = 0", "vtss_gpio_write 0 5 1 = 0"}},
        {"later_pin_keeps_earlier_value", {"--pin", "5=1", "--pin", "6"}, "Setting pin 6 to 1\n",
         {"vtss_gpio_mode_set 0 6 0 = 0", "vtss_gpio_write 0 6 1 = 0"}},
        {"library_failure_not_reported", {"--pin", "5=1"}, "Setting pin 5 to 1\n",
         {"vtss_gpio_mode_set 0 5 0 = 0", "vtss_gpio_write 0 5 1 = -1"}, 5},
    };
    for (const PinRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(24, false);
        // The last argument is how often the call fails, here once. The failure shows only as "=
        // -1" in the trace; output, stderr and status stay those of a good run.
        if (row.failing_write != 0) add_fault(sim::kOpGpioWrite, row.failing_write, 1);
        std::vector<std::string> args = {"kelvoractl"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "");
        // No expander start-up, no pause, no chain.
        EXPECT_EQ(trace(), row.trace);
        EXPECT_EQ(state_file(), "<none>");
    }
}

TEST_F(KelvoractlFrameTest, UnreadablePinNumberTakesThePoePath) {
    // "x" gives no pin number, so the run behaves as if no pin had been asked for and --poe takes
    // effect. In the string, port 1's pair "10" stands for 24v.
    fresh(24);
    RunResult r = run({"kelvoractl", "--pin", "x=1", "--poe", "1=24v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(state_file(), bits("10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 |"
                                 " 00 00 00 00 00 00 00 00 00 00 00 00"));
}

// ---- the port count file ------------------------------------------------

struct CountRow {
    const char *name;
    // Kept apart from content because the program knows only the file: nine ports in the file
    // still drive the 8-port chain, so that row needs model 8.
    int model;            // simulated chain lengths
    const char *content;  // port count file; null: none
    bool expander;
    std::vector<std::string> ports;
    // Each port has a pair, "10" for 24v and "01" for 48v or 48vh. 48vh also sets the port's bit
    // in a later group: with 8 ports, 1=48vh gives "01" in the first pair and "10" after the bar,
    // 2=48vh gives "01" there. The 24-port string holds ports 1 to 12, two groups of four, then
    // ports 13 to 24.
    const char *want;     // latched PoE string, grouped
    bool low_17_18 = false;  // GPIO 17 and 18 driven low (exactly 8 ports)
};

TEST_F(KelvoractlFrameTest, PortCountFile) {
    // Two limits act on a port. One above the count is dropped, as port 8 with a count of 7. One
    // within the count but outside the layout leaves no trace in the string either, as port 9 with
    // a count of 9, because the 8-port layout has no pair for it.
    const CountRow rows[] = {
        {"eight_skips_expander", 8, "8", false, {"1=48vh", "8=24v"},
         "01 00 00 00 00 00 00 10 | 10 | 000000", true},
        // Either side of 8, 9, 12 and 24: the expander from 9 up, GPIO 17
        // and 18 at exactly 8, the 12- and 24-port layouts at exactly 12 and
        // 24, and the 8-port layout for every other count.
        {"seven_skips_expander_gpio_17_18_and_port_8", 8, "7", false, {"1=48vh", "8=24v"},
         "01 00 00 00 00 00 00 00 | 10 | 000000"},
        {"nine_runs_expander_with_eight_port_layout", 8, "9", true, {"2=48vh", "9=24v"},
         "00 01 00 00 00 00 00 00 | 01 | 000000"},
        {"eleven_takes_eight_port_layout", 8, "11", true, {"1=24v", "12=48v"},
         "10 00 00 00 00 00 00 00 | 00 | 000000"},
        {"thirteen_takes_eight_port_layout", 8, "13", true, {"1=24v", "13=48v"},
         "10 00 00 00 00 00 00 00 | 00 | 000000"},
        {"twentythree_takes_eight_port_layout", 8, "23", true, {"1=24v", "23=48v"},
         "10 00 00 00 00 00 00 00 | 00 | 000000"},
        {"twentyfive_takes_eight_port_layout", 8, "25", true, {"1=24v", "24=48v"},
         "10 00 00 00 00 00 00 00 | 00 | 000000"},
        {"twentyfour_with_newline", 24, "24\n", true, {"1=24v", "24=48v"},
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 01"},
        {"missing_file_means_twelve", 12, nullptr, true, {"12=48v", "13=48v"},
         "00 00 00 00 00 00 00 00 00 00 00 01 | 0000 | 0000"},
        {"junk_means_twelve", 12, "junk", true, {"1=24v"},
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"leading_blanks_and_trailing_text", 12, "  12 ports", true, {"2=24v"},
         "00 10 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"ten_runs_expander_with_eight_port_layout", 8, "10", true, {"2=48vh", "9=24v"},
         "00 01 00 00 00 00 00 00 | 01 | 000000"},
        {"huge_count_saturates_and_stays_in_table", 8, "99999999999", true, {"1=24v", "26=48v"},
         "10 00 00 00 00 00 00 00 | 00 | 000000"},
        {"negative_count_names_no_port", 8, "-5", false, {"1=24v"},
         "00 00 00 00 00 00 00 00 | 00 | 000000"},
    };
    for (const CountRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(row.model);
        // fresh() leaves a port count that fits the model, so the row without a file has to remove
        // it; otherwise the default of twelve would not be tested.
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
        EXPECT_EQ(trace_matching("i2c_").empty(), !row.expander);
        const std::vector<std::string> low_17_18 = {"vtss_gpio_write 0 17 0 = 0",
                                                    "vtss_gpio_write 0 18 0 = 0"};
        // The prefix ends in an open "1", so it matches GPIO 1 and 10 to 19 alike. For the rows
        // that expect an empty list this means that no write went to any of those lines.
        EXPECT_EQ(trace_matching("vtss_gpio_write 0 1"),
                  row.low_17_18 ? low_17_18 : std::vector<std::string>{});
        // One latch means the outputs were taken over once, with the whole string in place. The
        // two checks after it then show that the hardware and the saved file agree, which the next
        // run relies on when it reads the file.
        EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
        EXPECT_EQ(latched(sim::kChainPoe), bits(row.want));
        EXPECT_EQ(state_file(), bits(row.want));
    }
}

// ---- positional arguments -----------------------------------------------

struct PositionalRow {
    const char *name;
    std::vector<std::string> args;
    // Null marks the one row that checks verbose output instead of comparing standard output with
    // nothing.
    const char *want;
};

TEST_F(KelvoractlFrameTest, PositionalArguments) {
    // The "--" ends the options, so that "-1=24v" and "-2147483648=24v" arrive as port arguments
    // and not as unknown options. Most rows end with or contain a good argument, such as 2=48v or
    // 5=48v, to show that a skipped one does not stop the reading of the rest.
    const PositionalRow rows[] = {
        {"later_word_for_a_port_replaces", {"3=48v", "3=off", "4=24v", "4=48v"},
         "00 00 00 01 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"ports_outside_1_to_26_skipped",
         {"0=24v", "27=24v", "99999999999=24v", "--", "-1=24v", "-2147483648=24v", "2=48v"},
         "00 01 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"unusable_arguments_skipped", {"x", "3", "=24v", "4=", "5=48v"},
         "00 00 00 00 01 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"over_long_word_cut_and_not_recognised", {"1=48vhhhhhhhhhhhhhhhhhhhhhhh", "2=24v"},
         "00 10 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"ports_above_count_ignored", {"13=24v", "26=48v", "1=24v"},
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
        // Only the start of the verbose text is compared. The 32 bits are the 12-port string: 24
        // for the pairs and twice 4 for the groups after them.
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

TEST_F(KelvoractlFrameTest, VerboseTwiceIsVerboseOnce) {
    // The switch is set up anew before the second run too, so both start from the same state and a
    // difference in output can only come from the repeated option. With neither --poe nor
    // --poe_led there is no string to send, hence 0 bits and an empty bitstring.
    fresh(8);
    RunResult once = run({"kelvoractl", "-v"});
    fresh(8);
    RunResult twice = run({"kelvoractl", "-v", "--verbose"});
    EXPECT_EQ(once.out, "using 0 bits\nsetting clock 0 load 0 data 0 reset 0 data_out 0\n"
                        "using bitstring ''\n");
    EXPECT_EQ(twice.out, once.out);
    EXPECT_EQ(twice.status, 0);
}

// ---- GPIO errors are printed and otherwise left to the readback ---------

struct GpioErrorRow {
    const char *name;
    int op;
    int gpio;
    std::vector<std::string> ports;
    // Compared with the whole standard output. The GPIO messages have no newline of their own, so
    // a readback message that comes after one follows directly on the same line.
    std::string out;
    const char *want;  // latched PoE string, grouped
};

TEST_F(KelvoractlFrameTest, GpioErrorsPrinted) {
    // 24 ports: the first bit read back is port 24's "48v" bit.
    const GpioErrorRow rows[] = {
        {"mode_set", sim::kOpGpioModeSet, 23, {"1=24v"}, "error setting gpio out 23",
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"failed_read_counts_as_low", sim::kOpGpioRead, 23, {"1=24v"}, "error reading gpio 23",
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"failed_read_of_a_one_mismatches", sim::kOpGpioRead, 23, {"24=48v"},
         "error reading gpio 23data in registers doesn't match the data we sent\n",
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 01"},
        {"failed_write_still_pauses", sim::kOpGpioWrite, 28, {"1=24v"}, "error writing gpio 28 to 1",
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const GpioErrorRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(24);
        // The fault hits only the first matching call; later calls on the same GPIO work, which is
        // why each message is expected once.
        add_fault(row.op, row.gpio, 1);
        std::vector<std::string> args = {"kelvoractl", "--poe"};
        args.insert(args.end(), row.ports.begin(), row.ports.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
        EXPECT_EQ(latched(sim::kChainPoe), bits(row.want));
        // Every write pauses 50 us, whether it failed or not; a mode set or
        // a read, failed or not, never does.
        const std::vector<std::string> t = trace();
        // Each pause is checked against the call before it and each write against the call after
        // it. Both directions are needed: the first alone would miss a write without a pause, the
        // second alone a pause after a read or a mode set.
        size_t writes = 0, pauses = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == "usleep 50") {
                ++pauses;
                EXPECT_TRUE(i > 0 && t[i - 1].rfind("vtss_gpio_write ", 0) == 0)
                    << "a pause after " << (i > 0 ? t[i - 1] : "nothing");
            }
            if (t[i].rfind("vtss_gpio_write ", 0) == 0) {
                ++writes;
                EXPECT_TRUE(i + 1 < t.size() && t[i + 1] == "usleep 50") << "no pause after " << t[i];
            }
        }
        EXPECT_EQ(pauses, writes);
    }
}

// ---- the run lock -------------------------------------------------------

// While another run holds the lock, a run touches no GPIO line, on the
// single-pin path as on the PoE path.
TEST_F(KelvoractlFrameTest, RunWaitsForTheLock) {
    const std::vector<std::vector<std::string>> cases = {
        {"kelvoractl", "--pin", "5=1"},
        {"kelvoractl", "--poe", "1=24v"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[1]);
        fresh(8);
        // An flock lock belongs to the open file description, so the program's own open of the
        // file conflicts with this one. O_CLOEXEC keeps the started program from inheriting the
        // descriptor, which would otherwise keep the lock alive after the close below.
        const int fd = open(root_path("/tmp/poestate.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        simtest::RunOptions opt;
        // Short on purpose: the run is expected to be still waiting when the time is up, and
        // timed_out is the proof.
        opt.timeout_ms = 1500;
        RunResult held = run(args, opt);
        EXPECT_TRUE(held.timed_out);
        EXPECT_EQ(trace(), std::vector<std::string>{});
        // Closing the only descriptor releases the lock. The same command must then finish and
        // write GPIO lines, which shows that the lock alone had held it back.
        close(fd);
        RunResult freed = run(args);
        EXPECT_FALSE(freed.timed_out);
        EXPECT_EQ(freed.status, 0);
        EXPECT_FALSE(trace_matching("vtss_gpio_write ").empty());
    }
}

TEST_F(KelvoractlFrameTest, LockFileLinkIsNotFollowed) {
    fresh(8);
    // The link points to a file that does not exist. An open that followed it and created the lock
    // file would make /tmp/victim, so its absence after the run proves that the link was refused.
    ASSERT_EQ(symlink(root_path("/tmp/victim").c_str(), root_path("/tmp/poestate.lock").c_str()), 0);
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_pids(r.err), "kelvoractl[PID]: Unable to open lock file /tmp/poestate.lock: "
                                   "Too many levels of symbolic links\n");
    EXPECT_EQ(access(root_path("/tmp/victim").c_str(), F_OK), -1);
    // The run still does its work, as it did before there was a lock.
    EXPECT_EQ(state_file(), bits("10 00 00 00 00 00 00 00 | 00 | 000000"));
}

// A lock that fails is reported once and the run goes on unlocked, as runs
// did before there was a lock: the chain is still programmed and saved.
TEST_F(KelvoractlFrameTest, RunLockRefused) {
    fresh(24);
    // A fault for whatever descriptor is locked, once. Exactly one flock call is expected in the
    // trace, so a refusal with ENOLCK must not be retried, unlike a lock that is merely held.
    add_fault(sim::kOpFlock, -1, 1, ENOLCK);
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_pids(r.err),
              "kelvoractl[PID]: Unable to lock /tmp/poestate.lock: No locks available\n");
    EXPECT_EQ(trace_matching("flock ").size(), 1u);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
    // The same 56 characters as port 1 at 24v on 24 ports: a one, then 55 zeros.
    EXPECT_EQ(state_file(), "1" + std::string(55, '0'));
}

// ---- the I2C expander ---------------------------------------------------

std::vector<std::string> read_ok(const char *reg, const char *value) {
    // One register read as the trace shows it: the bus is opened and closed for each transfer, and
    // the register number is written before the single byte is read. A failed step ends the
    // transfer early, so failing tries are spelled out in the tests instead.
    return {"i2c_open = 0", "i2c_slave 0x41 = 0", std::string("i2c_write ") + reg + " = 1",
            std::string("i2c_read = 1 -> ") + value, "i2c_close"};
}

std::vector<std::string> write_ok(const char *reg) {
    // Register number and value go out as two separate one-byte writes. The value is fixed because
    // 249, 0xf9, is the only one the start-up writes.
    return {"i2c_open = 0", "i2c_slave 0x41 = 0", std::string("i2c_write ") + reg + " = 1",
            "i2c_write 0xf9 = 1", "i2c_close"};
}

void append(std::vector<std::string> *to, const std::vector<std::string> &lines) {
    to->insert(to->end(), lines.begin(), lines.end());
}

TEST_F(KelvoractlFrameTest, ExpanderAlreadyHolds249) {
    fresh(24);
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    // Register 3 is handled before register 1. A register that already reads 249 costs one read:
    // no write and no pause.
    std::vector<std::string> want;
    append(&want, read_ok("0x03", "0xf9"));
    append(&want, read_ok("0x01", "0xf9"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(expander_trace(), want);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
}

TEST_F(KelvoractlFrameTest, ExpanderNeedsOneWritePerRegister) {
    fresh(12, false);
    // Guards the test's own premise: if a register powered on with 249, the start-up would have
    // nothing to write.
    ASSERT_NE(state()->expander.regs[3], 249);
    ASSERT_NE(state()->expander.regs[1], 249);
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    std::vector<std::string> want;
    // Each register is finished before the next is begun: read, write, pause, read again. The
    // second read decides whether another write is needed.
    for (const char *reg : {"0x03", "0x01"}) {
        append(&want, read_ok(reg, "0xff"));
        append(&want, write_ok(reg));
        want.push_back("usleep 100000");
        append(&want, read_ok(reg, "0xf9"));
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(expander_trace(), want);
    EXPECT_EQ(state()->expander.regs[3], 249);
    EXPECT_EQ(state()->expander.regs[1], 249);
    // The start-up comes before the chain.
    const std::vector<std::string> t = trace();
    // Searching from the back finds the last bus access. The subtraction below turns the reverse
    // iterator into a forward index: in a trace of 10 lines with the last close at index 6, rend()
    // minus the iterator is 7, less 1 is 6.
    const auto last_i2c = std::find(t.rbegin(), t.rend(), "i2c_close");
    const auto first_gpio = std::find_if(t.begin(), t.end(), [](const std::string &l) {
        return l.rfind("vtss_gpio_", 0) == 0;
    });
    EXPECT_LT(t.rend() - last_i2c - 1, first_gpio - t.begin());
}

// Five tries 100 ms apart, then one message naming the last reason.
TEST_F(KelvoractlFrameTest, ExpanderMissingBusIsBoundedAndTheRunGoesOn) {
    fresh(24, false);
    // The two -1 stand for any target and for every call, so the bus never opens. No close is
    // expected after a failed open.
    add_fault(sim::kOpI2cOpen, -1, -1, ENOENT);
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    const std::string read_fail = "i2c_read failed after 5 tries: Failed opening the bus\n";
    const std::string write_fail = "i2c_write failed after 5 tries: Failed opening the bus\n";
    std::vector<std::string> five_tries;
    for (int t = 0; t < 5; ++t) append(&five_tries, {"i2c_open = -1 ENOENT", "usleep 100000"});
    // The trace form of a message, with its newline escaped; the same text goes into err
    // unescaped, as stderr shows it.
    auto logged = [](const std::string &text) {
        return std::string(kSyslogPrefix) + std::regex_replace(text, std::regex("\n"), "\\n");
    };
    std::vector<std::string> want;
    std::string err;
    // For each register there is one read, then three rounds of write and read: 7 transfers of 5
    // tries, so 35 failed opens. The pause follows the fifth try as well, and each write is
    // followed by one more pause although it failed. That makes 8 messages per register: 4 for
    // reads, 3 for writes and the bound.
    for (int reg : {3, 1}) {
        const std::string bound =
            "I2C expander register " + std::to_string(reg) + " reads -1 after 3 writes of 249\n";
        append(&want, five_tries);
        want.push_back(logged(read_fail));
        err += read_fail;
        for (int w = 0; w < 3; ++w) {
            append(&want, five_tries);
            want.push_back(logged(write_fail));
            want.push_back("usleep 100000");
            append(&want, five_tries);
            want.push_back(logged(read_fail));
            err += write_fail + read_fail;
        }
        want.push_back(logged(bound));
        err += bound;
    }
    std::string err_with_ident;
    // Each message is logged by itself and gets its own prefix on stderr, so the collected text is
    // cut at the newlines and prefixed line by line.
    for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
        err_with_ident += "kelvoractl[PID]: " + err.substr(at, nl + 1 - at);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_pids(r.err), err_with_ident);
    EXPECT_EQ(expander_trace(), want);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
}

TEST_F(KelvoractlFrameTest, ExpanderThatNeverHoldsStopsAfterThreeWrites) {
    fresh(12, false);
    // Far more writes than the start-up attempts, so each transfer succeeds and yet the register
    // keeps reading 0xff. That separates this case from a failing bus: the bound message gives
    // 255, not -1, and no transfer failure is reported.
    state()->expander.writes_needed = 100;
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    std::vector<std::string> want;
    for (const char *reg : {"0x03", "0x01"}) {
        append(&want, read_ok(reg, "0xff"));
        for (int w = 0; w < 3; ++w) {
            append(&want, write_ok(reg));
            want.push_back("usleep 100000");
            append(&want, read_ok(reg, "0xff"));
        }
        // Index 3 is the last digit of "0x03" or "0x01", because the message names the register in
        // decimal while the trace uses hexadecimal.
        want.push_back(std::string(kSyslogPrefix) + "I2C expander register " +
                       (reg[3] == '3' ? "3" : "1") + " reads 255 after 3 writes of 249\\n");
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_pids(r.err),
              "kelvoractl[PID]: I2C expander register 3 reads 255 after 3 writes of 249\n"
              "kelvoractl[PID]: I2C expander register 1 reads 255 after 3 writes of 249\n");
    EXPECT_EQ(expander_trace(), want);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
}

TEST_F(KelvoractlFrameTest, ExpanderThatNeverAnswers) {
    fresh(12, false);
    // Here the bus opens and the failure comes when the register number is written, so reads and
    // writes give the same reason. Only the messages are compared, not the trace.
    state()->expander.never_answers = 1;
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    const std::string rf = "kelvoractl[PID]: i2c_read failed after 5 tries: Failed writing command to slave\n";
    const std::string wf = "kelvoractl[PID]: i2c_write failed after 5 tries: Failed writing command to slave\n";
    std::string err;
    for (int reg : {3, 1}) {
        err += rf;
        for (int w = 0; w < 3; ++w) err += wf + rf;
        err += "kelvoractl[PID]: I2C expander register " + std::to_string(reg) +
               " reads -1 after 3 writes of 249\n";
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_pids(r.err), err);
    EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
}

// One step of every transfer fails: five times (then the start-up goes on
// and brings both registers to 249), or on every try (then it stops at its
// bound and the PoE programming goes on).  Each step gives its own reason.
struct StepRow {
    const char *name;
    int op;
    int err;
    const char *read_reason;   // of a failed i2c_read; null: reads succeed
    const char *write_reason;  // of a failed i2c_write; null: writes succeed
    // A start-up whose reads fail knows no value and reports -1. When only the writes fail, it
    // reads the power-on value 0xff and reports 255.
    const char *bound_value;   // what the register reads at the bound
};

const StepRow kStepRows[] = {
    {"open", sim::kOpI2cOpen, ENOENT, "Failed opening the bus\n", "Failed opening the bus\n", "-1"},
    {"slave", sim::kOpI2cSlave, EIO, "Failed to acquire bus access and/or talk to slave.\n",
     "Failed to acquire bus access and/or talk to slave.\n", "-1"},
    {"register_write", sim::kOpI2cCmdWrite, EREMOTEIO, "Failed writing command to slave\n",
     "Failed writing command to slave\n", "-1"},
    // A write needs no read, so it gets through and the register holds
    // 249; the start-up cannot see that and stops at its bound.
    {"value_read", sim::kOpI2cRead, EIO, "Failed reading data to slave\n", nullptr, "-1"},
    {"value_write", sim::kOpI2cValueWrite, EIO, nullptr, "Failed writing data to slave\n", "255"},
};

// Prefixes each line, so "a\nb\n" becomes two prefixed lines. Text after the last newline is
// dropped, so a message passed in has to end with one.
std::string with_ident(const std::string &err) {
    std::string out;
    for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
        out += "kelvoractl[PID]: " + err.substr(at, nl + 1 - at);
    return out;
}

TEST_F(KelvoractlFrameTest, ExpanderStepFailingFiveTimes) {
    for (const StepRow &row : kStepRows) {
        SCOPED_TRACE(row.name);
        fresh(24, false);
        // Five failures are just enough to use up all tries of the first transfer that reaches the
        // step. The start-up then still has writes left and needs no bound message.
        add_fault(row.op, -1, 5, row.err);
        RunResult r = run({"kelvoractl", "--poe", "1=24v"});
        // The start-up reads first, so where a step is shared by reads and writes the first read
        // uses up the faults and only its message appears. For "value_write" reads work; the first
        // write fails, the register still reads 255, and the second write brings it to 249.
        const std::string message =
            row.read_reason != nullptr
                ? std::string("i2c_read failed after 5 tries: ") + row.read_reason
                : std::string("i2c_write failed after 5 tries: ") + row.write_reason;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(without_pids(r.err), with_ident(message));
        // Reading entry 0 for each row works because fresh() leaves no fault of the row before.
        // The exact count shows that all five failures were met.
        EXPECT_EQ(state()->faults[0].fired, 5u);
        EXPECT_EQ(state()->expander.regs[3], 249);
        EXPECT_EQ(state()->expander.regs[1], 249);
        EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
    }
}

TEST_F(KelvoractlFrameTest, ExpanderStepFailingEveryTry) {
    for (const StepRow &row : kStepRows) {
        SCOPED_TRACE(row.name);
        fresh(12, false);  // expander registers power on as 0xFF
        add_fault(row.op, -1, -1, row.err);
        RunResult r = run({"kelvoractl", "--poe", "1=24v"});

        std::string err;
        // Empty when this kind of transfer succeeds, so the loop below can add both texts without
        // asking which step fails.
        const std::string read_fail =
            row.read_reason ? std::string("i2c_read failed after 5 tries: ") + row.read_reason : "";
        const std::string write_fail =
            row.write_reason ? std::string("i2c_write failed after 5 tries: ") + row.write_reason : "";
        // With "open" a register costs 5 + 3 * (5 + 5) = 35 failed tries, 70 for both, so 76
        // pauses are expected with the 6 after the writes. "value_read" gives 5 + 3 * 5 = 20 each
        // and 46 pauses, "value_write" 3 * 5 = 15 each and 36.
        int tries = 0;  // failed tries, each followed by a 100 ms pause
        for (const char *reg : {"3", "1"}) {
            err += read_fail;
            tries += row.read_reason ? 5 : 0;
            for (int w = 0; w < 3; ++w) {
                err += write_fail + read_fail;
                tries += (row.write_reason ? 5 : 0) + (row.read_reason ? 5 : 0);
            }
            err += std::string("I2C expander register ") + reg + " reads " + row.bound_value +
                   " after 3 writes of 249\n";
        }
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(without_pids(r.err), with_ident(err));
        // The pauses: one per failed try, one after each of the 6 writes.
        EXPECT_EQ(trace_matching("usleep 100000").size(), static_cast<size_t>(tries + 6));
        // The start-up gave up and the PoE programming went on.
        EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
        const std::string want = bits("10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000");
        EXPECT_EQ(latched(sim::kChainPoe), want);
        EXPECT_EQ(state_file(), want);
    }
}

// Up to four failed tries in a row are silent, each retried after 100 ms;
// only the fifth is reported (the rows above).
TEST_F(KelvoractlFrameTest, ExpanderFailedTriesShortOfFiveAreSilent) {
    // The two ends of the silent range. With 4 failures the fifth try succeeds, the last one a
    // transfer has.
    for (int failed : {1, 4}) {
        SCOPED_TRACE(std::to_string(failed) + " failed tries");
        fresh(24);
        add_fault(sim::kOpI2cSlave, -1, failed);
        RunResult r = run({"kelvoractl", "--poe", "1=24v"});
        std::vector<std::string> want;
        // The bus was already open when the slave step failed, so a close comes before the pause,
        // and the next try starts over with a new open. The read that follows is the same transfer
        // finally succeeding.
        for (int t = 0; t < failed; ++t)
            append(&want, {"i2c_open = 0", "i2c_slave 0x41 = -1 EIO", "i2c_close", "usleep 100000"});
        append(&want, read_ok("0x03", "0xf9"));
        append(&want, read_ok("0x01", "0xf9"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(expander_trace(), want);
    }
}

// The bound's other side: a register that takes its value on the third
// write is brought up without a report.
TEST_F(KelvoractlFrameTest, ExpanderHoldingOnTheThirdWriteIsNotReported) {
    fresh(12, false);
    // The third write is also the last one allowed, so the value must be read once more after it
    // before the start-up decides to report.
    state()->expander.writes_needed = 3;
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    std::vector<std::string> want;
    for (const char *reg : {"0x03", "0x01"}) {
        append(&want, read_ok(reg, "0xff"));
        // What the register reads after the first, second and third write. The same series is
        // expected for both registers, so the needed writes are counted for each register
        // separately.
        for (const char *value : {"0xff", "0xff", "0xf9"}) {
            append(&want, write_ok(reg));
            want.push_back("usleep 100000");
            append(&want, read_ok(reg, value));
        }
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(expander_trace(), want);
    EXPECT_EQ(state()->expander.regs[3], 249);
    EXPECT_EQ(state()->expander.regs[1], 249);
}

}  // namespace
