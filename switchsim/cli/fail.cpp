// switchsim fail: fault rules that make the next calls of an operation
// fail, and their listing.
#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/items.h"
#include "switchsim/cli/util.h"
#include "switchsim/cli/words.h"

namespace cli {

namespace {

// What an operation's fault key names.
enum class KeyKind { kNone, kPort, kVlan, kGpio, kAceType, kAceId, kRegister, kAddress };

KeyKind key_kind(int op)
{
    switch (op) {
    case sim::kOpPortStatusGet:
    case sim::kOpPortConfGet:
    case sim::kOpPortConfSet:
    case sim::kOpMakerPortConfGet:
    case sim::kOpMakerPortConfSet:
    case sim::kOpQosPortConfGet:
    case sim::kOpQosPortConfSet:
    case sim::kOpPhyConfSet:
    case sim::kOpPhyReset:
    case sim::kOpStpPortStateSet:
    case sim::kOpVlanPortConfGet:
    case sim::kOpVlanPortConfSet:
        return KeyKind::kPort;
    case sim::kOpVlanPortMembersGet:
    case sim::kOpVlanPortMembersSet:
    case sim::kOpIsolatedVlanSet:
        return KeyKind::kVlan;
    case sim::kOpGpioModeSet:
    case sim::kOpGpioRead:
    case sim::kOpGpioWrite:
        return KeyKind::kGpio;
    case sim::kOpAceInit:
        return KeyKind::kAceType;
    case sim::kOpAceAdd:
    case sim::kOpAceDel:
        return KeyKind::kAceId;
    case sim::kOpI2cSlave:
        return KeyKind::kAddress;
    case sim::kOpI2cCmdWrite:
    case sim::kOpI2cRead:
    case sim::kOpI2cValueWrite:
        return KeyKind::kRegister;
    default:
        return KeyKind::kNone;
    }
}

bool is_library_op(int op)
{
    return op < sim::kOpLibraryCount;
}

// Parses a key for the operation (-1 always means any); false after the
// usage message.
bool parse_key(int op, const char *text, int32_t *key, int *status)
{
    int64_t v = 0;
    if (parse_int(text, -1, -1, &v)) {
        *key = -1;
        return true;
    }
    const char *name = sim::op_name(op);
    switch (key_kind(op)) {
    case KeyKind::kNone:
        *status = usage_error("fail: %s takes no --key", name);
        return false;
    case KeyKind::kPort:
        if (parse_int(text, 1, sim::kPorts, &v))
            break;
        *status = usage_error("fail: the key of %s is a port number 1 to %d", name, sim::kPorts);
        return false;
    case KeyKind::kVlan:
        if (parse_int(text, 1, VTSS_VID_MAX, &v))
            break;
        *status = usage_error("fail: the key of %s is a VLAN id 1 to %d", name, VTSS_VID_MAX);
        return false;
    case KeyKind::kGpio:
        if (parse_int(text, 0, sim::kGpios - 1, &v))
            break;
        *status =
            usage_error("fail: the key of %s is a GPIO number 0 to %d", name, sim::kGpios - 1);
        return false;
    case KeyKind::kAceType:
        if (parse_int(text, 0, INT32_MAX, &v))
            break;
        *status = usage_error("fail: the key of %s is a frame type from 0", name);
        return false;
    case KeyKind::kAddress:
        if (parse_int(text, 0, 0x7f, &v))
            break;
        *status = usage_error("fail: the key of %s is a 7-bit address 0 to 0x7f", name);
        return false;
    case KeyKind::kAceId:
        // The rule holds 32 bits: an id above 2^31 is stored as its bit
        // pattern, and 4294967295 cannot be told from "any".
        if (parse_int(text, 0, UINT32_MAX - 1, &v)) {
            *key = static_cast<int32_t>(static_cast<uint32_t>(v));
            return true;
        }
        *status = usage_error("fail: the key of %s is an entry id 0 to 4294967294", name);
        return false;
    case KeyKind::kRegister:
        if (parse_int(text, 0, 255, &v))
            break;
        *status = usage_error("fail: the key of %s is a register 0 to 255", name);
        return false;
    }
    *key = static_cast<int32_t>(v);
    return true;
}

struct FailOptions {
    const char *op = nullptr;
    const char *key = nullptr;
    const char *rc = nullptr;
    const char *err = nullptr;
    const char *times = nullptr;
    const char *after = nullptr;
    bool clear = false;
    bool list = false;
};

// Reads the options; returns -1 to go on, else the exit status.
int parse_fail_options(int argc, char **argv, FailOptions *o)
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
            print_help("fail", stdout);
            return kExitOk;
        case ':':
            return usage_error("fail: option '%s' needs a value", argv[optind - 1]);
        case '?':
            return usage_error("fail: unknown option '%s'", argv[optind - 1]);
        default:
            return usage_error("fail: unknown option '%s'", argv[optind - 1]);
        }
    }
    if (optind < argc)
        o->op = argv[optind++];
    if (optind < argc)
        return usage_error("fail: unexpected argument '%s'", argv[optind]);
    return -1;
}

int clear_faults()
{
    sim::State *s = open_state();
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
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    print_faults(*snapshot(s));
    return kExitOk;
}

// Builds the rule from the options; false after the usage message.
bool make_rule(const FailOptions &o, sim::FaultRule *rule, int *status)
{
    int op = sim::op_by_name(o.op);
    if (op < 0) {
        std::vector<std::string> names;
        for (int i = 0; i < sim::kOpCount; ++i)
            names.push_back(sim::op_name(i));
        *status =
            usage_error("fail: unknown operation '%s'%s", o.op, did_you_mean(o.op, names).c_str());
        return false;
    }
    // errno 0 leaves the choice to the device: EIO, or ENOENT for a bus
    // that cannot be opened.
    *rule = sim::FaultRule{op, -1, -1, 0, -1, 0, 0, 0};
    if (o.key && !parse_key(op, o.key, &rule->key, status))
        return false;
    if (o.rc && o.err) {
        *status = usage_error("fail: give --rc or --errno, not both");
        return false;
    }
    int64_t v = 0;
    if (o.rc) {
        if (!is_library_op(op)) {
            *status = usage_error("fail: %s fails with an errno (--errno), not --rc", o.op);
            return false;
        }
        // A rule whose result is 0 would report a failure as a success.
        if (!parse_int(o.rc, INT32_MIN, INT32_MAX, &v) || v == 0) {
            *status = usage_error("fail: --rc is a non-zero 32-bit number, not '%s'", o.rc);
            return false;
        }
        rule->rc = static_cast<int32_t>(v);
    }
    if (o.err) {
        if (is_library_op(op)) {
            *status = usage_error("fail: %s fails with a result code (--rc), not --errno", o.op);
            return false;
        }
        // A number is the stored number itself, in the generic numbering
        // that the errno names are converted to.
        int64_t number = 0;
        if (parse_int(o.err, 1, 4095, &number)) {
            rule->err = static_cast<int32_t>(number);
        } else {
            std::string upper = o.err;
            for (char &ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            int err = errno_by_name(upper.c_str());
            if (err <= 0) {
                *status = usage_error("fail: unknown errno name '%s'", o.err);
                return false;
            }
            rule->err = sim::errno_to_state(err);
        }
    }
    if (o.times) {
        if (!parse_int(o.times, -1, INT32_MAX, &v) || v == 0) {
            *status = usage_error("fail: --times is -1 (every call) or a count from 1, not '%s'",
                                  o.times);
            return false;
        }
        rule->times = static_cast<int32_t>(v);
    }
    if (o.after) {
        if (!parse_int(o.after, 0, INT32_MAX, &v)) {
            *status = usage_error("fail: --after is a count of calls from 0, not '%s'", o.after);
            return false;
        }
        rule->after = static_cast<int32_t>(v);
    }
    return true;
}

int add_fault(const FailOptions &o)
{
    sim::FaultRule rule;
    int status = kExitUsage;
    if (!make_rule(o, &rule, &status))
        return status;
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    sim::Locked lock(s);
    for (sim::FaultRule &slot : s->faults) {
        if (slot.op >= 0)
            continue;
        slot = rule;
        uint32_t active = 0;
        for (const sim::FaultRule &r : s->faults)
            if (r.op >= 0 && r.times != 0)
                ++active;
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
        row.add("fault", i);
        const char *name = sim::op_name(r.op);
        row.add("op", name ? name : "?");
        if (r.key == -1)
            row.add("key", "any");
        else if (key_kind(r.op) == KeyKind::kAceId)
            row.add("key", static_cast<uint32_t>(r.key));
        else
            row.add("key", r.key);
        if (is_library_op(r.op))
            row.add("rc", r.rc);
        else if (r.err == 0)
            row.add("errno", "default");
        else
            row.add("errno", errno_name(sim::errno_from_state(r.err)));
        if (r.times == -1)
            row.add("times", "every");
        else
            row.add("times", r.times);
        if (r.after > 0)
            row.add("after", r.after);
        row.add("fired", r.fired);
    }
}

void print_faults(const sim::State &s)
{
    Node out;
    add_fault_rows(s, &out);
    print_text(out, stdout);
}

int cmd_fail(int argc, char **argv)
{
    FailOptions o;
    int status = parse_fail_options(argc, argv, &o);
    if (status >= 0)
        return status;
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
