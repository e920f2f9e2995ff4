// portctl's change stage: the preparation, the keywords on the record and
// QoS configuration, the notes they produce, and the PHY set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "change.h"

namespace {

using portctl::KeywordNote;
using portctl::KeywordStage;
using portctl::KeywordStep;
using portctl::plan_phy;
using portctl::prepare_change;

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// The stored record the rows start from: values a change must either keep
// or visibly replace (fc on, media 1000BASE-X, odd bytes 16 and 19).
port_conf_t base_conf(uint8_t enable) {
    port_conf_t conf{};
    conf.enable = enable;
    conf.autoneg = 1;
    conf.fdx = 1;
    conf.fc = 1;
    conf.speed = 2;
    conf.media = 3;
    conf.mtu = 1518;
    conf.reserved16 = 0xA5;
    conf.adv_dis = 0x04;
    conf.max_tags = 2;
    conf.reserved19 = 0x5A;
    return conf;
}

vtss_qos_port_conf_t base_qos() {
    vtss_qos_port_conf_t qos{};
    qos.default_prio = 3;
    qos.policer_rate = 500;
    qos.policer_frame_rate = 1;
    qos.policer_fc = 1;
    qos.policer_enable = 1;
    qos.dscp_mode = 2;
    for (int i = 0; i < 64; ++i) qos.pcp_map[i] = static_cast<uint8_t>(i);
    qos.shaper_rate = 700;
    return qos;
}

struct Outcome {
    port_conf_t conf;
    vtss_qos_port_conf_t qos;
    std::vector<std::string> notes;               // "illegal rxpps", "txbw missing", ...
    std::vector<vtss_qos_port_conf_t> rxbw_writes;  // the QoS at each extra write
    bool enabled_now = false;
};

std::string note_text(const KeywordStep &step) {
    switch (step.note) {
    case KeywordNote::kNone: return "";
    case KeywordNote::kIllegal: return std::string("illegal ") + step.arg;
    case KeywordNote::kAdvDisMissing: return "adv_dis missing";
    case KeywordNote::kAdvDisInvalid: return std::string("adv_dis invalid ") + step.arg;
    case KeywordNote::kTxbwMissing: return "txbw missing";
    case KeywordNote::kTxbwInvalid: return std::string("txbw invalid ") + step.arg;
    case KeywordNote::kRxbwMissing: return "rxbw missing";
    case KeywordNote::kRxbwInvalid: return std::string("rxbw invalid ") + step.arg;
    case KeywordNote::kRxbwWrite: return std::string("rxbw write ") + step.arg;
    }
    return "?";
}

Outcome change(uint8_t enable, const std::vector<const char *> &args, int32_t mtu_option = 0) {
    Outcome out;
    out.conf = base_conf(enable);
    out.qos = base_qos();
    prepare_change(&out.conf, &out.qos, mtu_option);
    KeywordStage stage(args.data(), static_cast<int>(args.size()));
    KeywordStep step{};
    int guard = 0;
    while (stage.next(&out.conf, &out.qos, &step) && ++guard < 1000) {
        if (step.note == KeywordNote::kRxbwWrite) out.rxbw_writes.push_back(out.qos);
        if (step.note != KeywordNote::kNone) out.notes.push_back(note_text(step));
    }
    EXPECT_LT(guard, 1000) << "the stage never ended";
    out.enabled_now = stage.enabled_now();
    return out;
}

struct Row {
    const char *name;
    uint8_t start_enable;
    std::vector<const char *> args;
    int32_t mtu_option;
    // expected record fields
    uint8_t enable, autoneg, fdx, fc;
    int32_t speed, media, mtu;
    uint8_t adv_dis;
    bool enabled_now;
    // expected QoS limits
    uint32_t egress, ingress;
    std::vector<std::string> notes;
};

// Stored: enable as given, autoneg 1, fdx 1, fc 1, speed 2, media 3, mtu 1518, adv_dis 4.
const Row kRows[] = {
    // name, start enable, args, mtu option,
    //   enable autoneg fdx fc, speed media mtu, adv_dis, transition, egress ingress, notes
    {"fc_alone_clears_limits_and_media", 1, {"fc"}, 0, 1, 1, 1, 1, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"auto_alone_turns_fc_off", 1, {"auto"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"keywords_ignore_case", 0, {"ENA", "Fdx", "2.5G"}, 0, 1, 0, 1, 0, 4, 4, 1518, 4, true, kNoLimit, kNoLimit, {}},
    // enable transitions
    {"ena_on_enabled_port_no_transition", 1, {"ena"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"ena_on_disabled_port_transition", 0, {"ena"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, true, kNoLimit, kNoLimit, {}},
    {"dis_then_ena_on_enabled_port_transition", 1, {"dis", "ena"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, true, kNoLimit, kNoLimit, {}},
    {"ena_then_dis_on_disabled_port_keeps_transition", 0, {"ena", "dis"}, 0, 0, 1, 1, 0, 2, 4, 1518, 4, true, kNoLimit, kNoLimit, {}},
    {"dis_alone", 1, {"dis"}, 0, 0, 1, 1, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    // keyword order
    {"1g_then_auto_leaves_autoneg_on", 1, {"1g", "auto"}, 0, 1, 1, 1, 0, 3, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"auto_then_1g_leaves_autoneg_off", 1, {"auto", "1g"}, 0, 1, 0, 1, 0, 3, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"fdx_keeps_stored_speed", 1, {"fdx"}, 0, 1, 0, 1, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"hdx", 1, {"hdx"}, 0, 1, 0, 0, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"10m_then_100m_leaves_100m", 1, {"10m", "100m"}, 0, 1, 0, 1, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"10m", 1, {"10m"}, 0, 1, 0, 1, 0, 1, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"5g_stores_5", 1, {"5g"}, 0, 1, 0, 1, 0, 5, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"10g_stores_6", 1, {"10g"}, 0, 1, 0, 1, 0, 6, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"1000x_forces_1g_fdx_media_3", 1, {"hdx", "1000x"}, 0, 1, 0, 1, 0, 3, 3, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"auto_after_1000x_keeps_media_3", 1, {"1000x", "auto"}, 0, 1, 1, 1, 0, 3, 3, 1518, 4, false, kNoLimit, kNoLimit, {}},
    // MTU option
    {"mtu_option_with_ena", 0, {"ena"}, 9000, 1, 1, 1, 0, 2, 4, 9000, 4, true, kNoLimit, kNoLimit, {}},
    {"mtu_option_zero_keeps_mtu", 1, {"fc"}, 0, 1, 1, 1, 1, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {}},
    {"negative_mtu_option_is_stored", 1, {"fc"}, -5, 1, 1, 1, 1, 2, 4, -5, 4, false, kNoLimit, kNoLimit, {}},
    // adv_dis mask
    {"adv_dis_hex", 1, {"adv_dis", "0x1f"}, 0, 1, 1, 1, 0, 2, 4, 1518, 31, false, kNoLimit, kNoLimit, {}},
    {"adv_dis_octal", 1, {"adv_dis", "010"}, 0, 1, 1, 1, 0, 2, 4, 1518, 8, false, kNoLimit, kNoLimit, {}},
    {"adv_dis_511_low_8_bits", 1, {"adv_dis", "511"}, 0, 1, 1, 1, 0, 2, 4, 1518, 255, false, kNoLimit, kNoLimit, {}},
    {"adv_dis_minus_one_low_8_bits", 1, {"ADV_DIS", "-1"}, 0, 1, 1, 1, 0, 2, 4, 1518, 255, false, kNoLimit, kNoLimit, {}},
    {"adv_dis_past_32_bits_saturates", 1, {"adv_dis", "4294967296"}, 0, 1, 1, 1, 0, 2, 4, 1518, 255, false, kNoLimit, kNoLimit, {}},
    {"adv_dis_256_stores_0", 1, {"adv_dis", "256"}, 0, 1, 1, 1, 0, 2, 4, 1518, 0, false, kNoLimit, kNoLimit, {}},
    {"adv_dis_1f_invalid_keeps_mask", 1, {"adv_dis", "1f", "fc"}, 0, 1, 1, 1, 1, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {"adv_dis invalid 1f"}},
    {"adv_dis_missing_at_end", 1, {"fc", "adv_dis"}, 0, 1, 1, 1, 1, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {"adv_dis missing"}},
    {"adv_dis_value_is_used_up_even_if_a_keyword", 1, {"adv_dis", "ena", "hdx"}, 0, 1, 0, 0, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {"adv_dis invalid ena"}},
    // txbw
    {"txbw_2048_stores_2", 1, {"txbw", "2048"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, 2, kNoLimit, {}},
    {"txbw_1000_stores_0", 1, {"txbw", "1000"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, 0, kNoLimit, {}},
    {"txbw_trailing_junk_ignored", 1, {"txbw", "4096kbit"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, 4, kNoLimit, {}},
    {"txbw_past_32_bits_saturates", 1, {"txbw", "4294967296"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, 2097151, kNoLimit, {}},
    {"txbw_negative_truncates_toward_zero", 1, {"txbw", "-1000"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, 0, kNoLimit, {}},
    {"txbw_minus_2048_wraps", 1, {"txbw", "-2048"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, 0xFFFFFFFEu, kNoLimit, {}},
    {"txbw_invalid_keeps_no_limit", 1, {"txbw", "fast"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {"txbw invalid fast"}},
    {"txbw_missing_at_end", 1, {"fc", "txbw"}, 0, 1, 1, 1, 1, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {"txbw missing"}},
    {"later_txbw_wins", 1, {"txbw", "2048", "txbw", "8192"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, 8, kNoLimit, {}},
    // rxbw
    {"rxbw_2048_stores_2", 1, {"rxbw", "2048"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, kNoLimit, 2, {"rxbw write 2048"}},
    {"rxbw_invalid_no_write", 1, {"rxbw", "x1"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {"rxbw invalid x1"}},
    {"rxbw_missing_at_end", 1, {"rxbw"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {"rxbw missing"}},
    // illegal keywords
    {"rxpps_and_its_number_both_illegal", 1, {"rxpps", "100", "fc"}, 0, 1, 1, 1, 1, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {"illegal rxpps", "illegal 100"}},
    {"txpps_illegal", 1, {"txpps"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {"illegal txpps"}},
    {"prefix_of_keyword_illegal", 1, {"en", "enable", "1000"}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {"illegal en", "illegal enable", "illegal 1000"}},
    {"empty_word_illegal", 1, {""}, 0, 1, 1, 1, 0, 2, 4, 1518, 4, false, kNoLimit, kNoLimit, {"illegal "}},
};

class PortctlKeywords : public ::testing::TestWithParam<Row> {};

TEST_P(PortctlKeywords, RecordQosAndNotes) {
    const Row &row = GetParam();
    const Outcome out = change(row.start_enable, row.args, row.mtu_option);
    EXPECT_EQ(out.conf.enable, row.enable);
    EXPECT_EQ(out.conf.autoneg, row.autoneg);
    EXPECT_EQ(out.conf.fdx, row.fdx);
    EXPECT_EQ(out.conf.fc, row.fc);
    EXPECT_EQ(out.conf.speed, row.speed);
    EXPECT_EQ(out.conf.media, row.media);
    EXPECT_EQ(out.conf.mtu, row.mtu);
    EXPECT_EQ(out.conf.adv_dis, row.adv_dis);
    EXPECT_EQ(out.enabled_now, row.enabled_now);
    EXPECT_EQ(out.qos.shaper_rate, row.egress);
    EXPECT_EQ(out.qos.policer_rate, row.ingress);
    EXPECT_EQ(out.notes, row.notes);
    // Fields no keyword names go back as read.
    EXPECT_EQ(out.conf.reserved16, 0xA5);
    EXPECT_EQ(out.conf.max_tags, 2);
    EXPECT_EQ(out.conf.reserved19, 0x5A);
    const vtss_qos_port_conf_t before = base_qos();
    EXPECT_EQ(out.qos.default_prio, before.default_prio);
    EXPECT_EQ(out.qos.policer_fc, before.policer_fc);
    EXPECT_EQ(out.qos.dscp_mode, before.dscp_mode);
    EXPECT_EQ(memcmp(out.qos.pcp_map, before.pcp_map, sizeof before.pcp_map), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, PortctlKeywords, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

TEST(PortctlRxbw, InterimWriteThenFinalLimitAndFlags) {
    const Outcome out = change(1, {"txbw", "4096", "rxbw", "2048"});
    ASSERT_EQ(out.rxbw_writes.size(), 1u);
    const vtss_qos_port_conf_t &interim = out.rxbw_writes[0];
    EXPECT_EQ(interim.policer_rate, 10000000u);
    EXPECT_EQ(interim.policer_frame_rate, 0);
    EXPECT_EQ(interim.policer_enable, 0);
    EXPECT_EQ(interim.shaper_rate, 4u) << "an earlier egress limit goes with the extra write";
    EXPECT_EQ(out.qos.policer_rate, 2u);
    EXPECT_EQ(out.qos.policer_frame_rate, 0);
    EXPECT_EQ(out.qos.policer_enable, 1);
    EXPECT_EQ(out.qos.shaper_rate, 4u);
}

TEST(PortctlRxbw, EachRxbwWritesAndTheLastLimitWins) {
    const Outcome out = change(1, {"rxbw", "2048", "txbw", "1024", "rxbw", "10240"});
    ASSERT_EQ(out.rxbw_writes.size(), 2u);
    EXPECT_EQ(out.rxbw_writes[0].shaper_rate, kNoLimit);
    EXPECT_EQ(out.rxbw_writes[1].policer_rate, 10000000u);
    EXPECT_EQ(out.rxbw_writes[1].policer_enable, 0) << "the interim write clears the flag again";
    EXPECT_EQ(out.rxbw_writes[1].shaper_rate, 1u);
    EXPECT_EQ(out.qos.policer_rate, 10u);
    EXPECT_EQ(out.qos.policer_enable, 1);
}

TEST(PortctlRxbw, FinalSetUpHappensBeforeTheNextKeywordNote) {
    // The note after an rxbw already sees the finished rxbw values.
    port_conf_t conf = base_conf(1);
    vtss_qos_port_conf_t qos = base_qos();
    prepare_change(&conf, &qos, 0);
    const std::vector<const char *> args = {"rxbw", "3072", "bogus"};
    KeywordStage stage(args.data(), static_cast<int>(args.size()));
    KeywordStep step{};
    ASSERT_TRUE(stage.next(&conf, &qos, &step));
    EXPECT_EQ(step.note, KeywordNote::kRxbwWrite);
    EXPECT_EQ(qos.policer_rate, 10000000u);
    ASSERT_TRUE(stage.next(&conf, &qos, &step));
    EXPECT_EQ(step.note, KeywordNote::kIllegal);
    EXPECT_STREQ(step.arg, "bogus");
    EXPECT_EQ(qos.policer_rate, 3u);
    EXPECT_EQ(qos.policer_enable, 1);
    EXPECT_FALSE(stage.next(&conf, &qos, &step));
    EXPECT_FALSE(stage.next(&conf, &qos, &step)) << "an ended stage stays ended";
}

TEST(PortctlPreparation, ClearsFcLimitsAndMedia) {
    port_conf_t conf = base_conf(1);
    vtss_qos_port_conf_t qos = base_qos();
    prepare_change(&conf, &qos, 0);
    EXPECT_EQ(conf.fc, 0);
    EXPECT_EQ(conf.media, 4);
    EXPECT_EQ(conf.mtu, 1518);
    EXPECT_EQ(qos.shaper_rate, kNoLimit);
    EXPECT_EQ(qos.policer_rate, kNoLimit);
    EXPECT_EQ(qos.policer_frame_rate, 1) << "the flags change only with rxbw";
    EXPECT_EQ(qos.policer_enable, 1);
}

TEST(PortctlPhy, DefaultMediaResetsCopperWithoutConfiguration) {
    vtss_phy_conf_t phy{};
    phy.mode = 7;
    vtss_phy_reset_conf_t reset{};
    EXPECT_FALSE(plan_phy(4, &phy, &reset));
    EXPECT_EQ(reset.mac_if, 17);
    EXPECT_EQ(reset.media_if, 6);
    EXPECT_EQ(phy.mode, 7) << "no PHY configuration is filled";
}

TEST(PortctlPhy, Media1000xForcesGigabitFdxAndFibreReset) {
    vtss_phy_conf_t phy{};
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
