// The field tables of the simulated switch's records, and reading and
// writing one field.
#include "switchsim/common/records.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "switchsim/common/sim_state.h"
#include "switchsim/common/words.h"

namespace sim {

namespace {

// A single element shown in decimal. With ranged false the two zeros for min and max are not
// consulted: field_range gives the limits of the kind.
constexpr Field scalar(const char *name, size_t offset, Kind kind,
                       const Vocabulary *words = nullptr)
{
    return Field{name, static_cast<uint32_t>(offset), kind, 1, false, false, 0, 0, words};
}
// Like scalar, but field_range returns min and max, both inclusive, in place of the kind's limits.
constexpr Field ranged(const char *name, size_t offset, Kind kind, int64_t min, int64_t max,
                       const Vocabulary *words = nullptr)
{
    return Field{name, static_cast<uint32_t>(offset), kind, 1, false, true, min, max, words};
}
// count elements of the kind lying back to back, as element_offset steps through them. They are
// plain numbers without words, and count is a uint8_t, so 255 is the most a field can have.
constexpr Field array(const char *name, size_t offset, Kind kind, uint8_t count)
{
    return Field{name, static_cast<uint32_t>(offset), kind, count, false, false, 0, 0, nullptr};
}

// The offset of a member of a library record counted from the start of PortState, since a Field's
// offset is into its owner. read_record_field takes the record's base off again when it has only a
// copy of the record.
#define PORT_FIELD(rec, type, field) (offsetof(PortState, rec) + offsetof(type, field))

// The order of the rows is the order in which record_values and record_changes print them. The two
// reserved bytes have rows as well, so a change in either shows up in the trace.
constexpr Field kConfFields[] = {
    scalar("enable", PORT_FIELD(conf, port_conf_t, enable), Kind::kU8, &kFlagVocab),
    scalar("autoneg", PORT_FIELD(conf, port_conf_t, autoneg), Kind::kU8, &kFlagVocab),
    scalar("fdx", PORT_FIELD(conf, port_conf_t, fdx), Kind::kU8, &kDuplexVocab),
    scalar("fc", PORT_FIELD(conf, port_conf_t, fc), Kind::kU8, &kFlagVocab),
    scalar("speed", PORT_FIELD(conf, port_conf_t, speed), Kind::kS32, &kSpeedVocab),
    scalar("media", PORT_FIELD(conf, port_conf_t, media), Kind::kS32),
    scalar("mtu", PORT_FIELD(conf, port_conf_t, mtu), Kind::kS32),
    scalar("byte16", PORT_FIELD(conf, port_conf_t, reserved16), Kind::kU8),
    scalar("adv_dis", PORT_FIELD(conf, port_conf_t, adv_dis), Kind::kU8),
    scalar("max_tags", PORT_FIELD(conf, port_conf_t, max_tags), Kind::kU8),
    scalar("byte19", PORT_FIELD(conf, port_conf_t, reserved19), Kind::kU8),
};

// Each kind has to match the width of the struct's member, because read_at and write_field copy by
// kind alone. max_tags is 32 bits wide here but one byte in the conf record, though the name is
// the same.
constexpr Field kVendorFields[] = {
    scalar("if_type", PORT_FIELD(vendor, vtss_port_conf_t, if_type), Kind::kS32, &kInterfaceVocab),
    scalar("max_tags", PORT_FIELD(vendor, vtss_port_conf_t, max_tags), Kind::kS32),
    scalar("speed", PORT_FIELD(vendor, vtss_port_conf_t, speed), Kind::kS32, &kSpeedVocab),
    scalar("fdx", PORT_FIELD(vendor, vtss_port_conf_t, fdx), Kind::kU8, &kDuplexVocab),
    scalar("flow_control", PORT_FIELD(vendor, vtss_port_conf_t, flow_control), Kind::kU8,
           &kFlagVocab),
    scalar("power_down", PORT_FIELD(vendor, vtss_port_conf_t, power_down), Kind::kU8, &kFlagVocab),
    scalar("max_frame_length", PORT_FIELD(vendor, vtss_port_conf_t, max_frame_length), Kind::kU32),
};

// The two VLAN ids have no narrower range of their own, so field_range reports 0 to 65535 for
// them.
constexpr Field kVlanPortFields[] = {
    scalar("port_type", PORT_FIELD(vlan, vtss_vlan_port_conf_t, port_type), Kind::kS32,
           &kPortTypeVocab),
    scalar("pvid", PORT_FIELD(vlan, vtss_vlan_port_conf_t, pvid), Kind::kU16),
    scalar("untagged_vid", PORT_FIELD(vlan, vtss_vlan_port_conf_t, untagged_vid), Kind::kU16),
    scalar("frame_type", PORT_FIELD(vlan, vtss_vlan_port_conf_t, frame_type), Kind::kS32,
           &kFrameTypeVocab),
    scalar("ingress_filter", PORT_FIELD(vlan, vtss_vlan_port_conf_t, ingress_filter), Kind::kU8,
           &kFlagVocab),
};

// pcp_map is the one array among these tables: record_values prints its 64 bytes as one comma
// separated list, while record_changes names each changed element by its index.
constexpr Field kQosFields[] = {
    scalar("default_prio", PORT_FIELD(qos, vtss_qos_port_conf_t, default_prio), Kind::kU32),
    scalar("policer_rate", PORT_FIELD(qos, vtss_qos_port_conf_t, policer_rate), Kind::kU32),
    scalar("policer_frame_rate", PORT_FIELD(qos, vtss_qos_port_conf_t, policer_frame_rate),
           Kind::kU8),
    scalar("policer_fc", PORT_FIELD(qos, vtss_qos_port_conf_t, policer_fc), Kind::kU8, &kFlagVocab),
    scalar("policer_enable", PORT_FIELD(qos, vtss_qos_port_conf_t, policer_enable), Kind::kU8,
           &kFlagVocab),
    scalar("dscp_mode", PORT_FIELD(qos, vtss_qos_port_conf_t, dscp_mode), Kind::kU32),
    array("pcp_map", PORT_FIELD(qos, vtss_qos_port_conf_t, pcp_map), Kind::kU8, 64),
    scalar("shaper_rate", PORT_FIELD(qos, vtss_qos_port_conf_t, shaper_rate), Kind::kU32),
};

// link and link_down are separate bytes with different words: a change of one is not derived from
// the other, and each is compared on its own.
constexpr Field kStatusFields[] = {
    scalar("link", PORT_FIELD(status, vtss_port_status_t, link), Kind::kU8, &kLinkVocab),
    scalar("link_down", PORT_FIELD(status, vtss_port_status_t, link_down), Kind::kU8, &kFlagVocab),
    scalar("speed", PORT_FIELD(status, vtss_port_status_t, speed), Kind::kS32, &kSpeedVocab),
    scalar("fdx", PORT_FIELD(status, vtss_port_status_t, fdx), Kind::kU8, &kDuplexVocab),
    scalar("remote_fault", PORT_FIELD(status, vtss_port_status_t, remote_fault), Kind::kU8,
           &kFlagVocab),
    scalar("aneg_complete", PORT_FIELD(status, vtss_port_status_t, aneg_complete), Kind::kU8,
           &kFlagVocab),
};

// count is a member of PortState outside phy, so its offset is taken directly. find_field and
// read_field reach it like the other fields, but in_library_record is false for it and the trace
// texts leave it out.
constexpr Field kPhyFields[] = {
    scalar("mode", PORT_FIELD(phy, vtss_phy_conf_t, mode), Kind::kS32, &kPhyModeVocab),
    scalar("forced_speed", PORT_FIELD(phy, vtss_phy_conf_t, forced_speed), Kind::kS32,
           &kSpeedVocab),
    scalar("forced_fdx", PORT_FIELD(phy, vtss_phy_conf_t, forced_fdx), Kind::kU8, &kDuplexVocab),
    scalar("aneg_symmetric_pause", PORT_FIELD(phy, vtss_phy_conf_t, aneg_symmetric_pause),
           Kind::kU8, &kFlagVocab),
    scalar("aneg_asymmetric_pause", PORT_FIELD(phy, vtss_phy_conf_t, aneg_asymmetric_pause),
           Kind::kU8, &kFlagVocab),
    scalar("aneg_advertise", PORT_FIELD(phy, vtss_phy_conf_t, aneg_advertise), Kind::kU32),
    scalar("aneg_1000", PORT_FIELD(phy, vtss_phy_conf_t, aneg_1000), Kind::kU32),
    scalar("mdi", PORT_FIELD(phy, vtss_phy_conf_t, mdi), Kind::kS32),
    scalar("count", offsetof(PortState, phy_conf_count), Kind::kU32),
};

// As in the phy table, count lies beside the library's record and stays out of the trace texts.
constexpr Field kPhyResetFields[] = {
    scalar("mac_if", PORT_FIELD(phy_reset, vtss_phy_reset_conf_t, mac_if), Kind::kS32,
           &kInterfaceVocab),
    scalar("media_if", PORT_FIELD(phy_reset, vtss_phy_reset_conf_t, media_if), Kind::kS32,
           &kMediaVocab),
    scalar("rgmii_skew", PORT_FIELD(phy_reset, vtss_phy_reset_conf_t, rgmii_skew), Kind::kS32),
    scalar("count", offsetof(PortState, phy_reset_count), Kind::kU32),
};

// The library's part of this record is the one value stp_state, so a trace text built from it can
// hold state and nothing else.
constexpr Field kStpFields[] = {
    scalar("state", offsetof(PortState, stp_state), Kind::kS32, &kStpStateVocab),
    scalar("count", offsetof(PortState, stp_set_count), Kind::kU32),
};

#undef PORT_FIELD

// Chain and expander fields that index memory elsewhere are held to the
// sizes of the state, so that no setting can make the simulator reach
// outside it.
constexpr Field kChainFields[] = {
    ranged("clock", offsetof(Chain, clock), Kind::kS32, 0, kGpios - 1),
    ranged("load", offsetof(Chain, load), Kind::kS32, 0, kGpios - 1),
    ranged("data", offsetof(Chain, data), Kind::kS32, 0, kGpios - 1),
    ranged("reset", offsetof(Chain, reset), Kind::kS32, 0, kGpios - 1),
    ranged("data_out", offsetof(Chain, data_out), Kind::kS32, 0, kGpios - 1),
    ranged("length", offsetof(Chain, length), Kind::kU32, 0, kChainMaxBits),
    scalar("latches", offsetof(Chain, latches), Kind::kU32),
    scalar("attempts", offsetof(Chain, attempts), Kind::kU32),
    scalar("reads", offsetof(Chain, reads), Kind::kU32),
    ranged("flip_bit", offsetof(Chain, flip_bit), Kind::kS32, -1, kChainMaxBits - 1),
    ranged("flip_attempts", offsetof(Chain, flip_attempts), Kind::kS32, -1, INT32_MAX),
};

// address is written out in full because neither helper sets hex. Its upper limit 0x7f is the
// highest 7-bit I2C address.
constexpr Field kExpanderFields[] = {
    Field{"address", offsetof(Expander, address), Kind::kU8, 1, true, true, 0, 0x7f, nullptr},
    ranged("never_answers", offsetof(Expander, never_answers), Kind::kU8, 0, 1, &kFlagVocab),
    ranged("writes_needed", offsetof(Expander, writes_needed), Kind::kS32, 0, INT32_MAX),
    scalar("value_writes", offsetof(Expander, value_writes), Kind::kU32),
    scalar("reads", offsetof(Expander, reads), Kind::kU32),
};

// N is deduced from the table itself, so a row added to a table is counted without a second edit.
// The Record keeps a pointer to the table, which must therefore outlive it, as the constants here
// do.
template <size_t N>
constexpr Record record(const char *name, const Field (&fields)[N], size_t base, size_t size)
{
    return Record{name, fields, static_cast<uint32_t>(N), static_cast<uint32_t>(base),
                  static_cast<uint32_t>(size)};
}

// Base and size both come from the same member of PortState, and in_library_record relies on them
// to tell the library's fields from the counters.
#define PORT_RECORD(name, fields, member) \
    record(name, fields, offsetof(PortState, member), sizeof(PortState::member))

// Indexed by PortRecordId.
constexpr Record kPortRecords[] = {
    PORT_RECORD("conf", kConfFields, conf),
    PORT_RECORD("vendor", kVendorFields, vendor),
    PORT_RECORD("vlan_port", kVlanPortFields, vlan),
    PORT_RECORD("qos", kQosFields, qos),
    PORT_RECORD("status", kStatusFields, status),
    PORT_RECORD("phy", kPhyFields, phy),
    PORT_RECORD("phy_reset", kPhyResetFields, phy_reset),
    PORT_RECORD("stp", kStpFields, stp_state),
};
// This catches a missing or extra row but not two rows swapped: the order has to be kept in step
// with PortRecordId by hand.
static_assert(sizeof kPortRecords / sizeof kPortRecords[0] == kPortRecordCount,
              "one record per id");

#undef PORT_RECORD

// Base 0 and the size of the whole owner make in_library_record true for every field of this
// record and of the expander's.
constexpr Record kChainRecord = record("chain", kChainFields, 0, sizeof(Chain));
constexpr Record kExpanderRecord = record("expander", kExpanderFields, 0, sizeof(Expander));

// A kind's width and the range it holds, indexed by Kind.
struct KindInfo {
    // Bytes per element, which is also the step from one array element to the next.
    size_t size;
    // The limits field_range reports for a field without a range of its own.
    int64_t min;
    int64_t max;
};
constexpr KindInfo kKinds[] = {
    {1, 0, UINT8_MAX},          // kU8
    {2, 0, UINT16_MAX},         // kU16
    {4, INT32_MIN, INT32_MAX},  // kS32
    {4, 0, UINT32_MAX},         // kU32
};
// Counts up to kU32 as the last kind. A kind added after it needs a row above, a case in read_at
// and write_field, and its name here.
static_assert(sizeof kKinds / sizeof kKinds[0] == static_cast<size_t>(Kind::kU32) + 1,
              "one row per kind");

// Gets an element as int64_t, which holds the values of all four kinds unchanged: a kU32 of
// 4294967295 stays positive and a kS32 of -1 stays -1. The wider kinds are copied with memcpy, so
// p need not be aligned for them.
int64_t read_at(const unsigned char *p, Kind kind)
{
    switch (kind) {
    case Kind::kU8:
        return *p;
    case Kind::kU16: {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case Kind::kS32: {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case Kind::kU32: {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
    // Reached only with a value that is none of the enumerators.
    return 0;
}

// Element 3 of a kU8 array lies 3 bytes past the field's offset, of a kU32 array 12 bytes. An
// index equal to count is allowed and gives the end of the field, which in_library_record uses.
size_t element_offset(const Field &f, int index)
{
    return f.offset + kKinds[static_cast<int>(f.kind)].size * static_cast<size_t>(index);
}

// read_field, from a copy of the library's record alone (the field must
// be in_library_record).
int64_t read_record_field(const void *record, const Record &rec, const Field &f, int index)
{
    // record points at the start of the copied record, whereas the offset counts from the owner.
    // With a base of 40, a field at offset 44 is read from byte 4 of the copy.
    return read_at(static_cast<const unsigned char *>(record) + element_offset(f, index) - rec.base,
                   f.kind);
}

// Text appended to a fixed buffer, cut at its end.
class Text {
public:
    // size must be at least 1, as the terminator is stored at once; the text is then a valid empty
    // string even if nothing is added.
    Text(char *buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        // Only the terminator still fits, so whatever comes later is dropped.
        if (len_ + 1 >= size_)
            return;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf_ + len_, size_ - len_, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not what it stored. With size 10, 6 characters
        // held and 8 more to add, the sum 14 is held to 9, the place of the terminator, and later
        // calls return early. On an error the length stays as it was.
        len_ = n < 0 ? len_ : std::min(len_ + static_cast<size_t>(n), size_ - 1);
    }
    const char *text() const { return buf_; }

private:
    char *buf_;
    size_t size_;
    size_t len_ = 0;
};

}  // namespace

// id indexes the table directly and must be a PortRecordId below kPortRecordCount. An operation
// whose record is kNoRecord (-1) has to be sorted out before the call.
const Record &port_record(int id)
{
    return kPortRecords[id];
}

// The list only points into the constant table, so copies of it stay valid for as long as the
// program runs.
RecordList port_records()
{
    return RecordList{kPortRecords, kPortRecordCount};
}

// The whole name has to match, case included. The pointer returned is into the constant table and
// is not to be freed.
const Record *port_record_named(const char *name)
{
    for (const Record &r : kPortRecords) {
        if (std::strcmp(r.name, name) == 0)
            return &r;
    }
    return nullptr;
}

const Record &chain_record()
{
    return kChainRecord;
}

const Record &expander_record()
{
    return kExpanderRecord;
}

// Searches one record only, since names such as "speed", "fdx" and "count" occur in several. The
// result points into the constant table, or is null when the record has no such field.
const Field *find_field(const Record &rec, const char *name)
{
    for (uint32_t i = 0; i < rec.count; ++i) {
        if (std::strcmp(rec.fields[i].name, name) == 0)
            return &rec.fields[i];
    }
    return nullptr;
}

// For example flip_bit gives -1 to kChainMaxBits - 1, its own range, while mtu gives the full
// range of a 32-bit signed number. Both ends are inclusive.
void field_range(const Field &f, int64_t *min, int64_t *max)
{
    const KindInfo &k = kKinds[static_cast<int>(f.kind)];
    *min = f.ranged ? f.min : k.min;
    *max = f.ranged ? f.max : k.max;
}

// The whole field has to lie inside, up to the end of its last element. With base 40 and size 8, a
// 4-byte field at 44 ends at 48 and belongs; one at 48 would end at 52 and does not.
bool in_library_record(const Record &rec, const Field &f)
{
    return f.offset >= rec.base && element_offset(f, f.count) <= rec.base + rec.size;
}

// owner is the complete PortState, Chain or Expander, not a copy of one record. index must be from
// 0 to count - 1; it is not checked here.
int64_t read_field(const void *owner, const Field &f, int index)
{
    return read_at(static_cast<const unsigned char *>(owner) + element_offset(f, index), f.kind);
}

const char *record_values(const void *record, const Record &rec, char *buf, size_t size)
{
    Text out(buf, size);
    // Empty until the first field is out, so the text does not begin with a space.
    const char *sep = "";
    for (uint32_t k = 0; k < rec.count; ++k) {
        const Field &f = rec.fields[k];
        if (!in_library_record(rec, f))
            continue;  // kept beside the record (a call count), not in it
        // The name is written once, and the loop below adds the elements after it, with a comma
        // before each but the first.
        out.add("%s%s=", sep, f.name);
        for (int i = 0; i < f.count; ++i)
            out.add("%s%" PRId64, i > 0 ? "," : "", read_record_field(record, rec, f, i));
        sep = " ";
    }
    return out.text();
}

// Both copies must be complete records of the kind rec describes. They are compared field by field
// rather than as raw memory, so padding between members cannot show up as a change.
const char *record_changes(const void *before, const void *after, const Record &rec, char *buf,
                           size_t size)
{
    Text out(buf, size);
    const char *sep = "";
    for (uint32_t k = 0; k < rec.count; ++k) {
        const Field &f = rec.fields[k];
        if (!in_library_record(rec, f))
            continue;
        for (int i = 0; i < f.count; ++i) {
            int64_t a = read_record_field(before, rec, f, i);
            int64_t b = read_record_field(after, rec, f, i);
            if (a == b)
                continue;
            // Only an array needs the index: a changed element reads "pcp_map[3]=0->1", a scalar
            // such as mtu "mtu=1500->9000".
            if (f.count > 1)
                out.add("%s%s[%d]=%" PRId64 "->%" PRId64, sep, f.name, i, a, b);
            else
                out.add("%s%s=%" PRId64 "->%" PRId64, sep, f.name, a, b);
            // Set only once a change has been written, so unchanged fields before the first one
            // leave no space behind.
            sep = " ";
        }
    }
    return out.text();
}

// Stores without a range check, and the casts keep only the low bits: 300 written to a kU8 field
// becomes 44. The value has to be held to field_range beforehand, and for chain and expander
// fields that range is what keeps later indexing within the state.
void write_field(void *owner, const Field &f, int index, int64_t value)
{
    unsigned char *p = static_cast<unsigned char *>(owner) + element_offset(f, index);
    switch (f.kind) {
    case Kind::kU8:
        *p = static_cast<uint8_t>(value);
        return;
    case Kind::kU16: {
        uint16_t v = static_cast<uint16_t>(value);
        // Copied bytewise, as read_at does, so that p needs no alignment. Exactly the width of the
        // kind is written and the neighbouring fields stay untouched.
        std::memcpy(p, &v, sizeof v);
        return;
    }
    case Kind::kS32: {
        int32_t v = static_cast<int32_t>(value);
        std::memcpy(p, &v, sizeof v);
        return;
    }
    case Kind::kU32: {
        uint32_t v = static_cast<uint32_t>(value);
        std::memcpy(p, &v, sizeof v);
        return;
    }
    }
}

}  // namespace sim
