// Words of the switch's numbers and the close match of a mistyped word.
#include "switchsim/cli/words.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

// Latched bit at a position, 0 beyond the chain.
int chain_bit(const sim::Chain &c, int pos)
{
    // The negative test comes before the cast, which would turn -1 into a huge number. The length
    // comes from the state and may exceed the array, so kChainMaxBits is checked as well.
    if (pos < 0 || static_cast<uint32_t>(pos) >= c.length || pos >= sim::kChainMaxBits)
        return 0;
    return sim::latched(c)[pos] ? 1 : 0;
}

// Edit distance counting a swap of two neighbours as one step.
size_t distance(const std::string &a, const std::string &b)
{
    // d[i][j] is the distance between the first i letters of a and the first j of b. The extra row
    // and column stand for an empty prefix, reached by deleting or inserting every letter.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // When the last two letters are crossed, the pair costs one step on top of the
            // prefixes before it: "prot" to "port" is 1, where plain substitution would give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

const char *find_word(const Vocabulary &v, int64_t value)
{
    // The first row with the value wins, so the order of a table decides which of two words for
    // one number is shown.
    for (uint32_t i = 0; i < v.count; ++i)
        if (v.words[i].value == value)
            return v.words[i].word;
    return nullptr;
}

std::string word_or_number(const Vocabulary &v, int64_t value)
{
    const char *word = find_word(v, value);
    return word ? word : std::to_string(value);
}

bool find_value(const Vocabulary &v, const char *word, int64_t *value)
{
    for (uint32_t i = 0; i < v.count; ++i) {
        if (strcasecmp(v.words[i].word, word) == 0) {
            *value = v.words[i].value;
            return true;
        }
    }
    return false;
}

std::string word_list(const Vocabulary &v)
{
    std::string out;
    for (uint32_t i = 0; i < v.count; ++i)
        out += std::string(i ? ", " : "") + v.words[i].word;
    return out;
}

const Vocabulary *field_words(const sim::Field &f)
{
    // A table marked as a flag is withheld here and reported by field_flag instead, so callers do
    // not take it for a list of words.
    return f.words && !f.words->flag ? f.words : nullptr;
}

bool field_flag(const sim::Field &f)
{
    return f.words && f.words->flag;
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
    // The cases keep the list readable: 0 ports gives "25, 26", 1 gives "1, 25, 26" and 8 gives
    // "1-8, 25, 26".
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
    // Each port has two neighbouring bits, but eight positions are skipped after the twelfth port:
    // index 11 uses bits 22 and 23, index 12 uses 32 and 33. Four high-power bits sit in that gap,
    // at 24 to 27. On the 8-port model they are at 16 and 17 instead, just past the pairs of its
    // eight ports.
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
    // The shift binds tighter than the OR, so only the second bit is doubled: bits 1 and 1 give 3.
    return chain_bit(c, 2 * i) | chain_bit(c, 2 * i + 1) << 1;
}

std::string poe_word(const sim::State &s, int i)
{
    // Ports past the model's own, the uplinks among them, are answered before any chain bit is
    // read.
    if (i >= model_ports(s))
        return "off";
    PoeBits b = poe_bits(s, i);
    // The three bits form one number for the lookup: 24 V counts 1, 48 V counts 2 and high power
    // 4, so 48 V with high power looks up 6.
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
        // The position in this array is the number looked up in kLineRoleVocab, so the order must
        // match that table. Likewise kChainNames is indexed by chain number and needs a name for
        // each chain.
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
    // Starting one above the limit makes the strict comparison below enforce it. Among equally
    // close candidates the first is kept, so their order matters.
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
    // The hint begins with a blank so that it can be appended directly to a message, and an empty
    // result leaves the message as it was.
    return best.empty() ? "" : " (did you mean '" + best + "'?)";
}

}  // namespace cli
