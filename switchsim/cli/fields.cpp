// The generic show and set of one field of a record.
#include "switchsim/cli/fields.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "switchsim/cli/state_words.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

// One value of an assignment's right-hand side, range-checked.
bool parse_value(const Record &rec, const Field &f, const std::string &text, int64_t *value,
                 std::string *error)
{
    int64_t min = 0;
    int64_t max = 0;
    field_range(f, &min, &max);
    if (parse_int(text.c_str(), min, max, value))
        return true;
    // The words that show prints for the field, and the numbers as ever.
    const Vocabulary *vocab = field_words(f);
    if (vocab && find_value(*vocab, text.c_str(), value))
        return true;
    int64_t any = 0;
    const bool number = parse_int(text.c_str(), INT64_MIN / 2, INT64_MAX / 2, &any);
    if (!number && vocab) {
        *error = "value '" + text + "' of " + rec.name + "." + f.name +
                 " is not a number or one of " + word_list(*vocab);
    } else if (!number) {
        *error = "value '" + text + "' of " + rec.name + "." + f.name + " is not a number";
    } else {
        *error = "value '" + text + "' of " + rec.name + "." + f.name + " is out of range (" +
                 std::to_string(min) + " to " + std::to_string(max) + ")";
    }
    return false;
}

}  // namespace

std::string port_record_names(const char *sep)
{
    std::string out;
    for (const Record &r : port_records())
        out += (out.empty() ? "" : sep) + std::string(r.name);
    return out;
}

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
    int index = -1;
    size_t bracket = name.find('[');
    if (bracket != std::string::npos) {
        if (name.back() != ']') {
            *error = "malformed field name '" + name + "'";
            return false;
        }
        std::string idx = name.substr(bracket + 1, name.size() - bracket - 2);
        name = name.substr(0, bracket);
        int64_t i = 0;
        const Field *f = find_field(rec, name.c_str());
        if (f && (f->count <= 1 || !parse_int(idx.c_str(), 0, f->count - 1, &i))) {
            *error = std::string("bad element '") + idx + "' of " + rec.name + "." + name;
            return false;
        }
        index = static_cast<int>(i);
    }
    const Field *f = find_field(rec, name.c_str());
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
    out->field = f;
    out->index = f->count == 1 ? 0 : index;
    out->values.clear();
    if (f->count > 1 && index < 0) {
        // A whole array: exactly one value per element.
        size_t start = 0;
        for (;;) {
            size_t comma = rhs.find(',', start);
            std::string item =
                rhs.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            int64_t v = 0;
            if (!parse_value(rec, *f, item, &v, error))
                return false;
            out->values.push_back(v);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        if (out->values.size() != f->count) {
            *error = std::string(rec.name) + "." + f->name + " takes " + std::to_string(f->count) +
                     " comma-separated values, or " + f->name + "[i]=value";
            return false;
        }
        return true;
    }
    int64_t v = 0;
    if (!parse_value(rec, *f, rhs, &v, error))
        return false;
    out->values.push_back(v);
    return true;
}

void apply_assignment(void *owner, const Assignment &a)
{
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
    for (size_t i = 0; i < rec.count; ++i) {
        if (i > 0)
            out += ", ";
        out += rec.fields[i].name;
    }
    return out;
}

}  // namespace cli
