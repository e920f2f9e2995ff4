// show and set of one field of the simulated switch's records, whose
// tables are switchsim/common/records.h's.
#ifndef SWITCHSIM_CLI_FIELDS_H
#define SWITCHSIM_CLI_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "switchsim/common/records.h"

namespace cli {

using sim::chain_record;
using sim::expander_record;
using sim::Field;
using sim::field_range;
using sim::find_field;
using sim::Kind;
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
