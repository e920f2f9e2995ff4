// portctl's change stage without the library: the preparation, one keyword
// at a time on the record and QoS configuration, the interim policer of
// "rxbw", and the PHY set-up.  The keyword loop itself (order, values used
// up, messages, the extra write) is run through the binary in
// tests/e2e/portctl_apply_test.cpp and portctl_keyword_loop_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "portctl/change.h"
#include "tests/support/rows.h"

namespace {

using simtest::rows::operator<<;

using portctl::apply_keyword;
using portctl::find_keyword;
using portctl::KeywordEntry;
using portctl::plan_phy;
using portctl::prepare_change;
using portctl::read_value;
using portctl::set_interim_policer;

using Conf = port_conf_t;
using Qos = vtss_qos_port_conf_t;

// Runs the steps of a port change one at a time on plain copies of a port record and its QoS
// settings. A keyword goes through find_keyword, then read_value if its entry takes a value, then
// apply_keyword, which edits the copies and returns whether the port has just become enabled. The
// keyword test compares whole structs with a copy in which just the named fields were changed, so
// a stray write fails as well as a missing one. The preparation, the interim policer and the PHY
// plan are called directly. kNoLimit is the rate the preparation must leave in both limits.
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// The copies a keyword works on: every field a keyword sets holds a value
// that keyword must visibly replace, and the odd bytes 16 and 19 must come
// back as read.
Conf stored_conf()
{
    // Some of these values are also what a keyword stores: enable 1, autoneg 1, fdx 1 and speed 2.
    // Rows for those keywords first move the field away with seed, as 100m does by starting from
    // speed 3; without that, a keyword that did nothing would pass.
    Conf conf{};
    conf.enable = 1;
    conf.autoneg = 1;
    conf.fdx = 1;
    conf.fc = 0;
    conf.speed = 2;
    conf.media = 4;
    conf.mtu = 1518;
    conf.reserved16 = 0xA5;
    conf.adv_dis = 0x04;
    conf.max_tags = 2;
    conf.reserved19 = 0x5A;
    return conf;
}

Qos stored_qos()
{
    // policer_frame_rate 1 and policer_enable 0 are the opposite of what rxbw stores, so both flag
    // writes show. The limits 500 and 700 differ from each other and from the results in the
    // table, so a write to the wrong one is seen.
    Qos qos{};
    qos.default_prio = 3;
    qos.policer_rate = 500;
    qos.policer_frame_rate = 1;
    qos.policer_fc = 1;
    qos.policer_enable = 0;
    qos.dscp_mode = 2;
    // Distinct entries make a shifted or partly overwritten map visible.
    for (int i = 0; i < 64; ++i)
        qos.pcp_map[i] = static_cast<uint8_t>(i);
    qos.shaper_rate = 700;
    return qos;
}

// One keyword applied once. seed changes the starting record, and change is run on a copy of it to
// build the expected result, so what change does not mention must stay as it was. enabled_now is
// the expected return of apply_keyword.
struct Row {
    const char *name;
    const char *word;
    const char *value;     // the next argument; null for a keyword without one
    bool converts;         // false: the value is refused and nothing is applied
    void (*seed)(Conf &);  // on top of stored_conf(); may be null
    bool enabled_now;
    void (*change)(Conf &, Qos &);  // every field the keyword must change
};

// Expects no change at all. In rows with a refused value it is not run, since the test returns
// before that. It captures nothing, which lets it convert to the function pointer in Row.
const auto kNothing = [](Conf &, Qos &) {};
// Gives ena a transition to report: it counts from enable 0 only, while a stored 2 is enabled
// already and is kept as 2.
const auto kDisabled = [](Conf &c) { c.enable = 0; };

// clang-format off
const Row kRows[] = {
    // enable
    {"ena_on_disabled_port_transition", "ena", nullptr, true, kDisabled, true,
     [](Conf &c, Qos &) { c.enable = 1; }},
    {"ena_on_enabled_port_no_transition", "ena", nullptr, true, nullptr, false, kNothing},
    {"ena_on_port_with_enable_2_no_transition", "ena", nullptr, true,
     [](Conf &c) { c.enable = 2; }, false, kNothing},
    {"dis", "dis", nullptr, true, nullptr, false, [](Conf &c, Qos &) { c.enable = 0; }},
    // negotiation, duplex, speed
    {"auto_keeps_speed_and_duplex", "auto", nullptr, true,
     [](Conf &c) { c.autoneg = 0; c.fdx = 0; }, false,
     [](Conf &c, Qos &) { c.autoneg = 1; }},
    {"hdx", "hdx", nullptr, true, nullptr, false, [](Conf &c, Qos &) { c.fdx = 0; c.autoneg = 0; }},
    {"fdx_keeps_stored_speed", "fdx", nullptr, true, [](Conf &c) { c.fdx = 0; }, false,
     [](Conf &c, Qos &) { c.fdx = 1; c.autoneg = 0; }},
    {"10m_stores_1", "10m", nullptr, true, nullptr, false,
     [](Conf &c, Qos &) { c.speed = 1; c.autoneg = 0; }},
    {"100m_stores_2", "100m", nullptr, true, [](Conf &c) { c.speed = 3; }, false,
     [](Conf &c, Qos &) { c.speed = 2; c.autoneg = 0; }},
    {"1g_stores_3", "1g", nullptr, true, nullptr, false,
     [](Conf &c, Qos &) { c.speed = 3; c.autoneg = 0; }},
    {"2_5g_stores_4", "2.5g", nullptr, true, nullptr, false,
     [](Conf &c, Qos &) { c.speed = 4; c.autoneg = 0; }},
    {"5g_stores_5", "5g", nullptr, true, nullptr, false,
     [](Conf &c, Qos &) { c.speed = 5; c.autoneg = 0; }},
    {"10g_stores_6", "10g", nullptr, true, nullptr, false,
     [](Conf &c, Qos &) { c.speed = 6; c.autoneg = 0; }},
    {"1000x_forces_1g_fdx_media_3", "1000x", nullptr, true,
     [](Conf &c) { c.fdx = 0; c.speed = 1; }, false,
     [](Conf &c, Qos &) { c.fdx = 1; c.speed = 3; c.media = 3; c.autoneg = 0; }},
    {"fc", "fc", nullptr, true, nullptr, false, [](Conf &c, Qos &) { c.fc = 1; }},
    // keywords ignore case
    {"upper_case_ena", "ENA", nullptr, true, kDisabled, true, [](Conf &c, Qos &) { c.enable = 1; }},
    {"mixed_case_fdx", "Fdx", nullptr, true, [](Conf &c) { c.fdx = 0; }, false,
     [](Conf &c, Qos &) { c.fdx = 1; c.autoneg = 0; }},
    {"upper_case_2_5g", "2.5G", nullptr, true, nullptr, false,
     [](Conf &c, Qos &) { c.speed = 4; c.autoneg = 0; }},
    // adv_dis: a whole C integer constant, its low 8 bits stored
    {"adv_dis_hex", "adv_dis", "0x1f", true, nullptr, false,
     [](Conf &c, Qos &) { c.adv_dis = 31; }},
    {"adv_dis_octal", "adv_dis", "010", true, nullptr, false,
     [](Conf &c, Qos &) { c.adv_dis = 8; }},
    {"adv_dis_511_low_8_bits", "adv_dis", "511", true, nullptr, false,
     [](Conf &c, Qos &) { c.adv_dis = 255; }},
    {"adv_dis_minus_one_low_8_bits", "ADV_DIS", "-1", true, nullptr, false,
     [](Conf &c, Qos &) { c.adv_dis = 255; }},
    {"adv_dis_past_32_bits_saturates", "adv_dis", "4294967296", true, nullptr, false,
     [](Conf &c, Qos &) { c.adv_dis = 255; }},
    {"adv_dis_256_stores_0", "adv_dis", "256", true, nullptr, false,
     [](Conf &c, Qos &) { c.adv_dis = 0; }},
    {"adv_dis_1f_without_prefix_refused", "adv_dis", "1f", false, nullptr, false, kNothing},
    {"adv_dis_keyword_as_value_refused", "adv_dis", "ena", false, nullptr, false, kNothing},
    // txbw: the egress limit in units of 1024
    {"txbw_2048_stores_2", "txbw", "2048", true, nullptr, false,
     [](Conf &, Qos &q) { q.shaper_rate = 2; }},
    {"txbw_1000_stores_0", "txbw", "1000", true, nullptr, false,
     [](Conf &, Qos &q) { q.shaper_rate = 0; }},
    {"txbw_trailing_junk_ignored", "txbw", "4096kbit", true, nullptr, false,
     [](Conf &, Qos &q) { q.shaper_rate = 4; }},
    {"txbw_past_32_bits_saturates", "txbw", "4294967296", true, nullptr, false,
     [](Conf &, Qos &q) { q.shaper_rate = 2097151; }},
    {"txbw_negative_truncates_toward_zero", "txbw", "-1000", true, nullptr, false,
     [](Conf &, Qos &q) { q.shaper_rate = 0; }},
    {"txbw_minus_2048_wraps", "txbw", "-2048", true, nullptr, false,
     [](Conf &, Qos &q) { q.shaper_rate = 0xFFFFFFFEu; }},
    {"txbw_word_refused", "txbw", "fast", false, nullptr, false, kNothing},
    // rxbw: the final policer set-up, after the interim write
    {"rxbw_2048_stores_2_and_flags", "rxbw", "2048", true, nullptr, false,
     [](Conf &, Qos &q) { q.policer_rate = 2; q.policer_frame_rate = 0; q.policer_enable = 1; }},
    {"rxbw_leading_letter_refused", "rxbw", "x1", false, nullptr, false, kNothing},
};
// clang-format on

class PortctlKeyword : public ::testing::TestWithParam<Row> {};

// Limits are divided by 1024 and the fraction is dropped: 2048 gives 2, 1000 gives 0, and -2048
// gives -2, stored unsigned as 0xFFFFFFFE. Too large a number saturates before that, so 4294967296
// becomes 2147483647 and then 2097151. For adv_dis the low 8 bits are taken after saturation too:
// 511 is 0x1FF and gives 255, and 4294967296 also gives 255, although its own low 8 bits are 0.
TEST_P(PortctlKeyword, ChangesOnlyWhatItNames)
{
    const Row &row = GetParam();
    const KeywordEntry *entry = find_keyword(row.word);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->takes_value, row.value != nullptr);
    // Stays 0 for a keyword without an argument and is passed to apply_keyword all the same.
    int32_t value = 0;
    if (row.value != nullptr) {
        // The keyword goes along with the text because the rules differ: adv_dis refuses "1f" for
        // its trailing letter, while txbw reads "4096kbit" as 4096.
        ASSERT_EQ(read_value(entry->keyword, row.value, &value), row.converts);
        if (!row.converts)
            return;
    }

    Conf conf = stored_conf();
    // Must come before the copy to want_conf, or the expected record would lack the seeded fields.
    if (row.seed)
        row.seed(conf);
    Qos qos = stored_qos();
    Conf want_conf = conf;
    Qos want_qos = qos;
    row.change(want_conf, want_qos);

    EXPECT_EQ(apply_keyword(*entry, value, &conf, &qos), row.enabled_now);
    // Comparing raw bytes also covers fields no row mentions, such as the reserved bytes. A
    // mismatch does not say where it lies, hence the printed fields; int() keeps the byte-sized
    // ones from being printed as characters.
    EXPECT_EQ(memcmp(&conf, &want_conf, sizeof conf), 0)
        << "enable " << int(conf.enable) << " autoneg " << int(conf.autoneg) << " fdx "
        << int(conf.fdx) << " fc " << int(conf.fc) << " speed " << conf.speed << " media "
        << conf.media << " mtu " << conf.mtu << " b16 " << int(conf.reserved16) << " adv_dis "
        << int(conf.adv_dis) << " max_tags " << int(conf.max_tags) << " b19 "
        << int(conf.reserved19);
    // The message shows the two limits and two flags; a difference in pcp_map, dscp_mode,
    // policer_fc or default_prio fails without being printed.
    EXPECT_EQ(memcmp(&qos, &want_qos, sizeof qos), 0)
        << "ingress " << qos.policer_rate << " flag8 " << int(qos.policer_frame_rate) << " flag10 "
        << int(qos.policer_enable) << " egress " << qos.shaper_rate;
}

// Makes one test of each row. gtest wants parameter names that are unique and made of letters,
// digits and underscores, so a row for "2.5g" is named with 2_5g.
INSTANTIATE_TEST_SUITE_P(Rows, PortctlKeyword, ::testing::ValuesIn(kRows), simtest::row_name);

// The whole word must match: neither "en" nor "enable" finds ena, and "1000" does not find 1000x.
TEST(PortctlKeywordLookup, WordsThatAreNoKeyword)
{
    const struct {
        const char *name;
        const char *word;
    } rows[] = {
        {"rxpps_named_by_the_usage", "rxpps"},
        {"txpps_named_by_the_usage", "txpps"},
        {"number_after_rxpps", "100"},
        {"prefix_of_ena", "en"},
        {"longer_than_ena", "enable"},
        {"number_alone", "1000"},
        {"empty_word", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(find_keyword(row.word), nullptr);
    }
}

// Plays both steps of rxbw on one copy. The policer starts enabled so that the interim step has to
// switch it off; the final step then stores 2048 / 1024 = 2 and switches it on. In the reverse
// order the copy would end with the rate of 10000000 and the policer off.
TEST(PortctlRxbw, InterimPolicerThenFinalLimitAndFlags)
{
    Qos qos = stored_qos();
    qos.policer_enable = 1;
    set_interim_policer(&qos);
    EXPECT_EQ(qos.policer_rate, 10000000u);
    EXPECT_EQ(qos.policer_frame_rate, 0);
    EXPECT_EQ(qos.policer_enable, 0);
    EXPECT_EQ(qos.shaper_rate, 700u) << "the egress limit goes with the extra write as it stands";

    Conf conf = stored_conf();
    // False because rxbw does not touch enable, so there is no transition to report.
    EXPECT_FALSE(apply_keyword(*find_keyword("rxbw"), 2048, &conf, &qos));
    EXPECT_EQ(qos.policer_rate, 2u);
    EXPECT_EQ(qos.policer_frame_rate, 0);
    EXPECT_EQ(qos.policer_enable, 1);
    EXPECT_EQ(qos.shaper_rate, 700u);
}

// fc and media start with values the preparation must undo, 1 to 0 and 3 to 4. A port that had
// flow control or 1000x before the change thus loses it unless a keyword applied afterwards sets
// it again.
TEST(PortctlPreparation, ClearsFcLimitsAndMedia)
{
    Conf conf = stored_conf();
    conf.fc = 1;
    conf.media = 3;
    Qos qos = stored_qos();
    // Both flags are now 1, so clearing either of them would be noticed.
    qos.policer_enable = 1;
    prepare_change(&conf, &qos, 0);
    EXPECT_EQ(conf.fc, 0);
    EXPECT_EQ(conf.media, 4);
    EXPECT_EQ(conf.mtu, 1518);
    EXPECT_EQ(qos.shaper_rate, kNoLimit);
    EXPECT_EQ(qos.policer_rate, kNoLimit);
    EXPECT_EQ(qos.policer_frame_rate, 1) << "the flags change only with rxbw";
    EXPECT_EQ(qos.policer_enable, 1);
}

// Zero alone means that no MTU was given. A test for a positive number would not do, because -5
// must reach the record as it is.
TEST(PortctlPreparation, MtuOption)
{
    const struct {
        const char *name;
        int32_t option;
        int32_t mtu;
    } rows[] = {
        {"zero_keeps_stored_mtu", 0, 1518},
        {"option_replaces_mtu", 9000, 9000},
        {"negative_option_is_stored", -5, -5},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh copies for each row, so an MTU stored by one row cannot pass for the stored value
        // in the next.
        Conf conf = stored_conf();
        Qos qos = stored_qos();
        prepare_change(&conf, &qos, row.option);
        EXPECT_EQ(conf.mtu, row.mtu);
    }
}

// 4 is the media value that prepare_change stores. The return value tells whether phy was filled
// in; the reset settings are set in both cases, with media_if 6 here and 2 for media 3.
TEST(PortctlPhy, DefaultMediaResetsCopperWithoutConfiguration)
{
    vtss_phy_conf_t phy{};
    // Neither zero nor the 1 that media 3 stores, so a write to mode would show.
    phy.mode = 7;
    vtss_phy_reset_conf_t reset{};
    EXPECT_FALSE(plan_phy(4, &phy, &reset));
    EXPECT_EQ(reset.mac_if, 17);
    EXPECT_EQ(reset.media_if, 6);
    EXPECT_EQ(phy.mode, 7) << "no PHY configuration is filled";
}

// 3 is the media value the 1000x keyword stores, and the forced speed and duplex match what that
// keyword puts into the port record, speed 3 and fdx 1.
TEST(PortctlPhy, Media1000xForcesGigabitFdxAndFibreReset)
{
    vtss_phy_conf_t phy{};
    // Starts at 5 so that the expected 0 has to come from plan_phy and not from the zeroed struct.
    phy.mdi = 5;
    vtss_phy_reset_conf_t reset{};
    EXPECT_TRUE(plan_phy(3, &phy, &reset));
    EXPECT_EQ(phy.mode, 1);
    EXPECT_EQ(phy.forced_speed, 3);
    EXPECT_EQ(phy.forced_fdx, 1);
    EXPECT_EQ(phy.mdi, 0);
    EXPECT_EQ(reset.mac_if, 17);
    EXPECT_EQ(reset.media_if, 2);
}

}  // namespace
