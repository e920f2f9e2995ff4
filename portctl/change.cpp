// The keywords of a change run and the values they store.
#include "change.h"

#include <strings.h>

#include "numbers.h"

namespace portctl {
namespace {

enum class Keyword { kEna, kDis, kAuto, kHdx, kFdx, kSpeed, k1000x, kAdvDis, kTxbw, kRxbw, kFc };

struct KeywordEntry {
    const char *word;
    Keyword keyword;
    int32_t speed;  // for kSpeed
};

constexpr KeywordEntry kKeywords[] = {
    {"ena", Keyword::kEna, 0},
    {"dis", Keyword::kDis, 0},
    {"auto", Keyword::kAuto, 0},
    {"hdx", Keyword::kHdx, 0},
    {"fdx", Keyword::kFdx, 0},
    {"10m", Keyword::kSpeed, VTSS_SPEED_10M},
    {"100m", Keyword::kSpeed, VTSS_SPEED_100M},
    {"1g", Keyword::kSpeed, VTSS_SPEED_1G},
    {"2.5g", Keyword::kSpeed, VTSS_SPEED_2500M},
    {"5g", Keyword::kSpeed, VTSS_SPEED_5G},
    {"10g", Keyword::kSpeed, VTSS_SPEED_10G},
    {"1000x", Keyword::k1000x, 0},
    {"adv_dis", Keyword::kAdvDis, 0},
    {"txbw", Keyword::kTxbw, 0},
    {"rxbw", Keyword::kRxbw, 0},
    {"fc", Keyword::kFc, 0},
};

// Keywords are compared without regard to case; null for any other word.
const KeywordEntry *find_keyword(const char *word) {
    for (const KeywordEntry &entry : kKeywords)
        if (strcasecmp(entry.word, word) == 0) return &entry;
    return nullptr;
}

// The rate fields count in units of 1024 command-line units; the division
// truncates toward zero and a negative limit wraps as the unsigned store does.
uint32_t rate_units(int32_t limit) { return static_cast<uint32_t>(limit / 1024); }

constexpr uint32_t kRxbwInterimRate = 10000000;

}  // namespace

void prepare_change(port_conf_t *conf, vtss_qos_port_conf_t *qos, int32_t mtu_option) {
    if (mtu_option != 0) conf->mtu = mtu_option;
    conf->fc = 0;
    qos->shaper_rate = VTSS_BITRATE_DISABLED;
    conf->media = PORT_MEDIA_DEFAULT;
    qos->policer_rate = VTSS_BITRATE_DISABLED;
}

bool KeywordStage::next(port_conf_t *conf, vtss_qos_port_conf_t *qos, KeywordStep *step) {
    // The second half of "rxbw", after the caller made its extra write.
    if (rxbw_pending_) {
        rxbw_pending_ = false;
        qos->policer_enable = 1;
        qos->policer_rate = rate_units(rxbw_limit_);
        qos->policer_frame_rate = 0;
    }
    if (ended_ || pos_ >= count_) {
        ended_ = true;
        return false;
    }

    const char *word = args_[pos_++];
    *step = KeywordStep{KeywordNote::kNone, word};
    const KeywordEntry *entry = find_keyword(word);
    if (entry == nullptr) {
        step->note = KeywordNote::kIllegal;
        return true;
    }

    const char *value = nullptr;
    if (entry->keyword == Keyword::kAdvDis || entry->keyword == Keyword::kTxbw ||
        entry->keyword == Keyword::kRxbw) {
        if (pos_ >= count_) {
            ended_ = true;
            step->note = entry->keyword == Keyword::kAdvDis ? KeywordNote::kAdvDisMissing
                         : entry->keyword == Keyword::kTxbw ? KeywordNote::kTxbwMissing
                                                            : KeywordNote::kRxbwMissing;
            return true;
        }
        value = args_[pos_++];
        step->arg = value;
    }

    int32_t number = 0;
    switch (entry->keyword) {
    case Keyword::kEna:
        if (conf->enable == 0) {
            conf->enable = 1;
            enabled_now_ = true;
        }
        break;
    case Keyword::kDis:
        conf->enable = 0;
        break;
    case Keyword::kAuto:
        conf->autoneg = 1;
        break;
    case Keyword::kHdx:
        conf->fdx = 0;
        conf->autoneg = 0;
        break;
    case Keyword::kFdx:
        conf->fdx = 1;
        conf->autoneg = 0;
        break;
    case Keyword::kSpeed:
        conf->speed = entry->speed;
        conf->autoneg = 0;
        break;
    case Keyword::k1000x:
        conf->fdx = 1;
        conf->speed = VTSS_SPEED_1G;
        conf->media = PORT_MEDIA_1000X;
        conf->autoneg = 0;
        break;
    case Keyword::kAdvDis:
        if (scan_whole_c_integer(value, &number))
            conf->adv_dis = static_cast<uint8_t>(number & 0xff);
        else
            step->note = KeywordNote::kAdvDisInvalid;
        break;
    case Keyword::kTxbw:
        if (lenient_scan_decimal(value, &number))
            qos->shaper_rate = rate_units(number);
        else
            step->note = KeywordNote::kTxbwInvalid;
        break;
    case Keyword::kRxbw:
        if (lenient_scan_decimal(value, &number)) {
            // The policer is written once with an interim rate and both
            // flags clear before the final rate is set up.
            qos->policer_rate = kRxbwInterimRate;
            qos->policer_frame_rate = 0;
            qos->policer_enable = 0;
            rxbw_pending_ = true;
            rxbw_limit_ = number;
            step->note = KeywordNote::kRxbwWrite;
        } else {
            step->note = KeywordNote::kRxbwInvalid;
        }
        break;
    case Keyword::kFc:
        conf->fc = 1;
        break;
    }
    return true;
}

bool plan_phy(int32_t media, vtss_phy_conf_t *phy, vtss_phy_reset_conf_t *reset) {
    const bool forced = media == PORT_MEDIA_1000X;
    if (forced) {
        phy->mode = VTSS_PHY_MODE_FORCED;
        phy->forced_speed = VTSS_SPEED_1G;
        phy->forced_fdx = 1;
        phy->mdi = 0;
    }
    reset->mac_if = VTSS_PORT_INTERFACE_RGMII;
    reset->media_if = forced ? VTSS_PHY_MEDIA_IF_FI_1000BX : VTSS_PHY_MEDIA_IF_CU;
    return forced;
}

}  // namespace portctl
