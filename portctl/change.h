// The change stage of portctl, without the library: the preparation of the
// record and QoS configuration, the keywords that edit them, and the PHY
// set-up that the write stage hands to the library.
#ifndef PORTCTL_CHANGE_H
#define PORTCTL_CHANGE_H

#include <cstdint>

#include "switchlib/vtss_switch.h"

namespace portctl {

// Every change run starts from flow control off, no rate limits and the
// default media, since no keyword turns those back.  A non-zero MTU option
// replaces the stored MTU.
void prepare_change(port_conf_t *conf, vtss_qos_port_conf_t *qos, int32_t mtu_option);

enum class Keyword { kEna, kDis, kAuto, kHdx, kFdx, kSpeed, k1000x, kAdvDis, kTxbw, kRxbw, kFc };

struct KeywordEntry {
    const char *word;
    Keyword keyword;
    bool takes_value;  // the next argument is its value
    int32_t speed;     // for kSpeed
};

// The keyword a command-line word names, compared without regard to case;
// null for any other word.
const KeywordEntry *find_keyword(const char *word);

// Reads the value of a keyword that takes one: the "adv_dis" mask as a C
// integer constant, a rate limit as a lenient decimal.  False when the text
// does not convert.
bool read_value(Keyword keyword, const char *text, int32_t *value);

// Applies one keyword with its read value (0 for a keyword without one) to
// the copies.  For "rxbw" this is the final policer set-up, which follows
// the extra write of the interim one.  True when "ena" turned on a port
// whose enable was 0.
bool apply_keyword(const KeywordEntry &entry, int32_t value, port_conf_t *conf,
                   vtss_qos_port_conf_t *qos);

// The policer as the extra write of "rxbw" sends it: an interim rate with
// both flags clear.
void set_interim_policer(vtss_qos_port_conf_t *qos);

// Fills the PHY set-up of port indexes 20 to 23 for the record's media.
// True when the forced PHY configuration is to be written before the reset.
bool plan_phy(int32_t media, vtss_phy_conf_t *phy, vtss_phy_reset_conf_t *reset);

}  // namespace portctl

#endif
