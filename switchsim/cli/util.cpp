// Parsers and formatters shared by the switchsim command's parts.
#include "switchsim/cli/util.h"

#include <algorithm>
#include <cstring>

#include "switchsim/common/words.h"

namespace cli {

namespace {

// One element of a port list: "N" or "A-B"; false on anything else.
bool parse_port_item(const std::string &item, int *first, int *last)
{
    size_t dash = item.find('-');
    std::string lo = item.substr(0, dash);
    std::string hi = dash == std::string::npos ? lo : item.substr(dash + 1);
    return parse_port_number(lo.c_str(), first) && parse_port_number(hi.c_str(), last) &&
           *first <= *last;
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

// The candidate closest to word when it is close enough to be a likely
// typing error (a letter missing, added, changed or two swapped), else "".
std::string closest(const std::string &word, const std::vector<std::string> &candidates)
{
    // One step for a word of up to four letters, two for a longer one: a
    // looser bound would offer unrelated words.
    size_t limit = word.size() <= 4 ? 1 : 2;
    std::string best;
    size_t best_distance = limit + 1;
    // In any case: most words are taken in any case, and a name typed in
    // the wrong one (EIo, Show) is as likely a slip as a letter missing.
    auto lower = [](std::string t) {
        for (char &ch : t)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return t;
    };
    const std::string typed = lower(word);
    for (const std::string &c : candidates) {
        size_t d = distance(typed, lower(c));
        if (d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace

bool parse_int(const char *text, int64_t min, int64_t max, int64_t *value)
{
    const char *p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // Catches text that has no digits left: "", a lone sign, or a bare "0x".
    if (*p == '\0')
        return false;
    // Magnitudes past 2^40 are out of every range used here; stopping there
    // keeps the accumulation far from overflow.
    constexpr uint64_t kLimit = uint64_t{1} << 40;
    uint64_t magnitude = 0;
    for (; *p != '\0'; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            return false;
        // The limit check after each digit means magnitude is at most 2^40 here, so times 16 plus
        // 15 stays below 2^45 and the later negation also fits.
        magnitude = magnitude * base + digit;
        if (magnitude > kLimit)
            return false;
    }
    int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    // The value is stored only past this check, so a caller's variable keeps its old content on
    // failure.
    if (v < min || v > max)
        return false;
    *value = v;
    return true;
}

bool parse_port_number(const char *text, int *port)
{
    int64_t v = 0;
    if (!parse_int(text, 1, sim::kPorts, &v))
        return false;
    *port = static_cast<int>(v);
    return true;
}

std::vector<std::string> split_commas(const std::string &text)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        items.push_back(text.substr(start, comma - start));
    items.push_back(text.substr(start));
    return items;
}

bool parse_ports(const char *text, uint8_t flags[sim::kPorts])
{
    uint8_t result[sim::kPorts] = {};
    if (std::strcmp(text, "all") == 0) {
        std::memset(result, 1, sizeof result);
    } else if (std::strcmp(text, "none") != 0) {
        if (*text == '\0')
            return false;
        for (const std::string &item : split_commas(text)) {
            int first = 0;
            int last = 0;
            if (!parse_port_item(item, &first, &last))
                return false;
            for (int p = first; p <= last; ++p)
                result[p - 1] = 1;
        }
    }
    std::memcpy(flags, result, sizeof result);
    return true;
}

std::string format_ports(const uint8_t *flags, int count)
{
    char text[sim::kPortListSize];
    return sim::port_list(flags, count, text);
}

std::string format_bits(const uint8_t *bits, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += bits[i] ? '1' : '0';
    return out;
}

std::string did_you_mean(const std::string &word, const std::vector<std::string> &candidates)
{
    std::string best = closest(word, candidates);
    return best.empty() ? "" : " (did you mean '" + best + "'?)";
}

std::string did_you_mean(const std::string &word, const sim::Vocabulary &v)
{
    std::vector<std::string> words;
    for (uint32_t i = 0; i < v.count; ++i)
        words.push_back(v.words[i].word);
    if (v.flag) {
        for (const sim::Word &w : sim::kFlagSpellings)
            words.push_back(w.word);
    }
    return did_you_mean(word, words);
}

}  // namespace cli
