// The run line: each process's first line in the trace names its program,
// its arguments as the process was started with them, its process id, the
// virtual time and the switch's model; a fork child is a run of its own.
#include <regex>
#include <string>
#include <vector>

#include "tests/support/preload_probe.h"

namespace {

using preloadtest::PreloadTest;
using Strings = std::vector<std::string>;

// The trace's lines with each process id written as P1, P2, ... in the
// order they first appear, so that rows can say which lines are one
// process's without knowing its number.
Strings labelled(const Strings &lines)
{
    static const std::regex kPid(R"(pid=([0-9]+))");
    Strings seen;
    Strings out;
    for (const std::string &line : lines) {
        std::smatch m;
        if (!std::regex_search(line, m, kPid)) {
            out.push_back(line);
            continue;
        }
        size_t k = 0;
        while (k < seen.size() && seen[k] != m[1].str())
            ++k;
        if (k == seen.size())
            seen.push_back(m[1].str());
        out.push_back(m.prefix().str() + "pid=P" + std::to_string(k + 1) + m.suffix().str());
    }
    return out;
}

struct RunLineRow {
    const char *name;
    int model;
    Strings args;  // "probe" stands for the probe's full path
    Strings lines;
};

// clang-format off
const RunLineRow kRunLineRows[] = {
    {"FirstLineNamesTheProgramByItsBaseName", 24, {"probe", "usleep:5", "usleep:7"},
     {"run preload_probe usleep:5 usleep:7 | t=0 pid=P1 model=24", "usleep 5 | t=0",
      "usleep 7 | t=5"}},
    // The probe splits its steps at ':' in place, as getopt may reorder
    // argv: the line names the command line the process started with.
    {"ArgumentsAreAsStartedNotAsTheProgramLeftThem", 12, {"probe", "openlog:id:0:8", "syslog:6:x"},
     {"run preload_probe openlog:id:0:8 syslog:6:x | t=0 pid=P1 model=12",
      "syslog ident=id option=0 facility=8 level=6 text=x | t=0"}},
    {"WordsWithBlanksQuotesAndOtherBytesAreQuotedAndEscaped", 8,
     {"probe", "openlog:id:0:8", "syslog:6:a b\"c\\d\te\x01\xff"},
     {"run preload_probe openlog:id:0:8 \"syslog:6:a b\\\"c\\\\d\\te\\x01\\xff\" | t=0 pid=P1 model=8",
      "syslog ident=id option=0 facility=8 level=6 text=a b\"c\\\\d\\te\\001\xff | t=0"}},
    // A blank is the one byte that needs quotes and no escape.
    {"WordWithABlankAloneIsQuoted", 8, {"probe", "openlog:id:0:8", "syslog:6:a b"},
     {"run preload_probe openlog:id:0:8 \"syslog:6:a b\" | t=0 pid=P1 model=8",
      "syslog ident=id option=0 facility=8 level=6 text=a b | t=0"}},
    {"EmptyWordIsQuoted", 24, {"kelvoractl", "--pin", "5=1", ""},
     {"run kelvoractl --pin 5=1 \"\" | t=0 pid=P1 model=24",
      "open /tmp/config/port_count = 0 | t=0 content=\"24\\n\"",
      "vtss_gpio_mode_set 0 5 0 = 0 | t=0 mode=in->out", "vtss_gpio_write 0 5 1 = 0 | t=0 level=0->1"}},
    // The layer and the stand-in library each trace; the process is one run.
    {"ProcessTracedByBothLibrariesHasOneRunLine", 24, {"kelvoractl", "--pin", "5=1"},
     {"run kelvoractl --pin 5=1 | t=0 pid=P1 model=24",
      "open /tmp/config/port_count = 0 | t=0 content=\"24\\n\"",
      "vtss_gpio_mode_set 0 5 0 = 0 | t=0 mode=in->out", "vtss_gpio_write 0 5 1 = 0 | t=0 level=0->1"}},
    {"ForkChildIsARunOfItsOwn", 24, {"probe", "usleep:1", "fork:usleep:2", "usleep:3"},
     {"run preload_probe usleep:1 fork:usleep:2 usleep:3 | t=0 pid=P1 model=24", "usleep 1 | t=0",
      "run preload_probe usleep:1 fork:usleep:2 usleep:3 | t=1 pid=P2 model=24", "usleep 2 | t=1",
      "usleep 3 | t=3"}},
    // A vfork child runs in its parent's memory until it exits.
    {"VforkChildLeavesItsParentOneRunLine", 24,
     {"probe", "open:/dev/i2c-0", "vfork-close", "usleep:1"},
     {"run preload_probe open:/dev/i2c-0 vfork-close usleep:1 | t=0 pid=P1 model=24",
      "i2c_open = 0 | t=0",
      "run preload_probe open:/dev/i2c-0 vfork-close usleep:1 | t=0 pid=P2 model=24",
      "i2c_close | t=0", "usleep 1 | t=0"}},
};
// clang-format on

TEST_F(PreloadTest, EachProcessBeginsWithItsRunLine)
{
    for (const RunLineRow &row : kRunLineRows) {
        SCOPED_TRACE(row.name);
        init(row.model);
        clear_trace();
        Strings args = row.args;
        if (args[0] == "probe")
            args[0] = preloadtest::probe_path();
        simtest::RunResult r = run(args);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(labelled(trace_lines()), row.lines);
    }
}

}  // namespace
