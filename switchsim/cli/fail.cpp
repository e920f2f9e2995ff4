// switchsim fail: fault rules that make the next calls of an operation
// fail, and their listing.
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/items.h"
#include "switchsim/cli/state_words.h"
#include "switchsim/cli/util.h"
#include "switchsim/common/ops.h"

namespace cli {

namespace {

using sim::FaultKey;

// An operation that op_info does not know counts as one without a key, so parse_key then refuses
// everything but -1 for it.
FaultKey key_kind(int op)
{
    const sim::OpInfo *info = sim::op_info(op);
    return info ? info->key : FaultKey::kNone;
}

// Parses a key for the operation (-1 always means any); false after the
// usage message.
bool parse_key(int op, const char *text, int32_t *key)
{
    int64_t v = 0;
    // The range -1 to -1 lets just that one number through. It is tried before the kind of key is
    // looked at, so "--key -1" is accepted even for an operation that takes no key.
    if (parse_int(text, -1, -1, &v)) {
        *key = -1;
        return true;
    }
    const char *name = sim::op_name(op);
    switch (key_kind(op)) {
    case FaultKey::kNone:
        return refuse("fail: %s takes no --key", name);
    // Ports are stored 1-based as typed, unlike GPIO lines, which start at 0. The bound here is
    // the largest port count; add_fault later checks the port against the model in the state.
    case FaultKey::kPort:
        if (!parse_int(text, 1, sim::kPorts, &v))
            return refuse("fail: the key of %s is a port number 1 to %d", name, sim::kPorts);
        break;
    case FaultKey::kVlan:
        if (!parse_int(text, 1, VTSS_VID_MAX, &v))
            return refuse("fail: the key of %s is a VLAN id 1 to %d", name, VTSS_VID_MAX);
        break;
    case FaultKey::kGpio:
        if (!parse_int(text, 0, sim::kGpios - 1, &v))
            return refuse("fail: the key of %s is a GPIO number 0 to %d", name, sim::kGpios - 1);
        break;
    // The upper bound is that of the signed 32-bit key. Negative values stay out, so a frame type
    // cannot be mistaken for the -1 that means any.
    case FaultKey::kAceType:
        if (!parse_int(text, 0, INT32_MAX, &v))
            return refuse("fail: the key of %s is a frame type from 0", name);
        break;
    case FaultKey::kAddress:
        if (!parse_int(text, 0, 0x7f, &v))
            return refuse("fail: the key of %s is a 7-bit address 0 to 0x7f", name);
        break;
    // For example, 4294967294 is stored as -2, and add_fault_rows casts it back to unsigned to
    // print the number that was typed.
    case FaultKey::kAceId:
        // The rule holds 32 bits: an id above 2^31 is stored as its bit
        // pattern, and 4294967295 cannot be told from "any".
        if (!parse_int(text, 0, UINT32_MAX - 1, &v))
            return refuse("fail: the key of %s is an entry id 0 to 4294967294", name);
        *key = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    case FaultKey::kRegister:
        if (!parse_int(text, 0, 255, &v))
            return refuse("fail: the key of %s is a register 0 to 255", name);
        break;
    }
    *key = static_cast<int32_t>(v);
    return true;
}

// The options as raw text, pointing into argv; a null pointer means not given. They are parsed
// later, in make_rule, because the meaning of a key, --rc or --errno depends on the operation,
// which may stand after them on the command line.
struct FailOptions {
    const char *op = nullptr;
    const char *key = nullptr;
    const char *rc = nullptr;
    const char *err = nullptr;
    const char *times = nullptr;
    const char *after = nullptr;
    bool clear = false;
    bool list = false;
    bool help = false;
};

// Reads the options; false after the usage message.
bool parse_fail_options(int argc, char **argv, FailOptions *o)
{
    static const struct option kOptions[] = {
        {"key", required_argument, nullptr, 'k'},
        {"rc", required_argument, nullptr, 'r'},
        {"errno", required_argument, nullptr, 'e'},
        {"times", required_argument, nullptr, 't'},
        {"after", required_argument, nullptr, 'a'},
        {"clear", no_argument, nullptr, 'c'},
        {"list", no_argument, nullptr, 'l'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, ":k:r:e:t:a:clh", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'k':
            o->key = optarg;
            break;
        case 'r':
            o->rc = optarg;
            break;
        case 'e':
            o->err = optarg;
            break;
        case 't':
            o->times = optarg;
            break;
        case 'a':
            o->after = optarg;
            break;
        case 'c':
            o->clear = true;
            break;
        case 'l':
            o->list = true;
            break;
        case 'h':
            o->help = true;
            return true;
        case ':':
            return refuse("fail: option '%s' needs a value", argv[optind - 1]);
        case '?':
        default: {
            std::vector<std::string> names;
            for (const struct option *opt = kOptions; opt->name; ++opt)
                names.push_back(std::string("--") + opt->name);
            return refuse("fail: unknown option '%s'%s", argv[optind - 1],
                          did_you_mean(argv[optind - 1], names).c_str());
        }
        }
    }
    if (optind < argc)
        o->op = argv[optind++];
    if (optind < argc)
        return refuse("fail: unexpected argument '%s'", argv[optind]);
    return true;
}

int clear_faults()
{
    sim::State *s = sim::state();
    if (!s)
        return kExitFailure;
    sim::Locked lock(s);
    for (sim::FaultRule &r : s->faults)
        r = sim::FaultRule{-1, -1, -1, EIO, 0, 0, 0, 0};
    s->hdr.faults_active = 0;
    return kExitOk;
}

int list_faults()
{
    sim::State *s = sim::state();
    if (!s)
        return kExitFailure;
    // As show faults prints it.
    Node out;
    add_fault_rows(*snapshot(s), &out);
    if (json_output())
        print_json(out, stdout);
    else
        print_text(out, stdout);
    return kExitOk;
}

// The operation of a rule by its name; false after the usage message.
bool find_op(const char *name, int *op)
{
    *op = sim::op_by_name(name);
    if (*op >= 0)
        return true;
    // The full list of names is gathered just for the suggestion in the message.
    std::vector<std::string> names;
    for (int i = 0; i < sim::kOpCount; ++i)
        names.push_back(sim::op_name(i));
    return refuse("fail: unknown operation '%s'%s", name, did_you_mean(name, names).c_str());
}

// --rc: the result of a failed library operation.
bool set_rc(const char *text, sim::FaultRule *rule)
{
    if (!sim::is_library_op(rule->op))
        return refuse("fail: %s fails with an errno (--errno), not --rc", sim::op_name(rule->op));
    // A rule whose result is 0 would report a failure as a success.
    int64_t v = 0;
    if (!parse_int(text, INT32_MIN, INT32_MAX, &v) || v == 0)
        return refuse("fail: --rc is a non-zero 32-bit number, not '%s'", text);
    rule->rc = static_cast<int32_t>(v);
    return true;
}

// --errno: the errno of a failed device operation, by name in any case or
// by number.
bool set_errno(const char *text, sim::FaultRule *rule)
{
    if (sim::is_library_op(rule->op)) {
        return refuse("fail: %s fails with a result code (--rc), not --errno",
                      sim::op_name(rule->op));
    }
    // A number is the stored number itself, in the generic numbering that
    // the errno names are converted to.
    int64_t number = 0;
    if (parse_int(text, 1, 4095, &number)) {
        rule->err = static_cast<int32_t>(number);
        return true;
    }
    std::string upper = text;
    for (char &ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    int err = sim::errno_by_name(upper.c_str());
    if (err <= 0) {
        static const std::vector<std::string> kNames = {
#define ERRNO(name, generic) #name,
#include "switchsim/common/errno_names.def"
#undef ERRNO
        };
        return refuse("fail: unknown errno name '%s'%s", text, did_you_mean(text, kNames).c_str());
    }
    rule->err = sim::errno_to_state(err);
    return true;
}

// Zero is refused because a rule with times 0 is not counted as active in add_fault. Without the
// option, make_rule's default of -1 stays.
bool set_times(const char *text, sim::FaultRule *rule)
{
    int64_t v = 0;
    if (!parse_int(text, -1, INT32_MAX, &v) || v == 0)
        return refuse("fail: --times is -1 (every call) or a count from 1, not '%s'", text);
    rule->times = static_cast<int32_t>(v);
    return true;
}

// Zero is allowed here and equals the default; the listing then leaves the column out.
bool set_after(const char *text, sim::FaultRule *rule)
{
    int64_t v = 0;
    if (!parse_int(text, 0, INT32_MAX, &v))
        return refuse("fail: --after is a count of calls from 0, not '%s'", text);
    rule->after = static_cast<int32_t>(v);
    return true;
}

// Builds the rule from the options, one option at a time in the order
// their messages are checked; false after the usage message.
bool make_rule(const FailOptions &o, sim::FaultRule *rule)
{
    // The operation must be known first: parse_key, set_rc and set_errno each decide by it what
    // they accept.
    int op = -1;
    if (!find_op(o.op, &op))
        return false;
    // errno 0 leaves the choice to the device: EIO, or ENOENT for a bus
    // that cannot be opened.
    *rule = sim::FaultRule{op, -1, -1, 0, -1, 0, 0, 0};
    if (o.key && !parse_key(op, o.key, &rule->key))
        return false;
    if (o.rc && o.err)
        return refuse("fail: give --rc or --errno, not both");
    // The chain stops at the first option that is refused, so one message is printed. Options not
    // given keep the defaults set above, such as rc -1.
    return (!o.rc || set_rc(o.rc, rule)) && (!o.err || set_errno(o.err, rule)) &&
           (!o.times || set_times(o.times, rule)) && (!o.after || set_after(o.after, rule));
}

int add_fault(const FailOptions &o)
{
    sim::FaultRule rule;
    if (!make_rule(o, &rule))
        return kExitUsage;
    sim::State *s = sim::state();
    if (!s)
        return kExitFailure;
    if (key_kind(rule.op) == FaultKey::kPort && rule.key != -1 &&
        !port_on_model_or_say(*s, rule.key))
        return kExitFailure;
    sim::Locked lock(s);
    for (sim::FaultRule &slot : s->faults) {
        if (slot.op >= 0)
            continue;
        slot = rule;
        uint32_t active = 0;
        for (const sim::FaultRule &r : s->faults) {
            if (r.op >= 0 && r.times != 0)
                ++active;
        }
        s->hdr.faults_active = active;
        return kExitOk;
    }
    std::fprintf(stderr, "switchsim: no free fault rule (at most %d; fail --clear)\n",
                 sim::kFaultMax);
    return kExitFailure;
}

}  // namespace

void add_fault_rows(const sim::State &s, Node *out)
{
    Node &rows = out->add_rows("faults", RowStyle::kLabelValue, "fault", "no faults");
    for (int i = 0; i < sim::kFaultMax; ++i) {
        const sim::FaultRule &r = s.faults[i];
        if (r.op < 0)
            continue;
        Node &row = rows.add_row();
        char digits[16];  // an errno without a name
        row.add("fault", i);
        const char *name = sim::op_name(r.op);
        row.add("op", name ? name : "?");
        if (r.key == -1)
            row.add_null("key", "any");
        else if (key_kind(r.op) == FaultKey::kAceId)
            row.add("key", static_cast<uint32_t>(r.key));
        else
            row.add("key", r.key);
        if (r.reads > 0)
            row.add("reads", r.reads - 1);  // a readback init --replay set up
        else if (sim::is_library_op(r.op))
            row.add("rc", r.rc);
        else if (r.err == 0)
            row.add("errno", "default");
        else
            row.add("errno", sim::errno_name(sim::errno_from_state(r.err), digits, sizeof digits));
        if (r.times == -1)
            row.add_null("times", "every");
        else
            row.add("times", r.times);
        if (r.after > 0)
            row.add("after", r.after);
        row.add("fired", r.fired);
    }
}

void print_fail_details(FILE *out)
{
    // The operations whose trace lines begin otherwise, grouped by what
    // they begin with.
    std::vector<std::pair<std::string, std::string>> others;  // traced as, names
    for (int op = 0; op < sim::kOpCount; ++op) {
        const sim::OpInfo &info = *sim::op_info(op);
        if (info.traced_as == nullptr)
            continue;
        auto it = std::find_if(others.begin(), others.end(),
                               [&](const auto &o) { return o.first == info.traced_as; });
        if (it == others.end())
            others.emplace_back(info.traced_as, info.name);
        else
            it->second += std::string(", ") + info.name;
    }
    std::fputs(
        "OP: an operation, named as its trace lines begin (vtss_port_status_get,\n"
        "i2c_read, ...), but for these, traced as:\n",
        out);
    for (const auto &o : others)
        print_usage_line(out, o.second, o.first.c_str());
    std::fputs(
        "NAME: an errno name in any case (EIO, eio) or its number.\n"
        "Defaults: --key any, --rc -1 for a library operation, --errno the device's\n"
        "own (EIO; ENOENT for i2c_open), --times -1 (every call), --after 0.\n",
        out);
}

int cmd_fail(int argc, char **argv)
{
    FailOptions o;
    if (!parse_fail_options(argc, argv, &o))
        return kExitUsage;
    if (o.help) {
        print_help("fail", stdout);
        return kExitOk;
    }
    if (json_output() && !o.list)
        return usage_error("fail: only fail --list prints JSON (-j, --json)");
    if (o.clear || o.list) {
        if (o.op || o.key || o.rc || o.err || o.times || o.after || (o.clear && o.list))
            return usage_error("fail: --clear and --list take nothing else");
        return o.clear ? clear_faults() : list_faults();
    }
    if (!o.op)
        return usage_error("fail: missing operation");
    return add_fault(o);
}

}  // namespace cli
