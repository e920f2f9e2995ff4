// Hostile input for all four programs on the simulated switch: the longest
// argument the kernel passes, 100,000 arguments, numbers at and past the
// 32-bit limits, negative and empty values, bytes outside ASCII, and '='
// or ',' in odd places.  Every row gets its message, or a clean skip,
// within the time limit and with the status the program documents; under
// the asan preset the programs are sanitized, so a finding fails the row
// through its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/rows.h"
#include "tests/support/sim_fixture.h"

namespace {

using simtest::rows::operator<<;

// The kernel refuses any single argument of 32 pages or more, so this is
// the longest one that can reach a program at all.
constexpr size_t kLongest = 32 * 4096 - 1;
// Each of the four programs gets rows with this many words; where a keyword takes a value, as in
// portctl's "rxbw 2048", half as many pairs make up the same number.
constexpr int kMany = 100000;
// Limit for a row that names none, three minutes, which leaves room for the 100,000-word runs. The
// two FIFO rows set 20 seconds instead, because there a hang is the very thing being tested.
constexpr int kTimeoutMs = 180000;

// Row's functions take a HostileTest by reference while HostileTest derives from a template over
// Row, so one of the two has to be declared ahead. A reference to an incomplete type is enough for
// the std::function signatures.
class HostileTest;

// A row names the fields it sets (designated initialisers); the others
// keep the defaults below.
struct Row {
    // A bare pointer, so it has to point at a string literal. The tables such as bad_vlans are
    // local to their functions, but the literals they point at live as long as the program.
    const char *name;
    // The first element names the program and must be there: the test body uses args[0] to find
    // the path that has to be taken out of standard error.
    std::vector<std::string> args;
    // The whole of standard output, compared exactly. A row that leaves it out therefore demands
    // that the program print nothing, not that its output be ignored.
    std::string out;
    // Compared in normalised form: a program's path is written as its name in capitals, as in
    // "VLANCTL: invalid option", and a pid as "[PID]". The expected text goes through
    // simtest::libc_text before the comparison.
    std::string err = "";
    // Compared exactly, and zero is expected even of many rows that print an error, such as those
    // with illegal keywords.
    int status = 0;
    // Nothing may reach the switch: no library write of any kind.
    bool no_writes = false;
    // Runs before the program starts, so it can shape the model, put files in place or change the
    // shared state. Null means the fixture is used as it stands.
    std::function<void(HostileTest &)> setup = nullptr;
    // Runs after the program has ended and its status and output have been compared. A mismatch
    // there does not stop it; a timeout does.
    std::function<void(HostileTest &)> check = nullptr;
    // Applies to the run of the program alone, not to the setup or check functions.
    int timeout_ms = kTimeoutMs;
};

// The rows' functions stand outside the class, so the public wrappers below hand them the
// inherited operations for preparing and inspecting the switch. WithParamInterface supplies
// GetParam, through which the one test body gets its row.
class HostileTest : public simtest::SimTest, public ::testing::WithParamInterface<Row> {
public:
    sim::State *st() { return state(); }
    void model(int ports) { init(ports); }
    void file(const std::string &path, const std::string &content)
    {
        write_root_file(path, content);
    }
    // Returns the text directly so that it can stand inside a comparison. That rules out
    // ASSERT_TRUE, which needs a void function; if the read fails, the failure is recorded with
    // the path and whatever s holds is returned.
    std::string root_file(const std::string &path)
    {
        std::string s;
        EXPECT_TRUE(read_root_file(path, &s)) << path;
        return s;
    }
    std::string switchsim(const std::vector<std::string> &args) { return sim(args); }
    // A FIFO in the place of a file, which no one ever writes to.
    void fifo(const std::string &path)
    {
        write_root_file(path, "");
        // mkfifo fails on a path that already exists, so the regular file written just above has
        // to be removed before the FIFO can take its name.
        ASSERT_EQ(unlink(root_path(path).c_str()), 0);
        ASSERT_EQ(mkfifo(root_path(path).c_str(), 0600), 0);
    }
};

// ---- helpers for the rows ----------------------------------------------

std::string repeat(const std::string &s, int n)
{
    // n must not be negative: the cast to size_t would turn it into a huge reservation. Reserving
    // first keeps the large texts from being moved again and again; 100,000 copies of "Illegal
    // keyword: bogus" with its newline come to 2,300,000 bytes.
    std::string r;
    r.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// text padded on the left with '0' up to the longest argument.
std::string zero_padded(const std::string &tail, const std::string &head = "")
{
    // head and tail together must fit in kLongest, or the unsigned subtraction wraps. For "3=48v"
    // it puts 131,066 zeros before the five characters; with the head "0x" and the tail "ffffffff"
    // it puts 131,061 between them, so that the prefix stays in front.
    return head + std::string(kLongest - head.size() - tail.size(), '0') + tail;
}

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    // a is a copy made for the call, so it can grow in place and the caller's list stays as it
    // was.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> times(const std::vector<std::string> &words, int n)
{
    // The whole list is repeated in order, not each word by itself, so {"rxbw", "2048"} stays a
    // run of keyword and value pairs. The result has words.size() * n elements.
    std::vector<std::string> r;
    for (int i = 0; i < n; ++i)
        r.insert(r.end(), words.begin(), words.end());
    return r;
}

// The list is kept by hand: a no_writes row cannot notice an operation that is missing here, so a
// new writing operation has to be added. Reading operations such as kOpVlanPortConfGet stay out,
// because a no_writes row may still query the switch, as "Members of VLAN 5: None" does.
const int kWriteOps[] = {
    sim::kOpPortConfSet,
    sim::kOpMakerPortConfSet,
    sim::kOpQosPortConfSet,
    sim::kOpPhyConfSet,
    sim::kOpPhyReset,
    sim::kOpStpPortStateSet,
    sim::kOpVlanPortMembersSet,
    sim::kOpVlanPortConfSet,
    sim::kOpIsolatedVlanSet,
    sim::kOpGpioModeSet,
    sim::kOpGpioWrite,
    sim::kOpAceAdd,
    sim::kOpAceDel,
    sim::kOpEthSetFilt,
    sim::kOpEthClrFilt,
    sim::kOpI2cValueWrite,
    sim::kOpRename,
};

uint64_t write_calls(sim::State *s)
{
    // Sums the per-operation call counters in the shared state, which are indexed by operation
    // number. Zero means that none of the listed operations was called at all, whatever its
    // arguments or result.
    uint64_t n = 0;
    for (int op : kWriteOps)
        n += s->calls[op];
    return n;
}

void trace_off(HostileTest &t)
{
    // Used by rows with 100,000 words or with a sweep over thousands of VLANs. It must be cleared
    // before the program starts, hence its place as a setup function. The checks read the call
    // counters, not the trace.
    t.st()->hdr.trace = 0;
}

// kelvoractl keeps 12 ports without a port count file: the 12-port switch.
void twelve_ports(HostileTest &t)
{
    t.model(12);
}

// The PoE outputs latched by the last load pulse, as '0'/'1'.
std::string poe_outputs(HostileTest &t)
{
    // One character per output in chain order, with two outputs per port: port p has characters
    // 2(p-1) for 24v and 2(p-1)+1 for 48v. Since the string is as long as the chain, comparing it
    // with a 32-character string also checks the chain's length.
    const sim::Chain &c = t.st()->chains[sim::kChainPoe];
    std::string s;
    for (uint32_t i = 0; i < c.length; ++i)
        s += sim::latched(c)[i] ? '1' : '0';
    return s;
}

std::function<void(HostileTest &)> poe_latched(const std::string &bits)
{
    // The string is captured by value, because the row and its check outlive the local strings of
    // the function that built them. Exactly one latch is demanded, and the outputs and the state
    // file must hold the same characters, so that hardware and file cannot drift apart unnoticed.
    return [bits](HostileTest &t) {
        EXPECT_EQ(t.st()->chains[sim::kChainPoe].latches, 1u);
        EXPECT_EQ(poe_outputs(t), bits);
        EXPECT_EQ(t.root_file("/tmp/poestate"), bits);
    };
}

// Twelve ports with two outputs each use the first 24 characters. The last eight belong to no port
// of this switch and stay '0' in each string derived from this one.
const std::string kPoeOff12 = std::string(32, '0');

std::string invalid_token(const std::string &token, const std::string &text)
{
    // token is the piece that was refused and text the whole argument. They differ when a list
    // goes wrong part of the way through: "1=2,=1" is reported with the token "=1".
    return "Invalid token \"" + token + "\" in range: " + text + "\n";
}

std::function<void(HostileTest &)> members_of_5(std::vector<int> ports)
{
    return [ports](HostileTest &t) {
        // Ports are numbered from 1 and the table from 0, so {3} sets want[2]. Each port must lie
        // between 1 and 26, or the write falls outside the array.
        uint8_t want[26] = {};
        for (int p : ports)
            want[p - 1] = 1;
        // All 26 entries are compared, so a port that joined without being named fails the row
        // just as a missing one does.
        EXPECT_EQ(std::vector<uint8_t>(t.st()->vlan_members[5], t.st()->vlan_members[5] + 26),
                  std::vector<uint8_t>(want, want + 26));
        // The check also demands that the VLAN itself be marked isolated, not just that its
        // members be stored.
        EXPECT_EQ(t.st()->vlan_isolated[5], 1);
    };
}

std::function<void(HostileTest &)> qos_of_port_1(uint32_t shaper, uint32_t policer)
{
    // shaper is what txbw sets and policer what rxbw sets, both as the typed rate divided by 1024
    // with the fraction dropped: 2048 gives 2, 2147483647 gives 2097151. A rate that was not
    // given, or was refused, is expected as 0xFFFFFFFF.
    return [shaper, policer](HostileTest &t) {
        EXPECT_EQ(t.st()->ports[0].qos.shaper_rate, shaper);
        EXPECT_EQ(t.st()->ports[0].qos.policer_rate, policer);
    };
}

std::function<void(HostileTest &)> adv_dis_of_port_1(uint8_t mask)
{
    // The stored mask has eight bits, so only the low byte of the number typed survives:
    // 0xffffffff leaves 0xff, while 0x100 leaves 0.
    return [mask](HostileTest &t) { EXPECT_EQ(t.st()->ports[0].conf.adv_dis, mask); };
}

std::function<void(HostileTest &)> ace_added(uint32_t id)
{
    return [id](HostileTest &t) {
        // The count is asserted first, since entry 0 means nothing while the list is empty. ASSERT
        // ends only this function, which is the last step of the test anyway.
        ASSERT_EQ(t.st()->acl.count, 1u);
        EXPECT_EQ(t.st()->acl.entries[0].id, id);
    };
}

std::function<void(HostileTest &)> filter_installed(uint32_t installs, uint32_t max_frame_length)
{
    return [installs, max_frame_length](HostileTest &t) {
        // installs counts how often a filter was set, while len and insns describe the one now in
        // place. The length is asserted before instruction 4 is read, because that is where the
        // frame length sits in the six-instruction program.
        const sim::Filter &f = t.st()->filter;
        EXPECT_EQ(f.installs, installs);
        ASSERT_EQ(f.len, 6u);
        EXPECT_EQ(f.insns[4].k, max_frame_length);
    };
}

// What filterctl prints for the word "stp" when no -l is given; 2048 is then the length expected
// inside the filter too.
const std::string kStp2048 = "Added packet filter for STP capture, max frame length 2048\n";

std::string illegal_filter(const std::string &word)
{
    return "Illegal filter: " + word + " - supported: 'stp'\n";
}

// ---- kelvoractl ----------------------------------------------------------

std::vector<Row> kelvoractl_rows()
{
    // Words for the mass row: i % 30 + 1 cycles through ports 1 to 30. The 100,000 words are 3,333
    // full rounds and ten more, so each of the twelve ports is named thousands of times. Ports 13
    // to 30 must leave no mark on the expected outputs.
    std::vector<std::string> many;
    for (int i = 0; i < kMany; ++i)
        many.push_back(std::to_string(i % 30 + 1) + "=24v");
    // Ports 1 to 12 end up "24v": the pair's first bit of each.
    std::string all_24v = kPoeOff12;
    // Port i + 1 has its pair at 2i and 2i + 1, so this sets characters 0, 2, 4 and so on up to
    // 22, and leaves the 48v half of each pair at '0'.
    for (int i = 0; i < 12; ++i)
        all_24v[static_cast<size_t>(2 * i)] = '1';
    // Port 3 has characters 4 and 5, and the second of them stands for 48v.
    std::string port3_48v = kPoeOff12;
    port3_48v[5] = '1';
    // In the same way, port 2 has characters 2 and 3.
    std::string port2_48v = kPoeOff12;
    port2_48v[3] = '1';

    return {
        // Longest argument: a word is cut to 15 characters and counts as off;
        // a number with a long run of leading zeros is still the port.
        {.name = "kelvoractl_longest_word",
         .args = {"kelvoractl", "--poe", "3=48v" + std::string(kLongest - 5, 'v')},
         .setup = twelve_ports,
         .check = poe_latched(kPoeOff12)},
        {.name = "kelvoractl_longest_port_number",
         .args = {"kelvoractl", "--poe", zero_padded("3=48v")},
         .setup = twelve_ports,
         .check = poe_latched(port3_48v)},
        {.name = "kelvoractl_longest_pin_number",
         .args = {"kelvoractl", "--pin", std::string(kLongest, '9')},
         .out = "Setting pin 2147483647 to 0\n",
         .setup = twelve_ports,
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->calls[sim::kOpGpioWrite], 1u); }},

        // 100,000 arguments: the last word of each port counts; 27 to 30 skipped.
        {.name = "kelvoractl_100000_port_words",
         .args = cat({"kelvoractl", "--poe"}, many),
         .setup = twelve_ports,
         .check = poe_latched(all_24v)},

        // 32-bit limits: saturated numbers lie outside 1 to 26 and are
        // skipped; a wrapping conversion would have named ports 1 and 3.
        {.name = "kelvoractl_port_numbers_past_32_bits",
         .args = {"kelvoractl", "--poe", "2147483647=48v", "2147483648=48v", "4294967297=48v",
                  "4294967299=48v", "0=48v", "27=48v", "--", "-4294967295=48v", "-2147483648=24v",
                  "-1=48v"},
         .setup = twelve_ports,
         .check = poe_latched(kPoeOff12)},
        {.name = "kelvoractl_pin_number_past_32_bits",
         .args = {"kelvoractl", "--pin", "4294967301=1"},
         .out = "Setting pin 2147483647 to 1\n",
         .setup = twelve_ports,
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->gpio[5].writes, 0u); }},
        {.name = "kelvoractl_pin_value_past_32_bits",
         .args = {"kelvoractl", "--pin", "5=4294967297"},
         .out = "Setting pin 5 to 2147483647\n",
         .setup = twelve_ports,
         .check =
             [](HostileTest &t) {
                 // Exactly one write to pin 5 shows that only the value was out of range, not the
                 // pin number.
                 EXPECT_EQ(t.st()->gpio[5].writes, 1u);
                 // The number is held at 2147483647, or 0x7fffffff, whose low byte is not zero, so
                 // the pin ends up high. A wrapped value of 1 would do the same; it is the printed
                 // text that tells the two apart.
                 EXPECT_EQ(t.st()->gpio[5].level, 1);  // low 8 bits 0xff
             }},
        // A negative positional argument needs "--", or getopt_long takes it
        // for an option and the run ends at once.
        {.name = "kelvoractl_negative_word_without_dashes",
         .args = {"kelvoractl", "--poe", "-1=48v"},
         .err = "KELVORACTL: invalid option -- '1'\n",
         .no_writes = true},
        {.name = "kelvoractl_negative_pin",
         .args = {"kelvoractl", "--pin", "-5=1"},
         .out = "Setting pin -5 to 1\n",
         .setup = twelve_ports,
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->chains[sim::kChainPoe].latches, 0u); }},

        // Empty values: nothing stored; an empty --pin is no pin at all.
        {.name = "kelvoractl_empty_words",
         .args = {"kelvoractl", "--poe", "", "=", "=48v", "3=", " ", "3= "},
         .setup = twelve_ports,
         .check = poe_latched(kPoeOff12)},
        {.name = "kelvoractl_empty_pin",
         .args = {"kelvoractl", "--pin", ""},
         .setup = twelve_ports,
         .check =
             [](HostileTest &t) {
                 // With a real pin number the longest-pin row sees a single GPIO write. Five here
                 // show that the empty value was passed over and the program went on to its
                 // shift-chain pulses.
                 EXPECT_EQ(t.st()->calls[sim::kOpGpioWrite],
                           5u);  // the no-mode attempt: reset and load pulses
             }},

        // Bytes outside ASCII never name a port nor a word.
        {.name = "kelvoractl_non_ascii",
         .args = {"kelvoractl", "--poe", "3=48v\xff", "\xc3\xa9=48v", "4=\xe2\x82\xac",
                  "5=\xff"
                  "48v",
                  "\x80=24v"},
         .setup = twelve_ports,
         .check = poe_latched(kPoeOff12)},

        // '=' and ',' in odd places; " 2= 48v" is read as scanf reads it.
        {.name = "kelvoractl_equals_and_commas",
         .args = {"kelvoractl", "--poe", "3==48v", "4=48v=24v", "5=24v,6=24v", "=7=48v", "8,=48v",
                  "1=48v,", " 2= 48v"},
         .setup = twelve_ports,
         .check = poe_latched(port2_48v)},
        {.name = "kelvoractl_pin_with_commas",
         .args = {"kelvoractl", "--pin", "5,=1"},
         .out = "Setting pin 5 to 0\n",
         .setup = twelve_ports,
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->gpio[5].level, 0); }},

        // Outside files of a mebibyte: only their start is read.
        {.name = "kelvoractl_port_count_file_of_1_MiB",
         .args = {"kelvoractl", "--poe", "3=48v"},
         .setup =
             [](HostileTest &t) {
                 t.model(12);
                 // The count is complete at the newline, so reading just the start of the file
                 // still gives 12. The 1,048,576 nines after it would matter only to a reader that
                 // took in the whole file.
                 t.file("/tmp/config/port_count", "12\n" + std::string(1 << 20, '9'));
             },
         .check = poe_latched(port3_48v)},
        {.name = "kelvoractl_state_file_of_1_MiB",
         .args = {"kelvoractl", "--poe", "3=48v"},
         .setup =
             [](HostileTest &t) {
                 t.model(12);
                 // The file has the same layout as the outputs, so characters 4 and 5, both '1',
                 // are what mark port 3 as already on. The rest of the mebibyte lies beyond the 32
                 // outputs.
                 t.file("/tmp/poestate", std::string(1 << 20, '1'));
                 // The link is raised to make the stored state count: the word for port 3 is still
                 // carried out although a link is up on it.
                 t.switchsim({"set", "link", "3", "up"});
             },
         .check =  // Port 3 was on, so its link is not tested; the file is replaced whole.
         poe_latched(port3_48v)},
        // A FIFO in the place of either file once stalled the run forever
        // (the state file's while holding the run lock); both read as empty,
        // and the port count's refusal is said.
        {.name = "kelvoractl_port_count_fifo_never_blocks",
         .args = {"kelvoractl", "--poe", "3=48v"},
         .err = "kelvoractl[PID]: Not reading /tmp/config/port_count: /tmp/config/port_count is "
                "not a regular file of root's or ours that nobody else can write\n",
         .setup =
             [](HostileTest &t) {
                 t.model(12);
                 // Opening a FIFO for reading normally waits until someone opens it for writing,
                 // which nobody does here. Without a count the program falls back to 12 ports, the
                 // size given to the model above, so the outputs still match.
                 t.fifo("/tmp/config/port_count");
             },
         .check = poe_latched(port3_48v),
         .timeout_ms = 20000},
        {.name = "kelvoractl_state_file_fifo_never_blocks",
         .args = {"kelvoractl", "--poe", "3=48v"},
         .err = "kelvoractl[PID]: Moved /tmp/poestate aside to /tmp/poestate.moved.NAME: not a "
                "private file of ours\n",
         .setup =
             [](HostileTest &t) {
                 t.model(12);
                 // poe_latched reads this path back after the run. The row can pass only if a
                 // regular file holding the 32 characters now stands where the FIFO was.
                 t.fifo("/tmp/poestate");
             },
         .check =  // Read as empty, moved aside for a regular file on success.
         poe_latched(port3_48v),
         .timeout_ms = 20000},
        {.name = "kelvoractl_state_file_of_non_ascii_bytes",
         .args = {"kelvoractl", "--poe", "3=48v"},
         .setup =
             [](HostileTest &t) {
                 t.model(12);
                 // Neither '0' nor '1' appears in the old state, and port 3 has its link up as
                 // well. The word must still take effect, and the file must come back as plain '0'
                 // and '1' characters.
                 t.file("/tmp/poestate", std::string(32, '\xff'));
                 t.switchsim({"set", "link", "3", "up"});
             },
         .check = poe_latched(port3_48v)},
    };
}

// ---- vlanctl ---------------------------------------------------------------

std::vector<Row> vlanctl_rows()
{
    // The refusal quotes it twice, as token and as range, so the expected output holds 262,142 of
    // these letters. That is far past the size at which expect_text stops printing whole texts.
    const std::string long_bad(kLongest, 'x');
    // Run against the range "1-2", where each bad word gets its own line but the two ports are
    // still stored just once each.
    std::vector<std::string> mode_words = times({"bogus"}, kMany);
    // As short as a record gets: 100,000 longer ones pass the kernel's
    // limit on the whole command line.
    std::vector<std::string> records = times({"3,1,0,9,1,8"}, kMany);
    // The words are all different, so the message shows which one was refused: "1" is taken as the
    // range and "2" is the first one too many. Nothing may be written even though that range is
    // valid by itself.
    std::vector<std::string> extra;
    for (int i = 0; i < kMany; ++i)
        extra.push_back(std::to_string(i + 1));
    // Empty pieces before a port are passed over, so 131,070 commas and a "3" mean port 3 alone. A
    // range of nothing but commas is refused, as vlanctl_only_commas shows.
    const std::string commas_then_3 = std::string(kLongest - 1, ',') + "3";
    // A record's first field is the port's index, the second its max_tags, the fourth its PVID,
    // and from the sixth on come the VLANs to join. This one gives index 3 the PVID 10.
    std::string vlan_list = "3,1,0,10,1,";
    // The opening takes 11 characters and each piece three, so VLAN 20 is listed 43,686 times and
    // the argument ends at 131,069 characters, two short of the limit.
    while (vlan_list.size() + 3 <= kLongest)
        vlan_list += "20,";

    // Kept in a variable instead of being returned at once, because the rows for single VLAN ids
    // are appended below.
    std::vector<Row> rows = {
        // Longest argument, as a range, a VLAN id, a record's VLAN list.
        {.name = "vlanctl_longest_range",
         .args = {"vlanctl", "members", "5", commas_then_3},
         .check = members_of_5({3})},
        {.name = "vlanctl_longest_bad_range",
         .args = {"vlanctl", "members", "5", long_bad},
         .out = invalid_token(long_bad, long_bad),
         .no_writes = true},
        {.name = "vlanctl_longest_vlan_id",
         .args = {"vlanctl", "members", zero_padded("5")},
         .out = "Members of VLAN 5: None\n",
         .no_writes = true},
        {.name = "vlanctl_longest_vlan_list",
         .args = {"vlanctl", "portcfg", vlan_list},
         .setup = trace_off,
         .check =
             [](HostileTest &t) {
                 // Records count ports from 0 and ranges from 1: index 3 is column 3 here, whereas
                 // "members 5 3" sets column 2. Mixing the two up moves a check to the
                 // neighbouring port.
                 EXPECT_EQ(t.st()->vlan_members[20][3], 1);
                 // VLAN 10 is not in the list; the port belongs to it because it is the record's
                 // PVID.
                 EXPECT_EQ(t.st()->vlan_members[10][3], 1);
                 EXPECT_EQ(t.st()->ports[3].vlan.pvid, 10);
             }},

        // 100,000 arguments.
        {.name = "vlanctl_100000_illegal_keywords",
         .args = cat({"vlanctl", "1-2"}, mode_words),
         .out = repeat("Illegal keyword: bogus\n", kMany),
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->calls[sim::kOpVlanPortConfSet], 2u); }},
        {.name = "vlanctl_100000_records",
         .args = cat({"vlanctl", "portcfg"}, records),
         .setup = trace_off,
         .check =
             [](HostileTest &t) {
                 // Only the first record changes the port: one sweep, one join.
                 EXPECT_EQ(t.st()->calls[sim::kOpVlanPortMembersSet], 4094u + 1u);
                 // VLAN 8 comes from the record's list and VLAN 9 is its PVID. The 99,999 repeats
                 // that follow must leave both in place without another membership call.
                 EXPECT_EQ(t.st()->vlan_members[8][3], 1);
                 EXPECT_EQ(t.st()->vlan_members[9][3], 1);
                 EXPECT_EQ(t.st()->ports[3].vendor.max_tags, 1);
             }},
        {.name = "vlanctl_100000_members_arguments",
         .args = cat({"vlanctl", "members", "5"}, extra),
         .out = "Extra arguments after range: 2\n",
         .no_writes = true},

        // Empty values.
        {.name = "vlanctl_empty_vlan",
         .args = {"vlanctl", "members", ""},
         .out = "Bad or missing vlan\n",
         .no_writes = true},
        {.name = "vlanctl_empty_range",
         .args = {"vlanctl", "members", "5", ""},
         .out = invalid_token("", ""),
         .no_writes = true},
        {.name = "vlanctl_empty_mode_range",
         .args = {"vlanctl", ""},
         .out = invalid_token("", ""),
         .no_writes = true},
        {.name = "vlanctl_empty_list_range",
         .args = {"vlanctl", "-l", ""},
         .out = invalid_token("", ""),
         .no_writes = true},
        {.name = "vlanctl_empty_record",
         .args = {"vlanctl", "portcfg", ""},
         .check =
             [](HostileTest &t) {
                 // The record is dropped before any port is looked up: its configuration is
                 // neither fetched nor stored.
                 EXPECT_EQ(t.st()->calls[sim::kOpVlanPortConfGet], 0u);
                 EXPECT_EQ(t.st()->calls[sim::kOpMakerPortConfSet], 0u);
             }},

        // Numbers past the 32-bit limits in a range and in a record.
        {.name = "vlanctl_range_port_past_32_bits",
         .args = {"vlanctl", "members", "5", "4294967297"},
         .out = invalid_token("4294967297", "4294967297"),
         .no_writes = true},
        {.name = "vlanctl_range_end_past_32_bits",
         .args = {"vlanctl", "members", "5", "1-4294967298"},
         .out = invalid_token("1-4294967298", "1-4294967298"),
         .no_writes = true},
        {.name = "vlanctl_range_start_below_32_bits",
         .args = {"vlanctl", "members", "5", "--", "-4294967295-3"},
         .out = invalid_token("-4294967295-3", "-4294967295-3"),
         .no_writes = true},
        {.name = "vlanctl_record_index_past_32_bits",
         .args = {"vlanctl", "--", "portcfg", "4294967296,0,0,1,0,1", "-4294967295,0,0,1,0,1",
                  "26,0,0,1,0,1", "-1,0,0,1,0,1"},
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->calls[sim::kOpVlanPortConfGet], 0u); }},
        {.name = "vlanctl_record_max_tags_past_32_bits",
         .args = {"vlanctl", "portcfg", "3,4294967297,0,1,0,1"},
         .check =
             [](HostileTest &t) {
                 // 4294967297 is 2^32 + 1, so a wrapping conversion would have stored a
                 // harmless-looking 1. The expected value is the largest 32-bit signed number.
                 EXPECT_EQ(t.st()->ports[3].vendor.max_tags, 2147483647);
                 EXPECT_EQ(t.st()->calls[sim::kOpVlanPortMembersSet],
                           0u);  // pvid 1 as stored: no sweep
             }},
        {.name = "vlanctl_record_vlan_list_past_32_bits",
         .args = {"vlanctl", "portcfg", "3,1,0,10,1,4000-4294967296"},
         .setup = trace_off,
         .check =
             [](HostileTest &t) {
                 EXPECT_EQ(t.st()->vlan_members[4095][3], 1);  // clipped at the last VLAN id
                 EXPECT_EQ(t.st()->vlan_members[4000][3], 1);
                 // The neighbour just below the range stays out, which pins down its lower end.
                 EXPECT_EQ(t.st()->vlan_members[3999][3], 0);
                 // 4094 calls for the sweep that follows the new PVID, then one for each VLAN from
                 // 4000 to 4095, which is 4095 - 4000 + 1 = 96. An end that wrapped to 0 would
                 // have left no range to join.
                 EXPECT_EQ(t.st()->calls[sim::kOpVlanPortMembersSet], 4094u + 96u);
             }},

        // Bytes outside ASCII.
        {.name = "vlanctl_non_ascii_range",
         .args = {"vlanctl", "members", "5", "1-4,\xc3\xa9"},
         .out = invalid_token("\xc3\xa9", "1-4,\xc3\xa9"),
         .no_writes = true},
        {.name = "vlanctl_non_ascii_keyword",
         .args = {"vlanctl", "1", "c\xc3\xb6port", "\xff"},
         .out = "Illegal keyword: c\xc3\xb6port\nIllegal keyword: \xff\n",
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->ports[0].vlan.port_type, 0); }},
        {.name = "vlanctl_non_ascii_vlan",
         .args = {"vlanctl", "members", "\xd9\xa5"},
         .out = "Bad or missing vlan\n",
         .no_writes = true},
        {.name = "vlanctl_non_ascii_vlan_list",
         .args = {"vlanctl", "portcfg", "3,1,0,10,1,\xff\xfe"},
         .setup = trace_off,
         .check =
             [](HostileTest &t) {
                 // The piece reads as VLAN 0, which no port can join.
                 EXPECT_EQ(t.st()->calls[sim::kOpVlanPortMembersSet], 4094u);
                 // With nothing joined from the list, the count above is that of the bare sweep.
                 // Membership of the PVID's VLAN is therefore set within those 4094 calls and
                 // needs none of its own.
                 EXPECT_EQ(t.st()->vlan_members[10][3], 1);
             }},

        // '=' and ',' in odd places.
        {.name = "vlanctl_equals_in_range",
         .args = {"vlanctl", "members", "5", "1=2,=1"},
         .out = invalid_token("=1", "1=2,=1"),
         .no_writes = true},
        {.name = "vlanctl_equals_after_port",
         .args = {"vlanctl", "members", "5", "1=2"},
         .check = members_of_5({1})},
        {.name = "vlanctl_only_commas",
         .args = {"vlanctl", "members", "5", ",,,,"},
         .out = invalid_token("", ",,,,"),
         .no_writes = true},
        {.name = "vlanctl_equals_in_vlan",
         .args = {"vlanctl", "members", "5=6"},
         .out = "Members of VLAN 5: None\n",
         .no_writes = true},
        {.name = "vlanctl_record_with_empty_field",
         .args = {"vlanctl", "portcfg", "3,,1,0,10,1,20", "3=1,0,10,1,20"},
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->calls[sim::kOpVlanPortConfGet], 0u); }},
        {.name = "vlanctl_record_list_with_stray_commas",
         .args = {"vlanctl", "portcfg", "3,1,0,10,1,,,20,,"},
         .setup = trace_off,
         .check =
             [](HostileTest &t) {
                 EXPECT_EQ(t.st()->vlan_members[20][3], 1);
                 // One call beyond the sweep: the empty pieces around "20" join nothing, and they
                 // do not end the list early either.
                 EXPECT_EQ(t.st()->calls[sim::kOpVlanPortMembersSet], 4094u + 1u);
             }},
        {.name = "vlanctl_keyword_with_equals",
         .args = {"vlanctl", "1", "cport=1", "sport,"},
         .out = "Illegal keyword: cport=1\nIllegal keyword: sport,\n",
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->ports[0].vlan.port_type, 0); }},
    };
    // VLAN ids at and past the limits; a wrapping conversion would turn the
    // last ones into VLAN 1.
    const char *bad_vlans[][2] = {
        {"vlanctl_vlan_4096", "4096"},
        {"vlanctl_vlan_65537", "65537"},
        {"vlanctl_vlan_2147483647", "2147483647"},
        {"vlanctl_vlan_2147483648", "2147483648"},
        {"vlanctl_vlan_4294967297", "4294967297"},
        {"vlanctl_vlan_minus_4294967295", "-4294967295"},
        {"vlanctl_vlan_minus_1", "-1"},
        {"vlanctl_vlan_0", "0"},
    };
    // "--" stands before the command so that a negative id is not taken for an option. The final
    // "1" is a valid range, so the VLAN id is the only thing left to refuse, and an id wrongly
    // accepted would show up as a write.
    for (const auto &v : bad_vlans)
        rows.push_back({.name = v[0],
                        .args = {"vlanctl", "--", "members", v[1], "1"},
                        .out = "Bad or missing vlan\n",
                        .no_writes = true});
    // Without "--" the id never reaches the VLAN parser; getopt_long refuses it first. The row
    // keeps the default status 0, unlike the similar filterctl row, which expects 255.
    rows.push_back({.name = "vlanctl_negative_vlan_without_dashes",
                    .args = {"vlanctl", "members", "-1"},
                    .err = "VLANCTL: invalid option -- '1'\n",
                    .no_writes = true});
    // The highest id that is accepted, next to the refused 4096 in the table above. It only asks
    // for the members, so nothing may be written.
    rows.push_back({.name = "vlanctl_vlan_4095",
                    .args = {"vlanctl", "members", "4095"},
                    .out = "Members of VLAN 4095: None\n",
                    .no_writes = true});
    return rows;
}

// ---- portctl ---------------------------------------------------------------

std::vector<Row> portctl_rows()
{
    // Refused as a keyword, it is echoed in full, so the message must not be cut short at any
    // buffer size.
    const std::string long_word(kLongest, 'a');
    // 50,000 pairs, which make 100,000 words. All set the same rate, so the end state is known and
    // the number of calls is what shows that each pair was handled.
    std::vector<std::string> pairs = times({"rxbw", "2048"}, kMany / 2);

    // Without -p the program works on port 1, which is why most checks read ports[0]; -p 26 is
    // ports[25]. An illegal keyword or a bad value is reported but leaves the status at 0, while a
    // bad port number ends the run with 1 before any write.
    std::vector<Row> rows = {
        // Longest argument.
        {.name = "portctl_longest_keyword",
         .args = {"portctl", long_word},
         .out = "Illegal keyword: " + long_word + "\n"},
        {.name = "portctl_longest_port",
         .args = {"portctl", "-p", zero_padded("26"), "dis"},
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->ports[25].conf.enable, 0); }},
        {.name = "portctl_longest_rate",
         .args = {"portctl", "txbw", zero_padded("2048")},
         .check = qos_of_port_1(2, 0xFFFFFFFFu)},
        {.name = "portctl_longest_mask",
         .args = {"portctl", "adv_dis", zero_padded("ffffffff", "0x")},
         .check = adv_dis_of_port_1(0xff)},
        {.name = "portctl_longest_mtu",
         .args = {"portctl", "-m", std::string(kLongest, '9'), "fc"},
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->ports[0].conf.mtu, 2147483647); }},

        // 100,000 arguments.
        {.name = "portctl_100000_illegal_keywords",
         .args = cat({"portctl"}, times({"bogus"}, kMany)),
         .out = repeat("Illegal keyword: bogus\n", kMany),
         .setup = trace_off,
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->calls[sim::kOpMakerPortConfSet], 1u); }},
        {.name = "portctl_100000_rate_words",
         .args = cat({"portctl"}, pairs),
         .setup = trace_off,
         .check =
             [](HostileTest &t) {
                 // One QoS write for each of the 50,000 pairs and one more for the run, 50,001 in
                 // all. Repeated equal rates are not merged.
                 EXPECT_EQ(t.st()->calls[sim::kOpQosPortConfSet],
                           static_cast<uint64_t>(kMany / 2 + 1));
                 // 2048 / 1024 = 2, in the policer since the keyword was rxbw.
                 EXPECT_EQ(t.st()->ports[0].qos.policer_rate, 2u);
             }},

        // Empty values.
        {.name = "portctl_empty_port",
         .args = {"portctl", "-p", ""},
         .out = "Invalid port number: \n",
         .status = 1,
         .no_writes = true},
        {.name = "portctl_empty_mtu",
         .args = {"portctl", "-m", "", "fc"},
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->ports[0].conf.mtu, 1518); }},
        {.name = "portctl_empty_values",
         .args = {"portctl", "adv_dis", "", "txbw", "", "rxbw", ""},
         .out =
             "adv_dis: Invalid value argument (PORT_ADV_DIS_* mask)\ntxbw: Invalid value argument\n"
             "rxbw: Invalid value argument\n",
         .check = qos_of_port_1(0xFFFFFFFFu, 0xFFFFFFFFu)},
        {.name = "portctl_empty_keyword", .args = {"portctl", ""}, .out = "Illegal keyword: \n"},

        // 32-bit limits of the rates and the mask.
        {.name = "portctl_rate_2147483647",
         .args = {"portctl", "txbw", "2147483647"},
         .check = qos_of_port_1(2097151, 0xFFFFFFFFu)},
        {.name = "portctl_rate_2147483648",
         .args = {"portctl", "txbw", "2147483648"},
         .check = qos_of_port_1(2097151, 0xFFFFFFFFu)},
        {.name = "portctl_rate_4294967296",
         .args = {"portctl", "rxbw", "4294967296"},
         .check = qos_of_port_1(0xFFFFFFFFu, 2097151)},
        {.name = "portctl_rate_minus_2147483648",
         .args = {"portctl", "--", "txbw", "-2147483648"},
         .check = qos_of_port_1(0xFFE00000u, 0xFFFFFFFFu)},
        {.name = "portctl_rate_minus_4294967296",
         .args = {"portctl", "--", "txbw", "-4294967296"},
         .check = qos_of_port_1(0xFFE00000u, 0xFFFFFFFFu)},
        {.name = "portctl_rate_minus_1",
         .args = {"portctl", "--", "txbw", "-1"},
         .check = qos_of_port_1(0, 0xFFFFFFFFu)},
        {.name = "portctl_mask_0xffffffff",
         .args = {"portctl", "adv_dis", "0xffffffff"},
         .check = adv_dis_of_port_1(0xff)},
        {.name = "portctl_mask_0x100",
         .args = {"portctl", "adv_dis", "0x100"},
         .check = adv_dis_of_port_1(0)},
        {.name = "portctl_mask_minus_1",
         .args = {"portctl", "--", "adv_dis", "-1"},
         .check = adv_dis_of_port_1(0xff)},
        {.name = "portctl_negative_rate_without_dashes",
         .args = {"portctl", "txbw", "-1"},
         .err = "PORTCTL: invalid option -- '1'\n",
         .no_writes = true},
        {.name = "portctl_mtu_4294967296",
         .args = {"portctl", "-m", "4294967296", "fc"},
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->ports[0].conf.mtu, 2147483647); }},

        // Bytes outside ASCII.
        {.name = "portctl_non_ascii_keywords",
         .args = {"portctl", "\xc3\xa9na", "\xff", "ENA"},
         .out = "Illegal keyword: \xc3\xa9na\nIllegal keyword: \xff\n"},
        {.name = "portctl_non_ascii_port",
         .args = {"portctl", "-p", "\xd9\xa3"},
         .out = "Invalid port number: \xd9\xa3\n",
         .status = 1,
         .no_writes = true},
        {.name = "portctl_non_ascii_rate",
         .args = {"portctl", "txbw", "\xef\xbc\x91"},
         .out = "txbw: Invalid value argument\n",
         .check = qos_of_port_1(0xFFFFFFFFu, 0xFFFFFFFFu)},

        // '=' and ',' in odd places.
        {.name = "portctl_keywords_with_equals",
         .args = {"portctl", "ena=1", "txbw=5"},
         .out = "Illegal keyword: ena=1\nIllegal keyword: txbw=5\n"},
        {.name = "portctl_mask_with_comma",
         .args = {"portctl", "adv_dis", "0x1f,0x2"},
         .out = "adv_dis: Invalid value argument (PORT_ADV_DIS_* mask)\n",
         .check = adv_dis_of_port_1(0)},
        {.name = "portctl_rate_with_comma",
         .args = {"portctl", "txbw", "1,024"},
         .check = qos_of_port_1(0, 0xFFFFFFFFu)},
        {.name = "portctl_port_with_comma",
         .args = {"portctl", "-p", "3,4", "dis"},
         .check =
             [](HostileTest &t) {
                 // "3,4" is read as 3: the number ends at the comma and the rest is dropped
                 // without a message.
                 EXPECT_EQ(t.st()->ports[2].conf.enable, 0);
                 // Port 4 stays enabled, so the comma does not make a list of ports here as it
                 // does in a vlanctl range.
                 EXPECT_EQ(t.st()->ports[3].conf.enable, 1);
             }},
        {.name = "portctl_long_option_with_equals",
         .args = {"portctl", "--port=5", "--mtu==9000", "dis"},
         .check =
             [](HostileTest &t) {
                 // The long option's value follows the first '=', so "--port=5" names port 5, at
                 // index 4.
                 EXPECT_EQ(t.st()->ports[4].conf.enable, 0);
                 // "--mtu==9000" passes on "=9000", which does not start with a digit. The MTU is
                 // then 1518, as with an empty -m, and nothing is printed about it.
                 EXPECT_EQ(t.st()->ports[4].conf.mtu, 1518);
             }},
    };
    // With a wrapping conversion, 4294967297 and -4294967295 would both turn into 1, and "dis"
    // would switch off port 1 instead of being refused.
    const char *bad_ports[][2] = {
        {"portctl_port_2147483647", "2147483647"},
        {"portctl_port_2147483648", "2147483648"},
        {"portctl_port_4294967297", "4294967297"},
        {"portctl_port_minus_4294967295", "-4294967295"},
        {"portctl_port_minus_2147483649", "-2147483649"},
    };
    // The message repeats the argument as it was typed, not the converted number, so the expected
    // text is built from the same string.
    for (const auto &p : bad_ports)
        rows.push_back({.name = p[0],
                        .args = {"portctl", "-p", p[1], "dis"},
                        .out = std::string("Invalid port number: ") + p[1] + "\n",
                        .status = 1,
                        .no_writes = true});
    return rows;
}

// ---- filterctl -------------------------------------------------------------

std::vector<Row> filterctl_rows()
{
    // No filter has this name, so the word comes back whole in the message and nothing is
    // installed.
    const std::string long_word(kLongest, 'x');
    // The word "stp" has two effects: with -a it adds an access control entry under that index,
    // and without it a packet filter whose frame length -l can set. The checks therefore look at
    // acl in the first case and at filter in the second.
    std::vector<Row> rows = {
        // Longest argument.
        {.name = "filterctl_longest_word",
         .args = {"filterctl", long_word},
         .out = illegal_filter(long_word),
         .no_writes = true},
        {.name = "filterctl_longest_index",
         .args = {"filterctl", "-a", zero_padded("5"), "stp"},
         .out = "Added ACE 5 for STP capture\n",
         .check = ace_added(5)},
        {.name = "filterctl_longest_length",
         .args = {"filterctl", "-l", std::string(kLongest, '9'), "stp"},
         .out = "Invalid max frame length: " + std::string(kLongest, '9') + "\n",
         .status = 1,
         .no_writes = true},

        // 100,000 arguments.
        {.name = "filterctl_100000_filter_words",
         .args = cat({"filterctl"}, times({"stp"}, kMany)),
         .out = repeat(kStp2048, kMany),
         .setup = trace_off,
         .check = filter_installed(kMany, 2048)},
        {.name = "filterctl_100000_clears",
         .args = cat({"filterctl"}, times({"-c"}, kMany)),
         .check = [](HostileTest &t) { EXPECT_EQ(t.st()->filter.clears, 1u); }},

        // Empty values.
        {.name = "filterctl_empty_index",
         .args = {"filterctl", "-a", "", "stp"},
         .out = "Invalid acl index: \n",
         .status = 1,
         .no_writes = true},
        {.name = "filterctl_empty_length",
         .args = {"filterctl", "-l", "", "stp"},
         .out = "Invalid max frame length: \n",
         .status = 1,
         .no_writes = true},
        {.name = "filterctl_empty_word",
         .args = {"filterctl", ""},
         .out = illegal_filter(""),
         .no_writes = true},

        // 32-bit limits: "%u" saturates past 32 bits and wraps negatives.
        {.name = "filterctl_index_4294967295",
         .args = {"filterctl", "-a", "4294967295", "stp"},
         .out = "Added ACE 4294967295 for STP capture\n",
         .check = ace_added(4294967295u)},
        {.name = "filterctl_index_4294967296",
         .args = {"filterctl", "-a", "4294967296", "stp"},
         .out = "Added ACE 4294967295 for STP capture\n",
         .check = ace_added(4294967295u)},
        {.name = "filterctl_index_minus_1",
         .args = {"filterctl", "-a", "-1", "stp"},
         .out = "Added ACE 4294967295 for STP capture\n",
         .check = ace_added(4294967295u)},
        {.name = "filterctl_index_minus_4294967295",
         .args = {"filterctl", "-a", "-4294967295", "stp"},
         .out = "Added ACE 1 for STP capture\n",
         .check = ace_added(1)},
        {.name = "filterctl_negative_word_without_dashes",
         .args = {"filterctl", "stp", "-5"},
         .err = "FILTERCTL: invalid option -- '5'\n",
         .status = 255,
         .no_writes = true},
        {.name = "filterctl_length_2147483647",
         .args = {"filterctl", "-l", "2147483647", "stp"},
         .out = "Added packet filter for STP capture, max frame length 2147483647\n",
         .check = filter_installed(1, 2147483647u)},
        {.name = "filterctl_length_minus_4294967295",
         .args = {"filterctl", "-l", "-4294967295", "stp"},
         .out = "Added packet filter for STP capture, max frame length 1\n",
         .check = filter_installed(1, 1)},

        // Bytes outside ASCII.
        {.name = "filterctl_non_ascii_words",
         .args = {"filterctl", "st\xc3\xbe", "\xff", "STP"},
         .out = illegal_filter("st\xc3\xbe") + illegal_filter("\xff") + kStp2048,
         .check = filter_installed(1, 2048)},
        {.name = "filterctl_non_ascii_index",
         .args = {"filterctl", "-a", "\xd9\xa5", "stp"},
         .out = "Invalid acl index: \xd9\xa5\n",
         .status = 1,
         .no_writes = true},

        // '=' and ',' in odd places.
        {.name = "filterctl_words_with_equals_and_commas",
         .args = {"filterctl", "stp,stp", "stp=1"},
         .out = illegal_filter("stp,stp") + illegal_filter("stp=1"),
         .no_writes = true},
        {.name = "filterctl_short_option_with_equals",
         .args = {"filterctl", "-a=5", "stp"},
         .out = "Invalid acl index: =5\n",
         .status = 1,
         .no_writes = true},
        {.name = "filterctl_long_option_with_equals",
         .args = {"filterctl", "--acl=5", "stp"},
         .out = "Added ACE 5 for STP capture\n",
         .check = ace_added(5)},
        {.name = "filterctl_length_with_double_equals",
         .args = {"filterctl", "--maxlen==5", "stp"},
         .out = "Invalid max frame length: =5\n",
         .status = 1,
         .no_writes = true},
        {.name = "filterctl_length_with_comma",
         .args = {"filterctl", "-l", "1,500", "stp"},
         .out = "Added packet filter for STP capture, max frame length 1\n",
         .check = filter_installed(1, 1)},
    };
    // Lengths run from 1 to 2147483647 after the unsigned conversion. -5 becomes 4294967291 and
    // -2147483648 becomes 2147483648, both too large, while -4294967295 becomes 1 and is accepted
    // in the row further up.
    const char *bad_lengths[][2] = {
        {"filterctl_length_2147483648", "2147483648"},
        {"filterctl_length_4294967295", "4294967295"},
        {"filterctl_length_4294967296", "4294967296"},
        {"filterctl_length_minus_2147483648", "-2147483648"},
        {"filterctl_length_0", "0"},
        {"filterctl_length_minus_5", "-5"},
    };
    // "-l" takes the next word as its value even if it starts with '-', so the negative lengths
    // need no "--" before them.
    for (const auto &l : bad_lengths)
        rows.push_back({.name = l[0],
                        .args = {"filterctl", "-l", l[1], "stp"},
                        .out = std::string("Invalid max frame length: ") + l[1] + "\n",
                        .status = 1,
                        .no_writes = true});
    return rows;
}

// ---- all four ------------------------------------------------------------

std::vector<Row> all_rows()
{
    std::vector<Row> rows;
    // The braces hold pointers to the four functions. They must all have the same signature, or
    // auto cannot deduce the list's type.
    for (auto part : {kelvoractl_rows, vlanctl_rows, portctl_rows, filterctl_rows}) {
        // Kept in a variable because begin and end have to come from the same vector; calling
        // part() twice would give iterators into two different ones.
        std::vector<Row> r = part();
        rows.insert(rows.end(), r.begin(), r.end());
    }
    return rows;
}

// Standard error with the parts that change between runs written out:
// the program's path becomes its name in capitals, pids become PID, the
// clock-made part of a moved-aside entry's name NAME.
std::string normalised(std::string text, const std::string &name)
{
    const std::string path = simtest::tool_path(name);
    std::string upper = name;
    // toupper is defined only for values of unsigned char and EOF, so a plain char, which may be
    // negative, has to be cast first.
    for (char &c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Each search starts again from the front. The loop ends because the capitals put in do not
    // contain the path themselves; a replacement that did would keep it going forever.
    for (size_t at; (at = text.find(path)) != std::string::npos;)
        text.replace(at, path.size(), upper);
    // Exactly eight hexadecimal digits are accepted, and \b refuses a ninth, so a name of another
    // shape stays as it is and fails the comparison.
    text = std::regex_replace(text, std::regex(R"(\.moved\.[0-9a-f]{8}\b)"), ".moved.NAME");
    // Only kelvoractl's messages carry a pid in the expected texts; the brackets are escaped
    // because they would otherwise open a character class.
    return std::regex_replace(text, std::regex(R"(kelvoractl\[[0-9]+\])"), "kelvoractl[PID]");
}

// Long outputs are compared by size first, so a failure stays readable.
void expect_text(const std::string &what, const std::string &got, const std::string &want)
{
    // Either text being long is enough: a short expectation against a runaway output would
    // otherwise print all of it.
    if (got.size() > 4096 || want.size() > 4096) {
        EXPECT_EQ(got.size(), want.size()) << what;
        // EXPECT_TRUE on the comparison keeps GoogleTest from printing both strings, as EXPECT_EQ
        // would; the first 200 bytes are usually enough to recognise the output.
        EXPECT_TRUE(got == want) << what << " differs; first 200 bytes: " << got.substr(0, 200);
    } else {
        EXPECT_EQ(got, want) << what;
    }
}

// The order matters: setup has to finish before the program starts, and the row's own check reads
// the state that the program left behind. Status, texts and write count use EXPECT, so one failing
// row reports all its differences at once.
TEST_P(HostileTest, EndsWithItsMessage)
{
    const Row &row = GetParam();
    // Calling an empty std::function throws, so a row without a setup, like one without a check
    // below, has to be passed over explicitly.
    if (row.setup)
        row.setup(*this);
    simtest::RunOptions opt;
    opt.timeout_ms = row.timeout_ms;
    simtest::RunResult r = run(row.args, opt);
    // Asserted rather than expected, since the status, output and switch state of a run that was
    // cut off say nothing about the row.
    ASSERT_FALSE(r.timed_out) << "no end within " << row.timeout_ms << " ms";
    // The start of standard error goes with a wrong status because a sanitizer's report, which
    // also changes the status, is written there.
    EXPECT_EQ(r.status, row.status) << r.err.substr(0, 2000);
    expect_text("stdout", r.out, row.out);
    // Both sides are brought to a common form: the program's text loses its path, pid and
    // clock-made name, and the expected one is passed through libc_text.
    expect_text("stderr", normalised(r.err, row.args[0]), simtest::libc_text(row.err));
    if (row.no_writes)
        EXPECT_EQ(write_calls(state()), 0u);
    if (row.check)
        row.check(*this);
}

// Each row becomes a test of its own, so a single one can be picked with a GoogleTest filter and a
// failure names the row it belongs to.
INSTANTIATE_TEST_SUITE_P(AllTools, HostileTest, ::testing::ValuesIn(all_rows()), simtest::row_name);

// A single argument of 1 MiB never reaches any program: the kernel refuses
// the exec, so the rows above stop at the longest argument it passes.
class HostileLimitTest : public simtest::SimTest {};

TEST_F(HostileLimitTest, ArgumentOf1MiBIsRefusedByTheKernel)
{
    // 1,048,576 characters, eight times the kernel's limit for one argument. The words before it
    // are valid, so only the length can be the reason for the refusal.
    simtest::RunResult r = run({"vlanctl", "members", "5", std::string(1 << 20, '1')});
    // 127 is the customary status for a command that could not be started; vlanctl's own refusal
    // of a bad range would be 0.
    EXPECT_EQ(r.status, 127);
    // This is the C library's text for E2BIG, the error that exec gives for an argument that is
    // too long. It separates this case from a program that was simply not found, which would also
    // give 127.
    EXPECT_NE(r.err.find("Argument list too long"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The simulated switch is up all the same, so its counters can show that nothing reached it.
    EXPECT_EQ(write_calls(state()), 0u);
}

}  // namespace
