// show and set of one field of the simulated switch's records, whose
// tables are switchsim/common/records.h's.
#ifndef SWITCHSIM_CLI_FIELDS_H
#define SWITCHSIM_CLI_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "switchsim/common/records.h"
#include "switchsim/common/words.h"

namespace cli {

using sim::chain_record;
using sim::expander_record;
using sim::Field;
using sim::field_range;
using sim::find_field;
using sim::port_record_named;
using sim::port_records;
using sim::read_field;
using sim::Record;
using sim::write_field;

// A parsed "name=value" or "name[i]=value" of a set command.
struct Assignment {
    const Field *field;
    int index;                    // element, or -1 for every element
    std::vector<int64_t> values;  // one, or count values for a whole array
};

// A value of a kind with words: a word in any case (for a flag also yes,
// no, on, off, true, false), or a number that is one of the kind's codes.
bool parse_coded(const sim::Vocabulary &v, const std::string &text, int64_t *value);
// What a kind takes, for messages: "words: 10m 100m 1g, or codes 0-3".
std::string coded_choices(const sim::Vocabulary &v);
// One value of a field, named `where` in the message ("conf.speed"): a
// number in its range, or for a field with words a word or one of its
// codes; "raw:N" any number in the field's range.
bool parse_field_value(const Field &f, const std::string &where, const std::string &text,
                       int64_t *value, std::string *error);
// Parses one assignment against a record; on failure fills *error with
// the message (without the "switchsim: " prefix) and returns false.
bool parse_assignment(const Record &rec, const char *text, Assignment *out, std::string *error);
void apply_assignment(void *owner, const Assignment &a);

// The names of a record's fields, comma separated, for messages.
std::string field_names(const Record &rec);
// The names of the port records, separated by sep ("conf vendor ...").
std::string port_record_names(const char *sep);

}  // namespace cli

#endif
