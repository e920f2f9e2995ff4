// switchsim exec and shell: run a program on the simulated switch, with
// the preload layer and the stand-in switch library in its environment.
#include <limits.h>
#include <sys/stat.h>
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
#include "switchsim/cli/items.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

constexpr int kExitCannotRun = 126;  // as env(1): found but not runnable
constexpr int kExitNotFound = 127;   // as env(1): no such command

const char kPreloadName[] = "libswitchsim-preload.so";
const char kStandinName[] = "libvtss_switch.so";

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The folder of this executable, for the installed layout.
std::string exe_dir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    buf[n] = '\0';
    std::string path = buf;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The environment override, else the installed layout beside this
// executable (../lib/switchsim/), else the build tree; empty if none.
std::string locate(const char *env_name, const std::string &installed, const char *built)
{
    const char *env = std::getenv(env_name);
    if (env && *env)
        return env;
    if (!exe_dir().empty() && exists(installed))
        return installed;
    if (built && *built && exists(built))
        return built;
    return "";
}

std::string preload_path()
{
#ifdef SWITCHSIM_BUILD_PRELOAD
    const char *built = SWITCHSIM_BUILD_PRELOAD;
#else
    const char *built = nullptr;
#endif
    return locate("SWITCHSIM_PRELOAD", exe_dir() + "/../lib/switchsim/" + kPreloadName, built);
}

std::string standin_dir()
{
#ifdef SWITCHSIM_BUILD_LIBDIR
    const char *built = SWITCHSIM_BUILD_LIBDIR;
#else
    const char *built = nullptr;
#endif
    std::string installed = exe_dir() + "/../lib/switchsim";
    if (!exists(installed + "/" + kStandinName))
        installed += "/missing";  // a folder without the library does not count
    return locate("SWITCHSIM_LIBDIR", installed, built);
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

// Sets up the environment of a program on the switch; false after a
// message when a part cannot be found.
bool prepare_environment()
{
    if (!open_state())
        return false;
    char abs[PATH_MAX];
    if (!realpath(sim::sim_dir(), abs)) {
        int err = errno;
        std::fprintf(stderr, "switchsim: cannot resolve %s: %s\n", sim::sim_dir(),
                     std::strerror(err));
        return false;
    }
    std::string preload = preload_path();
    if (preload.empty()) {
        std::fprintf(stderr, "switchsim: cannot find %s; set SWITCHSIM_PRELOAD\n", kPreloadName);
        return false;
    }
    std::string libdir = standin_dir();
    if (libdir.empty()) {
        std::fprintf(stderr, "switchsim: cannot find the folder of %s; set SWITCHSIM_LIBDIR\n",
                     kStandinName);
        return false;
    }
    setenv("SWITCHSIM_DIR", abs, 1);
    prepend_env("LD_PRELOAD", preload);
    prepend_env("LD_LIBRARY_PATH", libdir);
    return true;
}

// Replaces this process with the command; returns only on failure.
int run_in_place(char **argv)
{
    execvp(argv[0], argv);
    int err = errno;
    std::fprintf(stderr, "switchsim: cannot run %s: %s\n", argv[0], std::strerror(err));
    return err == ENOENT ? kExitNotFound : kExitCannotRun;
}

// --diff: runs the command as a child between two copies of the state,
// then prints what changed; the status is the command's.
int run_and_diff(char **argv)
{
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    std::unique_ptr<sim::State> before = snapshot(s);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        std::fprintf(stderr, "switchsim: cannot start %s: %s\n", argv[0], std::strerror(err));
        return kExitFailure;
    }
    if (pid == 0)
        _exit(run_in_place(argv));
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            int err = errno;
            std::fprintf(stderr, "switchsim: cannot wait for %s: %s\n", argv[0],
                         std::strerror(err));
            return kExitFailure;
        }
    }
    // The command may have replaced the state file (switchsim init): map
    // it afresh.
    sim::unmap();
    s = open_state();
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
    if (first < argc && std::strcmp(argv[first], "--diff") == 0) {
        diff = true;
        ++first;
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc)
        return usage_error("exec: missing command (switchsim exec [--diff] -- CMD [ARG...])");
    if (!prepare_environment())
        return kExitFailure;
    return diff ? run_and_diff(argv + first) : run_in_place(argv + first);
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
    return run_in_place(shell_argv);
}

}  // namespace cli
