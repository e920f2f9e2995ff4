// What every user of the simulated switch stands on: the lock never wedges
// and never lets two processes in, whatever PID namespace they run in; init
// is safe beside running programs; a switch's folder is its user's own;
// nothing is created by mistake or bypassed by mistake; an exec'd child
// cannot corrupt a fake device.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/kelvoractl_support.h"
#include "tests/support/lock_holder.h"
#include "tests/support/preload_probe.h"
#include "tests/support/sim_fixture.h"

namespace {

using simtest::RunResult;

// ---- the exec'd child's parent ----------------------------------------
//
// This binary, started through the preload layer with TRUST_I2C_PARENT
// set, plays a program that opens the bus, selects register 3 and then
// runs a child (TRUST_I2C_PARENT is its shell command, "%d" the
// descriptor) that writes to the inherited descriptor; then it reads the
// register.  It prints what it saw and ends before GoogleTest starts.
const char *errno_text(int err)
{
    return err == EBADF ? "EBADF" : err == 0 ? "0" : std::strerror(err);
}

__attribute__((constructor)) void i2c_parent_role()
{
    const char *child = std::getenv("TRUST_I2C_PARENT");
    if (child == nullptr)
        return;
    int fd = open("/dev/i2c-0", O_RDWR);
    unsigned char reg = 3;
    if (fd < 0 || ioctl(fd, I2C_SLAVE, 0x41) != 0 || write(fd, &reg, 1) != 1) {
        std::printf("setup failed: %s\n", std::strerror(errno));
        std::fflush(stdout);
        _exit(1);
    }
    char command[256];
    std::snprintf(command, sizeof command, child, fd);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    unsigned char value = 0;
    errno = 0;
    ssize_t n = read(fd, &value, 1);
    std::printf("child status %d\nparent read = %ld %s 0x%02x\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, static_cast<long>(n),
                errno_text(n < 0 ? errno : 0), value);
    std::fflush(stdout);
    _exit(0);
}

// ---- helpers ------------------------------------------------------------

std::string self_path()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool under_ci()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// CPU time (user and system) the process has used so far, in seconds.
double cpu_seconds(pid_t pid)
{
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    // Fields 3 to 13, then utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i)
        rest >> field;
    long utime = 0, stime = 0;
    rest >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double now_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Starts argv with env, output thrown away; the caller waits for it.
pid_t spawn(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env)
{
    std::vector<std::string> env_strings;
    for (const auto &kv : env)
        env_strings.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp, args;
    for (auto &s : env_strings)
        envp.push_back(const_cast<char *>(s.c_str()));
    envp.push_back(nullptr);
    for (auto &s : argv)
        args.push_back(const_cast<char *>(s.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// The exit status of a child, 128 + signal when killed.
int wait_status(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SimTrust : public simtest::SimTest {
protected:
    // The command line and environment of a production program on the
    // switch, as the fixture's run() makes them.
    std::vector<std::string> tool_argv(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = simtest::emulator_command();
        if (simtest::emulated()) {
            argv.push_back("-E");
            argv.push_back("LD_PRELOAD=" + simtest::preload_path());
            argv.push_back("-E");
            argv.push_back("LD_BIND_NOW=1");
        }
        argv.push_back(args[0].find('/') == std::string::npos ? simtest::tool_path(args[0])
                                                              : args[0]);
        argv.insert(argv.end(), args.begin() + 1, args.end());
        return argv;
    }
    std::map<std::string, std::string> tool_env() const
    {
        std::map<std::string, std::string> env = base_env();
        if (!simtest::emulated()) {
            env["LD_PRELOAD"] = simtest::preload_path();
            env["LD_BIND_NOW"] = "1";
        }
        return env;
    }
    // The same for a run in a PID namespace of its own: LeakSanitizer
    // cannot stop the world of a namespace's first process, so leaks are
    // left to every other test.
    std::map<std::string, std::string> namespaced_env() const
    {
        std::map<std::string, std::string> env = tool_env();
        env["ASAN_OPTIONS"] =
            "verify_asan_link_order=0:detect_leaks=0:abort_on_error=0:exitcode=99";
        return env;
    }
    std::vector<std::string> sim_argv(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = simtest::switchsim_command();
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // switchsim with another SWITCHSIM_DIR.
    RunResult sim_in(const std::string &folder, const std::vector<std::string> &args)
    {
        std::map<std::string, std::string> env = base_env();
        env["SWITCHSIM_DIR"] = folder;
        return simtest::run_command(sim_argv(args), env, 60000);
    }
    // init, show and exec on the folder each fail with the one message.
    void expect_refused(const std::string &folder, const std::string &message)
    {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"init"}, {"show", "model"}, {"exec", "--", "true"}}) {
            SCOPED_TRACE(args[0]);
            RunResult r = sim_in(folder, args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, message);
        }
    }
    // Whether a row that may need root can run here; a row skipped off CI
    // says so, and under CI (which runs as root) it fails.
    static bool row_can_run(const char *name, bool needs_root)
    {
        if (!needs_root || geteuid() == 0)
            return true;
        if (under_ci())
            ADD_FAILURE() << "CI runs as root, which row " << name << " needs";
        else
            std::fprintf(stderr, "row %s skipped: it needs root\n", name);
        return false;
    }

    // The words that put a command into a new PID namespace here, or none
    // (then the test is skipped, and fails under CI, which runs as root).
    std::vector<std::string> pid_namespace()
    {
        const std::vector<std::vector<std::string>> ways = {
            {"unshare", "-p", "-f", "--kill-child"},
            {"unshare", "-U", "-r", "-p", "-f", "--kill-child"},
        };
        for (const auto &way : ways) {
            std::vector<std::string> argv = way;
            argv.push_back("true");
            if (simtest::run_command(argv, base_env(), 10000).status == 0)
                return way;
        }
        return {};
    }

    // How long the call waits for `switchsim show` at most: a second, five
    // under the emulator, whose own start takes a good part of one.
    int answer_limit_ms() const { return simtest::emulated() ? 5000 : 1000; }
};

#define NEED_PID_NAMESPACES(prefix)                                                      \
    do {                                                                                 \
        if ((prefix).empty()) {                                                          \
            if (under_ci())                                                              \
                FAIL() << "unshare -p -f does not work here, and CI must run this test"; \
            GTEST_SKIP() << "no PID namespaces here (unshare -p -f fails)";              \
        }                                                                                \
    } while (0)

// ---- the lock -------------------------------------------------------------

// A holder killed inside another PID namespace, at any moment of a run:
// the next caller takes over at once instead of trusting a PID that may
// name a live process outside.
TEST_F(SimTrust, AHolderKilledInAnotherPidNamespaceNeverWedgesTheSwitch)
{
    std::vector<std::string> prefix = pid_namespace();
    NEED_PID_NAMESPACES(prefix);
    // The trace stays on: each call then holds the lock across a write, so
    // that most kills land while the lock is held.
    std::vector<std::string> argv = prefix;
    std::vector<std::string> records{"vlanctl", "portcfg"};
    for (int port = 0; port < (simtest::emulated() ? 2 : 6); ++port)
        records.push_back(std::to_string(port) + ",1,0,10,1,20");
    std::vector<std::string> tool = tool_argv(records);
    argv.insert(argv.end(), tool.begin(), tool.end());
    // Whole runs first: the kills fall anywhere within the shortest.
    int run_ms = INT_MAX;
    for (int i = 0; i < 3; ++i) {
        init(24);
        double start = now_seconds();
        RunResult whole = simtest::run_command(argv, namespaced_env(), 120000);
        ASSERT_EQ(whole.status, 0) << whole.err;
        run_ms = std::min(run_ms, static_cast<int>((now_seconds() - start) * 1000));
    }
    ASSERT_GT(run_ms, 1);

    std::random_device seed_source;
    unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", a whole run " + std::to_string(run_ms) +
                 " ms");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> moment(1, run_ms);
    int held = 0;
    for (int trial = 0; trial < 50; ++trial) {
        int kill_at = moment(rng);
        simtest::run_command(argv, namespaced_env(), kill_at);
        // The word still names the dead holder's slot: killed mid-call.
        held += state()->hdr.lock != 0 ? 1 : 0;
        RunResult show =
            simtest::run_command(sim_argv({"show", "model"}), base_env(), answer_limit_ms());
        ASSERT_FALSE(show.timed_out)
            << "trial " << trial << ": killed after " << kill_at << " ms, show did not answer";
        ASSERT_EQ(show.status, 0) << "trial " << trial << ": " << show.err;
        ASSERT_EQ(show.out, "port_count=24\n");
        // The next trial sweeps again, and never with a long trace.
        init(24);
    }
    // Else the trials proved nothing.
    EXPECT_GT(held, 0) << "no kill landed while the lock was held";
    std::fprintf(stderr, "%d of 50 kills landed while the lock was held\n", held);
}

// A stopped holder delays the others, who sleep meanwhile, and goes on
// when continued.
TEST_F(SimTrust, AStoppedHolderMakesWaitersSleepNotSpin)
{
    sim::State *s = state();
    ASSERT_NE(s, nullptr);
    const pid_t holder = simtest::fork_lock_holder(s, [s] {
        raise(SIGSTOP);
        s->ports[0].conf.mtu = 7777;
    });
    ASSERT_GT(holder, 0);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));

    pid_t waiter = spawn(sim_argv({"show", "conf", "1"}), base_env());
    // Its start is over after a second even under the emulator; the
    // second after that it only waits.
    usleep(1000 * 1000);
    double cpu_before = cpu_seconds(waiter);
    double wall_before = now_seconds();
    usleep(1000 * 1000);
    double cpu = cpu_seconds(waiter) - cpu_before;
    double wall = now_seconds() - wall_before;
    EXPECT_EQ(waitpid(waiter, &status, WNOHANG), 0) << "the waiter did not wait for the holder";
    EXPECT_GE(cpu_before, 0);
    EXPECT_LT(cpu, 0.05 * wall) << "the waiter used " << cpu << " s of CPU in " << wall << " s";

    kill(holder, SIGCONT);
    EXPECT_EQ(wait_status(holder), 0);
    EXPECT_EQ(wait_status(waiter), 0);
    EXPECT_EQ(s->ports[0].conf.mtu, 7777);
}

// Runs in different PID namespaces exclude each other as any others do:
// every call is counted, none lost to two holders at once.
TEST_F(SimTrust, RunsInMixedPidNamespacesLoseNoUpdate)
{
    std::vector<std::string> prefix = pid_namespace();
    NEED_PID_NAMESPACES(prefix);
    // The trace stays on, so that every call holds the lock long enough
    // for the others to queue behind it.
    sim::State *s = state();
    auto record_run = [&](int port) {
        return tool_argv({"vlanctl", "portcfg", std::to_string(port) + ",1,0,10,1,20"});
    };
    // A run of one changed record reads and writes every VLAN id but 0.
    RunResult one = simtest::run_command(record_run(0), tool_env(), 60000);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(s->calls[sim::kOpVlanPortMembersGet], 4095u);
    ASSERT_EQ(s->calls[sim::kOpVlanPortMembersSet], 4095u);

    constexpr int kRuns = 16;
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        init(24);
        s = state();
        std::vector<pid_t> runs;
        for (int i = 0; i < kRuns; ++i) {
            std::vector<std::string> argv = i % 2 == 1 ? prefix : std::vector<std::string>{};
            std::vector<std::string> tool = record_run(i);
            argv.insert(argv.end(), tool.begin(), tool.end());
            runs.push_back(spawn(argv, namespaced_env()));
        }
        for (pid_t pid : runs)
            EXPECT_EQ(wait_status(pid), 0);
        ASSERT_EQ(s->calls[sim::kOpVlanPortMembersGet], 4095u * kRuns);
        ASSERT_EQ(s->calls[sim::kOpVlanPortMembersSet], 4095u * kRuns);
    }
}

// ---- init beside running programs -----------------------------------------

TEST_F(SimTrust, InitBesideRunningProgramsMakesNoneOfThemFail)
{
    state()->hdr.trace = 0;
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    pid_t initializer = fork();
    if (initializer == 0) {
        close(stop[1]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        int failures = 0;
        char c;
        while (read(stop[0], &c, 1) < 0 && errno == EAGAIN) {
            RunResult r = simtest::run_command(sim_argv({"init"}), base_env(), 60000);
            // The folder always holds a switch: init says it wiped it, and
            // nothing else.
            const std::string said = "switchsim: reinitialised the simulated switch in " + dir() +
                                     ", its /tmp emptied\n";
            failures += (r.status != 0 || r.err != said) ? 1 : 0;
        }
        _exit(failures == 0 ? 0 : 1);
    }
    close(stop[0]);
    const int runs = simtest::emulated() ? 60 : 300;
    int failed = 0;
    std::string first_failure;
    for (int i = 0; i < runs; ++i) {
        RunResult r =
            simtest::run_command(tool_argv({"vlanctl", "members", "5"}), tool_env(), 60000);
        if (r.status == 0 && r.out == "Members of VLAN 5: None\n" && r.err.empty())
            continue;
        if (failed++ == 0)
            first_failure =
                "status " + std::to_string(r.status) + ", out: " + r.out + "err: " + r.err;
    }
    close(stop[1]);
    EXPECT_EQ(wait_status(initializer), 0) << "a switchsim init failed";
    EXPECT_EQ(failed, 0) << "of " << runs << " runs; the first: " << first_failure;
}

// ---- the folder -------------------------------------------------------------

struct FolderRow {
    const char *name;
    bool needs_root;
    // Makes the folder under base; returns it.
    std::string (*make)(const std::string &base);
    // The message after "switchsim: FOLDER".
    const char *message;
};

// base: a folder that the other user can reach (reachable_folder()).
std::string another_users_folder(const std::string &base)
{
    std::string folder = base + "/theirs";
    simtest::run_command({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "mkdir",
                          "-m", "0700", folder},
                         {{"PATH", "/usr/bin:/bin"}}, 10000, "", false);
    return folder;
}

std::string writable_by_others(const std::string &base)
{
    std::string folder = base + "/open";
    mkdir(folder.c_str(), 0700);
    chmod(folder.c_str(), 0777);
    return folder;
}

std::string sticky_writable_by_all(const std::string &base)
{
    std::string folder = base + "/sticky";
    mkdir(folder.c_str(), 0700);
    chmod(folder.c_str(), 01777);
    return folder;
}

std::string group_writable(const std::string &base)
{
    std::string folder = base + "/group";
    mkdir(folder.c_str(), 0700);
    chmod(folder.c_str(), 0770);
    return folder;
}

std::string link_to_a_folder(const std::string &base)
{
    std::string real = base + "/real";
    mkdir(real.c_str(), 0700);
    std::string folder = base + "/alias";
    symlink(real.c_str(), folder.c_str());
    return folder;
}

// clang-format off
const FolderRow kFolderRows[] = {
    {"AnotherUsersFolder", true, another_users_folder,
     " belongs to user 65534, not to you; use a folder of your own (SWITCHSIM_DIR)\n"},
    {"WritableByOthers", false, writable_by_others,
     " is writable by others (mode 0777); make it yours alone: chmod go-w "},
    {"StickyAndWritableByAll", false, sticky_writable_by_all,
     " is writable by others (mode 1777); make it yours alone: chmod go-w "},
    {"WritableByTheGroup", false, group_writable,
     " is writable by others (mode 0770); make it yours alone: chmod go-w "},
    {"ALinkForTheFolder", false, link_to_a_folder, " is a symbolic link; name the folder itself\n"},
};
// clang-format on

TEST_F(SimTrust, AFolderThatIsNotTheUsersOwnIsRefused)
{
    for (const FolderRow &row : kFolderRows) {
        SCOPED_TRACE(row.name);
        if (!row_can_run(row.name, row.needs_root))
            continue;
        std::string folder = row.make(row.needs_root ? reachable_folder() : dir());
        ASSERT_TRUE(exists(folder)) << "could not plant " << folder;
        // However the folder is spelled, it is the folder itself.
        for (const char *spelling : {"", "/", "/."}) {
            SCOPED_TRACE(std::string("spelled FOLDER") + spelling);
            const std::string spelled = folder + spelling;
            std::string message = "switchsim: " + spelled + row.message;
            if (message.back() != '\n')
                message += spelled + "\n";
            expect_refused(spelled, message);
            EXPECT_FALSE(exists(folder + "/switch.state"));
        }
    }
}

// ---- the folders above it -------------------------------------------------

// A folder on the way to the switch's folder, made under base by the row.
struct AboveRow {
    const char *name;
    bool needs_root;
    // Makes the folder (or link) above; returns the switch's folder under it.
    std::string (*make)(const std::string &base);
    // The folder above that is named, from base; empty when it is accepted.
    const char *named;
    // The message after "switchsim: FOLDER lies below BASE/NAMED".
    const char *message;
};

std::string above_with_mode(const std::string &base, const char *name, mode_t mode)
{
    std::string above = base + "/" + name;
    mkdir(above.c_str(), 0700);
    chmod(above.c_str(), mode);
    return above + "/sw";
}

std::string above_writable_by_others(const std::string &base)
{
    return above_with_mode(base, "open", 0777);
}

std::string above_writable_by_the_group(const std::string &base)
{
    return above_with_mode(base, "group", 0770);
}

std::string above_sticky_and_writable(const std::string &base)
{
    return above_with_mode(base, "sticky", 01777);
}

std::string above_of_the_user(const std::string &base)
{
    return above_with_mode(base, "mine", 0755);
}

std::string above_of_another_user(const std::string &base)
{
    std::string folder = above_with_mode(base, "theirs", 0755);
    chown((base + "/theirs").c_str(), 65534, 65534);
    return folder;
}

std::string link_above(const std::string &base, const std::string &name)
{
    mkdir((base + "/" + name + ".real").c_str(), 0755);
    symlink((name + ".real").c_str(), (base + "/" + name).c_str());
    return base + "/" + name + "/sw";
}

std::string link_above_of_the_user(const std::string &base)
{
    return link_above(base, "alias");
}

std::string link_above_of_another_user(const std::string &base)
{
    std::string folder = link_above(base, "their-alias");
    lchown((base + "/their-alias").c_str(), 65534, 65534);
    return folder;
}

// clang-format off
const AboveRow kAboveRows[] = {
    {"WritableByOthersIsRefused", false, above_writable_by_others, "open",
     ", which others may write (mode 0777); every folder above it must be writable by its owner "
     "alone, or sticky\n"},
    {"WritableByTheGroupIsRefused", false, above_writable_by_the_group, "group",
     ", which others may write (mode 0770); every folder above it must be writable by its owner "
     "alone, or sticky\n"},
    {"StickyAndWritableByAllIsAccepted", false, above_sticky_and_writable, "", ""},
    {"OfTheUserIsAccepted", false, above_of_the_user, "", ""},
    {"OfAnotherUserIsRefused", true, above_of_another_user, "theirs",
     ", which belongs to user 65534; every folder above it must be root's or yours\n"},
    {"ALinkOfTheUserIsFollowed", false, link_above_of_the_user, "", ""},
    {"ALinkOfAnotherUserIsRefused", true, link_above_of_another_user, "their-alias",
     ", a link of user 65534; every folder above it must be root's or yours\n"},
};
// clang-format on

// Whoever may change a folder on the way may swap the switch's folder
// under a running program, so every folder from / down is checked, as a
// path is before it is trusted, and the check names the one refused.
TEST_F(SimTrust, EveryFolderAboveTheSwitchIsRootsOrTheUsersAndClosedToOthers)
{
    for (const AboveRow &row : kAboveRows) {
        SCOPED_TRACE(row.name);
        if (!row_can_run(row.name, row.needs_root))
            continue;
        std::string folder = row.make(dir());
        if (row.named[0] == '\0') {
            RunResult init = sim_in(folder, {"init"});
            EXPECT_EQ(init.status, 0) << init.err;
            EXPECT_EQ(init.err, "");
            struct stat st;
            ASSERT_EQ(stat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << "init makes the folder for its user alone";
            RunResult model = sim_in(folder, {"show", "model"});
            EXPECT_EQ(model.out, "port_count=24\n") << model.err;
            RunResult ran = sim_in(folder, {"exec", "--", "true"});
            EXPECT_EQ(ran.status, 0) << ran.err;
            continue;
        }
        std::string message =
            "switchsim: " + folder + " lies below " + dir() + "/" + row.named + row.message;
        expect_refused(folder, message);
        // Nor does a program on it save anything there.
        simtest::RunOptions there;
        there.env["SWITCHSIM_DIR"] = folder;
        RunResult probe = run({preloadtest::probe_path(), "fwrite:/tmp/poestate:x"}, there);
        EXPECT_EQ(probe.out, "fwrite = -1 ENOENT\n");
        EXPECT_FALSE(exists(folder));
    }
}

// The folder's own files are never reached through a link: neither the
// trace (appended by every program, emptied by trace clear) nor a folder
// of the redirected root.
TEST_F(SimTrust, LinksInTheFolderAreNotFollowed)
{
    std::string victim = dir() + "/victim";
    write_text(victim, "keep\n");
    unlink((dir() + "/trace.log").c_str());
    ASSERT_EQ(symlink(victim.c_str(), (dir() + "/trace.log").c_str()), 0);
    RunResult r = run({"vlanctl", "members", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Members of VLAN 5: None\n");
    RunResult clear = sim_run({"trace", "clear"});
    EXPECT_EQ(clear.status, 1);
    EXPECT_EQ(clear.err,
              "switchsim: cannot clear " + dir() + "/trace.log: " + std::strerror(ELOOP) + "\n");
    RunResult show = sim_run({"trace", "show"});
    EXPECT_EQ(show.status, 1);
    EXPECT_EQ(show.out, "");
    EXPECT_EQ(read_text(victim), "keep\n");

    std::string elsewhere = dir() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(system(("rm -rf '" + dir() + "/root/tmp'").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir() + "/root/tmp").c_str()), 0);
    RunResult probe =
        run({preloadtest::probe_path(), "fwrite:/tmp/poestate:x", "fread:/tmp/config/port_count"});
    EXPECT_EQ(probe.out, "fwrite = -1 ELOOP\nfread = -1 ELOOP\n");
    EXPECT_FALSE(exists(elsewhere + "/poestate"));
    // init puts a real folder back in the link's place.
    EXPECT_EQ(sim_run({"init"}).status, 0);
    EXPECT_EQ(read_text(dir() + "/root/tmp/config/port_count"), "24\n");
    EXPECT_FALSE(exists(elsewhere + "/config"));
}

// ---- no bypass, nothing made by mistake ---------------------------------------

// A program that finds the stand-in library without `switchsim exec` is
// stopped before it can reach the host's devices.
TEST_F(SimTrust, AProgramRunWithoutTheLayerIsStoppedBeforeMain)
{
    const std::vector<std::vector<std::string>> runs = {
        {"kelvoractl", "--poe", "1=24v"},
        {"vlanctl", "members", "5", "1-4"},
        {"portctl", "-p", "3", "-m", "9000"},
        {"filterctl", "-c"},
    };
    simtest::RunOptions bare;
    bare.preload = false;
    for (const auto &args : runs) {
        SCOPED_TRACE(args[0]);
        RunResult r = run(args, bare);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "libvtss_switch.so: this is the simulated switch; run the program "
                  "through 'switchsim exec -- PROGRAM ...'\n");
    }
    EXPECT_EQ(state()->ports[2].conf.mtu, 1518);
    for (uint64_t count : state()->calls)
        ASSERT_EQ(count, 0u);
    // The simulator's own tests and benchmarks say that they mean it.
    bare.env["SWITCHSIM_STANDALONE"] = "1";
    RunResult r = run({"vlanctl", "members", "5"}, bare);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Members of VLAN 5: None\n");
}

// Only the exact value lets the stand-in run alone: anything else that a
// user might have set for another reason keeps the program from the host's
// devices.
TEST_F(SimTrust, OnlyStandaloneOneLetsTheStandInRunAlone)
{
    struct Row {
        const char *name;
        const char *value;  // null: not set
        bool runs;
    };
    const Row rows[] = {
        {"Unset", nullptr, false},    {"Empty", "", false},    {"Zero", "0", false},
        {"Yes", "yes", false},        {"True", "true", false}, {"OneAndASpace", "1 ", false},
        {"SpaceAndOne", " 1", false}, {"Eleven", "11", false}, {"One", "1", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        simtest::RunOptions bare;
        bare.preload = false;
        if (row.value != nullptr)
            bare.env["SWITCHSIM_STANDALONE"] = row.value;
        RunResult r = run({"vlanctl", "members", "5"}, bare);
        if (row.runs) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "Members of VLAN 5: None\n");
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err,
                      "libvtss_switch.so: this is the simulated switch; run the program "
                      "through 'switchsim exec -- PROGRAM ...'\n");
        }
    }
}

TEST_F(SimTrust, AFolderWithoutASwitchIsAnErrorForEveryCommandButInit)
{
    const std::vector<std::vector<std::string>> commands = {
        {"show", "model"},  {"show", "port", "3"},      {"set", "link", "3", "up"},
        {"fail", "--list"}, {"fail", "vtss_gpio_read"}, {"trace", "on"},
        {"trace", "show"},  {"trace", "clear"},         {"exec", "--", "true"},
        {"shell"},
    };
    std::string empty = dir() + "/empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    for (const std::string &folder : {dir() + "/mistyped", empty}) {
        for (const auto &args : commands) {
            SCOPED_TRACE(folder + ": " + args[0] + " " + args[1 % args.size()]);
            RunResult r = sim_in(folder, args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err,
                      "switchsim: no simulated switch in " + folder + "; run: switchsim init\n");
        }
    }
    EXPECT_FALSE(exists(dir() + "/mistyped"));
    EXPECT_EQ(system(("test -z \"$(ls -A '" + empty + "')\"").c_str()), 0);
}

TEST_F(SimTrust, InitIntoAFolderOfOtherFilesNeedsForce)
{
    std::string folder = dir() + "/work";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    write_text(folder + "/notes.txt", "mine\n");
    for (const char *spelling : {"", "/", "/."}) {
        SCOPED_TRACE(std::string("spelled FOLDER") + spelling);
        RunResult refused = sim_in(folder + spelling, {"init"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "switchsim: " + folder + spelling +
                                   " holds other files but no simulated switch; to make one "
                                   "there: switchsim init --force\n");
        EXPECT_FALSE(exists(folder + "/switch.state"));
    }

    RunResult forced = sim_in(folder, {"init", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, "");
    EXPECT_EQ(sim_in(folder, {"show", "model"}).out, "port_count=24\n");
    EXPECT_EQ(read_text(folder + "/notes.txt"), "mine\n");
    // A folder that holds a switch is init'ed again without being asked.
    RunResult again = sim_in(folder, {"init", "--ports", "8"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(sim_in(folder, {"show", "model"}).out, "port_count=8\n");
}

// A state's temporary, left by an init that was killed, is the switch's
// own; any other name is another file.
TEST_F(SimTrust, InitCountsAStateTemporaryAsTheSwitchsOwn)
{
    struct Row {
        const char *name;
        const char *file;
        int status;
    };
    const Row rows[] = {
        {"state_temporary_is_the_switchs_own", "switch.state.tmp.4242", 0},
        {"name_short_of_the_state_is_another_file", "switch.stat", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = dir() + "/" + row.name;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        write_text(folder + "/" + row.file, "left\n");
        RunResult r = sim_in(folder, {"init"});
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(exists(folder + "/switch.state"), row.status == 0);
    }
}

// ---- init is a boot ---------------------------------------------------------

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (struct dirent64 *e = readdir64(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// PoE state strings of the 24-port model: pairs 1-12, high power 1-4, the
// spare bits, pairs 13-24.
const char kAllOff[] = "00000000000000000000000000000000000000000000000000000000";
const char kPort3At48v[] = "00000100000000000000000000000000000000000000000000000000";

// After init, a run meets the switch just booted, never what an earlier
// run left in its /tmp: port 3 with link is refused as on a fresh switch.
// With --keep-tmp the earlier run's state file stays, and port 3, powered
// before, is not tested again.
TEST_F(SimTrust, InitIsABootTheNextRunMeetsAFreshSwitch)
{
    struct Row {
        const char *name;
        bool earlier_run;
        std::vector<std::string> init;  // run twice; empty: none
        const char *err;
        const char *state_file;
    };
    const char kRefused[] = "kelvoractl[PID]: Port 3 has link, not enabling PoE\n";
    const Row rows[] = {
        {"fresh_switch", false, {}, kRefused, kAllOff},
        {"init_twice_empties_the_earlier_runs_tmp", true, {"init"}, kRefused, kAllOff},
        {"keep_tmp_keeps_the_earlier_runs_state", true, {"init", "--keep-tmp"}, "", kPort3At48v},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        init(24);
        if (row.earlier_run) {
            RunResult set = run({"kelvoractl", "--poe", "3=48v"});
            ASSERT_EQ(set.status, 0) << set.err;
            std::string saved;
            ASSERT_TRUE(read_root_file("/tmp/poestate", &saved));
            ASSERT_EQ(saved, kPort3At48v);
        }
        for (int i = 0; i < 2 && !row.init.empty(); ++i)
            ASSERT_EQ(sim_run(row.init).status, 0);
        state()->ports[2].status.link = 1;
        RunResult r = run({"kelvoractl", "--poe", "3=48v"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(kelvoractl_test::without_pids(r.err), row.err);
        std::string saved;
        EXPECT_TRUE(read_root_file("/tmp/poestate", &saved));
        EXPECT_EQ(saved, row.state_file);
    }
}

// What init leaves of a /tmp that held files of root's, of another user's
// (a config folder among them), a tree and links out of it: by default only
// config/port_count, made again, and nothing outside touched; with
// --keep-tmp everything, the other user's config folder moved aside
// unwritten and one of the user's own made.
TEST_F(SimTrust, InitEmptiesTheSwitchsTmpWhoeverMadeItAndNeverFollowsALink)
{
    SIMTEST_REQUIRE_SECOND_USER();
    struct Row {
        const char *name;
        bool keep_tmp;
        std::vector<std::string> left;  // the names in /tmp after init
    };
    const Row rows[] = {
        {"boot_empties_it", false, {"config"}},
        {"keep_tmp_moves_only_the_foreign_config_aside",
         true,
         {"config", "config.moved.PID", "link", "linkdir", "poestate", "theirs.txt", "tree"}},
    };
    const std::string tmp = root_path("/tmp");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        init(24);
        const std::string outside = dir() + "/outside";
        ASSERT_EQ(system(("rm -rf '" + outside + "' '" + tmp + "/config' && mkdir -p '" + tmp +
                          "/tree/a/b' '" + outside + "/folder'")
                             .c_str()),
                  0);
        write_text(tmp + "/tree/a/b/deep", "deep\n");
        write_text(tmp + "/poestate", "x");
        write_text(outside + "/file", "keep me\n");
        write_text(outside + "/folder/file", "keep me too\n");
        ASSERT_EQ(symlink((outside + "/file").c_str(), (tmp + "/link").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/folder").c_str(), (tmp + "/linkdir").c_str()), 0);
        plant_as_other_user(
            "echo theirs > theirs.txt && mkdir -m 0755 config && "
            "echo 8 > config/port_count");
        std::vector<std::string> args = {"init"};
        if (row.keep_tmp)
            args.push_back("--keep-tmp");
        RunResult r = sim_run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "switchsim: reinitialised the simulated switch in " + dir() +
                             (row.keep_tmp ? ", its /tmp kept\n" : ", its /tmp emptied\n"));
        std::vector<std::string> left = names_in(tmp);
        for (std::string &name : left)
            name = std::regex_replace(name, std::regex(R"(\.moved\.[0-9]+$)"), ".moved.PID");
        EXPECT_EQ(left, row.left);
        EXPECT_EQ(names_in(dir() + "/root"), std::vector<std::string>{"tmp"});
        // The new config folder and port count, the user's, as an image has
        // them.
        struct stat st;
        ASSERT_EQ(lstat((tmp + "/config").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(lstat((tmp + "/config/port_count").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(names_in(tmp + "/config"), std::vector<std::string>{"port_count"});
        EXPECT_EQ(read_text(tmp + "/config/port_count"), "24\n");
        // Nothing a link named was followed.
        EXPECT_EQ(read_text(outside + "/file"), "keep me\n");
        EXPECT_EQ(read_text(outside + "/folder/file"), "keep me too\n");
        if (!row.keep_tmp)
            continue;
        // The other user's folder, as they left it.
        std::vector<std::string> moved = names_in(tmp);
        auto aside = std::find_if(moved.begin(), moved.end(), [](const std::string &n) {
            return n.rfind("config.moved.", 0) == 0;
        });
        ASSERT_NE(aside, moved.end());
        ASSERT_EQ(lstat((tmp + "/" + *aside).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(names_in(tmp + "/" + *aside), std::vector<std::string>{"port_count"});
        EXPECT_EQ(read_text(tmp + "/" + *aside + "/port_count"), "8\n");
        EXPECT_EQ(read_text(tmp + "/tree/a/b/deep"), "deep\n");
        EXPECT_EQ(read_text(tmp + "/theirs.txt"), "theirs\n");
    }
}

// A folder name of n bytes under base, in names short enough for any file
// system.
std::string name_of_length(const std::string &base, size_t n)
{
    std::string name = base;
    while (name.size() < n) {
        size_t room = n - name.size() - 1;  // letters after the next "/"
        size_t take = std::min<size_t>(room, 200);
        // One byte left over would be a "/" alone.
        if (room - take == 1)
            --take;
        name += "/" + std::string(take, 'a');
    }
    return name;
}

// The limit, on both sides: the longest name taken, and one byte more.
TEST_F(SimTrust, AFolderNameLongerThanTheLimitIsRefusedWithTheLimit)
{
    struct Row {
        const char *name;
        size_t length;
        bool taken;
    };
    const Row rows[] = {
        {"AtTheLimit", 3800, true},
        {"OneByteOver", 3801, false},
        {"FarOver", 4300, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string folder = name_of_length(dir() + "/" + row.name, row.length);
        ASSERT_EQ(folder.size(), row.length);
        if (row.taken) {
            RunResult init = sim_in(folder, {"init"});
            EXPECT_EQ(init.status, 0) << init.err;
            EXPECT_EQ(sim_in(folder, {"show", "model"}).out, "port_count=24\n");
            continue;
        }
        std::string message = "switchsim: the folder name of the simulated switch is " +
                              std::to_string(folder.size()) +
                              " bytes long; the simulator takes at most 3800 bytes\n";
        expect_refused(folder, message);
        EXPECT_FALSE(exists(dir() + "/" + row.name));
    }
}

// ---- exec --diff ---------------------------------------------------------------

// The changes are printed whichever way the command ended, and the status
// is the command's own: its exit status, or 128 + the signal that killed it.
TEST_F(SimTrust, ExecDiffShowsWhatACommandChangedAndEndsWithItsStatus)
{
    if (simtest::emulated())
        GTEST_SKIP() << "exec starts host programs; not under an emulator";
    struct Row {
        const char *name;
        const char *end;  // what the shell does after the change
        int status;
    };
    const Row rows[] = {
        {"KilledBySigkill", "kill -KILL $$", 128 + SIGKILL},
        {"KilledBySigterm", "kill -TERM $$", 128 + SIGTERM},
        {"ExitsWithAStatus", "exit 3", 3},
        {"ExitsWithZero", "exit 0", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        init(24);
        std::string script =
            "'" + simtest::tool_path("vlanctl") + "' members 5 1-4; " + std::string(row.end);
        RunResult r = sim_run({"exec", "--diff", "--", "/bin/sh", "-c", script});
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, "vlan 5 members: none -> 1-4\nvlan 5 isolated: no -> yes\n");
        EXPECT_EQ(r.err, "");
    }
}

// ---- an exec'd child and the fake bus descriptor ----------------------------

// The parent selected register 3; the child writes 0x55 on the inherited
// descriptor.  With the layer the child's write is the device's value write
// (the parent then reads it back); without it the write fails with EBADF
// and the parent reads the register as it was.  Never a byte of the
// device's own bookkeeping.
TEST_F(SimTrust, AnExecdChildUsesAnInheritedBusDescriptorAsTheDeviceOrGetsEbadf)
{
    struct Row {
        const char *name;
        bool child_has_layer;
        const char *child;
    };
    // A host shell cannot load a mipsel layer: under the emulator the
    // child runs without one either way.
    const bool layer_possible = !simtest::emulated();
    const Row rows[] = {
        {"ChildWithTheLayer", layer_possible, "printf U >&%d"},
        {"ChildWithoutTheLayer", false, "env -u LD_PRELOAD sh -c 'printf U >&%d'"},
    };
    // The parent is this binary, run as a program on the switch: in a host
    // harness for a target's programs (switchsim on the host, the programs
    // emulated) it is no such program.
    if (simtest::emulated() && simtest::switchsim_command().size() == 1)
        GTEST_SKIP() << "this host harness binary cannot play a target program";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        init(24);
        simtest::RunOptions opt;
        opt.env["TRUST_I2C_PARENT"] = row.child;
        RunResult r = run({self_path()}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        if (row.child_has_layer) {
            EXPECT_EQ(r.out, "child status 0\nparent read = 1 0 0x55\n");
            EXPECT_EQ(state()->expander.regs[3], 0x55);
        } else {
            EXPECT_EQ(r.out, "child status 1\nparent read = 1 0 0xff\n");
            EXPECT_EQ(state()->expander.regs[3], 0xff);
        }
    }
}

}  // namespace
