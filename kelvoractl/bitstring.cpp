// Bit-string layouts and encodings of the PoE and LED chains.
#include "kelvoractl/bitstring.h"

#include <array>
#include <cstring>
#include <string_view>

namespace kelvoractl {
namespace {

// Turns the ports' mode words into the '0'/'1' string of one of two chains. encode_bits sizes and
// zeroes the string, then looks up each named port's word and lets the chain's encoder set that
// port's characters. The PoE encoder and poe_port_was_off both take their positions from
// poe_positions, so writing a string and judging a saved one follow the same layout.
enum class Word { kOff, k24v, k48v, k48vh, kClear };

struct WordEntry {
    std::string_view text;
    Word word;
};

// Exact, case-sensitive words; anything else (including "Off") is off.
static constexpr std::array<WordEntry, 5> kWords = {{
    {"off", Word::kOff},
    {"24v", Word::k24v},
    {"48v", Word::k48v},
    {"48vh", Word::k48vh},
    {"clear", Word::kClear},
}};

Word lookup_word(const char *text)
{
    // The whole text must match, so "48vh" is not taken for "48v". text must not be null;
    // encode_bits skips null entries first.
    for (const WordEntry &e : kWords) {
        if (e.text == text)
            return e.word;
    }
    return Word::kOff;
}

// On the 24-port model the first twelve pairs fill 0 to 23, high-power bits 24 to 27, and the
// other pairs 32 to 55.
struct Model {
    int poe_bits;
    int led_bits;
    int ports;             // ports the layouts hold
    int high_power_base;   // position of port 1's high-power bit
    int high_power_ports;  // ports with a high-power bit
};

// Any count other than 12 and 24 is taken as the 8-port model.
Model model_of(int port_count)
{
    if (port_count == 24)
        return {56, 48, 24, 24, 4};
    if (port_count == 12)
        return {32, 24, 12, 24, 4};
    return {24, 16, 8, 16, 2};
}

char bit(bool on)
{
    return on ? '1' : '0';
}

void clear_all(char *out, int nbits)
{
    std::memset(out, '0', static_cast<size_t>(nbits));
}

void encode_poe_port(char *out, int nbits, int port_count, int i, Word w)
{
    const PoePositions pos = poe_positions(port_count, i);
    if (pos.pair < 0)
        return;
    if (w == Word::kClear) {
        // Wipes what lower-numbered ports set in this pass; higher ones can still set bits
        // afterwards.
        clear_all(out, nbits);
        return;
    }
    // "48vh" exists on the first four ports only; further up it means off.
    const bool high = (w == Word::k48vh && i < 4);
    out[pos.pair] = bit(w == Word::k24v);
    out[pos.pair + 1] = bit(w == Word::k48v || high);
    // On the 8-port model indexes 2 and 3 have no such position, so "48vh" sets just their "48v"
    // character.
    if (pos.high_power >= 0)
        out[pos.high_power] = bit(high);
}

void encode_led_port(char *out, int nbits, int i, Word w)
{
    const int p = 2 * i;
    // Reached when port_count exceeds the model's ports: 10 ports get the 16-bit string, where
    // index 8 would need 16 and 17.
    if (p + 1 >= nbits)
        return;
    if (w == Word::kClear) {
        clear_all(out, nbits);
        return;
    }
    // The pair runs opposite to the PoE one: 48 V first, then 24 V.
    out[p] = bit(w == Word::k48v || w == Word::k48vh);
    out[p + 1] = bit(w == Word::k24v);
}

}  // namespace

ChainMode chain_mode(int poe, int poe_led)
{
    if (poe_led)
        return ChainMode::kLed;
    return poe ? ChainMode::kPoe : ChainMode::kNone;
}

ChainPins chain_pins(ChainMode mode)
{
    switch (mode) {
    case ChainMode::kPoe:
        return {26, 27, 25, 28, 23};
    case ChainMode::kLed:
        return {20, 21, 19, 22, 24};
    case ChainMode::kNone:
        break;
    }
    return {0, 0, 0, 0, 0};
}

int bit_count(ChainMode mode, int port_count)
{
    switch (mode) {
    case ChainMode::kPoe:
        return model_of(port_count).poe_bits;
    case ChainMode::kLed:
        return model_of(port_count).led_bits;
    case ChainMode::kNone:
        break;
    }
    return 0;
}

PoePositions poe_positions(int port_count, int port_index)
{
    const Model m = model_of(port_count);
    if (port_index < 0 || port_index >= m.ports || port_index >= kPortSlots)
        return {-1, -1};
    // Ports 13 and up sit behind the high-power block and its spare bits.
    const int pair = port_index < 12 ? 2 * port_index : 2 * port_index + 8;
    const int high = port_index < m.high_power_ports ? m.high_power_base + port_index : -1;
    return {pair, high};
}

bool poe_port_was_off(const char *saved, int saved_len, int port_count, int port_index)
{
    const PoePositions pos = poe_positions(port_count, port_index);
    if (pos.pair < 0)
        return false;
    // The length test comes first, so saved is not read at or past saved_len.
    auto is_off = [&](int k) { return k >= saved_len || saved[k] == '0'; };
    return is_off(pos.pair) && is_off(pos.pair + 1) &&
           (pos.high_power < 0 || is_off(pos.high_power));
}

int encode_bits(ChainMode mode, int port_count, const char *const words[kPortSlots], char *out)
{
    const int nbits = bit_count(mode, port_count);
    // Ports without a word stay '0', which is off; with no mode nbits is 0 and out ends up an
    // empty string.
    clear_all(out, nbits);
    out[nbits] = '\0';
    for (int i = 0; i < port_count && i < kPortSlots; ++i) {
        if (words[i] == nullptr)
            continue;
        const Word w = lookup_word(words[i]);
        if (mode == ChainMode::kPoe) {
            encode_poe_port(out, nbits, port_count, i, w);
        } else if (mode == ChainMode::kLed) {
            encode_led_port(out, nbits, i, w);
        }
    }
    return nbits;
}

}  // namespace kelvoractl
