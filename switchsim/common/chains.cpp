// The chip's GPIO lines and its two shift-register chains.
#include "switchsim/common/chains.h"

#include <cstring>

namespace sim {

bool is_line(int32_t gpio)
{
    return gpio >= 0 && gpio < kGpios;
}

uint32_t chain_length(const Chain &c)
{
    return c.length < static_cast<uint32_t>(kChainMaxBits) ? c.length
                                                           : static_cast<uint32_t>(kChainMaxBits);
}

namespace {

uint8_t level_of(const State *s, int32_t gpio)
{
    return is_line(gpio) ? s->gpio[gpio].level : 0;
}

// The chain's master reset is active low and only acts while its line is
// driven (configured as an output).
bool reset_asserted(const State *s, const Chain &c)
{
    return is_line(c.reset) && s->gpio[c.reset].mode == VTSS_GPIO_OUT &&
           s->gpio[c.reset].level == 0;
}

// A driven line of the chain went from old_level to new_level.
void chain_edge(State *s, Chain &c, int32_t gpio, uint8_t old_level, uint8_t new_level)
{
    uint32_t len = chain_length(c);
    if (gpio == c.reset && new_level == 0) {
        std::memset(c.stages, 0, sizeof c.stages);
        if (old_level == 1) {
            ++c.attempts;
            c.reads = 0;
        }
    }
    if (gpio == c.clock && old_level == 0 && new_level == 1 && !reset_asserted(s, c)) {
        for (uint32_t i = len; i-- > 1;)
            c.stages[i] = c.stages[i - 1];
        if (len > 0)
            c.stages[0] = level_of(s, c.data);
    }
    if (gpio == c.load && old_level == 0 && new_level == 1) {
        latch(c, c.stages);
        ++c.latches;
    }
}

// What data_out presents on a read: the last stage, inverted on the one
// read of an attempt that the flip rule names.
uint8_t chain_read(Chain &c)
{
    uint8_t bit = chain_presents(c);
    if (c.flip_bit >= 0 && c.flip_attempts != 0 && c.reads == static_cast<uint32_t>(c.flip_bit)) {
        bit ^= 1;
        if (c.flip_attempts > 0)
            --c.flip_attempts;
    }
    ++c.reads;
    return bit;
}

}  // namespace

uint8_t chain_presents(const Chain &c)
{
    uint32_t len = chain_length(c);
    return len > 0 ? c.stages[len - 1] : 0;
}

void gpio_write_apply(State *s, int32_t gpio, uint8_t value)
{
    Gpio &g = s->gpio[gpio];
    uint8_t old_level = g.level;
    uint8_t new_level = value != 0 ? 1 : 0;
    g.level = new_level;
    ++g.writes;
    if (g.mode != VTSS_GPIO_OUT)
        return;
    for (Chain &c : s->chains)
        chain_edge(s, c, gpio, old_level, new_level);
}

uint8_t gpio_read_apply(State *s, int32_t gpio)
{
    const Gpio &g = s->gpio[gpio];
    if (g.mode == VTSS_GPIO_IN) {
        for (Chain &c : s->chains) {
            if (c.data_out == gpio)
                return chain_read(c);
        }
    }
    return g.level;
}

}  // namespace sim
