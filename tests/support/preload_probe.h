// The preload layer's tests: the probe program (tests/probes) run through
// the layer on a fresh simulated switch, and fault rules set in the state.
#ifndef TESTS_SUPPORT_PRELOAD_PROBE_H
#define TESTS_SUPPORT_PRELOAD_PROBE_H

#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace preloadtest {

// The probe is built beside the layer.
inline std::string probe_path()
{
    std::string lib = simtest::preload_path();
    return lib.substr(0, lib.rfind('/')) + "/preload_probe";
}

using simtest::lines;

class PreloadTest : public simtest::SimTest {
public:
    // Runs the probe with the steps; fails the test unless it exits 0.
    simtest::RunResult probe(const std::vector<std::string> &steps,
                             const simtest::RunOptions &opt = {})
    {
        std::vector<std::string> args{probe_path()};
        args.insert(args.end(), steps.begin(), steps.end());
        simtest::RunResult r = run(args, opt);
        EXPECT_EQ(r.status, 0) << "stdout: " << r.out << "\nstderr: " << r.err;
        EXPECT_FALSE(r.timed_out);
        return r;
    }

    // The row tables arm their faults from outside the class.
    using simtest::SimTest::add_fault;

    // How often the rules of op fired.
    uint32_t fired(int op)
    {
        uint32_t n = 0;
        for (const sim::FaultRule &rule : state()->faults)
            n += rule.op == op ? rule.fired : 0;
        return n;
    }
};

}  // namespace preloadtest

#endif
