// The keywords of a change run and the values they store.
#include "portctl/change.h"

#include <strings.h>

#include "portctl/numbers.h"

namespace portctl {
namespace {

// Turns command-line words into edits of two in-memory copies, the port record and the QoS
// configuration; the caller does the writing to the switch. prepare_change has to run before the
// first keyword, because it resets fields that fc, 1000x, txbw and rxbw set. Each word then passes
// through find_keyword, read_value if its entry takes a value, and apply_keyword, so a later word
// overrides an earlier one on the same field. plan_phy follows the keywords, as it depends on the
// media they leave.
constexpr KeywordEntry kKeywords[] = {
    {"ena", Keyword::kEna, false, 0},
    {"dis", Keyword::kDis, false, 0},
    {"auto", Keyword::kAuto, false, 0},
    {"hdx", Keyword::kHdx, false, 0},
    {"fdx", Keyword::kFdx, false, 0},
    {"10m", Keyword::kSpeed, false, VTSS_SPEED_10M},
    {"100m", Keyword::kSpeed, false, VTSS_SPEED_100M},
    {"1g", Keyword::kSpeed, false, VTSS_SPEED_1G},
    {"2.5g", Keyword::kSpeed, false, VTSS_SPEED_2500M},
    {"5g", Keyword::kSpeed, false, VTSS_SPEED_5G},
    {"10g", Keyword::kSpeed, false, VTSS_SPEED_10G},
    {"1000x", Keyword::k1000x, false, 0},
    {"adv_dis", Keyword::kAdvDis, true, 0},
    {"txbw", Keyword::kTxbw, true, 0},
    {"rxbw", Keyword::kRxbw, true, 0},
    {"fc", Keyword::kFc, false, 0},
};

// The rate fields count in units of 1024 command-line units; the division
// truncates toward zero and a negative limit wraps as the unsigned store does.
uint32_t rate_units(int32_t limit)
{
    // For example, 2047 gives 1, -1023 gives 0 and -2048 gives 4294967294.
    return static_cast<uint32_t>(limit / 1024);
}

constexpr uint32_t kRxbwInterimRate = 10000000;

}  // namespace

void prepare_change(port_conf_t *conf, vtss_qos_port_conf_t *qos, int32_t mtu_option)
{
    if (mtu_option != 0)
        conf->mtu = mtu_option;
    conf->fc = 0;
    qos->shaper_rate = VTSS_BITRATE_DISABLED;
    conf->media = PORT_MEDIA_DEFAULT;
    qos->policer_rate = VTSS_BITRATE_DISABLED;
}

const KeywordEntry *find_keyword(const char *word)
{
    for (const KeywordEntry &entry : kKeywords)
        if (strcasecmp(entry.word, word) == 0)
            return &entry;
    return nullptr;
}

bool read_value(Keyword keyword, const char *text, int32_t *value)
{
    if (keyword == Keyword::kAdvDis)
        return scan_whole_c_integer(text, value);
    return lenient_scan_decimal(text, value);
}

bool apply_keyword(const KeywordEntry &entry, int32_t value, port_conf_t *conf,
                   vtss_qos_port_conf_t *qos)
{
    switch (entry.keyword) {
    case Keyword::kEna:
        // The result tells the caller to set the STP state to forwarding, so a port already on
        // reports false; "dis ena" reports true, since "dis" has just cleared the field.
        if (conf->enable != 0)
            return false;
        conf->enable = 1;
        return true;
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
        // Duplex is left alone, so "hdx 100m" stays half duplex, while "100m auto" ends with
        // auto-negotiation back on.
        conf->speed = entry.speed;
        conf->autoneg = 0;
        break;
    case Keyword::k1000x:
        conf->fdx = 1;
        conf->speed = VTSS_SPEED_1G;
        conf->media = PORT_MEDIA_1000X;
        conf->autoneg = 0;
        break;
    case Keyword::kAdvDis:
        // Only the low eight bits are kept: 0x1ff is stored as 0xff.
        conf->adv_dis = static_cast<uint8_t>(value & 0xff);
        break;
    case Keyword::kTxbw:
        qos->shaper_rate = rate_units(value);
        break;
    case Keyword::kRxbw:
        qos->policer_enable = 1;
        qos->policer_rate = rate_units(value);
        qos->policer_frame_rate = 0;
        break;
    case Keyword::kFc:
        conf->fc = 1;
        break;
    }
    return false;
}

// Must come before apply_keyword for "rxbw", which overwrites all three fields with the final
// values.
void set_interim_policer(vtss_qos_port_conf_t *qos)
{
    qos->policer_rate = kRxbwInterimRate;
    qos->policer_frame_rate = 0;
    qos->policer_enable = 0;
}

// Without forced media *phy is left untouched, and the false result tells the caller to skip
// writing it.
bool plan_phy(int32_t media, vtss_phy_conf_t *phy, vtss_phy_reset_conf_t *reset)
{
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
