// The fields of the simulated switch's records: one table per record,
// read by the stand-in's trace (what a _set call changed), by switchsim's
// show, set and exec --diff, and by the checks that keep the man page and
// the completion in step.  A field is a name, an offset into its owner
// (sim::PortState, sim::Chain, sim::Expander), a width, and optionally a
// narrower range, hex display and the words of its values.
//
// Plain constant tables and libc only: the stand-in links this.
#ifndef SWITCHSIM_COMMON_RECORDS_H
#define SWITCHSIM_COMMON_RECORDS_H

#include <cstddef>
#include <cstdint>

namespace sim {

enum class Kind : uint8_t { kU8, kU16, kS32, kU32 };

// The words a field's values are shown and set as (speeds, VLAN port
// types, STP states, ...), defined beside the tables that name them; a
// field without one is a plain number.
struct Vocabulary;

struct Field {
    const char *name;
    uint32_t offset;  // into the owner
    Kind kind;
    uint8_t count;  // elements; 1 for a scalar
    bool hex;       // shown as 0x..
    bool ranged;    // min/max below apply instead of the width's range
    int64_t min;
    int64_t max;
    const Vocabulary *words;  // null: a plain number
};

struct Record {
    const char *name;  // "conf", "vendor", ...
    const Field *fields;
    uint32_t count;
    // Where the library's own record lies in the owner.  A field outside
    // it (a call count) is the simulator's: the stand-in's trace, which
    // compares library records, passes over it.
    uint32_t base;
    uint32_t size;
};

// The port records in display order; offsets are into sim::PortState.
enum PortRecordId : int {
    kRecordConf,
    kRecordVendor,
    kRecordVlanPort,
    kRecordQos,
    kRecordStatus,
    kRecordPhy,
    kRecordPhyReset,
    kRecordStp,
    kPortRecordCount
};
const Record &port_record(int id);
// The port record of that name ("vlan_port"), or null.
const Record *port_record_named(const char *name);
// All of them in display order, for a range-for.
struct RecordList {
    const Record *first;
    uint32_t count;
    const Record *begin() const { return first; }
    const Record *end() const { return first + count; }
};
RecordList port_records();
// The scalar fields of a chain (offsets into sim::Chain) and of the
// expander (offsets into sim::Expander).
const Record &chain_record();
const Record &expander_record();

const Field *find_field(const Record &rec, const char *name);
// The range a field accepts.
void field_range(const Field &f, int64_t *min, int64_t *max);
// True when the field lies in the library's record rather than beside it.
bool in_library_record(const Record &rec, const Field &f);

// Element index of the field, read from or written to its owner.
int64_t read_field(const void *owner, const Field &f, int index);
void write_field(void *owner, const Field &f, int index, int64_t value);

// What the trace writes of a copy of the library's record, into buf (cut
// at size), returning buf.  record_values: every field in table order as
// "name=value", an array's elements comma separated ("pcp_map=0,0,1"),
// as a read got them.  record_changes: "name=old->new" for each field
// element that differs between two copies ("pcp_map[3]=0->1"), as a
// store made them; "" when none does.
constexpr size_t kRecordTextSize = 2048;
const char *record_values(const void *record, const Record &rec, char *buf, size_t size);
const char *record_changes(const void *before, const void *after, const Record &rec, char *buf,
                           size_t size);

}  // namespace sim

#endif
