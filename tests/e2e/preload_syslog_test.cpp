// syslog capture: every message is traced with its identity, options,
// facility and level; LOG_PERROR keeps the copy on standard error in
// the form of the program's C library.
#include <cstring>
#include <fstream>
#include <regex>

#include "tests/support/preload_probe.h"

namespace {

using preloadtest::lines;
using preloadtest::PreloadTest;
using Strings = std::vector<std::string>;

struct Row {
    const char *name;
    Strings steps;
    Strings trace;
    const char *err_pattern;  // standard error, as a regular expression
    // On uClibc-ng, where its syslog writes another form; null: the same.
    const char *uclibc_err_pattern;
};

// LOG_PID | LOG_CONS | LOG_NDELAY | LOG_PERROR = 43, LOG_LOCAL1 = 136,
// LOG_LOCAL4 = 160, LOG_USER = 8.
// clang-format off
const Row kRows[] = {
    // uClibc-ng adds its newline after the text's: an empty line.
    {"VsyslogAsTheProgramUsesIt",
     {"openlog:kelvoractl:43:136", "vsyslog:4:Port 3 has link, not enabling PoE\n", "closelog"},
     {"syslog ident=kelvoractl option=43 facility=136 level=4 text=Port 3 has link, not enabling PoE\\n"},
     "kelvoractl\\[[0-9]+\\]: Port 3 has link, not enabling PoE\n",
     "kelvoractl\\[[0-9]+\\]: Port 3 has link, not enabling PoE\n\n"},
    {"StderrCopyGetsANewlineWhenTheTextHasNone",
     {"openlog:kelvoractl:43:136", "syslog:4:i2c_read failed"},
     {"syslog ident=kelvoractl option=43 facility=136 level=4 text=i2c_read failed"},
     "kelvoractl\\[[0-9]+\\]: i2c_read failed\n"},
    {"NoPidWithoutLogPid",
     {"openlog:tool:32:136", "syslog:3:x"},
     {"syslog ident=tool option=32 facility=136 level=3 text=x"},
     "tool: x\n"},
    {"NoCopyWithoutLogPerror",
     {"openlog:kelvoractl:11:136", "syslog_chk:4:quiet"},
     {"syslog ident=kelvoractl option=11 facility=136 level=4 text=quiet"},
     ""},
    {"FacilityOfThePriorityWins",
     {"openlog:kelvoractl:0:136", "syslog:163:e"},
     {"syslog ident=kelvoractl option=0 facility=160 level=3 text=e"},
     ""},
    // 12: LOG_USER | LOG_WARNING.
    {"LevelIsThePrioritysLowThreeBits",
     {"openlog:tool:0:136", "syslog:12:x"},
     {"syslog ident=tool option=0 facility=8 level=4 text=x"},
     ""},
    {"DefaultsWithoutOpenlog",
     {"syslog:6:hello"},
     {"syslog ident=preload_probe option=0 facility=8 level=6 text=hello"},
     ""},
    {"FacilityWithBitsOutsideTheMaskIsIgnored",
     {"openlog:tool:0:137", "syslog:4:x"},
     {"syslog ident=tool option=0 facility=8 level=4 text=x"},
     ""},
    {"CloselogForgetsTheSettings",
     {"openlog:kelvoractl:43:136", "closelog", "syslog:4:after"},
     {"syslog ident=preload_probe option=0 facility=8 level=4 text=after"},
     ""},
    // 240: the levels 4 to 7; a mask of 0 only asks for the mask.
    {"LevelsOutsideTheLogMaskAreDropped",
     {"setlogmask:240", "syslog:3:dropped", "syslog:4:kept", "setlogmask:0", "syslog:3:dropped",
      "syslog:5:kept"},
     {"syslog ident=preload_probe option=0 facility=8 level=4 text=kept",
      "syslog ident=preload_probe option=0 facility=8 level=5 text=kept"},
     ""},
    {"ControlCharactersAreEscaped",
     {"syslog:4:a\\b\tc\x01\x7f"},
     {"syslog ident=preload_probe option=0 facility=8 level=4 text=a\\\\b\\tc\\001\\177"},
     ""},
};
// clang-format on

// Without openlog a message carries the C library's own tag: the program's
// name on glibc and musl (the rows' "preload_probe"), "syslog" on uClibc-ng.
Strings with_default_ident(Strings lines)
{
    if (std::strcmp(simtest::libc(), "uclibc") == 0)
        for (std::string &line : lines)
            line = std::regex_replace(line, std::regex("^syslog ident=preload_probe "),
                                      "syslog ident=syslog ");
    return lines;
}

TEST_F(PreloadTest, MessagesAreTracedAndCopiedToStderr)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        clear_trace();
        simtest::RunResult r = probe(row.steps);
        EXPECT_EQ(r.out, "");
        const bool uclibc = std::strcmp(simtest::libc(), "uclibc") == 0;
        const char *err =
            uclibc && row.uclibc_err_pattern != nullptr ? row.uclibc_err_pattern : row.err_pattern;
        EXPECT_TRUE(std::regex_match(r.err, std::regex(err))) << r.err;
        EXPECT_EQ(trace(), with_default_ident(row.trace));
    }
}

// The recorder keeps the log mask as the C library does: a mask of 0 only
// asks for it.
TEST_F(PreloadTest, TheRecorderRecordsWhatTheLogMaskLetsThrough)
{
    const std::string recorded = dir() + "/run.trace";
    simtest::RunOptions opt;
    opt.record = true;
    opt.env["KELVORA_RECORD"] = recorded;
    probe({"openlog:tool:0:8", "setlogmask:240", "syslog:3:dropped", "syslog:4:kept",
           "setlogmask:0", "syslog:5:kept"},
          opt);
    std::ifstream in(recorded);
    Strings messages;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("syslog ", 0) == 0)
            messages.push_back(line.substr(0, line.find(" | ")));
    }
    EXPECT_EQ(messages, (Strings{"syslog ident=tool option=0 facility=8 level=4 text=kept",
                                 "syslog ident=tool option=0 facility=8 level=5 text=kept"}));
}

}  // namespace
