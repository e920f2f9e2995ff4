// Field tables of the simulated switch's records and the generic show/set
// of one field.
#include "switchsim/cli/fields.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "switchsim/cli/util.h"
#include "switchsim/cli/words.h"
#include "switchsim/common/sim_state.h"

namespace cli {

namespace {

constexpr Field scalar(const char *name, size_t offset, Kind kind)
{
    return Field{name, static_cast<uint32_t>(offset), kind, 1, false, false, 0, 0};
}
constexpr Field ranged(const char *name, size_t offset, Kind kind, int64_t min, int64_t max)
{
    return Field{name, static_cast<uint32_t>(offset), kind, 1, false, true, min, max};
}

#define PORT_FIELD(rec, type, field) (offsetof(sim::PortState, rec) + offsetof(type, field))

constexpr Field kConfFields[] = {
    scalar("enable", PORT_FIELD(conf, port_conf_t, enable), Kind::kU8),
    scalar("autoneg", PORT_FIELD(conf, port_conf_t, autoneg), Kind::kU8),
    scalar("fdx", PORT_FIELD(conf, port_conf_t, fdx), Kind::kU8),
    scalar("fc", PORT_FIELD(conf, port_conf_t, fc), Kind::kU8),
    scalar("speed", PORT_FIELD(conf, port_conf_t, speed), Kind::kS32),
    scalar("media", PORT_FIELD(conf, port_conf_t, media), Kind::kS32),
    scalar("mtu", PORT_FIELD(conf, port_conf_t, mtu), Kind::kS32),
    scalar("byte16", PORT_FIELD(conf, port_conf_t, reserved16), Kind::kU8),
    scalar("adv_dis", PORT_FIELD(conf, port_conf_t, adv_dis), Kind::kU8),
    scalar("max_tags", PORT_FIELD(conf, port_conf_t, max_tags), Kind::kU8),
    scalar("byte19", PORT_FIELD(conf, port_conf_t, reserved19), Kind::kU8),
};

constexpr Field kVendorFields[] = {
    scalar("if_type", PORT_FIELD(vendor, vtss_port_conf_t, if_type), Kind::kS32),
    scalar("max_tags", PORT_FIELD(vendor, vtss_port_conf_t, max_tags), Kind::kS32),
    scalar("speed", PORT_FIELD(vendor, vtss_port_conf_t, speed), Kind::kS32),
    scalar("fdx", PORT_FIELD(vendor, vtss_port_conf_t, fdx), Kind::kU8),
    scalar("flow_control", PORT_FIELD(vendor, vtss_port_conf_t, flow_control), Kind::kU8),
    scalar("power_down", PORT_FIELD(vendor, vtss_port_conf_t, power_down), Kind::kU8),
    scalar("max_frame_length", PORT_FIELD(vendor, vtss_port_conf_t, max_frame_length), Kind::kU32),
};

constexpr Field kVlanFields[] = {
    scalar("port_type", PORT_FIELD(vlan, vtss_vlan_port_conf_t, port_type), Kind::kS32),
    scalar("pvid", PORT_FIELD(vlan, vtss_vlan_port_conf_t, pvid), Kind::kU16),
    scalar("untagged_vid", PORT_FIELD(vlan, vtss_vlan_port_conf_t, untagged_vid), Kind::kU16),
    scalar("frame_type", PORT_FIELD(vlan, vtss_vlan_port_conf_t, frame_type), Kind::kS32),
    scalar("ingress_filter", PORT_FIELD(vlan, vtss_vlan_port_conf_t, ingress_filter), Kind::kU8),
};

constexpr Field kQosFields[] = {
    scalar("default_prio", PORT_FIELD(qos, vtss_qos_port_conf_t, default_prio), Kind::kU32),
    scalar("policer_rate", PORT_FIELD(qos, vtss_qos_port_conf_t, policer_rate), Kind::kU32),
    scalar("policer_frame_rate", PORT_FIELD(qos, vtss_qos_port_conf_t, policer_frame_rate),
           Kind::kU8),
    scalar("policer_fc", PORT_FIELD(qos, vtss_qos_port_conf_t, policer_fc), Kind::kU8),
    scalar("policer_enable", PORT_FIELD(qos, vtss_qos_port_conf_t, policer_enable), Kind::kU8),
    scalar("dscp_mode", PORT_FIELD(qos, vtss_qos_port_conf_t, dscp_mode), Kind::kU32),
    Field{"pcp_map", static_cast<uint32_t>(PORT_FIELD(qos, vtss_qos_port_conf_t, pcp_map)),
          Kind::kU8, 64, false, false, 0, 0},
    scalar("shaper_rate", PORT_FIELD(qos, vtss_qos_port_conf_t, shaper_rate), Kind::kU32),
};

constexpr Field kStatusFields[] = {
    scalar("link", PORT_FIELD(status, vtss_port_status_t, link), Kind::kU8),
    scalar("link_down", PORT_FIELD(status, vtss_port_status_t, link_down), Kind::kU8),
    scalar("speed", PORT_FIELD(status, vtss_port_status_t, speed), Kind::kS32),
    scalar("fdx", PORT_FIELD(status, vtss_port_status_t, fdx), Kind::kU8),
    scalar("remote_fault", PORT_FIELD(status, vtss_port_status_t, remote_fault), Kind::kU8),
    scalar("aneg_complete", PORT_FIELD(status, vtss_port_status_t, aneg_complete), Kind::kU8),
};

constexpr Field kPhyFields[] = {
    scalar("mode", PORT_FIELD(phy, vtss_phy_conf_t, mode), Kind::kS32),
    scalar("forced_speed", PORT_FIELD(phy, vtss_phy_conf_t, forced_speed), Kind::kS32),
    scalar("forced_fdx", PORT_FIELD(phy, vtss_phy_conf_t, forced_fdx), Kind::kU8),
    scalar("aneg_symmetric_pause", PORT_FIELD(phy, vtss_phy_conf_t, aneg_symmetric_pause),
           Kind::kU8),
    scalar("aneg_asymmetric_pause", PORT_FIELD(phy, vtss_phy_conf_t, aneg_asymmetric_pause),
           Kind::kU8),
    scalar("aneg_advertise", PORT_FIELD(phy, vtss_phy_conf_t, aneg_advertise), Kind::kU32),
    scalar("aneg_1000", PORT_FIELD(phy, vtss_phy_conf_t, aneg_1000), Kind::kU32),
    scalar("mdi", PORT_FIELD(phy, vtss_phy_conf_t, mdi), Kind::kS32),
    scalar("count", offsetof(sim::PortState, phy_conf_count), Kind::kU32),
};

constexpr Field kPhyResetFields[] = {
    scalar("mac_if", PORT_FIELD(phy_reset, vtss_phy_reset_conf_t, mac_if), Kind::kS32),
    scalar("media_if", PORT_FIELD(phy_reset, vtss_phy_reset_conf_t, media_if), Kind::kS32),
    scalar("rgmii_skew", PORT_FIELD(phy_reset, vtss_phy_reset_conf_t, rgmii_skew), Kind::kS32),
    scalar("count", offsetof(sim::PortState, phy_reset_count), Kind::kU32),
};

constexpr Field kStpFields[] = {
    scalar("state", offsetof(sim::PortState, stp_state), Kind::kS32),
    scalar("count", offsetof(sim::PortState, stp_set_count), Kind::kU32),
};

#undef PORT_FIELD

// Chain and expander fields that index memory elsewhere are held to the
// sizes of the state, so that no setting can make the simulator reach
// outside it.
constexpr Field kChainFields[] = {
    ranged("clock", offsetof(sim::Chain, clock), Kind::kS32, 0, sim::kGpios - 1),
    ranged("load", offsetof(sim::Chain, load), Kind::kS32, 0, sim::kGpios - 1),
    ranged("data", offsetof(sim::Chain, data), Kind::kS32, 0, sim::kGpios - 1),
    ranged("reset", offsetof(sim::Chain, reset), Kind::kS32, 0, sim::kGpios - 1),
    ranged("data_out", offsetof(sim::Chain, data_out), Kind::kS32, 0, sim::kGpios - 1),
    ranged("length", offsetof(sim::Chain, length), Kind::kU32, 0, sim::kChainMaxBits),
    scalar("latches", offsetof(sim::Chain, latches), Kind::kU32),
    scalar("attempts", offsetof(sim::Chain, attempts), Kind::kU32),
    scalar("reads", offsetof(sim::Chain, reads), Kind::kU32),
    ranged("flip_bit", offsetof(sim::Chain, flip_bit), Kind::kS32, -1, sim::kChainMaxBits - 1),
    ranged("flip_attempts", offsetof(sim::Chain, flip_attempts), Kind::kS32, -1, INT32_MAX),
};

constexpr Field kExpanderFields[] = {
    Field{"address", offsetof(sim::Expander, address), Kind::kU8, 1, true, true, 0, 0x7f},
    ranged("never_answers", offsetof(sim::Expander, never_answers), Kind::kU8, 0, 1),
    ranged("writes_needed", offsetof(sim::Expander, writes_needed), Kind::kS32, 0, INT32_MAX),
    scalar("value_writes", offsetof(sim::Expander, value_writes), Kind::kU32),
    scalar("reads", offsetof(sim::Expander, reads), Kind::kU32),
};

template <size_t N>
Record make_record(const char *name, const Field (&fields)[N])
{
    return Record{name, fields, N};
}

size_t kind_size(Kind k)
{
    switch (k) {
    case Kind::kU8:
        return 1;
    case Kind::kU16:
        return 2;
    case Kind::kS32:
    case Kind::kU32:
        return 4;
    }
    return 1;
}

// One value of an assignment's right-hand side, range-checked.
bool parse_value(const Record &rec, const Field &f, const std::string &text, int64_t *value,
                 std::string *error)
{
    int64_t min = 0;
    int64_t max = 0;
    field_range(f, &min, &max);
    if (parse_int(text.c_str(), min, max, value))
        return true;
    int64_t any = 0;
    if (!parse_int(text.c_str(), INT64_MIN / 2, INT64_MAX / 2, &any))
        *error = "value '" + text + "' of " + rec.name + "." + f.name + " is not a number";
    else
        *error = "value '" + text + "' of " + rec.name + "." + f.name + " is out of range (" +
                 std::to_string(min) + " to " + std::to_string(max) + ")";
    return false;
}

}  // namespace

const std::vector<Record> &port_records()
{
    static const std::vector<Record> records = {
        make_record("conf", kConfFields),          make_record("vendor", kVendorFields),
        make_record("vlan_port", kVlanFields),     make_record("qos", kQosFields),
        make_record("status", kStatusFields),      make_record("phy", kPhyFields),
        make_record("phy_reset", kPhyResetFields), make_record("stp", kStpFields),
    };
    return records;
}

const Record *port_record(const char *name)
{
    for (const Record &r : port_records())
        if (std::strcmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

const Record &chain_record()
{
    static const Record rec = make_record("chain", kChainFields);
    return rec;
}

const Record &expander_record()
{
    static const Record rec = make_record("expander", kExpanderFields);
    return rec;
}

const Field *find_field(const Record &rec, const char *name)
{
    for (size_t i = 0; i < rec.count; ++i)
        if (std::strcmp(rec.fields[i].name, name) == 0)
            return &rec.fields[i];
    return nullptr;
}

void field_range(const Field &f, int64_t *min, int64_t *max)
{
    if (f.ranged) {
        *min = f.min;
        *max = f.max;
        return;
    }
    switch (f.kind) {
    case Kind::kU8:
        *min = 0;
        *max = UINT8_MAX;
        return;
    case Kind::kU16:
        *min = 0;
        *max = UINT16_MAX;
        return;
    case Kind::kS32:
        *min = INT32_MIN;
        *max = INT32_MAX;
        return;
    case Kind::kU32:
        *min = 0;
        *max = UINT32_MAX;
        return;
    }
}

int64_t read_field(const void *owner, const Field &f, int index)
{
    const unsigned char *p = static_cast<const unsigned char *>(owner) + f.offset +
                             kind_size(f.kind) * static_cast<size_t>(index);
    switch (f.kind) {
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
    return 0;
}

void write_field(void *owner, const Field &f, int index, int64_t value)
{
    unsigned char *p = static_cast<unsigned char *>(owner) + f.offset +
                       kind_size(f.kind) * static_cast<size_t>(index);
    switch (f.kind) {
    case Kind::kU8:
        *p = static_cast<uint8_t>(value);
        return;
    case Kind::kU16: {
        uint16_t v = static_cast<uint16_t>(value);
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

std::string format_field(const void *owner, const Record &rec, const Field &f)
{
    std::string out = std::string(rec.name) + "." + f.name + "=";
    for (int i = 0; i < f.count; ++i) {
        if (i > 0)
            out += ',';
        char buf[32];
        int64_t v = read_field(owner, f, i);
        if (f.hex)
            std::snprintf(buf, sizeof buf, "0x%02" PRIx64, v);
        else
            std::snprintf(buf, sizeof buf, "%" PRId64, v);
        out += buf;
    }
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
