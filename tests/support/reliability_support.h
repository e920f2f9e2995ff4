// Helpers shared by the reliability tests: the trial count, fault rules
// written straight into the state, and readers of the chains and of the
// redirected /tmp.
#ifndef TESTS_SUPPORT_RELIABILITY_SUPPORT_H
#define TESTS_SUPPORT_RELIABILITY_SUPPORT_H

#include <gtest/gtest.h>

#include <errno.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/kelvoractl_support.h"
#include "tests/support/sim_fixture.h"

namespace reliability {

// Trials of the repeated tests: a few in CI, 1000 from
// scripts/reliability-long.sh (RELIABILITY_TRIALS).
inline int trials(int ci_default)
{
    const char *v = getenv("RELIABILITY_TRIALS");
    if (v == nullptr || *v == '\0')
        return ci_default;
    const int n = atoi(v);
    return n > 0 ? n : ci_default;
}

using kelvoractl_test::bits;
using kelvoractl_test::latched;
using kelvoractl_test::without_pids;

// Names in the redirected /tmp that look like a temporary state file.
inline std::vector<std::string> temporaries(const std::string &root_tmp)
{
    return kelvoractl_test::names_in(root_tmp, std::regex(R"(poestate\.(?!lock$).*)"));
}

}  // namespace reliability

#endif
