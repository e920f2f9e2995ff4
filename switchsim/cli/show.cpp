// switchsim show: prints the simulated switch's state, one item a line,
// or as JSON.  The arguments are checked first; then one copy of the
// state is taken under the lock and every item reads only that copy.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "switchsim/cli/bpf_image.h"
#include "switchsim/cli/cli.h"
#include "switchsim/cli/fields.h"
#include "switchsim/cli/items.h"
#include "switchsim/cli/state_words.h"
#include "switchsim/cli/util.h"
#include "switchsim/cli/view.h"
#include "switchsim/common/chains.h"

namespace cli {

namespace {

// What an item takes after its name.
enum class Arg { kNone, kPort, kVlan, kChain, kOption };

// The item's arguments, checked.
struct Query {
    // Stays 0 for items that take no port. parse_query() stores a checked number here, so
    // show_port() can subtract 1 and index without a test of its own.
    int port = 0;  // 1-based
    int64_t vid = 0;
    int chain = 0;
    bool option = false;             // --all, --raw
    const Record *record = nullptr;  // show RECORD N; null for show port N
};

// One field of a record as show prints it: a word, a flag, a number, or
// the numbers of an array.
void add_field(Node *obj, const void *owner, const Field &f)
{
    // An array goes out as plain numbers, and the early return means that its words and hex
    // settings are not looked at. Hex likewise counts only for a single field without words.
    if (f.count > 1) {
        std::vector<int64_t> values;
        for (int e = 0; e < f.count; ++e)
            values.push_back(read_field(owner, f, e));
        obj->add_numbers(f.name, values);
        return;
    }
    int64_t value = read_field(owner, f, 0);
    if (!f.words)
        obj->add(f.name, value, f.hex);
    else if (f.words->flag)
        add_flag(obj, f.name, value, *f.words);
    else
        add_word(obj, f.name, *f.words, value);
}

// A link's speed and duplex do not apply to a port without one: null and
// "-", as the port table has them, with the stored number beside.
bool without_link(const sim::PortState &port, const Record &rec, const Field &f)
{
    // The record is recognised by its address, not its name, so rec must be the very object that
    // sim::port_record() returns, not a copy. Other status fields, and every field while the link
    // is up, take the normal path.
    return &rec == &sim::port_record(sim::kRecordStatus) && !port.status.link &&
           (std::strcmp(f.name, "speed") == 0 || std::strcmp(f.name, "fdx") == 0);
}

// One port record as an object named after the record.
void add_record(const sim::PortState &port, const Record &rec, Node *out)
{
    Node &obj = out->add_object(rec.name);
    for (size_t i = 0; i < rec.count; ++i) {
        const Field &f = rec.fields[i];
        if (!without_link(port, rec, f)) {
            add_field(&obj, &port, f);
            continue;
        }
        obj.add_null(f.name, "-");
        // The same _code suffix that add_word() uses, so the stored number sits under the key a
        // JSON reader would look for beside a word.
        obj.add(std::string(f.name) + "_code", read_field(&port, f, 0)).json_only = true;
    }
}

void show_port(const sim::State &s, const Query &q, Node *out)
{
    // Port 26 reads ports[25]. cmd_show() has already refused a port that the model does not have.
    const sim::PortState &ps = s.ports[q.port - 1];
    if (q.record) {
        add_record(ps, *q.record, out);
        return;
    }
    for (const Record &rec : port_records())
        add_record(ps, rec, out);
}

// In JSON the VLAN's id too, which the reader of the text typed.
void show_vlan(const sim::State &s, const Query &q, Node *out)
{
    out->add("vid", q.vid).json_only = true;
    // The VLAN id indexes the tables directly, without subtracting 1; parse_query() has settled
    // its range. The member flags inside are 0-based, and add_port_set() turns them into port
    // numbers.
    add_port_set(out, "members", s.vlan_members[q.vid], sim::kPorts);
    add_flag(out, "isolated", s.vlan_isolated[q.vid]);
}

void show_gpio(const sim::State &s, const Query &, Node *out)
{
    Node &rows = out->add_rows("gpio", RowStyle::kLabelName, "gpio");
    for (int g = 0; g < sim::kGpios; ++g) {
        const sim::Gpio &line = s.gpio[g];
        // A line counts as in use when it is an output now or was ever written. One that was
        // written and then switched back to input is still listed.
        if (line.mode != VTSS_GPIO_OUT && line.writes == 0)
            continue;
        Node &row = rows.add_row();
        row.add("gpio", g);
        std::string role = line_role(s, g);
        if (role.empty())
            row.add_null("role", "");
        else
            row.add("role", role);
        add_word(&row, "mode", kGpioModeVocab, line.mode);
        row.add("level", line.level);
        row.add("writes", line.writes);
    }
}

void show_counters(const sim::State &s, const Query &q, Node *out)
{
    for (int op = 0; op < sim::kOpCount; ++op) {
        // Without --all, operations never called are left out, so a state without calls prints
        // nothing at all.
        if (q.option || s.calls[op] != 0)
            out->add_u64(sim::op_name(op), s.calls[op]);
    }
}

// A port's PoE word; for bits that no word sets ("?") also which are set
// ("latched=24v+hp"), so that the decode loses nothing.
void add_poe(const sim::State &s, int i, Node *row)
{
    std::string word = poe_word(s, i);
    row->add("poe", word);
    // Ports beyond the model have the word "off" and leave here, so the raw bits are read only for
    // a port whose combination has no word.
    if (word != "?")
        return;
    PoeBits b = poe_bits(s, i);
    std::string bits =
        std::string(b.v24 ? "+24v" : "") + (b.v48 ? "+48v" : "") + (b.hp ? "+hp" : "");
    // Each part brings its own leading plus and the first is cut off: 24 V with high power gives
    // "+24v+hp", then "24v+hp". At least one bit must be set, because substr(1) on an empty string
    // throws.
    row->add("latched", bits.substr(1));
}

void show_chain_ports(const sim::State &s, int id, Node *out)
{
    const sim::Chain &c = s.chains[id];
    Node &rows = out->add_rows("ports", RowStyle::kColon, "port");
    // Only the model's own ports get a row; the two uplinks are not listed. The index is 0-based
    // for the word functions and 1-based in the output.
    for (int i = 0; i < model_ports(s); ++i) {
        Node &row = rows.add_row();
        row.add("port", i + 1);
        if (id == sim::kChainPoe)
            add_poe(s, i, &row);
        else
            row.add("led", led_word(s, i));
    }
    // These are the latched outputs that the rows above were decoded from, not the stages still
    // being shifted, which only show_chain() prints.
    out->add("bits", format_bits(sim::latched(c), sim::chain_length(c)));
    out->add("latches", c.latches);
}

void show_poe(const sim::State &s, const Query &, Node *out)
{
    show_chain_ports(s, sim::kChainPoe, out);
}

void show_leds(const sim::State &s, const Query &, Node *out)
{
    show_chain_ports(s, sim::kChainLed, out);
}

// The chain's fields without the record prefix ("show chain poe" already
// names it), the stages and outputs after the length.
void show_chain(const sim::State &s, const Query &q, Node *out)
{
    const sim::Chain &c = s.chains[q.chain];
    const Record &rec = chain_record();
    for (size_t i = 0; i < rec.count; ++i) {
        const Field &f = rec.fields[i];
        add_field(out, &c, f);
        // The two bit strings are placed by the field's name. If the record's "length" field were
        // renamed, they would drop out of the output without a compile error.
        if (std::strcmp(f.name, "length") == 0) {
            out->add("stages", format_bits(c.stages, sim::chain_length(c)));
            out->add("outputs", format_bits(sim::latched(c), sim::chain_length(c)));
        }
    }
}

void show_expander(const sim::State &s, const Query &q, Node *out)
{
    const sim::Expander &e = s.expander;
    const Record &rec = expander_record();
    for (size_t i = 0; i < rec.count; ++i)
        add_field(out, &e, rec.fields[i]);
    Node &rows = out->add_rows("regs", RowStyle::kIndexed, "reg");
    for (int r = 0; r < 256; ++r) {
        // Without --all only registers 1 and 3 are listed; with it, all 256. The row carries its
        // register number, so the short list stays unambiguous.
        if (!q.option && r != 1 && r != 3)
            continue;
        Node &row = rows.add_row();
        row.add("reg", r);
        row.add("value", e.regs[r], true);
        row.add("pending", e.pending[r]);
    }
}

// The number of instructions that may be read: the stored length, cut to kFilterMaxInsns so that a
// larger value in the state cannot lead either loop past the array.
uint32_t filter_length(const sim::Filter &f)
{
    return f.len < static_cast<uint32_t>(sim::kFilterMaxInsns) ? f.len : sim::kFilterMaxInsns;
}

// In JSON the instructions as the kernel takes them, as --raw prints them.
void show_filter(const sim::State &s, const Query &, Node *out)
{
    const sim::Filter &f = s.filter;
    add_flag(out, "installed", f.installed);
    // The row list is added before the test for a filter, so the JSON has its "program" key, with
    // no rows, when none is installed.
    Node &rows = out->add_rows("program", RowStyle::kLabelPairs, "insn");
    if (!f.installed)
        return;
    for (uint32_t i = 0; i < filter_length(f); ++i) {
        Node &row = rows.add_row();
        row.add("code", f.insns[i].code, true);
        row.add("jt", f.insns[i].jt);
        row.add("jf", f.insns[i].jf);
        row.add("k", f.insns[i].k, true);
    }
}

// As tcpdump -d prints a program (-dd with --raw).
void print_filter(const sim::State &s, const Query &q)
{
    const sim::Filter &f = s.filter;
    // This is the text form and the one place where --raw matters: show_filter() ignores the
    // option, so the JSON is the same with and without it.
    if (!f.installed) {
        std::printf("no filter\n");
        return;
    }
    for (uint32_t i = 0; i < filter_length(f); ++i) {
        std::string line =
            q.option ? bpf_raw(f.insns[i]) : bpf_image(f.insns[i], static_cast<int>(i));
        std::printf("%s\n", line.c_str());
    }
}

void show_acl(const sim::State &s, const Query &, Node *out)
{
    uint32_t count = sim::ace_count(s.acl);
    Node &rows = out->add_rows("acl", RowStyle::kLabelPairs, "ace");
    for (uint32_t i = 0; i < count; ++i) {
        Node &row = rows.add_row();
        row.add("id", s.acl.entries[i].id);
        add_ace_fields(s.acl.entries[i], &row);
    }
}

void show_faults(const sim::State &s, const Query &, Node *out)
{
    add_fault_rows(s, out);
}

void show_clock(const sim::State &s, const Query &, Node *out)
{
    out->add_u64("clock_us", s.hdr.clock_us);
}

void show_model(const sim::State &s, const Query &, Node *out)
{
    // The stored count as it is, while the port lists use model_ports(), which stops at 24. A
    // stored 30 would show here as 30.
    out->add("port_count", s.hdr.model_ports);
}

void show_ports(const sim::State &s, const Query &, Node *out)
{
    add_port_rows(s, out);
}

void show_panel(const sim::State &s, const Query &, Node *out)
{
    // Reached only for JSON, because the panel item has a print function for text.
    out->add("port_count", s.hdr.model_ports);
    add_port_rows(s, out);
}

void print_panel(const sim::State &s, const Query &)
{
    std::fputs(panel_text(s, colour_output()).c_str(), stdout);
}

// One row of the table that drives show. cmd_show() finds it by name, parse_query() checks the
// arguments by its arg, and then either build fills a tree or print writes the text directly.
struct Item {
    const char *name;
    Arg arg;
    // Must be set when arg is Arg::kOption, since parse_query() and arg_text() use it without a
    // null test; null for the others.
    const char *option;  // the one option of an Arg::kOption item
    // Needed even by an item that has a print function, because JSON output is made from the tree.
    void (*build)(const sim::State &, const Query &, Node *);
    // The text form where it is not the name=value lines of the tree.
    void (*print)(const sim::State &, const Query &);
    const char *help;  // its line of the usage
};

// The lookup, the suggestions for a mistyped name and the usage lines all read this table, so a
// new row appears in each of them. Its order is the order of the usage.
constexpr Item kShowItems[] = {
    {"panel", Arg::kNone, nullptr, show_panel, print_panel,
     "the front panel: link, PoE, LED, VLAN"},
    {"ports", Arg::kNone, nullptr, show_ports, nullptr, "one line per port"},
    {"port", Arg::kPort, nullptr, show_port, nullptr, "every record of port N"},
    {"vlan", Arg::kVlan, nullptr, show_vlan, nullptr, "members and isolation of VLAN V"},
    {"gpio", Arg::kNone, nullptr, show_gpio, nullptr, "the GPIO lines in use"},
    {"counters", Arg::kOption, "--all", show_counters, nullptr, "calls per operation"},
    {"poe", Arg::kNone, nullptr, show_poe, nullptr, "the latched PoE outputs by port"},
    {"leds", Arg::kNone, nullptr, show_leds, nullptr, "the latched PoE LEDs by port"},
    {"chain", Arg::kChain, nullptr, show_chain, nullptr, "a shift-register chain"},
    {"expander", Arg::kOption, "--all", show_expander, nullptr, "the I2C expander"},
    {"filter", Arg::kOption, "--raw", show_filter, print_filter,
     "the BPF program installed in eth0"},
    {"acl", Arg::kNone, nullptr, show_acl, nullptr, "the access control entries"},
    {"faults", Arg::kNone, nullptr, show_faults, nullptr, "the fault rules"},
    {"clock", Arg::kNone, nullptr, show_clock, nullptr, "the virtual time"},
    {"model", Arg::kNone, nullptr, show_model, nullptr, "the model's port count"},
};

// What an item takes, as its usage line writes it.
std::string arg_text(const Item &item)
{
    switch (item.arg) {
    case Arg::kNone:
        return "";
    case Arg::kPort:
        return " N";
    case Arg::kVlan:
        return " V";
    case Arg::kChain:
        return " poe|led";
    case Arg::kOption:
        return std::string(" [") + item.option + "]";
    }
    return "";
}

// The candidates for did_you_mean(): items and port records together, since cmd_show() accepts
// either as its first word.
std::vector<std::string> show_item_names()
{
    std::vector<std::string> names;
    for (const Item &item : kShowItems)
        names.push_back(item.name);
    for (const Record &rec : port_records())
        names.push_back(rec.name);
    return names;
}

// Checks the item's arguments into *q; the usage status when they are
// wrong, else -1.
int parse_query(const Item &item, int argc, char **argv, Query *q)
{
    // A record is handled as the port item, so messages take the record's name when there is one
    // and repeat what the user typed. q->record must therefore be set before the call.
    const char *what = q->record ? q->record->name : item.name;
    // argc counts the item's own name, so argv[1] is its first argument: "show port 5" arrives
    // with argc 2. In each case the count is tested before argv[1] is parsed.
    switch (item.arg) {
    case Arg::kNone:
        if (argc > 1)
            return usage_error("show %s: unexpected argument '%s'", what, argv[1]);
        return -1;
    case Arg::kPort:
        if (argc != 2 || !parse_port_number(argv[1], &q->port))
            return usage_error("show %s: expected a port number 1 to %d", what, sim::kPorts);
        return -1;
    case Arg::kVlan:
        if (argc != 2 || !parse_int(argv[1], 1, VTSS_VID_MAX, &q->vid))
            return usage_error("show vlan: expected a VLAN id 1 to %d", VTSS_VID_MAX);
        return -1;
    case Arg::kChain: {
        int64_t id = 0;
        if (argc != 2 || !sim::find_value(sim::kChainVocab, argv[1], &id)) {
            // A suggestion is made only if a word was typed. The temporary string behind c_str()
            // lives until the end of the full expression, so it is still valid during the call.
            return usage_error("show chain: expected poe or led%s",
                               argc < 2 ? "" : did_you_mean(argv[1], sim::kChainVocab).c_str());
        }
        q->chain = static_cast<int>(id);
        return -1;
    }
    case Arg::kOption:
        // The option is matched whole and must stand alone. No argument leaves q->option false and
        // succeeds; another word, or the option given twice, is an error.
        if (argc == 2 && std::strcmp(argv[1], item.option) == 0)
            q->option = true;
        else if (argc != 1)
            return usage_error("show %s: the only option is %s", what, item.option);
        return -1;
    }
    return -1;
}

}  // namespace

// For a value without a word, say 7, the text form shows 7 while the JSON value is null. The
// number itself goes into NAME_code either way, so JSON loses nothing.
void add_word(Node *obj, const std::string &name, const Vocabulary &v, int64_t value)
{
    const char *word = find_word(v, value);
    if (word)
        obj->add(name, std::string(word));
    else
        obj->add_null(name, std::to_string(value));
    obj->add(name + "_code", value).json_only = true;
}

void add_flag(Node *obj, const std::string &name, int64_t value, const Vocabulary &v)
{
    // Any nonzero value is true in JSON, while the text comes from the stored value: a 2 is true
    // there but prints as its word or as "2".
    obj->add_bool(name, value != 0, word_or_number(v, value));
}

void add_port_set(Node *obj, const std::string &name, const uint8_t *flags, int count)
{
    std::vector<int64_t> ports;
    for (int i = 0; i < count; ++i) {
        if (flags[i])
            ports.push_back(i + 1);
    }
    // JSON gets the list of port numbers, flags 0 and 2 giving 1 and 3, and the text form is
    // replaced by the one format_ports() makes from the same flags.
    obj->add_numbers(name, ports).text = format_ports(flags, count);
}

// In JSON a MAC address and its mask apart, each a string, the SAPs
// numbers.
void add_ace_fields(const vtss_ace_t &e, Node *row)
{
    auto mac = [](const uint8_t *b) {
        // Six two-digit bytes and five colons make 17 characters, 18 with the terminator, so the
        // buffer has room to spare. The pointer passed in must have six bytes behind it.
        char buf[24];
        std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3],
                      b[4], b[5]);
        return std::string(buf);
    };
    add_word(row, "type", kAceTypeVocab, e.type);
    add_port_set(row, "ports", e.port_list, VTSS_PORT_COUNT);
    add_flag(row, "cpu", e.action.cpu);
    add_flag(row, "forward", e.action.forward);
    row->add("dmac", mac(e.llc.dmac.value));
    row->add("dmac_mask", mac(e.llc.dmac.mask));
    row->add("smac", mac(e.llc.smac.value));
    row->add("smac_mask", mac(e.llc.smac.mask));
    row->add("dsap", e.llc.dsap_value, true);
    row->add("dsap_mask", e.llc.dsap_mask, true);
    row->add("ssap", e.llc.ssap_value, true);
    row->add("ssap_mask", e.llc.ssap_mask, true);
    add_flag(row, "cpu_once", e.action.cpu_once);
    add_flag(row, "learn", e.action.learn);
    add_flag(row, "police", e.action.police);
}

void print_show_lines(FILE *out)
{
    for (const Item &item : kShowItems)
        print_usage_line(out, "show " + std::string(item.name) + arg_text(item), item.help);
    // Records are not rows of the table, so their form gets a line of its own.
    print_usage_line(out, "show RECORD N", "one record of port N");
}

void print_record_details(FILE *out)
{
    std::fprintf(out, "RECORD: %s.\n", port_record_names(" ").c_str());
}

int cmd_show(int argc, char **argv)
{
    if (argc < 2)
        return usage_error("show: which item? (panel, ports, port N, vlan V, or another item)");
    // Runs before the name is looked up, so that "show -j" explains the order of the words and is
    // not reported as an unknown item.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-j") == 0 || std::strcmp(argv[i], "--json") == 0) {
            return usage_error("show: %s goes before show (switchsim %s show ITEM)", argv[i],
                               argv[i]);
        }
    }
    Query q;
    const Item *item = find_named(kShowItems, argv[1]);
    // Item names are tried first and win over a record of the same name. A record becomes the port
    // item with q.record set, which narrows show_port() to that record.
    if (!item && (q.record = port_record_named(argv[1])) != nullptr)
        item = find_named(kShowItems, "port");
    if (!item) {
        return usage_error("show: unknown item '%s'%s", argv[1],
                           did_you_mean(argv[1], show_item_names()).c_str());
    }
    // Moves argv on so that the item's name is its element 0. Only -1 means go on, since kExitOk
    // would be a status too.
    int status = parse_query(*item, argc - 1, argv + 1, &q);
    if (status >= 0)
        return status;
    sim::State *s = sim::state();
    if (!s)
        return kExitFailure;
    // Owns the copy until the function returns; state and everything the item reads refer into it.
    const std::unique_ptr<sim::State> snap = snapshot(s);
    const sim::State &state = *snap;
    // The second port check, which needs the state: port 12 passes parse_query() but is refused
    // here on an 8-port model, as a failure and not as a usage error.
    if (item->arg == Arg::kPort && !port_on_model_or_say(state, q.port))
        return kExitFailure;
    if (!json_output() && item->print) {
        item->print(state, q);
        return kExitOk;
    }
    Node out;
    item->build(state, q, &out);
    if (json_output())
        print_json(out, stdout);
    else
        print_text(out, stdout);
    return kExitOk;
}

}  // namespace cli
