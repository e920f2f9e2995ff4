// Words of the switch's numbers and the close match of a mistyped word.
#include "switchsim/cli/words.h"

#include <strings.h>

#include <algorithm>

namespace cli {

namespace {

struct SpeedWord {
    const char *word;
    int32_t code;
};

// portctl's keywords and the codes they store.
constexpr SpeedWord kSpeedWords[] = {
    {"10m", VTSS_SPEED_10M},    {"100m", VTSS_SPEED_100M}, {"1g", VTSS_SPEED_1G},
    {"2.5g", VTSS_SPEED_2500M}, {"5g", VTSS_SPEED_5G},     {"10g", VTSS_SPEED_10G},
};

// Latched bit at a position, 0 beyond the chain.
int chain_bit(const sim::Chain &c, int pos)
{
    if (pos < 0 || static_cast<uint32_t>(pos) >= c.length || pos >= sim::kChainMaxBits)
        return 0;
    return sim::latched(c)[pos] ? 1 : 0;
}

// Edit distance counting a swap of two neighbours as one step.
size_t distance(const std::string &a, const std::string &b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string speed_word(int32_t code)
{
    for (const SpeedWord &w : kSpeedWords)
        if (w.code == code)
            return w.word;
    return std::to_string(code);
}

int speed_code(const char *word)
{
    for (const SpeedWord &w : kSpeedWords)
        if (strcasecmp(w.word, word) == 0)
            return w.code;
    return -1;
}

std::string speed_words()
{
    std::string out;
    for (const SpeedWord &w : kSpeedWords)
        out += std::string(out.empty() ? "" : ", ") + w.word;
    return out;
}

int model_ports(const sim::State &s)
{
    return s.hdr.model_ports < static_cast<uint32_t>(sim::kPorts)
               ? static_cast<int>(s.hdr.model_ports)
               : sim::kPorts;
}

PoeBits poe_bits(const sim::State &s, int i)
{
    const sim::Chain &c = s.chains[sim::kChainPoe];
    int p = i < 12 ? 2 * i : 2 * i + 8;
    bool small = s.hdr.model_ports == 8;
    int hp = 0;
    if (small && i < 2)
        hp = chain_bit(c, 16 + i);
    else if (!small && i < 4)
        hp = chain_bit(c, 24 + i);
    return PoeBits{chain_bit(c, p), chain_bit(c, p + 1), hp};
}

int led_bits(const sim::State &s, int i)
{
    const sim::Chain &c = s.chains[sim::kChainLed];
    return chain_bit(c, 2 * i) | chain_bit(c, 2 * i + 1) << 1;
}

std::string poe_word(const sim::State &s, int i)
{
    if (i >= model_ports(s))
        return "off";
    PoeBits b = poe_bits(s, i);
    if (b.v24 && b.v48)
        return "?";
    if (b.hp)
        return b.v48 ? "48vh" : "?";
    return b.v24 ? "24v" : b.v48 ? "48v" : "off";
}

std::string led_word(const sim::State &s, int i)
{
    if (i >= model_ports(s))
        return "off";
    static const char *const kWords[] = {"off", "48v", "24v", "both"};
    return kWords[led_bits(s, i)];
}

std::string port_type_word(int32_t type)
{
    switch (type) {
    case VTSS_VLAN_PORT_TYPE_UNAWARE:
        return "unaware";
    case VTSS_VLAN_PORT_TYPE_C:
        return "cport";
    case VTSS_VLAN_PORT_TYPE_S:
        return "sport";
    default:
        return std::to_string(type);
    }
}

std::string frame_type_word(int32_t type)
{
    switch (type) {
    case VTSS_VLAN_FRAME_ALL:
        return "all";
    case VTSS_VLAN_FRAME_TAGGED:
        return "tagged";
    case VTSS_VLAN_FRAME_UNTAGGED:
        return "untagged";
    default:
        return std::to_string(type);
    }
}

std::string closest(const std::string &word, const std::vector<std::string> &candidates)
{
    // One step for a word of up to four letters, two for a longer one: a
    // looser bound would offer unrelated words.
    size_t limit = word.size() <= 4 ? 1 : 2;
    std::string best;
    size_t best_distance = limit + 1;
    for (const std::string &c : candidates) {
        size_t d = distance(word, c);
        if (d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

std::string did_you_mean(const std::string &word, const std::vector<std::string> &candidates)
{
    std::string best = closest(word, candidates);
    return best.empty() ? "" : " (did you mean '" + best + "'?)";
}

}  // namespace cli
