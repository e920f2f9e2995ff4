// A fresh simulated-switch folder per test, under the test binary's build
// folder, for the tests of the simulator core and the stand-in library.
#ifndef TESTS_SUPPORT_SIM_TEST_DIR_H
#define TESTS_SUPPORT_SIM_TEST_DIR_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "switchsim/common/sim_state.h"

namespace simunit {

// Folder of the running test binary (under qemu-user: the guest binary's).
inline std::string binary_dir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = '\0';
    std::string path(buf);
    return path.substr(0, path.rfind('/'));
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool file_exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Each test: SWITCHSIM_DIR names a new folder with a fresh 24-port switch
// made by init, mapped afresh on first use (in this binary and in the
// stand-in library alike, both follow SWITCHSIM_DIR), the folder is removed
// afterwards.  The binary runs with SWITCHSIM_STANDALONE=1, without which
// the stand-in library would refuse to run outside `switchsim exec`.
class SimDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string base = binary_dir() + "/sim-unit-tmp";
        mkdir(base.c_str(), 0755);
        std::string templ = base + "/t.XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
        setenv("SWITCHSIM_DIR", dir_.c_str(), 1);
        sim::unmap();
        ASSERT_EQ(sim::init_state(24), 0);
    }

    void TearDown() override
    {
        sim::unmap();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // The state made by SetUp's init.
    sim::State *st()
    {
        sim::State *s = sim::state();
        EXPECT_NE(s, nullptr);
        return s;
    }

    // The trace's lines but the run line a process begins with.
    std::vector<std::string> trace_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(read_file(dir_ + "/trace.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("run ", 0) != 0)
                lines.push_back(line);
        return lines;
    }

    // Runs fn in a forked child; the child's exit status (0: fn returned true).
    template <class Fn>
    static int in_child(Fn fn)
    {
        pid_t pid = fork();
        if (pid == 0)
            _exit(fn() ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string dir_;
};

}  // namespace simunit

#endif
