// The GPIO lines and the two shift-register chains on them, as the chip
// behaves: what a write of a line does to the chains, and what a read of
// a line gets.  The stand-in runs every call through these; switchsim
// init --replay runs a recording's GPIO calls through them on a copy, to
// find the reads the desk would give.  Libc only: the stand-in links this.
#ifndef SWITCHSIM_COMMON_CHAINS_H
#define SWITCHSIM_COMMON_CHAINS_H

#include <cstdint>

#include "switchsim/common/sim_state.h"

namespace sim {

// A GPIO number of the chip (0 to kGpios - 1).
bool is_line(int32_t gpio);
// Length of a chain, bounded to the stages there are.
uint32_t chain_length(const Chain &c);
// The level a chain presents on its data_out line: its last stage.
uint8_t chain_presents(const Chain &c);
// A write of the line (which must be one): its new level, and on a driven
// line the chains' edges.
void gpio_write_apply(State *s, int32_t gpio, uint8_t value);
// What a read of the line (which must be one) gets: an input that is a
// chain's data_out reads the chain (a read the chain counts), any other
// line its level.
uint8_t gpio_read_apply(State *s, int32_t gpio);

}  // namespace sim

#endif
