// Cost of one stand-in library call on the simulated switch, trace off:
// the lock, the fault check, the record copy and the counter, uncontended.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "switchlib/vtss_switch.h"
#include "switchsim/common/sim_state.h"

namespace {

// The folder of this process's switch, removed when the benchmarks end.
std::string dir;

// A switch of its own in a fresh folder, trace off.
bool fresh_switch()
{
    if (dir.empty()) {
        char templ[] = "/tmp/sim-bench.XXXXXX";
        if (mkdtemp(templ) == nullptr)
            return false;
        dir = templ;
        setenv("SWITCHSIM_DIR", dir.c_str(), 1);
    }
    if (sim::init_state(24) != 0)
        return false;
    sim::State *s = sim::state();
    if (s == nullptr)
        return false;
    s->hdr.trace = 0;
    return true;
}

void BM_PortConfGetSet(benchmark::State &bs)
{
    if (!fresh_switch()) {
        bs.SkipWithError("no simulated switch");
        return;
    }
    port_conf_t conf{};
    for (auto _ : bs) {
        if (port_conf_get(5, &conf) != 0 || port_conf_set(5, &conf) != 0) {
            bs.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(conf);
    }
    // Two library calls per iteration.
    bs.SetItemsProcessed(bs.iterations() * 2);
}
BENCHMARK(BM_PortConfGetSet);

// The pair that vlanctl's membership sweep makes for every VLAN id: read
// the member list, write it back.  The ids walk the whole table as the
// sweep does.
void BM_VlanMembersGetSet(benchmark::State &bs)
{
    if (!fresh_switch()) {
        bs.SkipWithError("no simulated switch");
        return;
    }
    uint8_t members[VTSS_PORT_COUNT];
    vtss_vid_t vid = 1;
    for (auto _ : bs) {
        if (vtss_vlan_port_members_get(nullptr, vid, members) != 0 ||
            vtss_vlan_port_members_set(nullptr, vid, members) != 0) {
            bs.SkipWithError("call failed");
            break;
        }
        vid = vid == 4094 ? 1 : static_cast<vtss_vid_t>(vid + 1);
    }
    bs.SetItemsProcessed(bs.iterations() * 2);
}
BENCHMARK(BM_VlanMembersGetSet);

void BM_GpioWrite(benchmark::State &bs)
{
    if (!fresh_switch() || vtss_gpio_mode_set(nullptr, 0, 26, VTSS_GPIO_OUT) != 0) {
        bs.SkipWithError("no simulated switch");
        return;
    }
    uint8_t level = 0;
    for (auto _ : bs) {
        // The PoE clock line: every other write is a rising edge that
        // shifts the 56-stage chain.
        level ^= 1;
        if (vtss_gpio_write(nullptr, 0, 26, level) != 0) {
            bs.SkipWithError("call failed");
            break;
        }
    }
    bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_GpioWrite);

void BM_GpioReadChain(benchmark::State &bs)
{
    if (!fresh_switch()) {
        bs.SkipWithError("no simulated switch");
        return;
    }
    uint8_t level = 0;
    for (auto _ : bs) {
        if (vtss_gpio_read(nullptr, 0, 23, &level) != 0) {
            bs.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(level);
    }
    bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_GpioReadChain);

// The lock alone, as every call takes it: the process's own lock in front
// of the shared word, taken and let go, uncontended.
void BM_LockUnlock(benchmark::State &bs)
{
    if (!fresh_switch()) {
        bs.SkipWithError("no simulated switch");
        return;
    }
    sim::State *s = sim::state();
    for (auto _ : bs) {
        sim::lock(s);
        sim::unlock(s);
    }
    bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_LockUnlock);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return 0;
}
