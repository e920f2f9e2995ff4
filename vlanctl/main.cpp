// vlanctl: the switch's VLAN tool.  Replaces or shows the member ports of a
// VLAN, sets the VLAN port type and ingress filtering of a range of ports,
// lists their VLAN settings, and applies a batch of per-port VLAN records.
// Every message goes to standard output; only getopt_long's diagnostics go
// to standard error.
#include <fcntl.h>
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "switchlib/vtss_switch.h"
#include "vlanctl/members_line.h"
#include "vlanctl/number_scan.h"
#include "vlanctl/port_range.h"
#include "vlanctl/port_vlan.h"
#include "vlanctl/portcfg_record.h"

namespace {

// Every path ends with 0, failures included: the scripts that call vlanctl
// read its messages, never its status.
constexpr int kExitOk = 0;

constexpr int kPorts = VTSS_PORT_COUNT;
constexpr int32_t kVidMin = 1;
constexpr int32_t kVidMax = VTSS_VID_MAX;
// The membership sweep stops short of VLAN 4095, which it never clears.
constexpr int32_t kSweepLastVid = 4094;
constexpr vtss_rc kRcOk = 0;

// The remaining command-line words after the options.
struct Words {
    int count;
    char **word;
};

struct Options {
    bool list = false;
    bool stop = false;  // -h, an unknown option or an unhandled letter
};

void print_usage(const char *prog)
{
    printf(
        "Usage: %s members <vlan> [<portrange>]\n"
        "       %s [<portrange>] [cport|sport|unaware] [filter|nofilter]\n"
        "       %s -l [<portrange>]\n"
        " -l: List\n"
        " -v: Verbose\n"
        " -h: Display this\n"
        " <portrange>: Ex: '1-4,6,8-9' or 'none' or 'all'\n",
        prog, prog, prog);
}

// Reads the options; sets stop when the run must end (after the usage text
// for -h, after getopt_long's own diagnostic for an unknown option).
Options read_options(int argc, char **argv)
{
    static const struct option kLongOptions[] = {
        {"list", no_argument, nullptr, 'l'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options opt;
    int c;
    while ((c = getopt_long(argc, argv, "lvh", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'l':
            opt.list = true;
            break;
        case 'v':
            // Accepted for the callers that pass it; there is nothing to say.
            break;
        case 'h':
            print_usage(argv[0]);
            opt.stop = true;
            return opt;
        case '?':
            opt.stop = true;
            return opt;
        default:
            opt.stop = true;
            return opt;
        }
    }
    return opt;
}

// ---- members ------------------------------------------------------------

void show_members(int32_t vid)
{
    uint8_t members[kPorts];
    if (vtss_vlan_port_members_get(nullptr, static_cast<vtss_vid_t>(vid), members) != kRcOk) {
        printf("Error getting vlan(%d) members\n", vid);
        return;
    }
    char line[vlanctl::kMembersLineSize];
    printf("Members of VLAN %d: %s\n", vid,
           vlanctl::format_members_line(members, line, sizeof line));
}

// members <vlan> [<portrange>]; args are the words after "members".
void run_members(Words args)
{
    int32_t vid = args.count > 0 ? vlanctl::atoi_saturating(args.word[0]) : 0;
    if (vid < kVidMin || vid > kVidMax) {
        puts("Bad or missing vlan");
        return;
    }
    if (args.count == 1) {
        show_members(vid);
        return;
    }
    if (args.count > 2) {
        printf("Extra arguments after range: %s\n", args.word[2]);
        return;
    }
    uint8_t members[kPorts];
    if (vlanctl::parse_port_range(members, args.word[1]) != 0)
        return;
    if (vtss_vlan_port_members_set(nullptr, static_cast<vtss_vid_t>(vid), members) != kRcOk)
        printf("Error setting vlan(%d) members\n", vid);
    // Isolation goes on even when the member update failed: a VLAN whose
    // members are being set is always an isolated one.
    if (vtss_isolated_vlan_set(nullptr, static_cast<vtss_vid_t>(vid), 1) != kRcOk)
        puts("Error setting port isolation");
}

// ---- port VLAN mode and listing -----------------------------------------

// Reads both records of a port; false when either read fails.
bool read_port_records(int index, vtss_vlan_port_conf_t *vlan, vtss_port_conf_t *vendor)
{
    vtss_port_no_t port = static_cast<vtss_port_no_t>(index);
    return vtss_vlan_port_conf_get(nullptr, port, vlan) == kRcOk &&
           vtss_port_conf_get(nullptr, port, vendor) == kRcOk;
}

void list_ports(const uint8_t selected[kPorts])
{
    for (int p = 1; p <= kPorts; ++p) {
        vtss_vlan_port_conf_t vlan;
        vtss_port_conf_t vendor;
        if (!selected[p - 1] || !read_port_records(p - 1, &vlan, &vendor))
            continue;
        printf(
            "Port %2d pvid = %d, port_type %d, untagged_vid %d, ingress_filter %s, "
            "max_tags %d, allowed frames %s\n",
            p, vlan.pvid, vlan.port_type, vlan.untagged_vid, vlan.ingress_filter ? "on" : "off",
            vendor.max_tags, vlanctl::frame_type_name(vlan.frame_type));
    }
}

// Collects the keywords, reporting each illegal one and going on.
vlanctl::PortVlanMode read_mode_keywords(Words keywords)
{
    vlanctl::PortVlanMode mode;
    for (int i = 0; i < keywords.count; ++i)
        if (!vlanctl::apply_mode_keyword(keywords.word[i], &mode))
            printf("Illegal keyword: %s\n", keywords.word[i]);
    return mode;
}

void set_port_mode(int p, const vlanctl::PortVlanMode &mode)
{
    vtss_vlan_port_conf_t vlan;
    vtss_port_conf_t vendor;
    if (!read_port_records(p - 1, &vlan, &vendor))
        return;
    vtss_port_no_t port = static_cast<vtss_port_no_t>(p - 1);
    vlan.port_type = mode.port_type;
    vlan.ingress_filter = mode.ingress_filter;
    if (mode.port_type == VTSS_VLAN_PORT_TYPE_UNAWARE) {
        vlan.frame_type = VTSS_VLAN_FRAME_ALL;
        vendor.max_tags = VTSS_PORT_MAX_TAGS_NONE;
        if (vtss_port_conf_set(nullptr, port, &vendor) != kRcOk)
            printf("Port %2d: Error setting port config\n", p);
    }
    if (vtss_vlan_port_conf_set(nullptr, port, &vlan) != kRcOk)
        printf("Port %2d: Error setting vlan config\n", p);
}

void set_ports_mode(const uint8_t selected[kPorts], Words keywords)
{
    vlanctl::PortVlanMode mode = read_mode_keywords(keywords);
    for (int p = 1; p <= kPorts; ++p)
        if (selected[p - 1])
            set_port_mode(p, mode);
}

// ---- portcfg batch ------------------------------------------------------

struct Batch {
    uint8_t enable[kPorts] = {};
    uint8_t reached[kPorts] = {};  // a record of this run set the port's flags
    int32_t max_tags[kPorts] = {};
    int32_t last_index = 0;
};

// Sets one port's entry in a VLAN's member list.  A failed read skips the
// write, so no other VLAN's list (nor an unread one) is ever stored there.
void set_vlan_member(int32_t vid, int index, uint8_t member)
{
    uint8_t members[kPorts];
    vtss_vid_t id = static_cast<vtss_vid_t>(vid);
    if (vtss_vlan_port_members_get(nullptr, id, members) != kRcOk) {
        printf("Error getting vlan(%d) members\n", vid);
        return;
    }
    members[index] = member;
    if (vtss_vlan_port_members_set(nullptr, id, members) != kRcOk)
        printf("Error setting vlan(%d) members\n", vid);
}

// Leaves the port in its port VLAN and in no other VLAN from 1 to 4094.
// Every VLAN is read and written back, also where nothing changes: 8188
// library calls for each port whose VLAN settings change.
void sweep_memberships(int index, int32_t pvid)
{
    for (int32_t vid = kVidMin; vid <= kSweepLastVid; ++vid)
        set_vlan_member(vid, index, vid == pvid ? 1 : 0);
}

// Joins the port to every VLAN of the list; ids outside 1 to 4095 are
// skipped, so no loop runs past the VLAN id space.
void join_vlan_list(int index, std::string_view list)
{
    std::string_view piece;
    while (vlanctl::next_comma_piece(&list, &piece)) {
        vlanctl::VlanSpan span = vlanctl::clip_vlan_span(vlanctl::vlan_piece_span(piece));
        for (int32_t vid = span.first; vid <= span.last; ++vid)
            set_vlan_member(vid, index, 1);
    }
}

void apply_portcfg_record(const char *arg, Batch *batch)
{
    vlanctl::PortcfgRecord rec;
    if (vlanctl::parse_portcfg_record(arg, &rec) < vlanctl::kPortcfgFields)
        return;
    if (rec.port_index < 0 || rec.port_index >= kPorts)
        return;
    int index = rec.port_index;
    batch->last_index = index;

    vtss_vlan_port_conf_t vlan;
    vtss_port_conf_t vendor;
    if (!read_port_records(index, &vlan, &vendor))
        return;
    vtss_port_no_t port = static_cast<vtss_port_no_t>(index);

    // The stored 16-bit PVID is compared with the record's whole number.
    if (vlan.frame_type != rec.frame_type || vlan.port_type != rec.port_type ||
        static_cast<int32_t>(vlan.pvid) != rec.pvid) {
        vlan.untagged_vid = vlanctl::untagged_vid_for(rec);
        vlan.pvid = static_cast<vtss_vid_t>(rec.pvid & 0xFFFF);
        vlan.frame_type = rec.frame_type;
        vlan.ingress_filter = 1;
        vlan.port_type = rec.port_type;
        // Results of the record writes are not checked: the batch has no
        // message for them and goes on whatever they return.
        (void)vtss_vlan_port_conf_set(nullptr, port, &vlan);
        sweep_memberships(index, rec.pvid);
        join_vlan_list(index, rec.vlan_list);
    }

    batch->enable[index] = vlanctl::portcfg_enable_flag(rec);
    batch->max_tags[index] = rec.max_tags;
    batch->reached[index] = 1;
    if (vendor.max_tags != rec.max_tags) {
        vendor.max_tags = rec.max_tags;
        (void)vtss_port_conf_set(nullptr, port, &vendor);
    }
}

// Brings enable (and with it max_tags) of the port settings records up to
// the batch, for port indexes 0 to the last one named.  Ports that no
// record reached keep their record as it is, and a record that could not
// be read is never written back.
void update_port_settings(const Batch &batch)
{
    for (int32_t index = 0; index <= batch.last_index; ++index) {
        port_conf_t conf;
        if (port_conf_get(index, &conf) != kRcOk || !batch.reached[index])
            continue;
        if (conf.enable != batch.enable[index]) {
            conf.enable = batch.enable[index];
            conf.max_tags = static_cast<uint8_t>(batch.max_tags[index] & 0xFF);
            (void)port_conf_set(index, &conf);
        }
    }
}

void run_portcfg(Words records)
{
    Batch batch;
    for (int i = 0; i < records.count; ++i)
        apply_portcfg_record(records.word[i], &batch);
    update_port_settings(batch);
}

}  // namespace

int main(int argc, char **argv)
{
    // A closed standard descriptor would be taken by the next file opened
    // (the library's device among them) and receive the output meant for it.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0)
            static_cast<void>(open("/dev/null", O_RDWR));
    // A bare program name (or no name at all) does nothing.
    if (argc < 2)
        return kExitOk;
    Options opt = read_options(argc, argv);
    if (opt.stop)
        return kExitOk;

    Words rest{argc - optind, argv + optind};
    uint8_t selected[kPorts];
    Words keywords{0, nullptr};
    if (rest.count == 0) {
        memset(selected, 1, sizeof selected);
    } else if (strcmp(rest.word[0], "members") == 0) {
        run_members(Words{rest.count - 1, rest.word + 1});
        return kExitOk;
    } else if (strcmp(rest.word[0], "portcfg") == 0) {
        run_portcfg(Words{rest.count - 1, rest.word + 1});
        return kExitOk;
    } else {
        if (vlanctl::parse_port_range(selected, rest.word[0]) != 0)
            return kExitOk;
        keywords = Words{rest.count - 1, rest.word + 1};
    }

    if (opt.list)
        list_ports(selected);
    else
        set_ports_mode(selected, keywords);
    return kExitOk;
}
