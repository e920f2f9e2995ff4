// The generic show and set of one field of a record.
#include "switchsim/cli/fields.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "switchsim/cli/state_words.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

// The codes of a kind, named or not, in ascending order.
std::vector<int64_t> codes_of(const Vocabulary &v)
{
    std::vector<int64_t> codes(v.unnamed, v.unnamed + v.unnamed_count);
    for (uint32_t i = 0; i < v.count; ++i)
        codes.push_back(v.words[i].value);
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

// The codes of a kind for messages: "0-6", "0 5 7-9 17".
std::string code_list(const Vocabulary &v)
{
    const std::vector<int64_t> codes = codes_of(v);
    std::string out;
    for (size_t i = 0; i < codes.size();) {
        size_t end = i;
        while (end + 1 < codes.size() && codes[end + 1] == codes[end] + 1)
            ++end;
        out += (out.empty() ? "" : " ") + std::to_string(codes[i]);
        if (end > i)
            out += (end > i + 1 ? "-" : " ") + std::to_string(codes[end]);
        i = end + 1;
    }
    return out;
}

// A plain number within the field's range.
bool parse_number(const Field &f, const std::string &where, const std::string &text, int64_t *value,
                  std::string *error)
{
    int64_t min = 0;
    int64_t max = 0;
    field_range(f, &min, &max);
    if (parse_int(text.c_str(), min, max, value))
        return true;
    int64_t any = 0;
    if (!parse_int(text.c_str(), INT64_MIN / 2, INT64_MAX / 2, &any)) {
        *error = "value '" + text + "' of " + where + " is not a number";
    } else {
        *error = "value '" + text + "' of " + where + " is out of range (" + std::to_string(min) +
                 " to " + std::to_string(max) + ")";
    }
    return false;
}

}  // namespace

bool parse_coded(const Vocabulary &v, const std::string &text, int64_t *value)
{
    if (find_value(v, text.c_str(), value))
        return true;
    if (v.flag && find_value(sim::kFlagSpellingVocab, text.c_str(), value))
        return true;
    int64_t n = 0;
    const std::vector<int64_t> codes = codes_of(v);
    if (!parse_int(text.c_str(), INT64_MIN / 2, INT64_MAX / 2, &n) ||
        !std::binary_search(codes.begin(), codes.end(), n))
        return false;
    *value = n;
    return true;
}

std::string coded_choices(const Vocabulary &v)
{
    std::string words;
    for (uint32_t i = 0; i < v.count; ++i)
        words += std::string(i ? " " : "") + v.words[i].word;
    if (v.flag) {
        for (const sim::Word &w : sim::kFlagSpellings)
            if (!find_word(v, w.value) || std::strcmp(find_word(v, w.value), w.word) != 0)
                words += std::string(" ") + w.word;
        return "words: " + words + ", or " + code_list(v);
    }
    return "words: " + words + ", or codes " + code_list(v);
}

bool parse_field_value(const Field &f, const std::string &where, const std::string &text,
                       int64_t *value, std::string *error)
{
    // raw:N stores any number the field holds, for a test of how the
    // tools take a damaged record; a slip of the keyboard gets the words.
    if (text.compare(0, 4, "raw:") == 0)
        return parse_number(f, where, text.substr(4), value, error);
    if (!f.words)
        return parse_number(f, where, text, value, error);
    int64_t min = 0;
    int64_t max = 0;
    field_range(f, &min, &max);
    if (parse_coded(*f.words, text, value) && *value >= min && *value <= max)
        return true;
    int64_t n = 0;
    bool number = parse_int(text.c_str(), INT64_MIN / 2, INT64_MAX / 2, &n);
    std::string kind = f.words->kind;
    *error = where + " " + (number ? text : "'" + text + "'") + " is no " + kind +
             (f.words->flag ? " value"
              : number      ? " code"
                            : " word") +
             "; " + coded_choices(*f.words) +
             (number ? " (raw:" + text + " stores it as it is)" : did_you_mean(text, *f.words));
    return false;
}

std::string port_record_names(const char *sep)
{
    std::string out;
    for (const Record &r : port_records())
        out += (out.empty() ? "" : sep) + std::string(r.name);
    return out;
}

namespace {

// A whole array's values, comma separated: exactly one per element.
bool parse_array(const Field &f, const std::string &where, const std::string &rhs,
                 std::vector<int64_t> *values, std::string *error)
{
    for (const std::string &item : split_commas(rhs)) {
        int64_t v = 0;
        if (!parse_field_value(f, where, item, &v, error))
            return false;
        values->push_back(v);
    }
    if (values->size() != f.count) {
        *error = where + " takes " + std::to_string(f.count) + " comma-separated values, or " +
                 f.name + "[i]=value";
        return false;
    }
    return true;
}

}  // namespace

bool parse_assignment(const Record &rec, const char *text, Assignment *out, std::string *error)
{
    std::string s = text;
    size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0) {
        *error = std::string("expected name=value for ") + rec.name + ", got '" + s + "'";
        return false;
    }
    std::string name = s.substr(0, eq);
    std::string rhs = s.substr(eq + 1);
    std::string idx;
    size_t bracket = name.find('[');
    if (bracket != std::string::npos) {
        if (name.back() != ']') {
            *error = "malformed field name '" + name + "'";
            return false;
        }
        idx = name.substr(bracket + 1, name.size() - bracket - 2);
        name = name.substr(0, bracket);
    }
    const Field *f = find_field(rec, name.c_str());
    int64_t index = -1;
    if (f && bracket != std::string::npos &&
        (f->count <= 1 || !parse_int(idx.c_str(), 0, f->count - 1, &index))) {
        *error = std::string("bad element '") + idx + "' of " + rec.name + "." + name;
        return false;
    }
    if (!f) {
        std::vector<std::string> names;
        for (size_t i = 0; i < rec.count; ++i)
            names.push_back(rec.fields[i].name);
        std::string hint = did_you_mean(name, names);
        if (hint.empty())
            hint = " (fields: " + field_names(rec) + ")";
        *error = std::string("unknown field '") + name + "' of " + rec.name + hint;
        return false;
    }
    const std::string where = std::string(rec.name) + "." + f->name;
    out->field = f;
    out->index = f->count == 1 ? 0 : static_cast<int>(index);
    out->values.clear();
    if (f->count > 1 && index < 0)
        return parse_array(*f, where, rhs, &out->values, error);
    int64_t v = 0;
    if (!parse_field_value(*f, where, rhs, &v, error))
        return false;
    out->values.push_back(v);
    return true;
}

void apply_assignment(void *owner, const Assignment &a)
{
    // Takes an assignment that parse_assignment accepted and checks nothing again; owner must be
    // the start of the structure that the record's offsets refer to.
    if (a.index >= 0) {
        write_field(owner, *a.field, a.index, a.values[0]);
        return;
    }
    for (size_t i = 0; i < a.values.size(); ++i)
        write_field(owner, *a.field, static_cast<int>(i), a.values[i]);
}

std::string field_names(const Record &rec)
{
    std::string out;
    for (size_t i = 0; i < rec.count; ++i)
        out += (i ? ", " : "") + std::string(rec.fields[i].name);
    return out;
}

}  // namespace cli
