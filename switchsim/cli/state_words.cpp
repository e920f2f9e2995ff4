// The switch's state in switchsim's words.
#include "switchsim/cli/state_words.h"

#include <cstdio>

namespace cli {

namespace {

// Latched bit at a position, 0 beyond the chain.
int chain_bit(const sim::Chain &c, int pos)
{
    // Both upper limits are needed: length is stored state and could exceed the array, which
    // kChainMaxBits bounds. The result is exactly 0 or 1, so callers can shift and combine it.
    if (pos < 0 || static_cast<uint32_t>(pos) >= c.length || pos >= sim::kChainMaxBits)
        return 0;
    return sim::latched(c)[pos] ? 1 : 0;
}

}  // namespace

std::string word_or_number(const Vocabulary &v, int64_t value)
{
    // Room for any 64-bit number with its sign and terminator, 21 characters. The returned string
    // is a copy, so the local buffer may go.
    char digits[24];
    return sim::word_or_digits(v, value, digits, sizeof digits);
}

int model_ports(const sim::State &s)
{
    // 25 and 26 are the uplinks of every model: a larger count in a
    // damaged state must not list them twice.
    constexpr uint32_t kLargest = sim::kPorts - 2;
    return static_cast<int>(s.hdr.model_ports < kLargest ? s.hdr.model_ports : kLargest);
}

bool port_on_model_or_say(const sim::State &s, int port)
{
    int n = model_ports(s);
    if ((port >= 1 && port <= n) || port == sim::kPorts - 1 || port == sim::kPorts)
        return true;
    std::string own = n == 0 ? "" : n == 1 ? "1, " : "1-" + std::to_string(n) + ", ";
    std::fprintf(stderr, "switchsim: port %d is not on the %d-port model (ports %s%d, %d)\n", port,
                 n, own.c_str(), sim::kPorts - 1, sim::kPorts);
    return false;
}

PoeBits poe_bits(const sim::State &s, int i)
{
    const sim::Chain &c = s.chains[sim::kChainPoe];
    // Each port has two neighbouring bits. Ports 0 to 11 use 0 to 23; positions 24 to 31 are
    // skipped, so port 12 starts at 32. High-power bits lie at 16 and 17 on the 8-port model, else
    // at 24 to 27.
    int p = i < 12 ? 2 * i : 2 * i + 8;
    bool small = s.hdr.model_ports == 8;
    int hp = 0;
    if (small && i < 2)
        hp = chain_bit(c, 16 + i);
    else if (!small && i < 4)
        hp = chain_bit(c, 24 + i);
    return PoeBits{chain_bit(c, p), chain_bit(c, p + 1), hp};
}

std::string poe_word(const sim::State &s, int i)
{
    if (i >= model_ports(s))
        return "off";
    PoeBits b = poe_bits(s, i);
    // Packs the bits with weights 1, 2 and 4: 24 V with high power looks up 5.
    const char *word = find_word(kPoeVocab, b.v24 | b.v48 << 1 | b.hp << 2);
    return word ? word : "?";
}

std::string led_word(const sim::State &s, int i)
{
    if (i >= model_ports(s))
        return "off";
    const sim::Chain &c = s.chains[sim::kChainLed];
    // Port index 3 reads bits 6 and 7, the second with weight 2.
    return word_or_number(kLedVocab, chain_bit(c, 2 * i) | chain_bit(c, 2 * i + 1) << 1);
}

std::string line_role(const sim::State &s, int gpio)
{
    char name[sim::kRoleNameSize];
    const char *role = sim::line_role(s, gpio, name);
    return role ? role : "";
}

}  // namespace cli
