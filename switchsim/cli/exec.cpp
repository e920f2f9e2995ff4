// switchsim exec and shell: run a program on the simulated switch, with
// the preload layer and the stand-in switch library in its environment
// (and with --record, the recorder in front of them).  A program built for
// another architecture runs under qemu-user (foreign.cpp).
#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/foreign.h"
#include "switchsim/cli/items.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

constexpr int kExitCannotRun = 126;  // as env(1): found but not runnable
constexpr int kExitNotFound = 127;   // as env(1): no such command

// The folder of this executable, for the installed layout.
std::string exe_dir()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    const std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The environment override, else name in the installed layout beside this
// executable (../lib/switchsim/; with folder, that folder), else the build
// tree's built; empty if none.
std::string locate(const char *env_name, const char *name, bool folder, const char *built)
{
    const char *env = std::getenv(env_name);
    if (env && *env)
        return env;
    const std::string dir = exe_dir();
    const std::string installed = dir + "/../lib/switchsim";
    if (!dir.empty() && access((installed + "/" + name).c_str(), F_OK) == 0)
        return folder ? installed : installed + "/" + name;
    return access(built, F_OK) == 0 ? built : "";
}

// Puts item in front of a colon-separated variable, unless it is already
// one of its elements.
void prepend_env(const char *name, const std::string &item)
{
    const char *old = std::getenv(name);
    std::string value = item;
    if (old && *old) {
        std::string list = std::string(":") + old + ":";
        if (list.find(":" + item + ":") != std::string::npos)
            return;
        value += std::string(":") + old;
    }
    setenv(name, value.c_str(), 1);
}

// This machine's preload layer and stand-in folder, for a program of this
// machine.
std::string g_preload, g_libdir;

// Sets up the environment of a program on the switch; false after a
// message when a part cannot be found.
bool prepare_environment()
{
    if (!sim::state())
        return false;
    char abs[PATH_MAX];
    if (!realpath(sim::sim_dir(), abs)) {
        int err = errno;
        std::fprintf(stderr, "switchsim: cannot resolve %s: %s\n", sim::sim_dir(),
                     std::strerror(err));
        return false;
    }
    g_preload = locate("SWITCHSIM_PRELOAD", kPreloadName, false, SWITCHSIM_BUILD_PRELOAD);
    if (g_preload.empty()) {
        std::fprintf(stderr, "switchsim: cannot find %s; set SWITCHSIM_PRELOAD\n", kPreloadName);
        return false;
    }
    g_libdir = locate("SWITCHSIM_LIBDIR", kStandinName, true, SWITCHSIM_BUILD_LIBDIR);
    if (g_libdir.empty()) {
        std::fprintf(stderr, "switchsim: cannot find the folder of %s; set SWITCHSIM_LIBDIR\n",
                     kStandinName);
        return false;
    }
    setenv("SWITCHSIM_DIR", abs, 1);
    return true;
}

// The environment of a program of this machine: the preload layer (behind
// the recorder when record names a file) in front of the caller's
// LD_PRELOAD, the stand-in's folder in front of LD_LIBRARY_PATH.  False
// after a message.
bool native_environment(const char *command, const char *record)
{
    prepend_env("LD_PRELOAD", g_preload);
    prepend_env("LD_LIBRARY_PATH", g_libdir);
    if (record == nullptr)
        return true;
    std::string recorder = native_recorder(command);
    if (recorder.empty())
        return false;
    prepend_env("LD_PRELOAD", recorder);
    return true;
}

// Replaces this process with the command, recorded into the file record
// when it is not null; returns only on failure.
int run_in_place(char **argv, const char *record)
{
    std::vector<std::string> words;
    Start how = foreign_start(argv[0], record != nullptr, &words);
    if (how == Start::kRefused || (how == Start::kNative && !native_environment(argv[0], record)))
        return kExitCannotRun;
    if (record != nullptr)
        setenv("KELVORA_RECORD", record, 1);
    std::vector<char *> args;
    for (std::string &w : words)
        args.push_back(&w[0]);
    for (char **a = words.empty() ? argv : argv + 1; *a; ++a)
        args.push_back(*a);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    int err = errno;
    std::fprintf(stderr, "switchsim: cannot run %s: %s\n", argv[0], std::strerror(err));
    return err == ENOENT ? kExitNotFound : kExitCannotRun;
}

// Runs the command as a child and waits for it: its wait status, or -1
// after a message.  *ran is false when it never started: a pipe that the
// exec closes (close-on-exec) tells that apart from a command that itself
// ends with 126 or 127.
int run_child(char **argv, const char *record, bool *ran)
{
    int started[2];
    pid_t pid = pipe2(started, O_CLOEXEC) == 0 ? fork() : -1;
    if (pid < 0) {
        int err = errno;
        std::fprintf(stderr, "switchsim: cannot start %s: %s\n", argv[0], std::strerror(err));
        return -1;
    }
    if (pid == 0) {
        close(started[0]);
        int status = run_in_place(argv, record);
        _exit(write(started[1], "x", 1) == 1 ? status : kExitCannotRun);
    }
    close(started[1]);
    char byte;
    ssize_t told;
    while ((told = read(started[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    close(started[0]);
    *ran = told != 1;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            int err = errno;
            std::fprintf(stderr, "switchsim: cannot wait for %s: %s\n", argv[0],
                         std::strerror(err));
            return -1;
        }
    }
    return wstatus;
}

// --diff: runs the command as a child between two copies of the state,
// then prints what changed, or that the command did not run; the status
// is the command's.
int run_and_diff(char **argv, const char *record)
{
    sim::State *s = sim::state();
    if (!s)
        return kExitFailure;
    std::unique_ptr<sim::State> before = snapshot(s);
    std::fflush(stdout);
    bool ran = false;
    int wstatus = run_child(argv, record, &ran);
    if (wstatus < 0)
        return kExitFailure;
    if (!ran) {
        std::printf("%s did not run (status %d)\n", argv[0], WEXITSTATUS(wstatus));
        return WEXITSTATUS(wstatus);
    }
    // The command may have replaced the state file (switchsim init): map
    // it afresh.
    sim::unmap();
    s = sim::state();
    if (!s)
        return kExitFailure;
    std::unique_ptr<sim::State> after = snapshot(s);
    std::vector<std::string> lines = state_diff(*before, *after);
    if (lines.empty())
        std::printf("no change\n");
    for (const std::string &line : lines)
        std::printf("%s\n", line.c_str());
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return WEXITSTATUS(wstatus);
}

}  // namespace

int cmd_exec(int argc, char **argv)
{
    int first = 1;
    bool diff = false;
    const char *record = nullptr;
    for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
        if (std::strcmp(argv[first], "--diff") == 0)
            diff = true;
        else if (std::strcmp(argv[first], "--record") == 0 && first + 1 < argc)
            record = argv[++first];
        else if (std::strcmp(argv[first], "--record") == 0)
            return usage_error("exec: --record needs a FILE");
        else
            break;
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc) {
        return usage_error(
            "exec: missing command (switchsim exec [--diff] [--record FILE] -- CMD [ARG...])");
    }
    if (!prepare_environment())
        return kExitFailure;
    return diff ? run_and_diff(argv + first, record) : run_in_place(argv + first, record);
}

int cmd_shell(int argc, char **argv)
{
    if (argc > 1)
        return usage_error("shell: unexpected argument '%s'", argv[1]);
    if (!prepare_environment())
        return kExitFailure;
    const char *shell = std::getenv("SHELL");
    if (!shell || !*shell)
        shell = "/bin/sh";
    // Only a hint: a shell whose start-up files set PS1 keeps its own.
    setenv("PS1", "switchsim$ ", 1);
    char *shell_argv[] = {const_cast<char *>(shell), nullptr};
    return run_in_place(shell_argv, nullptr);
}

}  // namespace cli
