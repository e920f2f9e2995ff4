// The field tables of the simulated switch's records.  One table per
// record drives both `switchsim show` and `switchsim set`: a field is a
// name, an offset into its owner (PortState, Chain, Expander), a width, a
// signedness and an optional narrower range.
#ifndef SWITCHSIM_CLI_FIELDS_H
#define SWITCHSIM_CLI_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

enum class Kind : uint8_t { kU8, kU16, kS32, kU32 };

struct Field {
    const char *name;
    uint32_t offset;  // into the owner
    Kind kind;
    uint8_t count;  // elements; 1 for a scalar
    bool hex;       // shown as 0x..
    bool ranged;    // min/max below apply instead of the width's range
    int64_t min;
    int64_t max;
};

struct Record {
    const char *name;  // "conf", "vendor", ...
    const Field *fields;
    size_t count;
};

// The port records in display order: conf, vendor, vlan_port, qos, status,
// phy, phy_reset, stp.  Offsets are into sim::PortState.
const std::vector<Record> &port_records();
const Record *port_record(const char *name);
// The scalar fields of a chain (offsets into sim::Chain) and of the
// expander (offsets into sim::Expander).
const Record &chain_record();
const Record &expander_record();

const Field *find_field(const Record &rec, const char *name);
// The range a field accepts.
void field_range(const Field &f, int64_t *min, int64_t *max);

int64_t read_field(const void *owner, const Field &f, int index);
void write_field(void *owner, const Field &f, int index, int64_t value);
// "name=value" as show prints it, the record name and a dot before it.
std::string format_field(const void *owner, const Record &rec, const Field &f);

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

}  // namespace cli

#endif
