// The one reader of the word tables.
#include "switchsim/common/words.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>

namespace sim {

// Scans in table order, so if two entries share a value the first one's word wins. The result
// points into the table; null means the value has no word.
const char *find_word(const Vocabulary &v, int64_t value)
{
    for (uint32_t i = 0; i < v.count; ++i)
        if (v.words[i].value == value)
            return v.words[i].word;
    return nullptr;
}

// Letter case is ignored and the first match wins. On false, *value is left as it was.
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

// The result is either the table's own word or buf, so buf must outlive any use of it.
const char *word_or_digits(const Vocabulary &v, int64_t value, char *buf, size_t size)
{
    if (const char *word = find_word(v, value))
        return word;
    std::snprintf(buf, size, "%" PRId64, value);
    return buf;
}

// Flags count from 0 but ports print from 1: {1,1,1,0,1} gives "1-3,5". With no flag set the
// result is the literal "none" and buf stays empty, so use the returned pointer, not buf.
const char *port_list(const uint8_t *flags, int count, char (&buf)[kPortListSize])
{
    size_t len = 0;
    buf[0] = '\0';
    for (int p = 0; p < count && len < sizeof buf;) {
        if (flags[p] == 0) {
            ++p;
            continue;
        }
        int last = p;
        while (last + 1 < count && flags[last + 1] != 0)
            ++last;
        int n = last > p
                    ? std::snprintf(buf + len, sizeof buf - len, "%s%d-%d", len ? "," : "", p + 1,
                                    last + 1)
                    : std::snprintf(buf + len, sizeof buf - len, "%s%d", len ? "," : "", p + 1);
        // snprintf returns the untruncated length, so a cut list pushes len to sizeof buf or
        // beyond; the loop condition then stops before the size subtraction can wrap.
        len += n > 0 ? static_cast<size_t>(n) : 0;
        p = last + 1;
    }
    return len > 0 ? buf : "none";
}

// Both arrays must hold kPorts flags. Ports 1-2 before and 2-3 after give "members=2-3 added=3
// removed=1".
const char *member_changes(const uint8_t *before, const uint8_t *after,
                           char (&buf)[kMemberChangesSize])
{
    uint8_t added[kPorts];
    uint8_t removed[kPorts];
    bool any_added = false;
    bool any_removed = false;
    for (int p = 0; p < kPorts; ++p) {
        added[p] = after[p] != 0 && before[p] == 0 ? 1 : 0;
        removed[p] = after[p] == 0 && before[p] != 0 ? 1 : 0;
        any_added = any_added || added[p] != 0;
        any_removed = any_removed || removed[p] != 0;
    }
    // One buffer per list, because all three must still be intact when the single snprintf reads
    // them.
    char a[kPortListSize], b[kPortListSize], c[kPortListSize];
    std::snprintf(buf, sizeof buf, "members=%s%s%s%s%s%s", port_list(after, kPorts, a),
                  any_added ? " added=" : "", any_added ? port_list(added, kPorts, b) : "",
                  any_removed ? " removed=" : "", any_removed ? port_list(removed, kPorts, c) : "",
                  any_added || any_removed ? "" : " unchanged");
    return buf;
}

const char *role_name(int chain, int role, char (&buf)[kRoleNameSize])
{
    const char *c = find_word(kChainVocab, chain);
    const char *r = find_word(kLineRoleVocab, role);
    std::snprintf(buf, sizeof buf, "%s_%s", c ? c : "?", r ? r : "?");
    return buf;
}

const char *line_role(const State &s, int32_t gpio, char (&buf)[kRoleNameSize])
{
    for (int c = 0; c < kChainCount; ++c) {
        const Chain &ch = s.chains[c];
        // The index here is the role number looked up in kLineRoleVocab, so this order must match
        // that table's values.
        const int32_t lines[] = {ch.clock, ch.load, ch.data, ch.reset, ch.data_out};
        for (int r = 0; r < static_cast<int>(sizeof lines / sizeof lines[0]); ++r)
            if (lines[r] == gpio)
                return role_name(c, r, buf);
    }
    const char *model_line = find_word(kModelLineVocab, gpio);
    if (model_line == nullptr || s.hdr.model_ports != kModelLinePorts)
        return nullptr;
    std::snprintf(buf, sizeof buf, "%s", model_line);
    return buf;
}

}  // namespace sim
