// Runs started at the same moment on one simulated switch.
//
// kelvoractl: two to four runs at once, PoE and LED modes mixed, and every
// fifth trial a crowd of twelve PoE runs.  Runs take turns: each shift goes
// through whole, so every attempt latches on the first try; after every
// trial the PoE chain's latched outputs equal the state file, and each
// chain holds one of the strings requested of it in that trial.
//
// portctl and vlanctl on the same port: both read the whole port settings
// record, change their fields and write it back, and nothing coordinates
// them, so one run's change may be lost.  What must never happen is a torn
// record: the record read back afterwards is one that some run wrote, and
// a display run in between shows one that existed.
//
// The trial count is small here; scripts/reliability-long.sh runs 1000.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/reliability_support.h"
#include "tests/support/sim_fixture.h"

namespace {

using reliability::bits;
using simtest::RunResult;

// Children that wait at a closed-pipe barrier, so that they all start
// their program at once.
class Barrier {
public:
    Barrier() { ok_ = pipe(fds_) == 0; }
    ~Barrier()
    {
        if (fds_[0] >= 0)
            close(fds_[0]);
        if (fds_[1] >= 0)
            close(fds_[1]);
    }
    bool ok() const { return ok_; }
    void wait_in_child()
    {
        close(fds_[1]);
        char c;
        while (read(fds_[0], &c, 1) < 0 && errno == EINTR) {
        }
    }
    void release()
    {
        close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

double seconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

class ReliabilityConcurrency : public simtest::SimTest {
protected:
    // Starts every command line in its own child; each child exits 0 when
    // its run ended with status 0, printed `want_out[i]` (null: anything,
    // reported through `seen`) and nothing on standard error.
    struct Launch {
        std::vector<std::string> args;
        const char *want_out;
        useconds_t delay_us = 0;  // after the barrier, a real pause
    };
    std::vector<pid_t> launch_all(const std::vector<Launch> &runs, int seen_fd)
    {
        Barrier barrier;
        EXPECT_TRUE(barrier.ok());
        std::vector<pid_t> children;
        for (size_t k = 0; k < runs.size(); ++k) {
            const pid_t pid = fork();
            EXPECT_GE(pid, 0);
            if (pid == 0) {
                barrier.wait_in_child();
                if (runs[k].delay_us != 0)
                    usleep(runs[k].delay_us);
                RunResult r = run(runs[k].args);
                if (runs[k].want_out == nullptr && seen_fd >= 0) {
                    // One message per reader: the pipe keeps it whole.
                    const std::string msg = r.out + '\0';
                    if (write(seen_fd, msg.data(), msg.size()) < 0)
                        _exit(3);
                }
                const bool out_ok = runs[k].want_out == nullptr || r.out == runs[k].want_out;
                _exit(r.status == 0 && !r.timed_out && out_ok && r.err.empty() ? 0 : 1);
            }
            children.push_back(pid);
        }
        barrier.release();
        return children;
    }

    int reap(const std::vector<pid_t> &children)
    {
        int bad = 0;
        for (pid_t pid : children) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                ++bad;
        }
        return bad;
    }

    std::string state_file()
    {
        std::string content;
        return read_root_file("/tmp/poestate", &content) ? content : "<none>";
    }
};

struct Request {
    bool poe;
    std::vector<std::string> words;
    const char *want;  // latched string, grouped
};

TEST_F(ReliabilityConcurrency, KelvoractlPoeAndLedRunsAtOnce)
{
    const Request poe_requests[] = {
        {true,
         {"1=24v", "2=24v", "3=24v"},
         "10 10 10 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00"},
        {true,
         {"1=48vh", "2=48vh", "24=48v"},
         "01 01 00 00 00 00 00 00 00 00 00 00 | 1100 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 01"},
        {true,
         {"4=48vh", "20=24v", "21=48v"},
         "00 00 00 01 00 00 00 00 00 00 00 00 | 0001 | 0000 | 00 00 00 00 00 00 00 10 01 00 00 00"},
        {true,
         {"12=48v", "13=48v", "14=24v"},
         "00 00 00 00 00 00 00 00 00 00 00 01 | 0000 | 0000 | 01 10 00 00 00 00 00 00 00 00 00 00"},
    };
    const Request led_requests[] = {
        {false,
         {"1=48v", "2=24v"},
         "10 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {false,
         {"23=24v", "24=48vh"},
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 10"},
        {false,
         {"12=48v"},
         "00 00 00 00 00 00 00 00 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    state()->expander.regs[1] = 249;
    state()->expander.regs[3] = 249;
    state()->hdr.trace = 0;
    const int trials = reliability::trials(20);
    std::mt19937 rng(7);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int runs_total = 0, failed_trials = 0;

    for (int t = 0; t < trials; ++t) {
        SCOPED_TRACE("trial " + std::to_string(t));
        // Two to four runs; the first two make sure both modes are there.
        // Every fifth trial: three runs of each PoE request at once.
        const bool crowd = t % 5 == 4;
        const int count = crowd ? 3 * static_cast<int>(std::size(poe_requests)) : 2 + t % 3;
        std::vector<const Request *> picked;
        if (crowd) {
            for (int k = 0; k < count; ++k)
                picked.push_back(&poe_requests[static_cast<size_t>(k) % std::size(poe_requests)]);
        } else {
            picked.push_back(&poe_requests[rng() % std::size(poe_requests)]);
            picked.push_back(&led_requests[rng() % std::size(led_requests)]);
        }
        while (static_cast<int>(picked.size()) < count)
            picked.push_back(rng() % 2 ? &poe_requests[rng() % std::size(poe_requests)]
                                       : &led_requests[rng() % std::size(led_requests)]);
        std::vector<Launch> launches;
        uint32_t poe_runs = 0, led_runs = 0;
        for (const Request *q : picked) {
            Launch l{{"kelvoractl", q->poe ? "--poe" : "--poe_led"}, ""};
            l.args.insert(l.args.end(), q->words.begin(), q->words.end());
            launches.push_back(l);
            (q->poe ? poe_runs : led_runs) += 1;
        }
        const sim::Chain before_poe = state()->chains[sim::kChainPoe];
        const sim::Chain before_led = state()->chains[sim::kChainLed];
        const int bad = reap(launch_all(launches, -1));
        runs_total += count;

        const std::string poe_out = reliability::latched(state(), sim::kChainPoe);
        const std::string led_out = reliability::latched(state(), sim::kChainLed);
        bool poe_wanted = false, led_wanted = led_runs == 0;
        for (const Request *q : picked)
            (q->poe ? poe_wanted : led_wanted) |= (q->poe ? poe_out : led_out) == bits(q->want);
        const sim::Chain &poe = state()->chains[sim::kChainPoe];
        const sim::Chain &led = state()->chains[sim::kChainLed];
        const bool ok = bad == 0 && poe_out == state_file() && poe_wanted && led_wanted &&
                        poe.latches - before_poe.latches == poe_runs &&
                        led.latches - before_led.latches == led_runs &&
                        poe.attempts - before_poe.attempts == poe_runs &&
                        led.attempts - before_led.attempts == led_runs &&
                        reliability::temporaries(root_path("/tmp")).empty();
        if (!ok) {
            ++failed_trials;
            ADD_FAILURE() << "runs that failed or printed: " << bad << "\nPoE latched " << poe_out
                          << "\nstate file   " << state_file() << "\nLED latched " << led_out
                          << "\nPoE latches +" << poe.latches - before_poe.latches << " of "
                          << poe_runs << ", LED latches +" << led.latches - before_led.latches
                          << " of " << led_runs;
            if (failed_trials >= 5)
                break;
        }
    }
    fprintf(stderr, "kelvoractl concurrency: %d trials, %d runs, %d failed trials, %.1f s\n",
            trials, runs_total, failed_trials, seconds_since(start));
}

// ---- portctl and vlanctl on port 5 ---------------------------------------

std::string display(bool enable, int adv_dis, int mtu, int fc)
{
    char text[256];
    snprintf(text, sizeof text,
             "Port  5 settings\n================\nEnable   : %s\nAuto     : on\nadv_dis  : 0x%x\n"
             "MTU      : %4d\nFlow ctrl: %d %s\n",
             enable ? "on" : "off", adv_dis, mtu, fc, fc ? "on" : "off");
    return text;
}

bool same(const port_conf_t &a, const port_conf_t &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(ReliabilityConcurrency, PortctlAndVlanctlOnOnePort)
{
    constexpr int kIndex = 4;  // port 5
    state()->hdr.trace = 0;    // vlanctl's sweep makes 8188 calls
    state()->ports[kIndex].conf.enable = 0;
    state()->ports[kIndex].conf.reserved16 = 0xa5;  // must survive every writer
    state()->ports[kIndex].conf.reserved19 = 0x5a;
    const sim::PortState fresh = state()->ports[kIndex];

    // What each run writes, given what it read.
    port_conf_t r0 = fresh.conf;
    port_conf_t p = r0;  // portctl -m 9000 fc adv_dis 0x1f txbw 2048
    p.mtu = 9000;
    p.fc = 1;
    p.adv_dis = 0x1f;
    p.media = 4;
    port_conf_t v = r0;  // vlanctl portcfg 4,2,0,1,1,x
    v.enable = 1;
    v.max_tags = 2;
    port_conf_t pv = p;
    pv.enable = 1;
    pv.max_tags = 2;
    const std::string shown[] = {display(false, 0, 1518, 0), display(false, 0x1f, 9000, 1),
                                 display(true, 0, 1518, 0), display(true, 0x1f, 9000, 1)};

    std::vector<Launch> launches = {
        {{"portctl", "-p", "5", "-m", "9000", "fc", "adv_dis", "0x1f", "txbw", "2048"}, ""},
        {{"vlanctl", "portcfg", "4,2,0,1,1,x"}, ""},
        {{"portctl", "-p", "5"}, nullptr},  // a reader in between
    };
    const int trials = reliability::trials(20);
    int both = 0, portctl_lost = 0, vlanctl_lost = 0, failed_trials = 0;
    int reader_saw[4] = {0, 0, 0, 0};
    std::mt19937 rng(11);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);

    for (int t = 0; t < trials; ++t) {
        SCOPED_TRACE("trial " + std::to_string(t));
        state()->ports[kIndex] = fresh;
        // Staggered starts, so that over the trials every part of one run
        // meets every part of the others.
        for (Launch &l : launches)
            l.delay_us = static_cast<useconds_t>(rng() % 4000);
        int seen[2];
        ASSERT_EQ(pipe(seen), 0);
        const std::vector<pid_t> children = launch_all(launches, seen[1]);
        close(seen[1]);
        const int bad = reap(children);
        std::string reader_out;
        char buf[4096];
        for (ssize_t n; (n = read(seen[0], buf, sizeof buf)) > 0;)
            reader_out.append(buf, n);
        close(seen[0]);
        if (!reader_out.empty() && reader_out.back() == '\0')
            reader_out.pop_back();

        const sim::PortState &after = state()->ports[kIndex];
        int shown_as = -1;
        for (int k = 0; k < 4; ++k)
            if (reader_out == shown[k])
                shown_as = k;
        const bool conf_whole = same(after.conf, p) || same(after.conf, v) || same(after.conf, pv);
        both += same(after.conf, pv);
        vlanctl_lost += same(after.conf, p);
        portctl_lost += same(after.conf, v);
        if (shown_as >= 0)
            ++reader_saw[shown_as];
        // The other records have one writer each, so they must be exactly
        // what that writer made of them.
        const bool vlan_ok = after.vlan.port_type == 1 && after.vlan.pvid == 1 &&
                             after.vlan.untagged_vid == 1 && after.vlan.frame_type == 0 &&
                             after.vlan.ingress_filter == 1;
        const bool qos_ok = after.qos.shaper_rate == 2 && after.qos.policer_rate == 0xFFFFFFFFu;
        if (bad != 0 || !conf_whole || shown_as < 0 || !vlan_ok || !qos_ok) {
            ++failed_trials;
            ADD_FAILURE() << "runs that failed: " << bad << ", record whole: " << conf_whole
                          << ", vlan " << vlan_ok << ", qos " << qos_ok << "\nreader showed:\n"
                          << reader_out;
            if (failed_trials >= 5)
                break;
        }
    }
    fprintf(stderr,
            "portctl+vlanctl: %d trials, %d failed; both changes kept %d, portctl's lost %d, "
            "vlanctl's lost %d; reader saw before %d, portctl only %d, vlanctl only %d, both %d; "
            "%.1f s\n",
            trials, failed_trials, both, portctl_lost, vlanctl_lost, reader_saw[0], reader_saw[1],
            reader_saw[2], reader_saw[3], seconds_since(start));
}

}  // namespace
