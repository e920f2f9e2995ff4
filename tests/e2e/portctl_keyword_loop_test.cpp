// portctl's keyword loop through the binary: the order keywords act in, a
// value used up whatever it holds, each word that is no keyword reported,
// and the extra QoS write of every "rxbw" with the configuration as it
// stands at that point.  The single keywords are in
// tests/unit/portctl_change_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/rows.h"
#include "tests/support/sim_fixture.h"

namespace {

using simtest::rows::operator<<;

using simtest::RunResult;

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

class PortctlKeywordLoop : public simtest::SimTest {
protected:
    // Port 5 as stored before each run: enabled, auto-negotiation on, full
    // duplex at 100M, both limits set.
    sim::PortState &port5()
    {
        sim::PortState &p = state()->ports[4];
        p.conf.enable = 1;
        p.conf.autoneg = 1;
        p.conf.fdx = 1;
        p.conf.speed = 2;
        p.qos.policer_rate = 500;
        p.qos.policer_frame_rate = 1;
        p.qos.policer_enable = 1;
        p.qos.shaper_rate = 700;
        p.stp_state = 1;
        return p;
    }
};

TEST_F(PortctlKeywordLoop, ValueIsUsedUpEvenWhenItIsAKeyword)
{
    sim::PortState &p = port5();
    p.conf.enable = 0;
    const RunResult r = run({"portctl", "-p", "5", "adv_dis", "ena", "hdx"});
    EXPECT_EQ(r.out, "adv_dis: Invalid value argument (PORT_ADV_DIS_* mask)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(p.conf.enable, 0) << "\"ena\" was the refused value, not a keyword";
    EXPECT_EQ(p.conf.fdx, 0) << "the keyword after the value still acts";
    EXPECT_EQ(p.conf.autoneg, 0);
    EXPECT_EQ(trace_matching("vtss_stp_port_state_set"), std::vector<std::string>{});
}

TEST_F(PortctlKeywordLoop, EachWordThatIsNoKeywordIsReported)
{
    port5();
    const RunResult r = run({"portctl", "-p", "5", "en", "enable", "1000", "", "fc"});
    EXPECT_EQ(
        r.out,
        "Illegal keyword: en\nIllegal keyword: enable\nIllegal keyword: 1000\nIllegal keyword: \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(state()->ports[4].conf.fc, 1);
}

TEST_F(PortctlKeywordLoop, LaterKeywordOverridesEarlier)
{
    const struct {
        const char *name;
        std::vector<std::string> keywords;
        uint8_t autoneg, fdx;
        int32_t speed, media;
        uint32_t egress;
    } rows[] = {
        {"later_txbw_wins", {"txbw", "2048", "txbw", "8192"}, 1, 1, 2, 4, 8},
        {"auto_after_1000x_keeps_media_3", {"1000x", "auto"}, 1, 1, 3, 3, kNoLimit},
        {"hdx_after_1000x_keeps_media_3", {"1000x", "hdx"}, 0, 0, 3, 3, kNoLimit},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        sim::PortState &p = port5();
        std::vector<std::string> argv = {"portctl", "-p", "5"};
        argv.insert(argv.end(), row.keywords.begin(), row.keywords.end());
        const RunResult r = run(argv);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(p.conf.autoneg, row.autoneg);
        EXPECT_EQ(p.conf.fdx, row.fdx);
        EXPECT_EQ(p.conf.speed, row.speed);
        EXPECT_EQ(p.conf.media, row.media);
        EXPECT_EQ(p.qos.shaper_rate, row.egress);
    }
}

// What each QoS write sent: a fault that lets the first N writes through
// and fails the rest leaves the N-th write's configuration in the port.
struct RxbwRow {
    const char *name;
    std::vector<std::string> keywords;
    const char *after;  // writes let through before the rest fail; null: none fails
    std::string out;
    uint32_t ingress;
    uint8_t flag8, flag10;
    uint32_t egress;
};

// clang-format off
const RxbwRow kRxbwRows[] = {
    {"interim_write_carries_earlier_egress_limit",
     {"txbw", "4096", "rxbw", "2048"}, "1",
     "Error setting port 5 qos config\n", 10000000, 0, 0, 4},
    {"first_of_two_rxbw_interim_has_no_egress_limit",
     {"rxbw", "2048", "txbw", "1024", "rxbw", "10240"}, "1",
     "Error setting port 5 qos config\nError setting port 5 qos config\n",
     10000000, 0, 0, kNoLimit},
    {"second_interim_clears_the_flag_again",
     {"rxbw", "2048", "txbw", "1024", "rxbw", "10240"}, "2",
     "Error setting port 5 qos config\n", 10000000, 0, 0, 1},
    {"last_rxbw_limit_wins",
     {"rxbw", "2048", "txbw", "1024", "rxbw", "10240"}, nullptr,
     "", 10, 0, 1, 1},
};
// clang-format on

class PortctlRxbwWrites : public simtest::SimTest, public ::testing::WithParamInterface<RxbwRow> {};

TEST_P(PortctlRxbwWrites, EachWriteSendsTheConfigurationAsItStands)
{
    const RxbwRow &row = GetParam();
    sim::PortState &p = state()->ports[4];
    p.qos.policer_rate = 500;
    p.qos.policer_frame_rate = 1;
    p.qos.policer_enable = 1;
    p.qos.shaper_rate = 700;
    if (row.after != nullptr)
        sim({"fail", "vtss_qos_port_conf_set", "--key", "5", "--after", row.after});
    std::vector<std::string> argv = {"portctl", "-p", "5"};
    argv.insert(argv.end(), row.keywords.begin(), row.keywords.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const size_t rxbw_count =
        static_cast<size_t>(std::count(row.keywords.begin(), row.keywords.end(), "rxbw"));
    EXPECT_EQ(trace_matching("vtss_qos_port_conf_set").size(), rxbw_count + 1)
        << "one extra write per rxbw";
    EXPECT_EQ(p.qos.policer_rate, row.ingress);
    EXPECT_EQ(p.qos.policer_frame_rate, row.flag8);
    EXPECT_EQ(p.qos.policer_enable, row.flag10);
    EXPECT_EQ(p.qos.shaper_rate, row.egress);
}

INSTANTIATE_TEST_SUITE_P(Rows, PortctlRxbwWrites, ::testing::ValuesIn(kRxbwRows),
                         simtest::row_name);

}  // namespace
