// switchsim set: changes the simulated switch's state.  Every argument is
// checked before the state is touched, and each command changes the state
// under the lock in one step.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/fields.h"
#include "switchsim/cli/state_words.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

// Parses one name=value of the record onto the list; false after the usage
// message.
bool add_assignment(const Record &rec, const char *arg, std::vector<Assignment> *list)
{
    // The list grows only after a successful parse, so a refused argument adds nothing to it. The
    // callers return at the first false, which means a command with one bad argument changes no
    // state even if the arguments before it were good.
    Assignment a;
    std::string error;
    if (!parse_assignment(rec, arg, &a, &error))
        return refuse("set: %s", error.c_str());
    list->push_back(a);
    return true;
}

// Makes the change to the state in one step under the lock; the failure
// status when there is no switch.
template <typename Change>
int change_state(const Change &change)
{
    // The change is a callable that gets the state while the lock is held, and its result is
    // ignored. It therefore has no way to report an error: whatever can be refused has to be
    // refused before this call, as the callers here do when they parse their arguments into locals
    // first.
    sim::State *s = sim::state();
    if (!s)
        return kExitFailure;
    // The lock lives until the function returns, so all the stores one command makes fall under a
    // single hold of it.
    sim::Locked lock(s);
    change(s);
    return kExitOk;
}

// Applies the assignments to a port in one step; the failure status when
// there is no switch or the port is not on its model.
int apply_to_port(int port, const std::vector<Assignment> &list)
{
    // The order matters: the null test comes first because the model check dereferences the state.
    // A port can pass parse_port_number and still fail here, since that one knows only the range 1
    // to kPorts; such a command ends with the failure status, not the usage one.
    sim::State *s = sim::state();
    if (!s || !port_on_model_or_say(*s, port))
        return kExitFailure;
    sim::Locked lock(s);
    // Port numbers start at 1 and the array at 0, so port 3 is ports[2]. The assignments are
    // applied in the order of the list, which for a record is the order on the command line.
    for (const Assignment &a : list)
        apply_assignment(&s->ports[port - 1], a);
    return kExitOk;
}

// Shared by all the port records; rec decides which field names are accepted. argv[0] is the
// record's name, argv[1] the port and the rest are assignments. Everything is parsed before
// apply_to_port looks for a switch, so a malformed command gives the usage status whether or not a
// switch exists.
int set_port_record(const Record &rec, int argc, char **argv)
{
    int port = 0;
    if (argc < 2 || !parse_port_number(argv[1], &port))
        return usage_error("set %s: expected a port number 1 to %d", rec.name, sim::kPorts);
    if (argc < 3) {
        return usage_error("set %s: expected name=value (fields: %s)", rec.name,
                           field_names(rec).c_str());
    }
    std::vector<Assignment> list;
    for (int i = 2; i < argc; ++i)
        if (!add_assignment(rec, argv[i], &list))
            return kExitUsage;
    return apply_to_port(port, list);
}

// The value of speed= or fdx= of set link, as the status record's field
// takes it; false after the usage message.
bool parse_link_value(const Record &status_rec, const char *arg, Assignment *a)
{
    // The name is cut at the first '=', or is the whole argument when there is none. For
    // "speed=1g" the name is "speed" and the value text starts at eq + 1.
    const char *eq = std::strchr(arg, '=');
    std::string name(arg, eq ? static_cast<size_t>(eq - arg) : std::strlen(arg));
    // The status record is searched only for these two names, so its other fields, link among
    // them, are refused here. A missing '=' also leaves f null, and that is what makes eq + 1
    // valid further down.
    const Field *f =
        eq && (name == "speed" || name == "fdx") ? find_field(status_rec, name.c_str()) : nullptr;
    if (!f)
        return refuse("set link: expected speed=SPEED or fdx=half|full, not '%s'", arg);
    int64_t v = 0;
    std::string error;
    if (!parse_field_value(*f, name, eq + 1, &v, &error))
        return refuse("set link: %s", error.c_str());
    *a = Assignment{f, 0, {v}};
    return true;
}

// set link N up|down [speed=SPEED] [fdx=half|full]: a link that comes up
// without a speed is a gigabit full-duplex one; a link that goes down
// loses both.
int set_link(int argc, char **argv)
{
    int port = 0;
    if (argc < 3 || !parse_port_number(argv[1], &port))
        return usage_error("set link: expected a port number 1 to %d and up or down", sim::kPorts);
    bool up = std::strcmp(argv[2], "up") == 0;
    if (!up && std::strcmp(argv[2], "down") != 0)
        return usage_error("set link: expected up or down, not '%s'%s", argv[2],
                           did_you_mean(argv[2], sim::kLinkVocab).c_str());
    // All three assignments start with the defaults for the chosen direction: up gives link 1,
    // speed VTSS_SPEED_1G and fdx 1; down gives three zeros. The loop then replaces speed or fdx
    // where the command names one, in either direction. The last of several values for the same
    // field wins.
    const Record &status_rec = sim::port_record(sim::kRecordStatus);
    Assignment link{find_field(status_rec, "link"), 0, {up ? 1 : 0}};
    Assignment speed{find_field(status_rec, "speed"), 0, {up ? VTSS_SPEED_1G : 0}};
    Assignment fdx{find_field(status_rec, "fdx"), 0, {up ? 1 : 0}};
    for (int i = 3; i < argc; ++i) {
        Assignment a;
        if (!parse_link_value(status_rec, argv[i], &a))
            return kExitUsage;
        (std::strcmp(a.field->name, "speed") == 0 ? speed : fdx) = a;
    }
    // The three fields are always written together under one lock, so no holder of the lock finds
    // the link up with the speed left from before.
    return apply_to_port(port, {link, speed, fdx});
}

// Callers index vlan_members and vlan_isolated with the result directly, without subtracting 1, so
// this range check is also their bounds check. VLAN id 0 is refused.
bool parse_vid(const char *text, int64_t *vid)
{
    return parse_int(text, 1, VTSS_VID_MAX, vid);
}

int set_members(int argc, char **argv)
{
    int64_t vid = 0;
    // One byte for each port, filled by parse_ports. The copy below replaces the VLAN's whole row;
    // it does not merge the given ports with the ones already there.
    uint8_t flags[sim::kPorts];
    if (argc != 3 || !parse_vid(argv[1], &vid))
        return usage_error("set members: expected a VLAN id 1 to %d and a port list", VTSS_VID_MAX);
    if (!parse_ports(argv[2], flags))
        return usage_error("set members: bad port list '%s' (like 1-4,6 or all or none)", argv[2]);
    return change_state(
        [&](sim::State *s) { std::memcpy(s->vlan_members[vid], flags, sizeof flags); });
}

int set_isolated(int argc, char **argv)
{
    int64_t vid = 0;
    // The flag is parsed into an int64_t local, the type parse_coded fills, and narrowed to the
    // stored byte only inside the change.
    int64_t flag = 0;
    if (argc != 3 || !parse_vid(argv[1], &vid))
        return usage_error("set isolated: expected a VLAN id 1 to %d and yes or no", VTSS_VID_MAX);
    if (!parse_coded(sim::kFlagVocab, argv[2], &flag)) {
        return usage_error("set isolated: '%s' is no flag value; %s%s", argv[2],
                           coded_choices(sim::kFlagVocab).c_str(),
                           did_you_mean(argv[2], sim::kFlagVocab).c_str());
    }
    return change_state([&](sim::State *s) { s->vlan_isolated[vid] = static_cast<uint8_t>(flag); });
}

// set vlan V [members=PORTS] [isolated=yes|no]: the VLAN, as show vlan V
// prints it (an empty list is none, as jq joins an empty array).  The
// port's VLAN settings are the record vlan_port.
int set_vlan(int argc, char **argv)
{
    int64_t vid = 0;
    if (argc < 3 || !parse_vid(argv[1], &vid)) {
        return usage_error(
            "set vlan: expected a VLAN id 1 to %d and members=PORTS or"
            " isolated=yes|no",
            VTSS_VID_MAX);
    }
    // Holds nothing meaningful until a members= argument has been parsed; set_members_flags
    // records that, and the change must not copy the array without it.
    uint8_t flags[sim::kPorts];
    bool set_members_flags = false;
    // -1 means isolated= was not given, so the VLAN's present flag is kept. A value of 0 is a real
    // request to clear it.
    int64_t isolated = -1;
    for (int i = 2; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strncmp(arg, "members=", 8) == 0) {
            // "members=" with nothing after it is handed on as "none", so the empty list clears
            // the row and is not left to the port list parser to judge.
            if (!parse_ports(arg[8] ? arg + 8 : "none", flags)) {
                return usage_error("set vlan: bad port list '%s' (like 1-4,6 or all or none)",
                                   arg + 8);
            }
            set_members_flags = true;
            continue;
        }
        if (std::strncmp(arg, "isolated=", 9) == 0) {
            if (!parse_coded(sim::kFlagVocab, arg + 9, &isolated)) {
                return usage_error("set vlan: isolated '%s' is no flag value; %s%s", arg + 9,
                                   coded_choices(sim::kFlagVocab).c_str(),
                                   did_you_mean(arg + 9, sim::kFlagVocab).c_str());
            }
            continue;
        }
        // Reached only by an argument that is neither of the two. If the name before '=' belongs
        // to the vlan_port record, the message gives the command that takes it; otherwise the
        // nearest of the two accepted names is suggested.
        std::string name(arg, std::strcspn(arg, "="));
        if (find_field(sim::port_record(sim::kRecordVlanPort), name.c_str())) {
            return usage_error(
                "set vlan: %s is a field of a port's vlan_port record"
                " (set vlan_port N %s)",
                name.c_str(), arg);
        }
        return usage_error("set vlan: expected members=PORTS or isolated=yes|no, not '%s'%s", arg,
                           did_you_mean(name, {"members", "isolated"}).c_str());
    }
    // Each part is stored only if it was given, so "set vlan 5 isolated=yes" leaves the member row
    // of VLAN 5 alone.
    return change_state([&](sim::State *s) {
        if (set_members_flags)
            std::memcpy(s->vlan_members[vid], flags, sizeof flags);
        if (isolated >= 0)
            s->vlan_isolated[vid] = static_cast<uint8_t>(isolated);
    });
}

int set_gpio(int argc, char **argv)
{
    int64_t g = 0;
    if (argc < 3 || !parse_int(argv[1], 0, sim::kGpios - 1, &g)) {
        return usage_error("set gpio: expected a GPIO number 0 to %d and name=value",
                           sim::kGpios - 1);
    }
    // -1 marks a setting that was not given, since 0 is a valid level and write count. writes is
    // 64 bits wide so that it can hold both -1 and the full range up to UINT32_MAX.
    int mode = -1;
    int64_t level = -1;
    int64_t writes = -1;
    for (int i = 2; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "mode=in") == 0) {
            mode = VTSS_GPIO_IN;
        } else if (std::strcmp(arg, "mode=out") == 0) {
            // The two tests below parse as part of their condition. A bad number such as level=2
            // makes the condition false and falls through to the usage error, so a failed parse
            // never reaches the change.
            mode = VTSS_GPIO_OUT;
        } else if (std::strncmp(arg, "level=", 6) == 0 && parse_int(arg + 6, 0, 1, &level)) {
            continue;
        } else if (std::strncmp(arg, "writes=", 7) == 0 &&
                   parse_int(arg + 7, 0, UINT32_MAX, &writes)) {
            continue;
        } else {
            // The closest value of a mode, or the closest name of another.
            std::string name(arg, std::strcspn(arg, "="));
            std::string hint;
            // The test for '=' keeps a bare "mode" from being read past its end. "mode=ot" gets a
            // hint from the mode words, while a misspelt name gets one from the three names. For
            // level and writes the name is already right and the value is wrong, so no hint is
            // added.
            if (name == "mode" && arg[4] == '=')
                hint = did_you_mean(arg + 5, kGpioModeVocab);
            else if (name != "level" && name != "writes")
                hint = did_you_mean(name, {"mode", "level", "writes"});
            return usage_error("set gpio: expected mode=in|out, level=0|1 or writes=N, not '%s'%s",
                               arg, hint.c_str());
        }
    }
    // Only the settings that were given are stored; the others keep their values on the line.
    return change_state([&](sim::State *s) {
        sim::Gpio &line = s->gpio[g];
        if (mode >= 0)
            line.mode = static_cast<uint8_t>(mode);
        if (level >= 0)
            line.level = static_cast<uint8_t>(level);
        if (writes >= 0)
            line.writes = static_cast<uint32_t>(writes);
    });
}

// stages=BITS or outputs=BITS of a chain: '0'/'1' characters from
// position 0; positions not given become 0.
bool parse_bits(const char *text, uint8_t bits[sim::kChainMaxBits])
{
    // The length is checked before anything is copied, because the text may be longer than the
    // buffer. A shorter text is fine: "101" sets positions 0 and 2 and leaves the rest 0, and an
    // empty text gives all zeros.
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(sim::kChainMaxBits))
        return false;
    uint8_t out[sim::kChainMaxBits] = {};
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != '0' && text[i] != '1')
            return false;
        out[i] = text[i] == '1';
    }
    // The caller's array is written only once the whole text has proved valid.
    std::memcpy(bits, out, sizeof out);
    return true;
}

int set_chain(int argc, char **argv)
{
    // find_value turns the chain's word into the code that indexes s->chains in the change below.
    int64_t id = -1;
    if (argc < 2 || !sim::find_value(sim::kChainVocab, argv[1], &id)) {
        return usage_error("set chain: expected poe or led%s",
                           argc < 2 ? "" : did_you_mean(argv[1], sim::kChainVocab).c_str());
    }
    const Record &rec = chain_record();
    std::vector<Assignment> list;
    bool set_stages = false;
    bool set_outputs = false;
    uint8_t stages[sim::kChainMaxBits];
    uint8_t outputs[sim::kChainMaxBits];
    if (argc < 3) {
        return usage_error("set chain: expected name=value (fields: %s, stages, outputs)",
                           field_names(rec).c_str());
    }
    for (int i = 2; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strncmp(arg, "stages=", 7) == 0 || std::strncmp(arg, "outputs=", 8) == 0) {
            // The condition above admits just two prefixes, so the first letter tells them apart,
            // and the search for '=' cannot come back null.
            bool is_stages = arg[0] == 's';
            const char *bits = std::strchr(arg, '=') + 1;
            if (!parse_bits(bits, is_stages ? stages : outputs)) {
                return usage_error("set chain: %s takes up to %d characters 0 or 1",
                                   is_stages ? "stages" : "outputs", sim::kChainMaxBits);
            }
            (is_stages ? set_stages : set_outputs) = true;
            continue;
        }
        if (!add_assignment(rec, arg, &list))
            return kExitUsage;
    }
    // The order is fixed whatever the order of the arguments: fields first, then stages, then
    // outputs. Stages are copied straight into the chain, but outputs go through sim::latch, which
    // thus receives the chain with its new fields and stages already in place.
    return change_state([&](sim::State *s) {
        sim::Chain &c = s->chains[id];
        for (const Assignment &a : list)
            apply_assignment(&c, a);
        if (set_stages)
            std::memcpy(c.stages, stages, sizeof stages);
        if (set_outputs)
            sim::latch(c, outputs);
    });
}

// set expander: the scalar fields, and reg=R value=V pairs that store a
// register directly (no pending writes, no trace).
int set_expander(int argc, char **argv)
{
    const Record &rec = expander_record();
    std::vector<Assignment> list;
    std::vector<std::pair<int, int>> regs;
    // The register waiting for its value, or -1 when none is. "reg=2 value=255 reg=3 value=1"
    // yields the pairs (2, 255) and (3, 1). A second reg= before a value=, or a value= without a
    // reg=, is refused; a plain field may stand between the two.
    int reg = -1;
    if (argc < 2) {
        return usage_error("set expander: expected name=value (fields: reg, value, %s)",
                           field_names(rec).c_str());
    }
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        int64_t v = 0;
        if (std::strncmp(arg, "reg=", 4) == 0) {
            if (reg >= 0)
                return usage_error("set expander: reg=%d has no value=", reg);
            if (!parse_int(arg + 4, 0, 255, &v))
                return usage_error("set expander: register is 0 to 255, not '%s'", arg + 4);
            reg = static_cast<int>(v);
            continue;
        }
        if (std::strncmp(arg, "value=", 6) == 0) {
            if (reg < 0)
                return usage_error("set expander: value= needs a reg= before it");
            if (!parse_int(arg + 6, 0, 255, &v))
                return usage_error("set expander: a register value is 0 to 255, not '%s'", arg + 6);
            regs.emplace_back(reg, static_cast<int>(v));
            reg = -1;
            continue;
        }
        if (!add_assignment(rec, arg, &list))
            return kExitUsage;
    }
    // A reg= at the end of the command has no later argument to expose it, so the loop's own check
    // misses it and it is caught here.
    if (reg >= 0)
        return usage_error("set expander: reg=%d has no value=", reg);
    // Fields go in before registers. The pairs are stored in the order given, so when a register
    // is named twice the later value stays.
    return change_state([&](sim::State *s) {
        for (const Assignment &a : list)
            apply_assignment(&s->expander, a);
        for (const auto &r : regs)
            s->expander.regs[r.first] = static_cast<uint8_t>(r.second);
    });
}

// One row for each item with its own syntax. The command lookup, the usage lines and the
// suggestions for misspelt items all read this table, so a new row is enough to add an item to all
// three. run gets the item's name as argv[0].
struct SetItem {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *args;  // after the name, as its usage line writes them
    const char *help;
};

constexpr SetItem kSetItems[] = {
    {"link", set_link, "N up|down [speed=SPEED] [fdx=half|full]", ""},
    {"vlan", set_vlan, "V [members=PORTS] [isolated=yes|no]", ""},
    {"members", set_members, "V PORTS", "PORTS: 1-4,6 or all or none"},
    {"isolated", set_isolated, "V yes|no", ""},
    {"gpio", set_gpio, "G [mode=in|out] [level=0|1] [writes=N]", ""},
    {"chain", set_chain, "poe|led name=value...", "flip_bit=K flip_attempts=N ..."},
    {"expander", set_expander, "name=value...",
     "reg=R value=V writes_needed=N\nnever_answers=yes|no address=A"},
};

}  // namespace

void print_set_lines(FILE *out)
{
    for (const SetItem &item : kSetItems)
        print_usage_line(out, std::string("set ") + item.name + " " + item.args, item.help);
    // The port records have no rows in the table; this one generic line stands for all of them.
    print_usage_line(out, "set RECORD N name=value...", "the fields show RECORD N prints");
}

void print_set_details(FILE *out)
{
    // SPEED is the placeholder in the usage line of set link; its choices are taken from the
    // vocabulary, so the help follows any change there.
    std::fprintf(out, "SPEED: %s.\n", coded_choices(kSpeedVocab).c_str());
    print_record_details(out);
    std::fputs(
        "A field with words takes the word show prints or its code (port_type=cport,\n"
        "state=forwarding, speed=1g); a flag yes, no, on, off, true, false, 1 or 0.\n"
        "raw:N stores any number the field holds (speed=raw:1000), for a damaged\n"
        "record.  A port must be on the model.\n",
        out);
}

int cmd_set(int argc, char **argv)
{
    std::vector<std::string> names;
    for (const SetItem &item : kSetItems)
        names.push_back(item.name);
    if (argc < 2) {
        std::string items;
        for (const std::string &name : names)
            items += name + ", ";
        return usage_error("set: which item? (%sor a record: %s)", items.c_str(),
                           port_record_names(", ").c_str());
    }
    const char *what = argv[1];
    // Items are looked up before records, so an item would hide a port record of the same name.
    // Both calls drop the leading "set", which puts the item or record name at argv[0] and its
    // first argument at argv[1].
    if (const SetItem *item = find_named(kSetItems, what))
        return item->run(argc - 1, argv + 1);
    if (const Record *rec = port_record_named(what))
        return set_port_record(*rec, argc - 1, argv + 1);
    // The record names join the list only here, after both lookups have failed, so that the
    // suggestion can come from either kind. The message for a missing item above prints the two
    // kinds separately and needs the items alone.
    for (const Record &rec : port_records())
        names.push_back(rec.name);
    return usage_error("set: unknown item '%s'%s", what, did_you_mean(what, names).c_str());
}

}  // namespace cli
