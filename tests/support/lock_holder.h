// A child process that holds the simulated switch's lock, for the tests of
// what everybody else does meanwhile.
#ifndef TESTS_SUPPORT_LOCK_HOLDER_H
#define TESTS_SUPPORT_LOCK_HOLDER_H

#include <type_traits>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "switchsim/common/sim_state.h"

namespace simtest {

struct NoStep {
    void operator()() const {}
};

// Forks a child that runs before, takes the lock of s, runs while_held,
// releases the lock and exits 0; while_held may as well never return (the
// test kills the child) or stop the child.  A before that returns a state
// (a mapping the child made for itself) has the child lock that one.
// Returns the child once it holds the lock, or -1 when it could not be
// started or died before taking it.
template <class Fn, class Before = NoStep>
pid_t fork_lock_holder(sim::State *s, Fn while_held, Before before = {})
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if constexpr (std::is_same_v<decltype(before()), sim::State *>)
            s = before();
        else
            before();
        sim::lock(s);
        const char c = 'x';
        (void)!write(ready[1], &c, 1);
        while_held();
        sim::unlock(s);
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    const bool held = pid > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (held)
        return pid;
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace simtest

#endif
