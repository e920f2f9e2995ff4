// The fixed files of the switch ("/tmp/poestate" and its siblings, the
// files under "/tmp/config/") live under $SWITCHSIM_DIR/root; every other
// path reaches libc untouched, with errno as libc leaves it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include "switchsim/common/sim_state.h"
#include "tests/support/preload_probe.h"

namespace {

using preloadtest::lines;
using preloadtest::PreloadTest;
using Strings = std::vector<std::string>;

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

struct RedirectRow {
    const char *name;
    Strings steps;
    Strings out;
    const char *file;     // the program's path
    const char *content;  // expected under root; null: must not exist there
};

// Each row names the mistake it would catch.
// clang-format off
const RedirectRow kRedirectRows[] = {
    {"OpenWriteLandsUnderRoot", {"write:/tmp/poestate:0101"}, {"write = 4"}, "/tmp/poestate", "0101"},
    {"FopenOfTheStateFileIsRedirected", {"fwrite:/tmp/poestate:1100", "fread:/tmp/poestate"},
     {"fwrite = 0", "fread = 0 1100"}, "/tmp/poestate", "1100"},
    {"SiblingOfTheStateFileIsRedirected", {"write:/tmp/poestate.lock:1"}, {"write = 1"},
     "/tmp/poestate.lock", "1"},
    {"NewFolderUnderConfigIsMade", {"write:/tmp/config/sub/file:7", "read:/tmp/config/sub/file"},
     {"write = 1", "read = 1 7"}, "/tmp/config/sub/file", "7"},
    {"ConfigFolderPrefixWithoutSlashIsNotRedirected", {"write:/tmp/configx:1", "unlink:/tmp/configx"},
     {"write = 1", "unlink = 0"}, "/tmp/configx", nullptr},
    {"UnlinkRemovesTheRedirectedFile", {"write:/tmp/poestate:1", "unlink:/tmp/poestate", "access:/tmp/poestate"},
     {"write = 1", "unlink = 0", "access = -1 ENOENT"}, "/tmp/poestate", nullptr},
    {"StatOfAMissingFileMakesNoFolder", {"stat:/tmp/config/none/file", "access:/tmp/config/none"},
     {"stat = -1 ENOENT", "access = -1 ENOENT"}, "/tmp/config/none", nullptr},
};
// clang-format on

TEST_F(PreloadTest, FixedFilesAreRedirected)
{
    for (const RedirectRow &row : kRedirectRows) {
        SCOPED_TRACE(row.name);
        simtest::RunResult r = probe(row.steps);
        EXPECT_EQ(lines(r.out), row.out);
        EXPECT_EQ(r.err, "");
        std::string content;
        if (row.content != nullptr) {
            ASSERT_TRUE(read_root_file(row.file, &content));
            EXPECT_EQ(content, row.content);
        } else {
            EXPECT_FALSE(read_root_file(row.file, &content));
        }
    }
    // Of all these, only the removal of a fixed file is an event.
    EXPECT_EQ(trace(), Strings{"unlink /tmp/poestate = 0"});
}

TEST_F(PreloadTest, PortCountFileIsReadFromRoot)
{
    write_root_file("/tmp/config/port_count", "12");
    simtest::RunResult r = probe({"read:/tmp/config/port_count", "stat:/tmp/config/port_count"});
    EXPECT_EQ(lines(r.out), (Strings{"read = 2 12", "stat = 2"}));
}

// The replacement a program makes with a temporary and rename: the program
// sees its own names, the files are under root, the rename is traced.
TEST_F(PreloadTest, TemporaryAndRenameReplaceTheStateFile)
{
    write_root_file("/tmp/poestate", "0000");
    simtest::RunResult r = probe({"mkstemp:/tmp/poestate.XXXXXX", "puttext:0110",
                                  "rename:@:/tmp/poestate", "read:/tmp/poestate"});
    Strings out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(out[0], m, std::regex("mkstemp = 0 (/tmp/poestate\\.[A-Za-z0-9]{6})")))
        << out[0];
    std::string temp = m[1];
    EXPECT_EQ(out[1], "puttext = 4");
    EXPECT_EQ(out[2], "rename = 0");
    EXPECT_EQ(out[3], "read = 4 0110");
    EXPECT_EQ(trace(),
              (Strings{"rename " + temp + " /tmp/poestate = 0", "open /tmp/poestate = 0"}));
    std::string content;
    ASSERT_TRUE(read_root_file("/tmp/poestate", &content));
    EXPECT_EQ(content, "0110");
    EXPECT_FALSE(exists(root_path(temp)));
    EXPECT_EQ(state()->calls[sim::kOpRename], 1u);
}

// A rename of other files neither consumes the rule nor is traced; the
// replacement of the state file then fails and leaves it as it was.  A
// rule without an errno fails it with EIO.
TEST_F(PreloadTest, RenameFaultFailsOnlyTheRedirectedReplacement)
{
    write_root_file("/tmp/poestate", "0000");
    add_fault(sim::kOpRename, -1, 1, 0);
    std::string a = dir() + "/a", b = dir() + "/b";
    simtest::RunResult r =
        probe({"write:" + a + ":x", "rename:" + a + ":" + b, "write:/tmp/poestate.new:1111",
               "rename:/tmp/poestate.new:/tmp/poestate", "rename:/tmp/poestate.new:/tmp/poestate"});
    EXPECT_EQ(lines(r.out),
              (Strings{"write = 1", "rename = 0", "write = 4", "rename = -1 EIO", "rename = 0"}));
    EXPECT_EQ(trace(), (Strings{"rename /tmp/poestate.new /tmp/poestate = -1 EIO",
                                "rename /tmp/poestate.new /tmp/poestate = 0"}));
    EXPECT_TRUE(exists(b));
    EXPECT_EQ(fired(sim::kOpRename), 1u);
}

// Either name makes a rename the switch's: a file made outside the
// switch's folders and moved onto the state file lands under root, and the
// replacement is counted and traced.
TEST_F(PreloadTest, RenameOntoTheStateFileFromElsewhereIsRedirected)
{
    const std::string from = dir() + "/new";
    simtest::RunResult r = probe({"write:" + from + ":0011", "rename:" + from + ":/tmp/poestate"});
    EXPECT_EQ(lines(r.out), (Strings{"write = 4", "rename = 0"}));
    EXPECT_EQ(trace(), Strings{"rename " + from + " /tmp/poestate = 0"});
    std::string content;
    ASSERT_TRUE(read_root_file("/tmp/poestate", &content));
    EXPECT_EQ(content, "0011");
    EXPECT_FALSE(exists(from));
    EXPECT_EQ(state()->calls[sim::kOpRename], 1u);
}

TEST_F(PreloadTest, OtherPathsPassThroughWithErrnoKept)
{
    write_root_file("/tmp/poestate", "01");
    std::string plain = dir() + "/plain";
    simtest::RunResult r = probe({
        "errno:77",
        "write:" + plain + ":hello",
        "errno?",  // success keeps the caller's errno
        "errno:77",
        "read:/tmp/poestate",
        "errno?",                      // also on a redirected path
        "read:" + dir() + "/missing",  // libc's own errno passes back
        "unlink:" + dir() + "/missing",
        "open:/dev/i2c-0",
        "errno:77",
        "read:" + plain,
        "errno?",  // with a fake descriptor open
        "errno:77",
        "usleep:1",
        "errno?",
    });
    EXPECT_EQ(lines(r.out), (Strings{"write = 5", "errno = 77", "read = 2 01", "errno = 77",
                                     "read = -1 ENOENT", "unlink = -1 ENOENT", "open = 0",
                                     "read = 5 hello", "errno = 77", "usleep = 0", "errno = 77"}));
    std::string content;
    EXPECT_FALSE(read_root_file(plain, &content));
    EXPECT_TRUE(exists(plain));
    EXPECT_EQ(trace(), (Strings{"open /tmp/poestate = 0", "i2c_open = 0", "usleep 1"}));
}

// The probe's steps with their '@' replaced by the switch folder `dir`.
Strings in_folder(Strings steps, const std::string &dir)
{
    for (std::string &step : steps) {
        const size_t at = step.find('@');
        if (at != std::string::npos)
            step.replace(at, 1, dir);
    }
    return steps;
}

// A removal of one of the switch's files is traced with the name as the
// program gave it, relative to a folder of the switch's /tmp too; a
// removal of any other file, even one of the same name, is not.
struct RemovalRow {
    const char *name;
    const char *planted;  // a fixed file written first, or null
    Strings steps;
    Strings out;
    Strings trace;
};

// clang-format off
const RemovalRow kRemovalRows[] = {
    {"UnlinkOfATemporaryIsTraced", "/tmp/poestate.Ab3xYz", {"unlink:/tmp/poestate.Ab3xYz"},
     {"unlink = 0"}, {"unlink /tmp/poestate.Ab3xYz = 0"}},
    {"FailedUnlinkIsTracedWithItsErrno", nullptr, {"unlink:/tmp/poestate.Ab3xYz"},
     {"unlink = -1 ENOENT"}, {"unlink /tmp/poestate.Ab3xYz = -1 ENOENT"}},
    {"UnlinkatInTheSwitchTmpIsTraced", "/tmp/poestate.Ab3xYz", {"unlinkat:/tmp:poestate.Ab3xYz"},
     {"unlinkat = 0"}, {"unlinkat poestate.Ab3xYz = 0"}},
    {"UnlinkatUnderConfigIsTraced", nullptr, {"unlinkat:/tmp/config:port_count"},
     {"unlinkat = 0"}, {"unlinkat port_count = 0"}},
    {"UnlinkatOfAnotherTmpFileIsNotTraced", "/tmp/other", {"unlinkat:/tmp:other"},
     {"unlinkat = 0"}, {}},
    {"UnlinkatOfTheSameNameInAnotherFolderIsNotTraced", nullptr,
     {"write:@/poestate:1", "unlinkat:@:poestate"}, {"write = 1", "unlinkat = 0"}, {}},
};
// clang-format on

TEST_F(PreloadTest, RemovalsOfTheSwitchFilesAreTraced)
{
    for (const RemovalRow &row : kRemovalRows) {
        SCOPED_TRACE(row.name);
        init(24);
        if (row.planted != nullptr)
            write_root_file(row.planted, "0");
        clear_trace();
        simtest::RunResult r = probe(in_folder(row.steps, dir()));
        EXPECT_EQ(lines(r.out), row.out);
        EXPECT_EQ(trace(), row.trace);
    }
}

// An open for reading of the state file or the port count file is traced
// with what the file holds, C-escaped and cut at 256 bytes, while the
// program still reads it from the start; other opens are not.
struct ContentRow {
    const char *name;
    const char *file;     // planted under root first, or null
    std::string content;  // what it holds
    Strings steps;
    Strings out;
    Strings lines;  // whole trace lines
};

// clang-format off
const ContentRow kContentRows[] = {
    {"StateFileReadShowsItsBytes", "/tmp/poestate", "0101", {"read:/tmp/poestate"},
     {"read = 4 0101"}, {"open /tmp/poestate = 0 | t=0 content=\"0101\""}},
    {"MissingStateFileShowsItsErrno", nullptr, "", {"read:/tmp/poestate"},
     {"read = -1 ENOENT"}, {"open /tmp/poestate = -1 ENOENT | t=0"}},
    {"PortCountReadInItsFolderShowsItsBytes", "/tmp/config/port_count", "8",
     {"readat:/tmp/config:port_count"}, {"readat = 1 8"},
     {"open /tmp/config/port_count = 0 | t=0 content=\"8\""}},
    {"BytesAreCEscaped", "/tmp/poestate", "a\"\\|\t\x01\xff\n", {"read:/tmp/poestate"},
     {"read = 8 a\"\\|\t\x01\xff", ""},
     {R"(open /tmp/poestate = 0 | t=0 content="a\"\\\x7c\t\x01\xff\n")"}},
    {"LongContentIsCutAt256Bytes", "/tmp/poestate", std::string(300, '1'), {"read:/tmp/poestate"},
     {"read = 300 " + std::string(300, '1')},
     {"open /tmp/poestate = 0 | t=0 content=\"" + std::string(256, '1') + "...\""}},
    {"ReadWriteOpenShowsItsBytes", "/tmp/poestate", "0110", {"open:/tmp/poestate"},
     {"open = 0"}, {"open /tmp/poestate = 0 | t=0 content=\"0110\""}},
    {"WriteOnlyOpenIsNotTraced", "/tmp/poestate", "0", {"write:/tmp/poestate:1"}, {"write = 1"}, {}},
    {"SiblingOfTheStateFileIsNotTraced", "/tmp/poestate.lock", "0", {"read:/tmp/poestate.lock"},
     {"read = 1 0"}, {}},
    {"SameNameInAnotherFolderIsNotTraced", nullptr, "", {"write:@/poestate:1", "readat:@:poestate"},
     {"write = 1", "readat = 1 1"}, {}},
};
// clang-format on

TEST_F(PreloadTest, ReadOpensOfTheSwitchFilesShowTheirContents)
{
    for (const ContentRow &row : kContentRows) {
        SCOPED_TRACE(row.name);
        init(24);
        if (row.file != nullptr)
            write_root_file(row.file, row.content);
        clear_trace();
        simtest::RunResult r = probe(in_folder(row.steps, dir()));
        EXPECT_EQ(lines(r.out), row.out);
        Strings calls;  // whole lines, the run line aside
        for (const std::string &line : trace_lines()) {
            if (line.rfind("run ", 0) != 0)
                calls.push_back(line);
        }
        EXPECT_EQ(calls, row.lines);
        if (row.file != nullptr)  // init leaves the switch's /tmp as it is
            ::unlink(root_path(row.file).c_str());
    }
}

// Every wrapped call is counted the same way, as the stand-in counts a
// library call: whether a fault rule took it, the device refused it, or it
// went through.  A call that names no operation of the device (another
// interface's driver, a transfer of two bytes) is no call to count.
struct CountRow {
    const char *name;
    int op;       // the counter read after the run
    int rule_op;  // a rule armed for one call, or -1
    int32_t rule_err;
    Strings steps;
    Strings out;
    Strings trace;
    uint64_t calls;
};

// clang-format off
const CountRow kCountRows[] = {
    {"FlockWithoutARuleIsCounted", sim::kOpFlock, -1, 0,
     {"flock:/tmp/poestate.lock:2"}, {"flock = 0"}, {}, 1},
    {"FlockAfterItsRuleIsUsedUpIsCounted", sim::kOpFlock, sim::kOpFlock, ENOLCK,
     {"flock:/tmp/poestate.lock:2", "flock:/tmp/poestate.lock:2"}, {"flock = -1 ENOLCK", "flock = 0"},
     {"flock 2 = -1 ENOLCK"}, 2},
    {"FlockBesideAnotherOpsRuleIsCounted", sim::kOpFlock, sim::kOpSocket, EIO,
     {"flock:/tmp/poestate.lock:2", "socket"}, {"flock = 0", "socket = -1 EIO"},
     {"socket AF_INET SOCK_DGRAM = -1 EIO"}, 1},
    {"StateFileWritesWithoutARuleAreCounted", sim::kOpStateWrite, -1, 0,
     {"write:/tmp/poestate:0101", "write:/tmp/poestate.new:1"}, {"write = 4", "write = 1"}, {}, 2},
    {"StateFileWriteBesideAnotherOpsRuleIsCounted", sim::kOpStateWrite, sim::kOpSocket, EIO,
     {"write:/tmp/poestate:0101", "socket"}, {"write = 4", "socket = -1 EIO"},
     {"socket AF_INET SOCK_DGRAM = -1 EIO"}, 1},
    {"WritesToTheLockAndOtherFilesAreNoStateWrites", sim::kOpStateWrite, -1, 0,
     {"write:/tmp/poestate.lock:1", "write:/tmp/config/port_count:24"}, {"write = 1", "write = 2"},
     {}, 0},
    {"StateFileOnTheNumberOfAnotherFileIsCounted", sim::kOpStateWrite, -1, 0,
     {"write:/tmp/config/port_count:24", "write:/tmp/poestate:01", "write:/tmp/config/port_count:24"},
     {"write = 2", "write = 2", "write = 2"}, {}, 1},
    {"RenameWithoutARuleIsCounted", sim::kOpRename, -1, 0,
     {"write:/tmp/poestate.new:1", "rename:/tmp/poestate.new:/tmp/poestate"},
     {"write = 1", "rename = 0"}, {"rename /tmp/poestate.new /tmp/poestate = 0"}, 1},
    {"RenameRefusedByItsRuleIsCounted", sim::kOpRename, sim::kOpRename, EIO,
     {"write:/tmp/poestate.new:1", "rename:/tmp/poestate.new:/tmp/poestate"},
     {"write = 1", "rename = -1 EIO"}, {"rename /tmp/poestate.new /tmp/poestate = -1 EIO"}, 1},
    {"TransferRefusedByTheBusIsCounted", sim::kOpI2cCmdWrite, -1, 0,
     {"open:/dev/i2c-0", "slave:0x20", "w:3"}, {"open = 0", "slave = 0", "w = -1 ENXIO"},
     {"i2c_open = 0", "i2c_slave 0x20 = 0", "i2c_write 0x03 = -1 ENXIO"}, 1},
    {"TwoByteTransferIsNoCommandWrite", sim::kOpI2cCmdWrite, -1, 0,
     {"open:/dev/i2c-0", "slave:0x41", "w2:3:0"}, {"open = 0", "slave = 0", "w2 = -1 EINVAL"},
     {"i2c_open = 0", "i2c_slave 0x41 = 0", "i2c_write len=2 = -1 EINVAL"}, 0},
    {"FilterRefusedByTheDriverIsCounted", sim::kOpEthSetFilt, -1, 0,
     {"socket", "setfilt:eth0:0"}, {"socket = 0", "setfilt = -1 EINVAL"},
     {"socket AF_INET SOCK_DGRAM = 0", "eth0 SIOCETHDRVSETFILT len=0 = -1 EINVAL"}, 1},
    {"OtherInterfaceIsNoCallOfTheDriver", sim::kOpEthSetFilt, -1, 0,
     {"socket", "setfilt:eth1:6"}, {"socket = 0", "setfilt = -1 ENODEV"},
     {"socket AF_INET SOCK_DGRAM = 0", "eth1 SIOCETHDRVSETFILT = -1 ENODEV"}, 0},
};
// clang-format on

TEST_F(PreloadTest, EveryWrappedCallIsCountedAlike)
{
    for (const CountRow &row : kCountRows) {
        SCOPED_TRACE(row.name);
        init(24);
        clear_trace();
        if (row.rule_op >= 0)
            add_fault(row.rule_op, -1, 1, row.rule_err);
        simtest::RunResult r = probe(row.steps);
        EXPECT_EQ(lines(r.out), row.out);
        EXPECT_EQ(trace(), row.trace);
        EXPECT_EQ(state()->calls[row.op], row.calls);
    }
}

}  // namespace
