// switchsim: sets up, inspects and drives the simulated PoE switch whose
// state lives in $SWITCHSIM_DIR/switch.state, and runs programs on it.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/state_words.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

// Turns a command line into one call: main reads the options in front of the command, looks the
// command up in a single table, and passes on the rest of argv starting at the command's own name.
// The same table feeds the usage text, each command's help and the suggestions for a mistyped
// name. What the front options chose, and which command was found, sits in globals set before the
// command runs; json_output, colour_output and the usage messages read them afterwards. The file
// also holds init, and helpers shared by commands: usage errors, the --file option, and a locked
// copy of the state.
const char kUsageHead[] =
    "Usage: switchsim [-j|--json] [--color[=WHEN]] COMMAND [ARGS...]\n"
    "       switchsim help [COMMAND] | --version\n"
    "The simulated switch lives in $SWITCHSIM_DIR (default $XDG_RUNTIME_DIR/switchsim,\n"
    "else /tmp/switchsim-UID); every command but init needs one made by init.\n"
    "Port numbers are 1-based (1 to 26), fault keys of port operations too.\n"
    "\n";

const char kUsageTail[] =
    "\n"
    "-j, --json: show prints the item as JSON; trace show, summary and status, and\n"
    "fail --list too.\n"
    "--color[=WHEN]: the panel in colour always (no WHEN), never, or auto (on a\n"
    "terminal unless NO_COLOR is set or TERM is dumb; the default).\n"
    "Try 'switchsim help COMMAND' for one command.\n";

// Each command's lines of the usage, and what its own help adds to them;
// a command of items prints their lines from its item table.
struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *synopsis;
    void (*item_lines)(FILE *out);
    const char *details;
    void (*item_details)(FILE *out);
};

// The help text starts at column 38, aligned by hand here; print_usage_line pads to the same
// column for lines built at run time, so the two must change together.
const char kInitSynopsis[] =
    "  init [--ports 8|12|24] [--force] [--keep-tmp] [--replay FILE]\n"
    "                                      boot a fresh switch of that model (default 24)\n";
const char kInitDetails[] =
    "Makes the folder (mode 0700) when missing and resets the switch to factory\n"
    "defaults, safely beside running programs; the trace is off.  A boot: the\n"
    "switch's /tmp is emptied and made again as an image makes it (config/ with\n"
    "port_count).  A switch that was there is reset too, and init says so on\n"
    "standard error.  --force: also in a folder that holds other files but no\n"
    "switch.  --keep-tmp: the switch's /tmp stays as it was (a warm /tmp).\n"
    "--replay FILE: set up as the switch a recording ran on (its model, else\n"
    "--ports; what its reads got; a fault rule per failed call), or say what\n"
    "the desk cannot set up and exit 1.\n";

const char kExecSynopsis[] =
    "  exec [--diff] [--record FILE] -- CMD [ARG...]\n"
    "                                      run CMD on the simulated switch\n";
const char kExecDetails[] =
    "CMD runs with the preload layer and the stand-in switch library.  The exit\n"
    "status is CMD's (127: not found, 126: cannot run).\n"
    "--diff: after CMD, one line per state field it changed, \"what: old -> new\"\n"
    "(port numbers 1-based, values as show prints them, GPIO lines by role), or\n"
    "\"no change\", or that CMD did not run.\n"
    "--record FILE: the recorder of CMD's architecture in front of the layer,\n"
    "recording the run into FILE as on the switch.\n";

const char kShellSynopsis[] =
    "  shell                               a shell on the simulated switch\n";

const char kShowDetails[] =
    "Lines of name=value; with -j (switchsim -j show ITEM) the item as JSON, whose\n"
    "keys are those names (conf.mtu is .conf.mtu): numbers, booleans for flags,\n"
    "null where a value does not apply, arrays of port numbers, a word with its\n"
    "number beside it (\"speed\":\"1g\",\"speed_code\":3).  A port must be on the model.\n";

const char kFailSynopsis[] =
    "  fail OP [--key N] [--rc N | --errno NAME] [--times N] [--after N]\n"
    "  fail --clear | --list\n";

const char kTraceSynopsis[] =
    "  trace on|off|status|clear\n"
    "  trace show [--op GLOB] [--port N] [--last N] [--file TRACE]\n"
    "  trace summary [--file TRACE]        calls per operation, pauses, virtual time\n"
    "  trace vcd [--file TRACE] [--from US|first-edge] [--gtkw SAVE] [FILE]\n"
    "                                      GPIO lines and I2C bus as a waveform (VCD)\n"
    "  trace diff A B                      two traces call by call (- standard input)\n";
const char kTraceDetails[] =
    "GLOB: an operation name pattern (vtss_gpio_*); --port N: the lines of port N,\n"
    "member lists that hold it included; --last N: the last N lines that pass.\n"
    "FILE: where the VCD goes (default standard output).  --from: the dump starts\n"
    "1 us before US or a chain clock's first edge; --gtkw SAVE: a GTKWave save file\n"
    "for FILE.\n"
    "TRACE: a trace file, such as one recorded on the switch with libkelvora-record.so,\n"
    "read instead of the simulated switch's (- standard input).  With -j, show\n"
    "prints one JSON object a line, summary and status one object.\n";

const char kHelpSynopsis[] = "  help [COMMAND]                      this text, or one command's\n";

// Rows print in this order in the usage. synopsis and details must be "" rather than null when
// there is nothing to say, since they are printed or dereferenced without a test; the two function
// pointers may be null. The help row has no run function because cmd_help itself reads this table
// and is defined below it; main takes a null run to mean help.
const Command kCommands[] = {
    {"init", cmd_init, kInitSynopsis, nullptr, kInitDetails, nullptr},
    {"exec", cmd_exec, kExecSynopsis, nullptr, kExecDetails, nullptr},
    {"shell", cmd_shell, kShellSynopsis, nullptr, "", nullptr},
    {"show", cmd_show, "", print_show_lines, kShowDetails, print_record_details},
    {"set", cmd_set, "", print_set_lines, "", print_set_details},
    {"fail", cmd_fail, kFailSynopsis, nullptr, "", print_fail_details},
    {"trace", cmd_trace, kTraceSynopsis, nullptr, kTraceDetails, nullptr},
    {"help", nullptr, kHelpSynopsis, nullptr, "", nullptr},
};

void print_synopsis(const Command &cmd, FILE *out)
{
    std::fputs(cmd.synopsis, out);
    if (cmd.item_lines)
        cmd.item_lines(out);
}

bool g_json = false;
// --color: -1 as the terminal decides, 0 never, 1 always.
int g_colour = -1;
// Null until main has found the command, so an error in the options before it points to the
// general help.
const Command *g_current = nullptr;  // the command being run, for "Try ..."

std::vector<std::string> command_names()
{
    std::vector<std::string> names;
    for (const Command &cmd : kCommands)
        names.push_back(cmd.name);
    return names;
}

void print_command_help(const Command &cmd, FILE *out)
{
    std::fputs("Usage:\n", out);
    print_synopsis(cmd, out);
    // Also true for a command with empty details but an item_details function, such as set: then
    // only the blank line that parts the two sections comes from here.
    if (*cmd.details || cmd.item_details)
        std::fprintf(out, "\n%s", cmd.details);
    if (cmd.item_details)
        cmd.item_details(out);
}

// "switchsim: <message>", then where the help of the command being run is.
__attribute__((format(printf, 1, 0))) void print_usage_error(const char *fmt, va_list ap)
{
    std::fputs("switchsim: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputs("\n", stderr);
    if (g_current)
        std::fprintf(stderr, "Try 'switchsim help %s'.\n", g_current->name);
    else
        std::fputs("Try 'switchsim help'.\n", stderr);
}

// switchsim help [COMMAND]
int cmd_help(int argc, char **argv)
{
    if (argc == 1) {
        print_usage(stdout);
        return kExitOk;
    }
    // cmd is null both for an unknown name and for too many words, so the argc test has to come
    // before the null test, or 'help show set' would be reported as unknown command 'show'.
    const Command *cmd = argc == 2 ? find_named(kCommands, argv[1]) : nullptr;
    if (argc > 2)
        return usage_error("help: expected one command, not '%s'", argv[2]);
    if (!cmd) {
        return usage_error("help: unknown command '%s'%s", argv[1],
                           did_you_mean(argv[1], command_names()).c_str());
    }
    print_command_help(*cmd, stdout);
    return kExitOk;
}

}  // namespace

// Prints usage, then each line of help starting at kHelpColumn. A usage of 5 characters makes
// width 7, so 31 blanks follow; one of 36 or more reaches the column and its help starts on the
// next row. With an empty help only the usage and a newline come out.
void print_usage_line(FILE *out, const std::string &usage, const char *help)
{
    constexpr int kHelpColumn = 38;
    int width = std::fprintf(out, "  %s", usage.c_str());
    for (const char *line = help; *line;) {
        size_t len = std::strcspn(line, "\n");
        // True for a long usage and, as width is set to the column below, for each help line after
        // the first. It also keeps the padding from going negative, which printf would take as
        // left alignment.
        if (width >= kHelpColumn) {
            std::fputs("\n", out);
            width = 0;
        }
        std::fprintf(out, "%*s%.*s", kHelpColumn - width, "", static_cast<int>(len), line);
        width = kHelpColumn;
        line += len;
        // Stepping over the newline here means that one at the end of help finishes the loop and
        // adds no empty row.
        if (*line == '\n')
            ++line;
    }
    std::fputs("\n", out);
}

void print_usage(FILE *out)
{
    std::fputs(kUsageHead, out);
    for (const Command &cmd : kCommands)
        print_synopsis(cmd, out);
    std::fputs(kUsageTail, out);
}

// A name that is not in the table gets the whole usage instead of an error.
void print_help(const char *command, FILE *out)
{
    if (const Command *cmd = find_named(kCommands, command))
        print_command_help(*cmd, out);
    else
        print_usage(out);
}

// Returns the exit status so that a command can report and leave in one return statement; refuse
// does the same for parsers that return bool.
int usage_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    print_usage_error(fmt, ap);
    va_end(ap);
    return kExitUsage;
}

bool refuse(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    print_usage_error(fmt, ap);
    va_end(ap);
    return false;
}

// Takes --file out of argv in place, so the command's own parser never meets it. 'trace --file t
// --last 5' has argc 5 and comes back as 'trace --last 5' with argc 3 and *file at "t". The last
// --file wins, and *file is left alone when there is none. On false only *status is to be used:
// argv may already be partly shifted while *argc is not.
bool take_file_option(int *argc, char **argv, const char *command, const char **file, int *status)
{
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--file") == 0) {
            // The next word is the value whatever it looks like, so '--file -' can name standard
            // input.
            if (i + 1 >= *argc) {
                *status = usage_error("%s: option '--file' needs a value", command);
                return false;
            }
            *file = argv[++i];
        } else if (std::strncmp(arg, "--file=", 7) == 0) {
            *file = arg + 7;
        } else {
            // kept never runs ahead of i, so this overwrites only words already looked at.
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    // Keeps the null after the last word that argv has by convention; kept is at most the old
    // argc, so the slot exists.
    argv[kept] = nullptr;
    return true;
}

bool json_output()
{
    return g_json;
}

bool colour_output()
{
    // An explicit always or never wins over the terminal and the environment.
    if (g_colour >= 0)
        return g_colour == 1;
    // An empty NO_COLOR counts as unset, and a missing TERM does not turn colour off.
    const char *no_colour = std::getenv("NO_COLOR");
    const char *term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && !(no_colour && *no_colour) &&
           !(term && std::strcmp(term, "dumb") == 0);
}

// Gives the caller its own copy of the shared state, so that slow work such as printing does not
// hold the lock. s must not be null.
std::unique_ptr<sim::State> snapshot(sim::State *s)
{
    // Allocated before the lock is taken, to keep the time under it short.
    std::unique_ptr<sim::State> copy(new sim::State);
    sim::Locked lock(s);
    std::memcpy(static_cast<void *>(copy.get()), s, sizeof *s);
    return copy;
}

int cmd_init(int argc, char **argv)
{
    static const struct option kOptions[] = {
        {"ports", required_argument, nullptr, 'p'},
        {"force", no_argument, nullptr, 'f'},
        {"keep-tmp", no_argument, nullptr, 'k'},
        {"replay", required_argument, nullptr, 'r'},  // set up as a recording's switch
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int64_t ports = 24;
    sim::InitOptions options;
    const char *replay = nullptr;
    // Silences getopt's own messages; the cases below report through usage_error instead.
    opterr = 0;
    // Restarts the scan at the word after the command's name.
    optind = 1;
    int c;
    // The leading '+' stops at the first word that is no option, and the ':' makes a missing value
    // come back as ':' rather than '?'. --keep-tmp and --replay have no short form.
    while ((c = getopt_long(argc, argv, "+:p:fh", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'p':
            // The range alone would let 10 through, so the three models are compared one by one.
            if (!parse_int(optarg, 8, 24, &ports) || (ports != 8 && ports != 12 && ports != 24))
                return usage_error("init: the model is 8, 12 or 24 ports, not '%s'", optarg);
            break;
        case 'f':
            options.force = true;
            break;
        case 'k':
            options.keep_tmp = true;
            break;
        case 'r':
            replay = optarg;
            break;
        // Reached when help is not the first word, as in 'init --force --help'; main answers the
        // other case.
        case 'h':
            print_help("init", stdout);
            return kExitOk;
        case ':':
            // A value can only be missing at the end of argv, so the word just passed is the
            // option.
            return usage_error("init: option '%s' needs a value", argv[optind - 1]);
        case '?':
        default:
            return usage_error("init: unknown option '%s'", argv[optind - 1]);
        }
    }
    // Catches 'init 8', where the model was given without --ports.
    if (optind < argc)
        return usage_error("init: unexpected argument '%s'", argv[optind]);
    // replay_init makes the switch itself and prints its own notice; ports counts there only if
    // the recording names no model.
    if (replay != nullptr)
        return replay_init(replay, static_cast<uint32_t>(ports), options);
    // init_state says what stood in the way.
    bool reinitialised = false;
    if (sim::init_state(static_cast<uint32_t>(ports), options, &reinitialised) != 0)
        return kExitFailure;
    // On standard error, so that a script reading init's output (none) is
    // not disturbed, and a user who wiped a switch by mistake sees it.
    if (reinitialised)
        std::fprintf(stderr, "switchsim: reinitialised the simulated switch in %s, %s\n",
                     sim::sim_dir(), options.keep_tmp ? "its /tmp kept" : "its /tmp emptied");
    return kExitOk;
}

}  // namespace cli

namespace {

bool is_help(const char *arg)
{
    return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0;
}

// One option before the command; -1 to go on, else the exit status.
int global_option(const char *opt)
{
    if (std::strcmp(opt, "-j") == 0 || std::strcmp(opt, "--json") == 0) {
        cli::g_json = true;
        return -1;
    }
    // As ls takes it: --color alone is always.
    if (std::strcmp(opt, "--color") == 0 || std::strcmp(opt, "--color=always") == 0) {
        cli::g_colour = 1;
        return -1;
    }
    if (std::strcmp(opt, "--color=never") == 0 || std::strcmp(opt, "--color=auto") == 0) {
        // opt[8] is the first letter after "--color=", 'n' for never or 'a' for auto. auto puts
        // back -1, so it undoes an earlier --color=always.
        cli::g_colour = opt[8] == 'n' ? 0 : -1;
        return -1;
    }
    if (std::strncmp(opt, "--color=", 8) == 0)
        return cli::usage_error("--color is always, never or auto, not '%s'", opt + 8);
    if (std::strcmp(opt, "--version") == 0) {
        std::printf("switchsim %s\n", SWITCHSIM_VERSION);
        return cli::kExitOk;
    }
    if (is_help(opt)) {
        cli::print_usage(stdout);
        return cli::kExitOk;
    }
    return cli::usage_error(
        "unknown option '%s'%s", opt,
        cli::did_you_mean(opt, {"-j", "--json", "--color", "--version", "-h", "--help"}).c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    // Stops at the first word without a dash, so later options belong to the command. An empty
    // word ends the loop too and is then reported as an unknown command.
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        int status = global_option(argv[i]);
        if (status >= 0)
            return status;
    }
    if (i >= argc)
        return cli::usage_error("missing command");
    const char *name = argv[i];
    const cli::Command *cmd = cli::find_named(cli::kCommands, name);
    if (!cmd) {
        return cli::usage_error("unknown command '%s'%s", name,
                                cli::did_you_mean(name, cli::command_names()).c_str());
    }
    // Set before the checks below, so that their errors already point to this command's help.
    cli::g_current = cmd;
    // "switchsim show --help" and the like; exec's "--" is not a request.
    if (i + 1 < argc && is_help(argv[i + 1])) {
        // Comes before the JSON check, so 'switchsim -j exec --help' prints the help instead of an
        // error.
        cli::print_command_help(*cmd, stdout);
        return cli::kExitOk;
    }
    // Looks at the command's name only: 'fail' with -j passes here even without --list.
    if (cli::g_json && std::strcmp(name, "show") != 0 && std::strcmp(name, "trace") != 0 &&
        std::strcmp(name, "fail") != 0)
        return cli::usage_error("%s: only show, trace and fail --list print JSON (-j, --json)",
                                name);
    if (!cmd->run)
        return cli::cmd_help(argc - i, argv + i);
    // The command sees its own name as argv[0]: for 'switchsim -j show ports', i is 2 and it gets
    // argc 2 with "show" and "ports".
    return cmd->run(argc - i, argv + i);
}
