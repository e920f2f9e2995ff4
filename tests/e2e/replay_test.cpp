// switchsim init --replay: a run recorded with the recorder in front of
// the simulator, replayed into a fresh switch and run again recorded,
// agrees with the first recording under trace diff.  Each row sets up one
// kind of thing the run reads and checks first that a plain init does not
// reproduce it, so that the agreement is the replay's doing; then random
// cases of state, faults, model and the four tools.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "switchsim/common/sim_state.h"
#include "tests/support/sim_fixture.h"

namespace {

using simtest::RunResult;
using Strings = std::vector<std::string>;

class ReplayTest : public simtest::SimTest {
public:
    // For the rows' setups.
    using SimTest::add_fault;
    using SimTest::run;
    using SimTest::sim;
    using SimTest::write_root_file;

protected:
    // A run of the tool recorded into path; the simulator's trace is
    // emptied first, so that it holds this run alone.
    RunResult record(const Strings &args, const std::string &path)
    {
        clear_trace();
        // A run that makes no call of the switch records nothing: an empty
        // recording, of the user alone, as the recorder takes it.
        close(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        simtest::RunOptions opt;
        opt.record = true;
        opt.env["KELVORA_RECORD"] = path;
        return run(args, opt);
    }
    RunResult replay(const std::string &file, const Strings &more = {})
    {
        Strings argv = {"init", "--replay", file};
        argv.insert(argv.end(), more.begin(), more.end());
        return sim_run(argv);
    }
    RunResult diff(const std::string &a, const std::string &b)
    {
        return sim_run({"trace", "diff", a, b});
    }
    std::string path(const std::string &name) const { return dir() + "/" + name; }
    std::string copy_of_trace(const std::string &name)
    {
        std::ifstream in(dir() + "/trace.log");
        std::ofstream(path(name)) << in.rdbuf();
        return path(name);
    }
    void write(const std::string &name, const std::string &text)
    {
        std::ofstream(path(name)) << text;
    }
};

// "the traces agree: N calls": N, or -1 for anything else.
long agreed_calls(const RunResult &r)
{
    long n = -1;
    if (r.status == 0 && std::sscanf(r.out.c_str(), "the traces agree: %ld calls", &n) == 1)
        return n;
    return -1;
}

struct Row {
    const char *name;
    std::function<void(ReplayTest &)> setup;
    Strings args;
};

// A row's setup that is one switchsim command.
std::function<void(ReplayTest &)> sim_setup(const Strings &args)
{
    return [args](ReplayTest &t) { t.sim(args); };
}

// Each kind of thing replay sets up, with a run that reads it.
const Row kRows[] = {
    {"link_and_status_of_a_port",
     sim_setup({"set", "link", "3", "up", "speed=1g", "fdx=full"}),
     {"kelvoractl", "--poe", "1=48vh", "3=24v"}},
    {"maker_port_record",
     sim_setup({"set", "conf", "2", "mtu=9000", "fc=1"}),
     {"portctl", "-p", "2"}},
    {"vendor_port_record_read_as_it_was",
     sim_setup({"set", "vendor", "4", "max_frame_length=4000"}),
     {"portctl", "-p", "4", "txbw", "1000"}},
    {"qos_port_record",
     sim_setup({"set", "qos", "4", "policer_rate=500"}),
     {"portctl", "-p", "4", "txbw", "1000"}},
    {"vlan_port_record",
     sim_setup({"set", "vlan_port", "2", "pvid=7", "port_type=sport"}),
     {"vlanctl", "-l", "1-4"}},
    {"vlan_members", sim_setup({"set", "members", "5", "2-4,7"}), {"vlanctl", "members", "5"}},
    {"expander_registers",
     sim_setup({"set", "expander", "reg=3", "value=0x0f"}),
     {"kelvoractl", "--poe", "2=48v"}},
    {"gpio_readback_other_than_the_chain_gives",
     sim_setup({"set", "chain", "poe", "flip_bit=3", "flip_attempts=1"}),
     {"kelvoractl", "--poe", "1=48v", "2=24v"}},
    {"failed_library_call_after_calls_that_went_through",
     [](ReplayTest &t) { t.add_fault(sim::kOpPortStatusGet, -1, 1, 0, -3, 2); },
     {"kelvoractl", "--poe", "1=24v", "2=24v", "4=48v"}},
    {"failed_device_call_with_its_errno",
     [](ReplayTest &t) { t.add_fault(sim::kOpI2cRead, -1, 1, EREMOTEIO, -1, 1); },
     {"kelvoractl", "--poe", "1=48v"}},
    {"failed_socket",
     [](ReplayTest &t) { t.add_fault(sim::kOpSocket, -1, 1, EMFILE); },
     {"filterctl", "stp"}},
};

TEST_F(ReplayTest, TheRerunReadsWhatTheRecordedRunRead)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        sim({"init"});
        row.setup(*this);
        record(row.args, path("a.trace"));
        // Without the replay the row's setup shows in the diff.
        sim({"init"});
        record(row.args, path("plain.trace"));
        EXPECT_EQ(diff(path("a.trace"), path("plain.trace")).status, 1);

        RunResult r = replay(path("a.trace"));
        EXPECT_EQ(r.status, 0) << r.err;
        record(row.args, path("b.trace"));
        RunResult d = diff(path("a.trace"), path("b.trace"));
        EXPECT_GT(agreed_calls(d), 0) << d.out;
        std::remove(path("b.trace").c_str());
        std::remove(path("a.trace").c_str());
        std::remove(path("plain.trace").c_str());
    }
}

// The state file and the port count as the run read them, from the
// recording's open lines.
TEST_F(ReplayTest, FixedFilesAsTheRunReadThem)
{
    struct FileRow {
        const char *name;
        std::function<void(ReplayTest &)> setup;
        Strings args;
    } rows[] = {
        {"state_file_left_by_an_earlier_run",
         [](ReplayTest &t) {
             t.run({"kelvoractl", "--poe", "1=48vh", "5=24v"});
         },
         {"kelvoractl", "--poe", "2=48v"}},
        {"state_file_missing", [](ReplayTest &) {}, {"kelvoractl", "--poe", "2=48v"}},
        {"port_count_of_another_model",
         [](ReplayTest &t) { t.write_root_file("/tmp/config/port_count", "8\n"); },
         {"kelvoractl", "--poe", "2=48v"}},
        {"port_count_that_names_no_model",
         [](ReplayTest &t) { t.write_root_file("/tmp/config/port_count", "x24"); },
         {"kelvoractl", "--poe", "2=48v"}},
    };
    for (const FileRow &row : rows) {
        SCOPED_TRACE(row.name);
        sim({"init"});
        row.setup(*this);
        record(row.args, path("a.trace"));
        // A switch that held a state file from another run.
        run({"kelvoractl", "--poe", "3=24v"});
        RunResult r = replay(path("a.trace"));
        EXPECT_EQ(r.status, 0) << r.err;
        record(row.args, path("b.trace"));
        RunResult d = diff(path("a.trace"), path("b.trace"));
        EXPECT_GT(agreed_calls(d), 0) << d.out;
    }
}

// The model named by the recording's run line, not the one --ports gives.
TEST_F(ReplayTest, TheModelOfTheRunLine)
{
    init(8);
    record({"kelvoractl", "--poe", "1=48v"}, path("rec.trace"));
    RunResult r = replay(path("rec.trace"), {"--ports", "24"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(state()->hdr.model_ports, 8u);
    record({"kelvoractl", "--poe", "1=48v"}, path("b.trace"));
    EXPECT_GT(agreed_calls(diff(path("rec.trace"), path("b.trace"))), 0);
}

// What the desk cannot set up is said, one line each, and the switch
// stays as it was.
TEST_F(ReplayTest, WhatTheDeskCannotSetUp)
{
    sim({"set", "link", "6", "up"});
    write("a.trace",
          "vtss_port_status_get 2 = 0 | t=0 pid=4 rec=010000000300000001000000\n"
          "vtss_port_status_get 2 = 0 | t=5 pid=4 rec=000000000000000000000000\n"
          "open /tmp/poestate = -1 EACCES | t=6 pid=4\n"
          "open /tmp/config/port_count = 0 | t=7 pid=4 content=\"8\\n\"\n"
          "open /tmp/config/port_count = 0 | t=8 pid=4 content=\"24\\n\"\n"
          "run kelvoractl | t=0 pid=5 model=8\n"
          "run kelvoractl | t=0 pid=6 model=12\n");
    RunResult r = replay(path("a.trace"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        "switchsim: init --replay: line 2 'vtss_port_status_get 2 = 0': the record changed "
        "while nothing of the run stored it\n"
        "switchsim: init --replay: line 3 'open /tmp/poestate = -1 EACCES': the desk cannot "
        "make an open fail but with ENOENT\n"
        "switchsim: init --replay: line 5 'open /tmp/config/port_count = 0': the file changed "
        "while nothing of the run wrote it\n"
        "switchsim: init --replay: line 7 'run kelvoractl': runs on two models; the desk is "
        "one\n");
    EXPECT_EQ(state()->ports[5].status.link, 1) << "the switch was left as it was";
}

// A recording older than the run line and the open lines: replayed as far
// as it goes, with what it lacks said.
TEST_F(ReplayTest, WhatAnOlderRecordingLacksIsSaid)
{
    write("a.trace", "rename /tmp/poestate.kelvoractl.AbCdEf /tmp/poestate = 0 | t=0 pid=4\n");
    RunResult r = replay(path("a.trace"), {"--ports", "12"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "switchsim: init --replay: " + path("a.trace") +
                         " names no model; the 12-port one\n"
                         "switchsim: init --replay: " +
                         path("a.trace") +
                         " does not say what /tmp/poestate held; set up as missing\n"
                         "switchsim: reinitialised the simulated switch in " +
                         dir() + ", set up as the recording's\n");
    EXPECT_EQ(state()->hdr.model_ports, 12u);
}

// ---- random cases -------------------------------------------------------

std::string pick(std::mt19937 &rng, const Strings &from)
{
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}
int between(std::mt19937 &rng, int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// A random command line of one of the four tools, ports a little beyond
// the model among them.
Strings random_command(std::mt19937 &rng, int model)
{
    auto port = [&] { return std::to_string(between(rng, 1, model + 2)); };
    auto range = [&] { return port() + (between(rng, 0, 1) ? "-" + port() : ""); };
    switch (between(rng, 0, 3)) {
    case 0: {
        Strings a = {"kelvoractl", pick(rng, {"--poe", "--poe", "--poe_led"})};
        for (int n = between(rng, 1, 3); n > 0; --n)
            a.push_back(port() + "=" + pick(rng, {"off", "24v", "48v", "48vh"}));
        return a;
    }
    case 1: {
        Strings a = {"portctl", "-p", port()};
        if (between(rng, 0, 1))
            a.push_back(pick(rng, {"ena", "dis", "auto", "hdx", "fdx", "100m", "1g", "fc"}));
        if (between(rng, 0, 2) == 0)
            a.insert(a.end(), {"-m", std::to_string(between(rng, 1000, 10000))});
        return a;
    }
    case 2:
        if (between(rng, 0, 1))
            return between(rng, 0, 1)
                       ? Strings{"vlanctl", "members", std::to_string(between(rng, 1, 9)), range()}
                       : Strings{"vlanctl", "members", std::to_string(between(rng, 1, 9))};
        return between(rng, 0, 1) ? Strings{"vlanctl", "-l", range()}
                                  : Strings{"vlanctl", range(), pick(rng, {"cport", "sport"}),
                                            pick(rng, {"filter", "nofilter"})};
    default:
        return pick(rng, {"a", "c", "l"}) == "c"
                   ? Strings{"filterctl", "-c"}
                   : Strings{"filterctl", "-a", std::to_string(between(rng, 0, 3)), "stp"};
    }
}

// A /tmp/poestate left by some earlier run: absent, of the model's bit
// count in '0' and '1', or damaged (cut short, too long, another byte in
// it, a newline after it).
void random_state_file(ReplayTest &t, std::mt19937 &rng, int model)
{
    const int kind = between(rng, 0, 5);
    if (kind == 0)
        return;
    const int bits = model == 24 ? 56 : model == 12 ? 32 : 24;
    std::string s;
    for (int i = 0; i < bits; ++i)
        s += between(rng, 0, 3) == 0 ? '1' : '0';
    if (kind == 3)
        s.resize(between(rng, 0, bits - 1));
    if (kind == 4)
        s += pick(rng, {"1", "0000", "\n"});
    if (kind == 5)
        s[between(rng, 0, bits - 1)] = pick(rng, {"2", "x", " ", "\xff", "\t"})[0];
    t.write_root_file("/tmp/poestate", s);
}

// A random switch: links, port records, VLAN members, expander
// registers, a chain whose readback flips a bit, and faults on the calls
// the tools make.
void random_switch(ReplayTest &t, std::mt19937 &rng, int model)
{
    for (int n = between(rng, 0, 3); n > 0; --n)
        t.sim({"set", "link", std::to_string(between(rng, 1, model)), "up",
               "speed=" + pick(rng, {"100m", "1g", "10g"}), "fdx=" + pick(rng, {"half", "full"})});
    if (between(rng, 0, 1))
        t.sim({"set", "conf", std::to_string(between(rng, 1, model)),
               "mtu=" + std::to_string(between(rng, 1500, 9600))});
    if (between(rng, 0, 1))
        t.sim({"set", "vlan_port", std::to_string(between(rng, 1, model)),
               "pvid=" + std::to_string(between(rng, 1, 9))});
    if (between(rng, 0, 1))
        t.sim({"set", "members", std::to_string(between(rng, 1, 9)),
               std::to_string(between(rng, 1, 4)) + "-" + std::to_string(between(rng, 5, model))});
    if (between(rng, 0, 2) == 0)
        t.sim({"set", "expander", "reg=" + pick(rng, {"1", "3"}),
               "value=" + std::to_string(between(rng, 0, 255))});
    if (between(rng, 0, 3) == 0)
        t.sim({"set", "chain", pick(rng, {"poe", "led"}),
               "flip_bit=" + std::to_string(between(rng, 0, model - 1)),
               "flip_attempts=" + pick(rng, {"1", "2", "-1"})});
    static const int kOps[] = {sim::kOpPortStatusGet,    sim::kOpMakerPortConfGet,
                               sim::kOpMakerPortConfSet, sim::kOpVlanPortMembersGet,
                               sim::kOpVlanPortConfSet,  sim::kOpI2cRead,
                               sim::kOpI2cOpen,          sim::kOpSocket,
                               sim::kOpAceAdd,           sim::kOpRename};
    for (int n = between(rng, 0, 2); n > 0; --n) {
        int op = kOps[between(rng, 0, sizeof kOps / sizeof kOps[0] - 1)];
        t.add_fault(op, -1, between(rng, 1, 2), 0, -between(rng, 1, 4), between(rng, 0, 3));
    }
    random_state_file(t, rng, model);
}

TEST_F(ReplayTest, RandomCasesAgree)
{
    allow_unused_faults_ = true;  // a random fault may be on a call the command never makes
    const int cases = 500;
    std::mt19937 rng(30);
    long calls = 0;
    int agreed = 0;
    for (int i = 0; i < cases; ++i) {
        const int model = pick(rng, {"8", "12", "24"}) == "8" ? 8 : between(rng, 0, 1) ? 12 : 24;
        const Strings args = random_command(rng, model);
        std::string line;
        for (const std::string &a : args)
            line += " " + a;
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(model) + " ports," + line);
        init(model);
        random_switch(*this, rng, model);
        record(args, path("a.trace"));
        // A switch left in another state by a run of its own.
        init(24);
        run(random_command(rng, 24));
        RunResult r = replay(path("a.trace"));
        ASSERT_EQ(r.status, 0) << r.err;
        record(args, path("b.trace"));
        RunResult d = diff(path("a.trace"), path("b.trace"));
        long n = agreed_calls(d);
        EXPECT_GE(n, 0) << d.out;
        if (n >= 0) {
            calls += n;
            ++agreed;
        }
        std::remove(path("a.trace").c_str());
        std::remove(path("b.trace").c_str());
    }
    std::printf("replay: %d of %d random cases agree, %ld calls compared\n", agreed, cases, calls);
}

}  // namespace
