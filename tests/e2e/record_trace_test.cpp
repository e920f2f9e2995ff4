// The recorder (libkelvora-record.so) in front of the four tools on the
// simulated switch: what it records is what the simulated switch traced
// of the same run, call for call, faults included (`switchsim trace
// diff`); a run against a fault differs from the run without it at the
// failing call; and a recording that cannot be written changes nothing
// the tool does.
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/kelvoractl_support.h"
#include "tests/support/preload_probe.h"
#include "tests/support/rows.h"
#include "tests/support/sim_fixture.h"

namespace {

using simtest::rows::operator<<;

using simtest::RunOptions;
using simtest::RunResult;
using Strings = std::vector<std::string>;

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The calls of a trace file: each line cut before its last " | ".
Strings calls_of(const std::string &text)
{
    Strings calls;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t bar = line.rfind(" | ");
        calls.push_back(bar == std::string::npos ? line : line.substr(0, bar));
    }
    return calls;
}

bool holds(const Strings &calls, const std::string &call)
{
    for (const std::string &c : calls)
        if (fnmatch(call.c_str(), c.c_str(), FNM_NOESCAPE) == 0)
            return true;
    return false;
}

// Text with what differs between any two runs written alike: the process
// id of a log copy ("kelvoractl[123]: ") and the letters of a temporary
// state file ("/tmp/poestate.kelvoractl.aB3xYz").
std::string runless(std::string text)
{
    static const std::regex kPid(R"(\[[0-9]+\]: )");
    static const std::regex kTemporary(R"(/tmp/poestate\.kelvoractl\.[A-Za-z0-9]{6})");
    text = std::regex_replace(text, kPid, "[PID]: ");
    return std::regex_replace(text, kTemporary, "/tmp/poestate.kelvoractl.XXXXXX");
}

Strings runless(Strings lines)
{
    for (std::string &l : lines)
        l = runless(l);
    return lines;
}

class RecordTest : public simtest::SimTest {
protected:
    RunOptions recording(const std::string &path)
    {
        RunOptions opt;
        opt.record = true;
        opt.env["KELVORA_RECORD"] = path;
        return opt;
    }
    std::string trace_path() const { return dir() + "/trace.log"; }
};

// ---- the recording agrees with the simulated switch's trace -------------

struct AgreeRow {
    const char *name;
    std::vector<Strings> setup;  // switchsim commands before the run
    Strings args;
    // A call the run must have made, as the trace writes it ('?' stands
    // for any one character: mkstemp's letters): proves that the
    // recording holds the run and not just nothing.
    const char *call;
};

// clang-format off
const AgreeRow kAgreeRows[] = {
    // portctl: a record read, a change written back, the PHY of port 21.
    {"portctl_show", {}, {"portctl", "-p", "3"}, "vtss_port_status_get 2 = 0"},
    {"portctl_change", {}, {"portctl", "-p", "3", "-m", "9000", "100m", "fdx"},
     "port_conf_set 2 = 0"},
    {"portctl_phy_port", {}, {"portctl", "-p", "21", "100m", "fdx"}, "vtss_phy_reset 20 = 0"},
    {"portctl_record_read_fails", {{"fail", "port_conf_get", "--key", "3", "--times", "1"}},
     {"portctl", "-p", "3"}, "port_conf_get 2 = -1"},
    {"portctl_write_fails_with_its_code",
     {{"fail", "port_conf_set", "--key", "3", "--rc", "7", "--times", "1"}},
     {"portctl", "-p", "3", "-m", "9000", "fdx"}, "port_conf_set 2 = 7"},
    // vlanctl: members, the port type, the listing, the batch.
    {"vlanctl_members_set", {}, {"vlanctl", "members", "5", "1-4,6"},
     "vtss_vlan_port_members_set 5 = 0"},
    {"vlanctl_members_read_fails",
     {{"fail", "vtss_vlan_port_members_get", "--key", "5", "--times", "1"}},
     {"vlanctl", "members", "5"}, "vtss_vlan_port_members_get 5 = -1"},
    {"vlanctl_port_type", {}, {"vlanctl", "1-4", "cport", "filter"},
     "vtss_vlan_port_conf_set 3 = 0"},
    {"vlanctl_listing", {}, {"vlanctl", "-l", "1-6"}, "vtss_vlan_port_conf_get 5 = 0"},
    {"vlanctl_batch", {}, {"vlanctl", "portcfg", "3,1,0,10,1,20,30-40"},
     "vtss_vlan_port_members_set 40 = 0"},
    // kelvoractl: the chains, the expander, the state file, the log.
    {"kelvoractl_poe", {}, {"kelvoractl", "--poe", "1=48vh", "2=24v"},
     "rename /tmp/poestate.kelvoractl.?????? /tmp/poestate = 0"},
    {"kelvoractl_link_refused_to_syslog", {{"set", "link", "3", "up", "speed=1g", "fdx=1"}},
     {"kelvoractl", "--poe", "3=48v"},
     "syslog ident=kelvoractl option=43 facility=136 level=4 "
     "text=Port 3 has link, not enabling PoE"},
    {"kelvoractl_leds", {}, {"kelvoractl", "--poe_led", "1=48v", "2=24v"},
     "vtss_gpio_write 0 21 1 = 0"},
    {"kelvoractl_readback_read_fails",
     {{"fail", "vtss_gpio_read", "--key", "23", "--times", "3"}},
     {"kelvoractl", "--poe", "1=24v"}, "vtss_gpio_read 0 23 = -1"},
    {"kelvoractl_bus_read_fails", {{"fail", "i2c_read", "--errno", "EREMOTEIO", "--times", "1"}},
     {"kelvoractl", "--poe", "1=24v"}, "i2c_read = -1 EREMOTEIO"},
    {"kelvoractl_failed_bus_write_keeps_its_byte",
     {{"fail", "i2c_cmd_write", "--errno", "EREMOTEIO", "--times", "1"}},
     {"kelvoractl", "--poe", "1=24v"}, "i2c_write 0x?? = -1 EREMOTEIO"},
    {"kelvoractl_bus_open_fails", {{"fail", "i2c_open", "--times", "1"}},
     {"kelvoractl", "--poe", "1=24v"}, "i2c_open = -1 ENOENT"},
    {"kelvoractl_lock_refused", {{"fail", "flock", "--errno", "ENOLCK", "--times", "1"}},
     {"kelvoractl", "--poe", "1=24v"}, "flock 6 = -1 ENOLCK"},
    {"kelvoractl_replacement_fails", {{"fail", "rename", "--errno", "EXDEV", "--times", "1"}},
     {"kelvoractl", "--poe", "1=24v"}, "rename /tmp/poestate.kelvoractl.?????? /tmp/poestate = -1 EXDEV"},
    // filterctl: the driver's filter and the access control entry.
    {"filterctl_filter", {}, {"filterctl", "-l", "1518", "stp"},
     "eth0 SIOCETHDRVSETFILT len=6 = 0"},
    {"filterctl_clear", {}, {"filterctl", "-c"}, "eth0 SIOCETHDRVCLRFILT = 0"},
    {"filterctl_driver_busy", {{"fail", "eth0_setfilt", "--errno", "EBUSY", "--times", "1"}},
     {"filterctl", "stp"}, "eth0 SIOCETHDRVSETFILT len=6 = -1 EBUSY"},
    {"filterctl_no_socket", {{"fail", "socket", "--errno", "EMFILE", "--times", "1"}},
     {"filterctl", "stp"}, "socket AF_INET SOCK_DGRAM = -1 EMFILE"},
    {"filterctl_ace", {}, {"filterctl", "-a", "5", "stp"}, "vtss_ace_add 0 5 = 0"},
    {"filterctl_ace_refused", {{"fail", "vtss_ace_add", "--times", "1"}},
     {"filterctl", "-a", "5", "stp"}, "vtss_ace_add 0 5 = -1"},
};
// clang-format on

class RecordAgrees : public RecordTest, public ::testing::WithParamInterface<AgreeRow> {};

TEST_P(RecordAgrees, RecordingAndSimulatedTraceAgree)
{
    const AgreeRow &row = GetParam();
    for (const Strings &cmd : row.setup)
        sim(cmd);
    const std::string recorded = dir() + "/run.trace";
    RunResult r = run(row.args, recording(recorded));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.err.find("libkelvora-record.so"), std::string::npos) << r.err;

    Strings calls = calls_of(read_file(recorded));
    EXPECT_TRUE(holds(calls, row.call)) << "no '" << row.call << "' among the recorded calls";
    EXPECT_EQ(calls, calls_of(read_file(trace_path())));

    RunResult d = sim_run({"trace", "diff", recorded, trace_path()});
    EXPECT_EQ(d.status, 0) << d.out << d.err;
    EXPECT_EQ(d.out, "the traces agree: " + std::to_string(calls.size()) + " calls\n");
}

INSTANTIATE_TEST_SUITE_P(Tools, RecordAgrees, ::testing::ValuesIn(kAgreeRows), simtest::row_name);

// Every recorded line carries the time and the process, the run line the
// wall-clock start; a record goes with the calls that pass or get one.
TEST_F(RecordTest, LinesCarryTimeProcessAndRecords)
{
    const std::string recorded = dir() + "/run.trace";
    RunResult r = run({"portctl", "-p", "3", "-m", "9000", "fdx"}, recording(recorded));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(read_file(recorded));
    std::string run_line, first, second;
    std::getline(in, run_line);
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(run_line.rfind("run portctl -p 3 -m 9000 fdx | t=0 pid=", 0), 0u) << run_line;
    EXPECT_NE(run_line.find(" start="), std::string::npos) << run_line;
    // port_conf_t of port 3 as init leaves it: enable, autoneg, fdx on,
    // speed 3, media 4, mtu 1518 (0x5ee), little-endian.
    EXPECT_NE(first.find("port_conf_get 2 = 0 | t="), std::string::npos) << first;
    EXPECT_NE(first.find(" rec=010101000300000004000000ee05000000000000"), std::string::npos)
        << first;
    EXPECT_EQ(first.find(" start="), std::string::npos) << first;
    EXPECT_EQ(second.find(" start="), std::string::npos) << second;
}

// ---- what a recording says of its runs and the switch's files -----------

// Each process's first line names its run: the program and its
// arguments, the model the recorder read itself from /tmp/config/port_count
// as kelvoractl takes it (the probe reads no such file), and the start.
TEST_F(RecordTest, RunLineNamesTheRunAndTheModel)
{
    struct Row {
        const char *name;
        const char *port_count;  // nullptr: no file
        mode_t mode;
        std::vector<std::string> args;  // after the probe
        const char *run;                // the run line's call
        const char *model;
    } rows[] = {
        {"model_from_the_port_count", "8\n", 0644, {"usleep:1"}, "run preload_probe usleep:1", "8"},
        {"number_read_as_kelvoractl_reads_it",
         " +12 ports",
         0644,
         {"usleep:1"},
         "run preload_probe usleep:1",
         "12"},
        {"no_port_count", nullptr, 0644, {"usleep:1"}, "run preload_probe usleep:1", "none"},
        {"no_number_in_it", "many\n", 0644, {"usleep:1"}, "run preload_probe usleep:1", "none"},
        {"port_count_others_can_write",
         "8\n",
         0664,
         {"usleep:1"},
         "run preload_probe usleep:1",
         "none"},
        {"words_quoted_with_escapes",
         "24\n",
         0644,
         {"usleep:1", "a b", "", "q\"\\\t"},
         "run preload_probe usleep:1 \"a b\" \"\" \"q\\\"\\\\\\t\"",
         "24"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string recorded = dir() + "/" + row.name + ".trace";
        unlink(root_path("/tmp/config/port_count").c_str());
        if (row.port_count != nullptr) {
            write_root_file("/tmp/config/port_count", row.port_count);
            ASSERT_EQ(chmod(root_path("/tmp/config/port_count").c_str(), row.mode), 0);
        }
        std::vector<std::string> args{preloadtest::probe_path()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        run(args, recording(recorded));
        Strings lines = simtest::lines(read_file(recorded));
        ASSERT_GE(lines.size(), 2u) << read_file(recorded);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            lines[0], m,
            std::regex(R"((.*) \| t=0 pid=([0-9]+) model=(\w+) start=[0-9]+\.[0-9]{6})")))
            << lines[0];
        EXPECT_EQ(m[1].str(), row.run);
        EXPECT_EQ(m[3].str(), row.model);
        EXPECT_EQ(lines[1], "usleep 1 | t=0 pid=" + m[2].str()) << "the call after it";
    }
}

// A fork child is a run of its own: its own run line first, its own clock.
TEST_F(RecordTest, ForkChildStartsARunOfItsOwn)
{
    const std::string recorded = dir() + "/run.trace";
    RunResult r =
        run({preloadtest::probe_path(), "usleep:5000", "fork:usleep:7"}, recording(recorded));
    ASSERT_EQ(r.status, 0) << r.err;
    Strings lines = simtest::lines(read_file(recorded));
    ASSERT_EQ(lines.size(), 4u) << read_file(recorded);
    std::smatch parent, child;
    ASSERT_TRUE(
        std::regex_search(lines[0], parent, std::regex(R"(^run preload_probe .* pid=([0-9]+) )")))
        << lines[0];
    EXPECT_EQ(lines[1], "usleep 5000 | t=0 pid=" + parent[1].str());
    ASSERT_TRUE(std::regex_search(
        lines[2], child,
        std::regex(
            R"(^run preload_probe usleep:5000 fork:usleep:7 \| t=0 pid=([0-9]+) model=24 start=)")))
        << lines[2];
    EXPECT_NE(child[1], parent[1]);
    EXPECT_EQ(lines[3], "usleep 7 | t=0 pid=" + child[1].str());
}

// An open of the state file or the port count for reading is recorded
// with the bytes the file held, read apart from the tool's descriptor (the
// probe still reads them all); a file that is not there, with its error.
TEST_F(RecordTest, ReadOfAFixedFileCarriesWhatItHeld)
{
    const std::string kLong(300, '1');
    struct Row {
        const char *name;
        const char *path;
        const char *content;  // nullptr: no file
        const char *step;
        std::string line;  // the recorded line, time and process left out
    } rows[] = {
        {"state_file", "/tmp/poestate", "0110", "read:/tmp/poestate",
         "open /tmp/poestate = 0 | content=\"0110\""},
        {"port_count_through_its_folder", "/tmp/config/port_count", "24\n",
         "readat:/tmp/config:port_count", "open /tmp/config/port_count = 0 | content=\"24\\n\""},
        {"bytes_that_need_escapes", "/tmp/poestate", "a|\"\\\x01", "read:/tmp/poestate",
         "open /tmp/poestate = 0 | content=\"a\\x7c\\\"\\\\\\x01\""},
        {"longer_than_kept", "/tmp/poestate", kLong.c_str(), "read:/tmp/poestate",
         "open /tmp/poestate = 0 | content=\"" + kLong.substr(0, 256) + "...\""},
        {"missing", "/tmp/poestate", nullptr, "read:/tmp/poestate",
         "open /tmp/poestate = -1 ENOENT | "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string recorded = dir() + "/" + row.name + ".trace";
        unlink(root_path(row.path).c_str());
        if (row.content != nullptr)
            write_root_file(row.path, row.content);
        RunResult r = run({preloadtest::probe_path(), row.step}, recording(recorded));
        if (row.content != nullptr) {
            EXPECT_NE(
                r.out.find(" = " + std::to_string(std::strlen(row.content)) + " " + row.content),
                std::string::npos)
                << r.out;
        }
        std::string found;
        for (const std::string &line : simtest::lines(read_file(recorded)))
            if (line.rfind("open ", 0) == 0)
                found = std::regex_replace(line, std::regex(R"( \| t=[0-9]+ pid=[0-9]+ ?)"), " | ");
        EXPECT_EQ(found, row.line);
    }
}

// A removal of one of the switch's files is recorded with the name the
// tool gave; a removal of any other file is not.
TEST_F(RecordTest, RemovalOfASwitchFileIsRecorded)
{
    struct Row {
        const char *name;
        const char *step;
        const char *planted;  // a file of the switch's /tmp made first, or nullptr
        const char *line;     // nullptr: no line
    } rows[] = {
        {"unlink_of_a_temporary", "unlink:/tmp/poestate.ab12cd", "/tmp/poestate.ab12cd",
         "unlink /tmp/poestate.ab12cd = 0"},
        {"unlink_of_a_missing_one", "unlink:/tmp/poestate.ab12cd", nullptr,
         "unlink /tmp/poestate.ab12cd = -1 ENOENT"},
        {"unlinkat_in_the_switchs_tmp", "unlinkat:/tmp:poestate.ab12cd", "/tmp/poestate.ab12cd",
         "unlinkat poestate.ab12cd = 0"},
        {"unlinkat_of_another_file_in_tmp", "unlinkat:/tmp:other", nullptr, nullptr},
        {"unlink_elsewhere", "unlink:/nonexistent/poestate", nullptr, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string recorded = dir() + "/" + row.name + ".trace";
        if (row.planted != nullptr)
            write_root_file(row.planted, "x");
        run({preloadtest::probe_path(), row.step}, recording(recorded));
        Strings removals;
        for (const std::string &call : calls_of(read_file(recorded)))
            if (call.rfind("unlink", 0) == 0)
                removals.push_back(call);
        EXPECT_EQ(removals, row.line != nullptr ? Strings{row.line} : Strings{});
    }
}

// The bus opened by its absolute name relative to a folder is the bus,
// as on the simulated switch: its calls are recorded.
TEST_F(RecordTest, BusOpenedRelativeToAFolderIsTheBus)
{
    const std::string recorded = dir() + "/run.trace";
    RunResult r = run({preloadtest::probe_path(), "readat:/tmp:/dev/i2c-0"}, recording(recorded));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Strings calls = calls_of(read_file(recorded));
    EXPECT_TRUE(holds(calls, "i2c_open = 0")) << read_file(recorded);
    EXPECT_EQ(calls, calls_of(read_file(trace_path())));
}

// With real pauses (no simulator beneath), a pause is stamped at its
// start: the second of two 200 ms pauses begins near 200000, where its
// end would read 400000 or more.
TEST_F(RecordTest, PauseIsStampedAtItsStart)
{
    const std::string recorded = dir() + "/run.trace";
    std::vector<std::string> argv = simtest::emulator_command();
    std::map<std::string, std::string> env = base_env();
    env["KELVORA_RECORD"] = recorded;
    if (argv.empty())
        env["LD_PRELOAD"] = simtest::recorder_path();
    else
        argv.insert(argv.end(), {"-E", "LD_PRELOAD=" + simtest::recorder_path()});
    argv.insert(argv.end(), {preloadtest::probe_path(), "usleep:200000", "usleep:200000"});
    RunResult r = simtest::run_command(argv, env, 60000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<uint64_t> times;
    for (const std::string &line : simtest::lines(read_file(recorded))) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(^usleep 200000 \| t=([0-9]+) )")))
            times.push_back(std::stoull(m[1]));
    }
    ASSERT_EQ(times.size(), 2u) << read_file(recorded);
    EXPECT_EQ(times[0], 0u);
    EXPECT_GE(times[1], 200000u);
    EXPECT_LT(times[1], 400000u);
}

// ---- a fault against the run without it ----------------------------------

TEST_F(RecordTest, DiffOfAFaultedRunNamesTheFailingCall)
{
    const std::string good = dir() + "/good.trace";
    const std::string bad = dir() + "/bad.trace";
    ASSERT_EQ(run({"kelvoractl", "--poe", "1=24v"}, recording(good)).status, 0);
    init(24);
    sim({"fail", "vtss_gpio_read", "--key", "23", "--times", "1"});
    ASSERT_EQ(run({"kelvoractl", "--poe", "1=24v"}, recording(bad)).status, 0);

    RunResult d = sim_run({"trace", "diff", good, bad});
    EXPECT_EQ(d.status, 1) << d.err;
    std::string summary = d.out.substr(d.out.rfind('\n', d.out.size() - 2) + 1);
    EXPECT_EQ(summary.rfind("the traces differ: ", 0), 0u) << summary;
    // Named on the faulted run's side, with its line there.
    EXPECT_TRUE(std::regex_search(summary, std::regex("; first failing call " + bad +
                                                      ":[0-9]+ 'vtss_gpio_read 0 23 = -1'\n$")))
        << summary;
    EXPECT_NE(d.out.find("\n+"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("  vtss_gpio_read 0 23 = -1\n"), std::string::npos) << d.out;
}

// A run on the 8-port model held against the same command on the
// 24-port one: the diff's first line says that the models differ, before
// the calls that differ because of it.  The 8-port run simulated, and
// recorded with the recorder, whose run line carries the model it read.
TEST_F(RecordTest, DiffOfRunsOnTwoModelsSaysSoFirst)
{
    const std::string eight = dir() + "/eight.trace";
    for (bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "recording_of_the_8_port_run" : "simulated_8_port_run");
        init(8);
        if (recorded) {
            std::remove(eight.c_str());
            ASSERT_EQ(run({"kelvoractl", "--poe", "3=48v"}, recording(eight)).status, 0);
        } else {
            sim({"trace", "on"});
            ASSERT_EQ(run({"kelvoractl", "--poe", "3=48v"}).status, 0);
            std::ofstream(eight) << read_file(trace_path());
        }
        init(24);
        sim({"trace", "on"});
        clear_trace();
        ASSERT_EQ(run({"kelvoractl", "--poe", "3=48v"}).status, 0);
        RunResult d = sim_run({"trace", "diff", eight, trace_path()});
        EXPECT_EQ(d.status, 1) << d.err;
        EXPECT_EQ(d.out.substr(0, d.out.find('\n') + 1), "run 1: the models differ: model=8 in " +
                                                             eight + ", model=24 in " +
                                                             trace_path() + "\n");
    }
}

// ---- reading a recording as the switch's own trace ---------------------------

// What `trace show --file` adds to a recorded call, worked out from the
// records of the recording alone: the fields between the time and the
// recorder's own "pid=".
TEST_F(RecordTest, ShowFileWorksOutWhatEachCallChanged)
{
    const std::string recorded = dir() + "/run.trace";
    const Strings kRuns[] = {
        {"portctl", "-p", "3", "-m", "9000", "100m", "fdx"},
        {"vlanctl", "members", "5", "1-4,6"},
        {"vlanctl", "members", "5", "1-3"},
        {"kelvoractl", "--poe", "1=24v"},
    };
    for (const Strings &args : kRuns)
        ASSERT_EQ(run(args, recording(recorded)).status, 0);
    struct Row {
        const char *name;
        const char *call;    // the first line with this call
        const char *fields;  // as the simulated switch words them
    } rows[] = {
        {"record_read_then_written", "port_conf_set 2 = 0",
         "port=3 autoneg=1->0 speed=3->2 mtu=1518->9000"},
        {"record_written_back_as_read", "vtss_qos_port_conf_set 2 = 0", "port=3 unchanged"},
        {"members_never_read_before", "vtss_vlan_port_members_set 5 = 0", "members=1-4,6"},
        {"isolation_never_seen_before", "vtss_isolated_vlan_set 5 1 = 0", ""},
        {"line_of_a_chain", "vtss_gpio_mode_set 0 26 0 = 0", "line=poe_clock mode=in->out"},
        {"line_level", "vtss_gpio_write 0 28 1 = 0", "line=poe_reset level=0->1"},
        {"register_select", "i2c_write 0x03 = 1", "reg=3"},
        {"register_value_after_a_read", "i2c_write 0xf9 = 1", "reg=3 value=0xff->0xf9"},
        {"readback", "vtss_gpio_read 0 23 = 0 -> 0", "line=poe_data_out"},
    };
    RunResult shown = sim_run({"trace", "show", "--file", recorded});
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::vector<std::pair<std::string, std::string>> lines;  // call, fields
    std::istringstream in(shown.out);
    std::string line;
    uint64_t last_t = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex(R"((.*) \| t=([0-9]+) ?(.*?) ?pid=.*)")))
            << line;
        uint64_t t = std::stoull(m[2]);
        EXPECT_GE(t, last_t) << "time runs back at " << line;
        last_t = t;
        lines.emplace_back(m[1], m[3]);
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto it = std::find_if(lines.begin(), lines.end(),
                               [&](const auto &l) { return l.first == row.call; });
        ASSERT_NE(it, lines.end()) << row.call;
        EXPECT_EQ(it->second, row.fields);
    }
    // The second member set knows the first one's members.
    auto second = std::find_if(lines.begin(), lines.end(), [](const auto &l) {
        return l.first == "vtss_vlan_port_members_set 5 = 0" && l.second != "members=1-4,6";
    });
    ASSERT_NE(second, lines.end());
    EXPECT_EQ(second->second, "members=1-3 removed=4,6");
}

// Hand-made recordings read with --file: the processes appended one
// after another share one clock, each one's first line where the lines
// before it ended (also when its own first t= is not 0), a run line
// keeps its model, and a failed bus write selects no register.
TEST_F(RecordTest, ShowFilePutsEachProcessWhereTheOneBeforeEnded)
{
    struct Row {
        const char *name;
        std::string recording;
        std::string out;
    } rows[] = {
        {"second_first_line_after_0",
         "run kelvoractl --poe 1=24v | t=0 pid=5 model=24 start=100.000000\n"
         "usleep 50 | t=0 pid=5\n"
         "vtss_gpio_write 0 26 1 = 0 | t=50 pid=5\n"
         "run kelvoractl --poe 1=24v | t=2108 pid=6 model=8 start=101.000000\n"
         "vtss_gpio_write 0 26 1 = 0 | t=2108 pid=6\n"
         "usleep 50 | t=2108 pid=6\n"
         "vtss_gpio_write 0 26 0 = 0 | t=2158 pid=6\n",
         "run kelvoractl --poe 1=24v | t=0 pid=5 model=24 start=100.000000\n"
         "usleep 50 | t=0 pid=5\n"
         "vtss_gpio_write 0 26 1 = 0 | t=50 line=poe_clock level=0->1 pid=5\n"
         "run kelvoractl --poe 1=24v | t=50 pid=6 model=8 start=101.000000\n"
         "vtss_gpio_write 0 26 1 = 0 | t=50 line=poe_clock level=1 pid=6\n"
         "usleep 50 | t=50 pid=6\n"
         "vtss_gpio_write 0 26 0 = 0 | t=100 line=poe_clock level=1->0 pid=6\n"},
        {"first_line_after_0_counts_from_0",
         "vtss_port_status_get 0 = 0 | t=300 pid=7 start=100.000000\nusleep 9 | t=300 pid=7\n"
         "usleep 1 | t=309 pid=7\n",
         "vtss_port_status_get 0 = 0 | t=0 port=1 pid=7 start=100.000000\n"
         "usleep 9 | t=0 pid=7\nusleep 1 | t=9 pid=7\n"},
        {"failed_write_leaves_no_register_selected",
         "i2c_write 0x06 = 1 | t=0 pid=8\ni2c_write 0x00 = -1 EREMOTEIO | t=10 pid=8\n"
         "i2c_write 0x07 = 1 | t=20 pid=8\n",
         "i2c_write 0x06 = 1 | t=0 reg=6 pid=8\ni2c_write 0x00 = -1 EREMOTEIO | t=10 pid=8\n"
         "i2c_write 0x07 = 1 | t=20 reg=7 pid=8\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir() + "/hand.trace";
        std::ofstream(path) << row.recording;
        RunResult r = sim_run({"trace", "show", "--file", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.out);
    }
}

// ---- what a read got -------------------------------------------------------

// The fields after the time of the first line with this call, the
// recorder's own (pid=, start=) left out; "?" when there is none.
std::string fields_of(const std::string &text, const std::string &call)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(call + " | t=", 0) != 0)
            continue;
        std::string fields = std::regex_replace(line.substr(call.size() + 5),
                                                std::regex(R"(^[0-9]+ ?| ?pid=.*$)"), "");
        return fields;
    }
    return "?";
}

// Every read's line says what it got: the simulated switch's from its
// state, a recording's worked out from the record it carries, alike.
TEST_F(RecordTest, AReadSaysWhatItGotInTheSimulatedTraceAndTheRecordingAlike)
{
    sim({"set", "link", "3", "up", "speed=100m", "fdx=1"});
    sim({"set", "vlan_port", "2", "pvid=7", "port_type=cport"});
    sim({"set", "qos", "3", "default_prio=5", "pcp_map[1]=2"});
    sim({"trace", "on"});
    const std::string recorded = dir() + "/run.trace";
    const Strings kRuns[] = {
        {"portctl", "-p", "3"},
        {"portctl", "-p", "3", "-m", "9000", "100m", "fdx"},
        {"vlanctl", "-l", "2"},
        {"vlanctl", "members", "1"},
    };
    for (const Strings &args : kRuns)
        ASSERT_EQ(run(args, recording(recorded)).status, 0);
    const std::string pcp_map =
        "0,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
        "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
    struct Row {
        const char *name;
        const char *call;
        std::string fields;
    } rows[] = {
        {"status_link_speed_duplex", "vtss_port_status_get 2 = 0",
         "port=3 link=1 link_down=0 speed=2 fdx=1 remote_fault=0 aneg_complete=0"},
        {"maker_port_config", "port_conf_get 2 = 0",
         "port=3 enable=1 autoneg=1 fdx=1 fc=0 speed=3 media=4 mtu=1518 byte16=0 adv_dis=0 "
         "max_tags=0 byte19=0"},
        {"qos_config", "vtss_qos_port_conf_get 2 = 0",
         "port=3 default_prio=5 policer_rate=4294967295 policer_frame_rate=0 policer_fc=0 "
         "policer_enable=0 dscp_mode=0 pcp_map=" +
             pcp_map + " shaper_rate=4294967295"},
        {"vlan_port_config", "vtss_vlan_port_conf_get 1 = 0",
         "port=2 port_type=1 pvid=7 untagged_vid=1 frame_type=0 ingress_filter=0"},
        {"vendor_port_config", "vtss_port_conf_get 1 = 0",
         "port=2 if_type=5 max_tags=0 speed=3 fdx=1 flow_control=0 power_down=0 "
         "max_frame_length=1518"},
        {"member_table", "vtss_vlan_port_members_get 1 = 0", "members=1-26"},
    };
    const std::string simulated = sim({"trace", "show"});
    RunResult shown = sim_run({"trace", "show", "--file", recorded});
    ASSERT_EQ(shown.status, 0) << shown.err;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fields_of(simulated, row.call), row.fields) << simulated;
        EXPECT_EQ(fields_of(shown.out, row.call), row.fields) << shown.out;
    }
}

// The first difference between a recording and a simulated run of the
// same command is the read that got something else: the link that the
// switch had and the desk has not.
TEST_F(RecordTest, DiffNamesTheReadThatDiffersFirst)
{
    const std::string recorded = dir() + "/run.trace";
    sim({"set", "link", "3", "up", "speed=1g", "fdx=1"});
    ASSERT_EQ(run({"portctl", "-p", "3"}, recording(recorded)).status, 0);
    init(24);
    sim({"trace", "on"});
    ASSERT_EQ(run({"portctl", "-p", "3"}).status, 0);

    const std::string simulated = trace_path();
    RunResult d = sim_run({"trace", "diff", recorded, simulated});
    EXPECT_EQ(d.status, 1) << d.out << d.err;
    const std::string summary = d.out.substr(d.out.rfind('\n', d.out.size() - 2) + 1);
    // One call differs on each side, whatever line (a run's first line
    // may come before it).
    auto quoted = [](const std::string &path) {
        return std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    EXPECT_TRUE(std::regex_match(
        summary,
        std::regex("the traces differ: 1 of [0-9]+ calls only in " + quoted(recorded) +
                   ", 1 of [0-9]+ only in " + quoted(simulated) + "; first " + quoted(recorded) +
                   ":[0-9]+ 'vtss_port_status_get 2 = 0 \\| link=1 link_down=0 speed=3 fdx=1 "
                   "remote_fault=0 aneg_complete=0', " +
                   quoted(simulated) +
                   ":[0-9]+ 'vtss_port_status_get 2 = 0 \\| link=0 link_down=0 speed=0 fdx=0 "
                   "remote_fault=0 aneg_complete=0'\n")))
        << summary;
}

// Lines of a recording written out here, read as the switch's own.
TEST_F(RecordTest, ShowFileOfLinesWrittenOutHere)
{
    struct Row {
        const char *name;
        const char *recorded;
        const char *shown;
    } rows[] = {
        {"status_from_its_record",
         "vtss_port_status_get 4 = 0 | t=3 pid=9 rec=010000000300000001000100\n",
         "vtss_port_status_get 4 = 0 | t=3 port=5 link=1 link_down=0 speed=3 fdx=1 "
         "remote_fault=0 aneg_complete=1 pid=9\n"},
        {"a_record_cut_short_says_nothing", "vtss_port_status_get 4 = 0 | t=3 pid=9 rec=0100\n",
         "vtss_port_status_get 4 = 0 | t=3 port=5 pid=9\n"},
        {"a_failed_read_got_nothing", "vtss_port_status_get 4 = -1 | t=3 pid=9\n",
         "vtss_port_status_get 4 = -1 | t=3 port=5 pid=9\n"},
        {"a_read_level_is_the_next_writes_before",
         "vtss_gpio_read 0 5 = 0 -> 1 | t=0 pid=9\nvtss_gpio_write 0 5 0 = 0 | t=0 pid=9\n",
         "vtss_gpio_read 0 5 = 0 -> 1 | t=0 pid=9\n"
         "vtss_gpio_write 0 5 0 = 0 | t=0 level=1->0 pid=9\n"},
        {"a_gpio_mode_without_a_word_by_its_number", "vtss_gpio_mode_set 0 5 7 = 0 | t=0 pid=9\n",
         "vtss_gpio_mode_set 0 5 7 = 0 | t=0 mode=in->7 pid=9\n"},
        {"the_recorders_other_fields_kept_in_order",
         "run portctl -p 3 | t=0 pid=9 model=8 start=1.000002\n",
         "run portctl -p 3 | t=0 pid=9 model=8 start=1.000002\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = dir() + "/lines.trace";
        std::ofstream(file) << row.recorded;
        RunResult r = sim_run({"trace", "show", "--file", file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.shown);
    }
}

// sigrok's SPI decoder, which none of us wrote, reads the recorded run's
// waveform back into the string kelvoractl latched: clock and data of the
// PoE chain, its reset line as an active-high chip select, least
// significant bit first (sigrok prints each word in hexadecimal).
TEST_F(RecordTest, RecordedWaveformDecodesToTheLatchedString)
{
    SIMTEST_REQUIRE(simtest::on_path("sigrok-cli"), "sigrok-cli (scripts/deps.sh installs it)");
    const std::string recorded = dir() + "/run.trace";
    const std::string vcd = dir() + "/run.vcd";
    ASSERT_EQ(run({"kelvoractl", "--poe", "1=24v", "2=48v", "24=48v"}, recording(recorded)).status,
              0);
    sim({"trace", "vcd", "--file", recorded, vcd});
    RunResult r = simtest::run_command(
        {"sigrok-cli", "-I", "vcd", "-i", vcd, "-P",
         "spi:clk=poe_clock:mosi=poe_data:cs=poe_reset:cs_polarity=active-high:wordsize=56:"
         "bitorder=lsb-first",
         "-A", "spi=mosi-data"},
        {{"PATH", std::getenv("PATH")}, {"HOME", dir()}}, 60000, "", false);
    ASSERT_EQ(r.status, 0) << r.err;
    // The string shifted in, and the same read back through the chain.
    const std::string want = kelvoractl_test::bits(
        "10 01 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | "
        "00 00 00 00 00 00 00 00 00 00 00 01");
    Strings words;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        words.push_back(line);
    ASSERT_EQ(words.size(), 2u) << r.out;
    for (const std::string &w : words) {
        ASSERT_EQ(w.rfind("spi-1: ", 0), 0u) << w;
        // The word's bits, most significant first, are the string: its
        // last character went in first.
        std::string got;
        for (char ch : w.substr(7)) {
            int v = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
            for (int b = 3; b >= 0; --b)
                got += ((v >> b) & 1) ? '1' : '0';
        }
        while (got.size() > want.size() && got[0] == '0')
            got.erase(0, 1);
        EXPECT_EQ(std::string(want.size() - std::min(want.size(), got.size()), '0') + got, want);
    }
}

// ---- a recording that cannot be written ---------------------------------

// What a run did: its output, its status and what it left on the switch.
struct Outcome {
    RunResult run;
    std::string ports, poe, expander, state_file;
    Strings calls;
};

class RecordCannotWrite : public RecordTest {
protected:
    Outcome outcome(const RunResult &r)
    {
        Outcome o;
        o.run = r;
        o.ports = sim({"show", "ports"});
        o.poe = sim({"show", "poe"});
        o.expander = sim({"show", "expander"});
        read_root_file("/tmp/poestate", &o.state_file);
        o.calls = trace();
        return o;
    }
};

TEST_F(RecordCannotWrite, ToolDoesTheSameAndSaysSoOnce)
{
    const Strings kRun = {"kelvoractl", "--poe", "1=48vh", "2=24v", "3=48v"};
    const Strings kSetup = {"set", "link", "3", "up", "speed=1g", "fdx=1"};
    const std::string full = dir() + "/full";
    ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
    // A folder of its own, filled up: in a mount namespace of the run's
    // own, so the mount never outlives it.
    const Strings kFill = {"unshare",
                           "-m",
                           "--propagation",
                           "private",
                           "sh",
                           "-c",
                           "mount -t tmpfs -o size=8k tmpfs \"$0\" || exit 77; "
                           "cat /dev/zero > \"$0/fill\" 2>/dev/null; exec \"$@\"",
                           full};
    struct Row {
        const char *name;
        std::string path;
        Strings launcher;
        std::string message;
    } rows[] = {
        {"missing_folder",
         dir() + "/no/such/folder/run.trace",
         {},
         "libkelvora-record.so: cannot record to " + dir() +
             "/no/such/folder/run.trace: No such file or directory\n"},
        {"full_folder", full + "/run.trace", kFill,
         "libkelvora-record.so: cannot record to " + full +
             "/run.trace: No space left on device\n"},
    };

    sim(kSetup);
    Outcome plain = outcome(run(kRun));
    ASSERT_EQ(plain.run.status, 0) << plain.run.err;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The same switch as the plain run had; init empties its /tmp, the
        // saved PoE state too.
        init(24);
        sim(kSetup);
        RunOptions opt = recording(row.path);
        opt.launcher = row.launcher;
        Outcome o = outcome(run(kRun, opt));
        if (o.run.status == 77) {
            SIMTEST_REQUIRE(false,
                            "a mount namespace (unshare -m, as root or in a user namespace)");
        }
        EXPECT_EQ(o.run.status, plain.run.status);
        EXPECT_EQ(o.run.out, plain.run.out);
        EXPECT_EQ(runless(o.run.err), runless(simtest::libc_text(row.message) + plain.run.err));
        EXPECT_EQ(o.ports, plain.ports);
        EXPECT_EQ(o.poe, plain.poe);
        EXPECT_EQ(o.expander, plain.expander);
        EXPECT_EQ(o.state_file, plain.state_file);
        EXPECT_EQ(runless(o.calls), runless(plain.calls));
    }
}

// What may stand at the recording's name, and whether it is recorded into.
struct PrivateFileRow {
    const char *name;
    // Puts something at `name` (elsewhere holds kTheirs, root's, 0600).
    void (*plant)(const std::string &name, const std::string &elsewhere);
    bool recorded;
};
const PrivateFileRow kPrivateFileRows[] = {
    {"symbolic_link_to_a_file_elsewhere",
     [](const std::string &n, const std::string &e) {
         ASSERT_EQ(symlink(e.c_str(), n.c_str()), 0);
     },
     false},
    // Another user's second name for a file of root's: made here as
    // root, in that user's place, since fs.protected_hardlinks=1 keeps
    // a user from linking a file they do not own.
    {"second_name_of_a_file_elsewhere",
     [](const std::string &n, const std::string &e) { ASSERT_EQ(link(e.c_str(), n.c_str()), 0); },
     false},
    {"group_writable_file_of_ours",
     [](const std::string &n, const std::string &) {
         std::ofstream(n).close();
         ASSERT_EQ(chmod(n.c_str(), 0620), 0);
     },
     false},
    {"private_file_of_another_user",
     [](const std::string &n, const std::string &) {
         std::ofstream(n) << "theirs\n";
         ASSERT_EQ(chmod(n.c_str(), 0600), 0);
         ASSERT_EQ(chown(n.c_str(), 65534, 65534), 0);
     },
     false},
    {"private_file_of_ours_with_one_name",
     [](const std::string &n, const std::string &) {
         std::ofstream(n) << "earlier\n";
         ASSERT_EQ(chmod(n.c_str(), 0600), 0);
     },
     true},
};

// Only a regular file of ours with one name that nobody else can write is
// recorded into: as root beside a world-writable /tmp, anything else at
// the recording's name could be, or lead to, anybody's file.
TEST_F(RecordTest, RecordsOnlyIntoAPrivateFileOfOurs)
{
    const std::string kTheirs = "theirs\n";
    const std::string elsewhere = dir() + "/elsewhere";
    const std::string name = dir() + "/run.trace";
    for (const PrivateFileRow &row : kPrivateFileRows) {
        SCOPED_TRACE(row.name);
        unlink(name.c_str());
        unlink(elsewhere.c_str());
        std::ofstream(elsewhere) << kTheirs;
        ASSERT_EQ(chmod(elsewhere.c_str(), 0600), 0);
        row.plant(name, elsewhere);
        const std::string before = read_file(name);
        RunResult r = run({"vlanctl", "members", "5"}, recording(name));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(elsewhere), kTheirs);
        if (row.recorded) {
            EXPECT_EQ(r.err.find("libkelvora-record.so"), std::string::npos) << r.err;
            EXPECT_EQ(read_file(name).rfind(before, 0), 0u);
            EXPECT_TRUE(holds(calls_of(read_file(name)), "vtss_vlan_port_members_get 5 = 0"))
                << read_file(name);
        } else {
            EXPECT_NE(r.err.find("libkelvora-record.so: cannot record to " + name + ": "),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(read_file(name), before);
        }
    }
}

// Unset, the recorder records nothing and the run is the plain run.
TEST_F(RecordTest, UnsetRecordsNothing)
{
    RunResult plain = run({"vlanctl", "members", "5", "1-4,6"});
    Strings plain_calls = trace();
    init(24);
    RunOptions opt;
    opt.record = true;
    opt.env["KELVORA_RECORD"] = "";
    RunResult r = run({"vlanctl", "members", "5", "1-4,6"}, opt);
    EXPECT_EQ(r.status, plain.status);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(trace(), plain_calls);
    EXPECT_NE(access(recorded_path().c_str(), F_OK), 0);
}

}  // namespace
