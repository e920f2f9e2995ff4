// A fresh simulated switch per test, and the means to run the production
// binaries on it the way a user would: through the preload layer, with an
// explicit environment (LD_BIND_NOW=1), a timeout, stdout and stderr kept
// apart.  Where user, mount and network namespaces are available each run
// gets an empty /tmp and no "eth0", so anything that escapes the preload
// layer fails loudly instead of touching this machine.
#ifndef TESTS_SUPPORT_SIM_FIXTURE_H
#define TESTS_SUPPORT_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "switchsim/common/sim_state.h"

namespace simtest {

struct RunResult {
    int status = -1;  // exit status; 128 + signal when killed
    bool timed_out = false;
    std::string out;  // standard output
    std::string err;  // standard error
};

struct RunOptions {
    std::map<std::string, std::string> env;  // added to the fixed environment
    int timeout_ms = 60000;
    std::string stdin_text;
    bool preload = true;  // run through the preload layer
    // Put in front of the program's command line on the host (a checker
    // such as valgrind); ignored under the emulator.
    std::vector<std::string> wrapper;
    // A standard descriptor (0, 1 or 2) the program starts with closed.
    int closed_fd = -1;
    // With the recorder (libkelvora-record.so) in front of the preload
    // layer, recording into env's KELVORA_RECORD or else recorded_path().
    // KELVORA_TEST_RECORD=1 in the test's environment sets it for every
    // run, so that a whole suite shows the recorder changes nothing.
    bool record = false;
    // Put in front of the whole command line, the emulator included.
    std::vector<std::string> launcher;
};

// Paths of the built binaries (set by the build).
std::string tool_path(const std::string &name);  // kelvoractl, ..., switchsim
std::string preload_path();
std::string recorder_path();  // libkelvora-record.so of the programs' build
std::string standin_dir();    // folder of libvtss_switch.so
bool emulated();              // tests run under qemu-user
bool sanitized();             // programs and tests built with the sanitizers
// The words that run a target program under the emulator; empty on the host.
std::vector<std::string> emulator_command();
// The words that run switchsim: under the emulator with the programs, or on
// the host in a harness for a target without a C++ runtime.
std::vector<std::string> switchsim_command();
const char *libc();  // the programs' C library: "glibc", "musl", "uclibc"

// getopt_long's diagnostics and strerror's messages are the C library's
// own words, which the programs print as they come.  A test writes them in
// glibc's words; this gives the same text in the words of the C library
// the programs run on (musl: "unrecognized option: x" for "invalid option
// -- 'x'", "I/O error" for "Input/output error"; uClibc-ng: "invalid option
// -- x", glibc's strerror).  typed: the command's words, for uClibc-ng's
// "option `--max' requires an argument" that names a long option as it
// was typed where glibc gives its full name; posixly_correct: the program
// ran with POSIXLY_CORRECT, under which uClibc-ng's getopt says "illegal
// option -- x".
std::string libc_text(const std::string &glibc_text, const std::vector<std::string> &typed = {},
                      bool posixly_correct = false);

// The lines of a text, without their newlines (a last line may lack one).
inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;     // fresh switch (24-port model), trace on
    void TearDown() override;  // removes the folder

    // Re-initialises the switch as the given model (8, 12 or 24 ports).
    void init(int ports);

    // Runs a production program ("kelvoractl", ...) on the switch.
    RunResult run(const std::vector<std::string> &args, const RunOptions &opt = {});
    // Runs switchsim with the arguments; the test fails unless it exits 0.
    std::string sim(const std::vector<std::string> &args);
    // Runs switchsim and returns the whole result.
    RunResult sim_run(const std::vector<std::string> &args);

    // The calls the trace recorded since the last clear: each line cut
    // before its last " | ", i.e. without the time and the fields after
    // it ("port_conf_set 2 = 0"), and without the run line that begins
    // each process's lines, so that a test of a call sequence does not
    // restate them.  trace_lines() gives the lines whole, run lines too.
    std::vector<std::string> trace();
    std::vector<std::string> trace_lines();
    void clear_trace();
    // Calls (as trace() gives them) that start with the given prefix.
    std::vector<std::string> trace_matching(const std::string &prefix);

    // The state, mapped in this process (read it between runs only).
    sim::State *state();

    // simtest::add_fault on this test's switch; the test fails when every
    // slot is taken.
    void add_fault(int op, int32_t key, int32_t times, int32_t err = EIO, int32_t rc = -1,
                   int32_t after = 0);

    // Files of the simulated switch's root: "/tmp/poestate" is
    // dir() + "/root/tmp/poestate".
    std::string root_path(const std::string &abs_path) const;
    bool read_root_file(const std::string &abs_path, std::string *content) const;
    void write_root_file(const std::string &abs_path, const std::string &content);

    // Runs a shell command as a second, unprivileged user (uid and gid
    // 65534, no groups) in `folder`, by default the simulated root's /tmp,
    // which becomes world-writable and sticky as on the switch; relative
    // paths there are the switch's /tmp.  The shell starts in the folder,
    // so it needs no right on the folders above it.  The test fails unless
    // the command exits 0.  Needs root: see SIMTEST_REQUIRE_SECOND_USER.
    void plant_as_other_user(const std::string &command, const std::string &folder = "");

    // A folder of this test that the second user can reach by its full
    // path wherever the checkout lives (a clone in root's home folder
    // included): under /tmp, in a folder of root's with mode 0711, itself
    // root's, world-writable and sticky as /tmp is.  Every run of the
    // test sees it, namespaced runs with an empty /tmp too.  Made on first
    // use, removed with the test's folder.
    const std::string &reachable_folder();

    const std::string &dir() const { return dir_; }
    // Where a run with the recorder records unless its env says otherwise.
    std::string recorded_path() const { return dir_ + "/recorded.trace"; }
    std::map<std::string, std::string> base_env() const;

    // TearDown fails a test that injected a fault which never fired (the
    // test then proved nothing about it); set this where that is meant.
    bool allow_unused_faults_ = false;

private:
    std::string dir_;
    std::string reachable_;
};

// Arms a fault rule in the first free slot of the state: after `after`
// matching calls have gone through, the next `times` calls (-1: every call)
// of `op` with `key` (-1: any) fail, a library operation with `rc`, a
// device operation with `err` (0: the device's own default).  False when
// every slot is taken.
bool add_fault(sim::State *s, int op, int32_t key, int32_t times, int32_t err = EIO,
               int32_t rc = -1, int32_t after = 0);

// True under CI (CI=true), where .ci/run has installed everything the tests
// need: a missing requirement is then a failure, not a reason to skip.
bool under_ci();

// True when an executable NAME is in a folder of $PATH (a tool the test
// drives, such as sigrok-cli).
bool on_path(const std::string &name);

// Runs an arbitrary command line with an environment; no preload, no
// emulator unless the command names it.  closed_fd: a standard descriptor
// the command starts with closed.
RunResult run_command(const std::vector<std::string> &argv,
                      const std::map<std::string, std::string> &env, int timeout_ms,
                      const std::string &stdin_text = "", bool isolate = true, int closed_fd = -1);

// True when files can be planted as a second user (plant_as_other_user):
// that needs root and setpriv.
bool second_user_available();

// In a test body: SIMTEST_REQUIRE for plant_as_other_user.
#define SIMTEST_REQUIRE_SECOND_USER()                   \
    SIMTEST_REQUIRE(::simtest::second_user_available(), \
                    "root with setpriv (to plant files as uid 65534)")

}  // namespace simtest

// Skips the test when `present` is false, naming what is missing; under CI
// the test fails instead, since a skipped test counts as passed and CI
// must not pass without the check.
#define SIMTEST_REQUIRE(present, what)                                         \
    do {                                                                       \
        if (!(present)) {                                                      \
            if (::simtest::under_ci())                                         \
                GTEST_FAIL() << (what) << " is missing, and CI=true needs it"; \
            GTEST_SKIP() << (what) << " is missing; the test is skipped";      \
        }                                                                      \
    } while (0)

#endif
