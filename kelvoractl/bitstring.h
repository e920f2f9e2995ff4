// Bit strings of the two shift-register chains: which GPIO lines a chain
// uses, how long its string is on each model, and how the mode words of
// the ports turn into '0'/'1' characters.  Pure: no hardware, no files.
#ifndef KELVORACTL_BITSTRING_H
#define KELVORACTL_BITSTRING_H

namespace kelvoractl {

constexpr int kPortSlots = 26;  // entries of the ports table
constexpr int kMaxBits = 56;    // longest string: PoE on the 24-port model

enum class ChainMode { kNone, kPoe, kLed };

struct ChainPins {
    int clock;
    int load;
    int data;
    int reset;
    int data_out;
};

// LED mode wins whenever poe_led is set; PoE mode needs poe alone.
ChainMode chain_mode(int poe, int poe_led);

// The five GPIO roles of a mode (all 0 in no mode).
ChainPins chain_pins(ChainMode mode);

// The string length for a mode and model; models other than 12 and 24
// ports use the 8-port lengths, and no mode has none.
int bit_count(ChainMode mode, int port_count);

// Where a port's PoE bits sit: its "24v" position (the "48v" one follows)
// and its high-power position, or -1 for none.  Positions that would fall
// outside the string of the model are reported as -1, so callers never
// touch them.
struct PoePositions {
    int pair;
    int high_power;
};
PoePositions poe_positions(int port_count, int port_index);

// True when the saved state shows the port unpowered: both pair
// characters and its high-power character are '0'.  Characters past
// saved_len count as '0'.  False for a port that has no place in the string.
bool poe_port_was_off(const char *saved, int saved_len, int port_count, int port_index);

// Builds the new string of an attempt into out (bit_count characters and a
// terminator; out holds at least kMaxBits + 1).  words is the ports table:
// null entries are not named; only indexes below port_count (and below
// kPortSlots) are looked at.  Returns the bit count.
int encode_bits(ChainMode mode, int port_count, const char *const words[kPortSlots], char *out);

}  // namespace kelvoractl

#endif
