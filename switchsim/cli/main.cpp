// switchsim: sets up, inspects and drives the simulated PoE switch whose
// state lives in $SWITCHSIM_DIR/switch.state, and runs programs on it.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

const char kUsage[] =
    "Usage: switchsim COMMAND [ARGS...]\n"
    "The simulated switch lives in $SWITCHSIM_DIR (default /tmp/switchsim).\n"
    "Port numbers are 1-based (1 to 26), fault keys of port operations too.\n"
    "\n"
    "  init [--ports 8|12|24]              fresh switch of that model (default 24)\n"
    "  exec -- CMD [ARG...]                run CMD on the simulated switch\n"
    "  shell                               a shell on the simulated switch\n"
    "  show port N                         every record of port N\n"
    "  show RECORD N                       one record: conf vendor vlan qos status\n"
    "                                      phy phy_reset stp\n"
    "  show vlan V                         members and isolation of VLAN V\n"
    "  show gpio | poe | leds | acl | faults | clock | model\n"
    "  show counters [--all]               calls per operation\n"
    "  show chain poe|led                  a shift-register chain\n"
    "  show expander [--all]               the I2C expander\n"
    "  show filter [--raw]                 the BPF program installed in eth0\n"
    "  set link N up|down [speed=CODE] [fdx=0|1]\n"
    "  set RECORD N name=value...\n"
    "  set members V PORTS                 PORTS: 1-4,6 or all or none\n"
    "  set isolated V 0|1\n"
    "  set gpio G [mode=in|out] [level=0|1] [writes=N]\n"
    "  set chain poe|led name=value...     flip_bit=K flip_attempts=N ...\n"
    "  set expander name=value...          reg=R value=V writes_needed=N\n"
    "                                      never_answers=0|1 address=A\n"
    "  fail OP [--key N] [--rc N | --errno NAME] [--times N] [--after N]\n"
    "  fail --clear | --list\n"
    "  trace on|off|show|clear\n";

struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
};

constexpr Command kCommands[] = {
    {"init", cmd_init},   {"exec", cmd_exec}, {"shell", cmd_shell}, {"show", cmd_show},
    {"set", cmd_set},     {"fail", cmd_fail}, {"trace", cmd_trace},
};

}  // namespace

void print_usage(FILE *out) { std::fputs(kUsage, out); }

int usage_error(const char *fmt, ...) {
    std::fputs("switchsim: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputs("\n", stderr);
    print_usage(stderr);
    return kExitUsage;
}

sim::State *open_state() { return sim::state(); }

std::unique_ptr<sim::State> snapshot(sim::State *s) {
    std::unique_ptr<sim::State> copy(new sim::State);
    sim::Locked lock(s);
    std::memcpy(static_cast<void *>(copy.get()), s, sizeof *s);
    return copy;
}

bool parse_port_number(const char *text, int *port) {
    int64_t v = 0;
    if (!parse_int(text, 1, sim::kPorts, &v))
        return false;
    *port = static_cast<int>(v);
    return true;
}

int cmd_init(int argc, char **argv) {
    static const struct option kOptions[] = {
        {"ports", required_argument, nullptr, 'p'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int64_t ports = 24;
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "+:p:h", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'p':
            if (!parse_int(optarg, 8, 24, &ports) || (ports != 8 && ports != 12 && ports != 24))
                return usage_error("init: the model is 8, 12 or 24 ports, not '%s'", optarg);
            break;
        case 'h':
            print_usage(stdout);
            return kExitOk;
        case ':':
            return usage_error("init: option '%s' needs a value", argv[optind - 1]);
        case '?':
            return usage_error("init: unknown option '%s'", argv[optind - 1]);
        default:
            return usage_error("init: unknown option '%s'", argv[optind - 1]);
        }
    }
    if (optind < argc)
        return usage_error("init: unexpected argument '%s'", argv[optind]);
    int err = sim::init_state(static_cast<uint32_t>(ports));
    if (err != 0) {
        std::fprintf(stderr, "switchsim: cannot initialise the switch in %s: %s\n",
                     sim::sim_dir(), std::strerror(err));
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace cli

int main(int argc, char **argv) {
    if (argc < 2)
        return cli::usage_error("missing command");
    const char *name = argv[1];
    if (std::strcmp(name, "-h") == 0 || std::strcmp(name, "--help") == 0 ||
        std::strcmp(name, "help") == 0) {
        cli::print_usage(stdout);
        return cli::kExitOk;
    }
    // "switchsim show --help" and the like; exec's "--" is not a request.
    if (argc > 2 && (std::strcmp(argv[2], "-h") == 0 || std::strcmp(argv[2], "--help") == 0)) {
        cli::print_usage(stdout);
        return cli::kExitOk;
    }
    for (const cli::Command &cmd : cli::kCommands)
        if (std::strcmp(cmd.name, name) == 0)
            return cmd.run(argc - 1, argv + 1);
    return cli::usage_error("unknown command '%s'", name);
}
