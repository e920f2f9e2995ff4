// Words of the switch's numbers and the close match of a mistyped word.
#include "switchsim/cli/words.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

// portctl's keywords and the codes they store.
constexpr Word kSpeedWords[] = {
    {"10m", VTSS_SPEED_10M},    {"100m", VTSS_SPEED_100M}, {"1g", VTSS_SPEED_1G},
    {"2.5g", VTSS_SPEED_2500M}, {"5g", VTSS_SPEED_5G},     {"10g", VTSS_SPEED_10G},
};
// As show ports has always spelt a link's duplex.
constexpr Word kDuplexWords[] = {{"half", 0}, {"full", 1}};
// vlanctl's keywords.
constexpr Word kPortTypeWords[] = {
    {"unaware", VTSS_VLAN_PORT_TYPE_UNAWARE},
    {"cport", VTSS_VLAN_PORT_TYPE_C},
    {"sport", VTSS_VLAN_PORT_TYPE_S},
};
constexpr Word kFrameTypeWords[] = {
    {"all", VTSS_VLAN_FRAME_ALL},
    {"tagged", VTSS_VLAN_FRAME_TAGGED},
    {"untagged", VTSS_VLAN_FRAME_UNTAGGED},
};
constexpr Word kStpStateWords[] = {
    {"forwarding", VTSS_STP_STATE_FORWARDING},
    {"discarding", VTSS_STP_STATE_DISCARDING},
    {"learning", VTSS_STP_STATE_LEARNING},
};
// The MAC side of a port or a PHY; 0 is a port with nothing attached.
constexpr Word kInterfaceWords[] = {
    {"none", VTSS_PORT_INTERFACE_NO_CONNECTION},
    {"sgmii", VTSS_PORT_INTERFACE_SGMII},
    {"serdes", VTSS_PORT_INTERFACE_SERDES},
    {"qsgmii", VTSS_PORT_INTERFACE_QSGMII},
    {"sfi", VTSS_PORT_INTERFACE_SFI},
    {"rgmii", VTSS_PORT_INTERFACE_RGMII},
};
constexpr Word kMediaWords[] = {
    {"1000bx", VTSS_PHY_MEDIA_IF_FI_1000BX},
    {"cu", VTSS_PHY_MEDIA_IF_CU},
};
constexpr Word kPhyModeWords[] = {
    {"aneg", VTSS_PHY_MODE_ANEG},
    {"forced", VTSS_PHY_MODE_FORCED},
    {"power_down", VTSS_PHY_MODE_POWER_DOWN},
};
constexpr Word kGpioModeWords[] = {{"out", VTSS_GPIO_OUT}, {"in", VTSS_GPIO_IN}};
// kelvoractl's words, by the bits they latch: 24 V as 1, 48 V as 2, high
// power as 4.  Other combinations have no word.
constexpr Word kPoeWords[] = {{"off", 0}, {"24v", 1}, {"48v", 2}, {"48vh", 6}};
// The LED pair: bit 2i (lit by 48v and 48vh) as 1, bit 2i + 1 as 2.
constexpr Word kLedWords[] = {{"off", 0}, {"48v", 1}, {"24v", 2}, {"both", 3}};
// In the order of the chain's fields.
constexpr Word kLineRoleWords[] = {
    {"clock", 0}, {"load", 1}, {"data", 2}, {"reset", 3}, {"data_out", 4},
};

template <size_t N>
constexpr Vocab vocab(const Word (&words)[N])
{
    return Vocab{words, N};
}

// The record fields whose numbers have words or are flags.
struct FieldRow {
    const char *record;
    const char *field;
    FieldMeaning meaning;
};

const FieldRow kFieldRows[] = {
    {"conf", "enable", {nullptr, true}},
    {"conf", "autoneg", {nullptr, true}},
    {"conf", "fdx", {&kDuplexVocab, false}},
    {"conf", "fc", {nullptr, true}},
    {"conf", "speed", {&kSpeedVocab, false}},
    {"vendor", "if_type", {&kInterfaceVocab, false}},
    {"vendor", "speed", {&kSpeedVocab, false}},
    {"vendor", "fdx", {&kDuplexVocab, false}},
    {"vendor", "flow_control", {nullptr, true}},
    {"vendor", "power_down", {nullptr, true}},
    {"vlan_port", "port_type", {&kPortTypeVocab, false}},
    {"vlan_port", "frame_type", {&kFrameTypeVocab, false}},
    {"vlan_port", "ingress_filter", {nullptr, true}},
    {"qos", "policer_fc", {nullptr, true}},
    {"qos", "policer_enable", {nullptr, true}},
    {"status", "link", {nullptr, true}},
    {"status", "link_down", {nullptr, true}},
    {"status", "speed", {&kSpeedVocab, false}},
    {"status", "fdx", {&kDuplexVocab, false}},
    {"status", "remote_fault", {nullptr, true}},
    {"status", "aneg_complete", {nullptr, true}},
    {"phy", "mode", {&kPhyModeVocab, false}},
    {"phy", "forced_speed", {&kSpeedVocab, false}},
    {"phy", "forced_fdx", {&kDuplexVocab, false}},
    {"phy", "aneg_symmetric_pause", {nullptr, true}},
    {"phy", "aneg_asymmetric_pause", {nullptr, true}},
    {"phy_reset", "mac_if", {&kInterfaceVocab, false}},
    {"phy_reset", "media_if", {&kMediaVocab, false}},
    {"stp", "state", {&kStpStateVocab, false}},
    {"expander", "never_answers", {nullptr, true}},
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

const Vocab kSpeedVocab = vocab(kSpeedWords);
const Vocab kDuplexVocab = vocab(kDuplexWords);
const Vocab kPortTypeVocab = vocab(kPortTypeWords);
const Vocab kFrameTypeVocab = vocab(kFrameTypeWords);
const Vocab kStpStateVocab = vocab(kStpStateWords);
const Vocab kInterfaceVocab = vocab(kInterfaceWords);
const Vocab kMediaVocab = vocab(kMediaWords);
const Vocab kPhyModeVocab = vocab(kPhyModeWords);
const Vocab kGpioModeVocab = vocab(kGpioModeWords);
const Vocab kPoeVocab = vocab(kPoeWords);
const Vocab kLedVocab = vocab(kLedWords);
const Vocab kLineRoleVocab = vocab(kLineRoleWords);

const char *find_word(const Vocab &v, int64_t value)
{
    for (size_t i = 0; i < v.count; ++i)
        if (v.words[i].value == value)
            return v.words[i].word;
    return nullptr;
}

std::string word_or_number(const Vocab &v, int64_t value)
{
    const char *word = find_word(v, value);
    return word ? word : std::to_string(value);
}

bool find_value(const Vocab &v, const char *word, int64_t *value)
{
    for (size_t i = 0; i < v.count; ++i) {
        if (strcasecmp(v.words[i].word, word) == 0) {
            *value = v.words[i].value;
            return true;
        }
    }
    return false;
}

std::string word_list(const Vocab &v)
{
    std::string out;
    for (size_t i = 0; i < v.count; ++i)
        out += std::string(i ? ", " : "") + v.words[i].word;
    return out;
}

FieldMeaning field_meaning(const char *record, const char *field)
{
    for (const FieldRow &row : kFieldRows)
        if (std::strcmp(row.record, record) == 0 && std::strcmp(row.field, field) == 0)
            return row.meaning;
    return FieldMeaning{nullptr, false};
}

int model_ports(const sim::State &s)
{
    // 25 and 26 are the uplinks of every model: a larger count in a
    // damaged state must not list them twice.
    constexpr uint32_t kLargest = sim::kPorts - 2;
    return static_cast<int>(s.hdr.model_ports < kLargest ? s.hdr.model_ports : kLargest);
}

std::string model_port_list(const sim::State &s)
{
    int n = model_ports(s);
    std::string own = n == 0 ? "" : n == 1 ? "1, " : "1-" + std::to_string(n) + ", ";
    return own + std::to_string(sim::kPorts - 1) + ", " + std::to_string(sim::kPorts);
}

bool port_on_model(const sim::State &s, int port)
{
    return (port >= 1 && port <= model_ports(s)) || port == sim::kPorts - 1 || port == sim::kPorts;
}

std::string speed_word(int32_t code)
{
    return word_or_number(kSpeedVocab, code);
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
    const char *word = find_word(kPoeVocab, b.v24 | b.v48 << 1 | b.hp << 2);
    return word ? word : "?";
}

std::string led_word(const sim::State &s, int i)
{
    if (i >= model_ports(s))
        return "off";
    return word_or_number(kLedVocab, led_bits(s, i));
}

std::string line_role(const sim::State &s, int gpio)
{
    static const char *const kChainNames[] = {"poe_", "led_"};
    for (int c = 0; c < sim::kChainCount; ++c) {
        const sim::Chain &chain = s.chains[c];
        const int32_t lines[] = {chain.clock, chain.load, chain.data, chain.reset, chain.data_out};
        for (size_t r = 0; r < sizeof lines / sizeof lines[0]; ++r)
            if (lines[r] == gpio)
                return std::string(kChainNames[c]) + word_or_number(kLineRoleVocab, r);
    }
    return "";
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
