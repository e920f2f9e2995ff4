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

// What a keyword step asks the caller to print or do.
enum class KeywordNote {
    kNone,            // applied, or a bad value already reported
    kIllegal,         // "Illegal keyword" with arg
    kAdvDisMissing,
    kAdvDisInvalid,
    kTxbwMissing,
    kTxbwInvalid,
    kRxbwMissing,
    kRxbwInvalid,
    kRxbwWrite,       // write the QoS configuration now, as it stands
};

struct KeywordStep {
    KeywordNote note;
    const char *arg;  // the argument the note is about
};

// The keyword stage over args[0..count-1], one step at a time, so that the
// caller can print each note and make the extra QoS write of "rxbw" in
// keyword order.
class KeywordStage {
public:
    KeywordStage(const char *const *args, int count) : args_(args), count_(count) {}

    // Acts on the next keyword, editing conf and qos; false once the stage
    // has ended (all keywords read, or a value missing at the end).
    bool next(port_conf_t *conf, vtss_qos_port_conf_t *qos, KeywordStep *step);

    // Set when "ena" turned on a port whose enable was 0.
    bool enabled_now() const { return enabled_now_; }

private:
    const char *const *args_;
    int count_;
    int pos_ = 0;
    bool ended_ = false;
    bool enabled_now_ = false;
    bool rxbw_pending_ = false;
    int32_t rxbw_limit_ = 0;
};

// Fills the PHY set-up of port indexes 20 to 23 for the record's media.
// True when the forced PHY configuration is to be written before the reset.
bool plan_phy(int32_t media, vtss_phy_conf_t *phy, vtss_phy_reset_conf_t *reset);

}  // namespace portctl

#endif
