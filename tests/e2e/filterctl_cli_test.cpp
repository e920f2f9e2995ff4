// filterctl on the simulated switch: the command line, the "eth0" driver's
// frame filter and the STP capture entry, checked through the output, the
// exit status, the driver's and the switch's state and the trace.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/rows.h"
#include "tests/support/sim_fixture.h"

namespace {

using simtest::rows::operator<<;

using simtest::RunResult;

// One failure to inject into the simulated switch. The rows fill it in the order op, key, rc, err,
// times, so {sim::kOpAceAdd, 5, -7, 0, 1} makes the add of entry 5 answer -7 once with errno 0. A
// key of -1 is not tied to an entry: the rows use it for the socket and driver requests, and for
// ACE ids too large for int32_t such as 3000000000.
struct Fault {
    int op;
    int32_t key;
    int32_t rc;
    int32_t err;
    int32_t times;
};

// The filter expected in the driver after a run.
enum class After { kNone, kSeedKept, kStp };

// An expected ACL entry, compared with the table slot at the same position, so a row lists its
// entries in table order. Seeding {5, 9}, deleting 5 and adding it again therefore gives {9,
// false}, {5, true}.
struct AceAfter {
    uint32_t id;
    bool stp;  // the STP capture entry (else the seeded stand-in)
};

// One run of filterctl with the state before it and everything expected after it. Rows are
// positional aggregates, so the order of the fields is part of every table below: a field inserted
// in the middle shifts the values behind it. The members from filter onward have defaults, which
// lets a row stop after its trace when the driver and the ACL table should stay empty.
struct Row {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    // The complete expected trace in call order. An empty list demands that the run ended before
    // even the socket was opened, as it does for a refused -l or -a value.
    std::vector<std::string> trace;
    After filter = After::kNone;
    int32_t max_frame_length = 2048;  // instruction 4 when After::kStp
    // Successful installs during the run; a request that fails by an injected fault is not
    // counted, so EBUSY followed by a success gives 1.
    uint32_t installs = 0;            // install requests the driver took
    std::vector<AceAfter> aces = {};
    // Added before the run. With times at 1 the first matching call fails and a repeat goes
    // through, which is how the "failed, then added" rows work.
    std::vector<Fault> faults = {};
    bool seed_filter = false;              // a filter is installed before the run
    std::vector<uint32_t> seed_aces = {};  // entries present before the run
};

// Expected trace lines for calls that succeed. A failed system call ends in "= -1" and the errno
// name instead, and is spelled out in its row.
const char kSocketOk[] = "socket AF_INET SOCK_DGRAM = 0";
// len=6 is the number of instructions in the program that expect_stp_program compares.
const char kSetOk[] = "eth0 SIOCETHDRVSETFILT len=6 = 0";
const char kClrOk[] = "eth0 SIOCETHDRVCLRFILT = 0";
const char kAdded2048[] = "Added packet filter for STP capture, max frame length 2048\n";
// The rows append the argument exactly as it was typed, so "4294967296" is expected back unchanged
// although the number read from it saturates.
const char kMaxLenErr[] = "Invalid max frame length: ";

// The help text for a program started as name. The caller passes the tool's path, because the
// usage line repeats the name the program was run by.
std::string usage(const std::string &name)
{
    return "Usage: " + name +
           " [-hV] [-c] [-a <index>] [-l <len>] filters...\n"
           " -V/--verbose        : Verbose operation\n"
           " -h/--help           : Display this\n"
           " -c/--clear          : Clear packet filter\n"
           " -a/--acl            : Use ACL index (and ACL filter mode)\n"
           " -l/--maxlen         : Set (packet filter) max frame length\n";
}

// Shared base of the table-driven and the single tests. The seed helpers write straight into the
// simulated state, bypassing the driver's and the library's calls, so they add nothing to
// filter.installs or to the call counters. The expect helpers read the same state after the tool
// has exited.
class FilterctlTest : public simtest::SimTest {
protected:
    // A one-instruction program that no run of filterctl would install.
    void seed_filter()
    {
        sim::Filter &f = state()->filter;
        f.installed = 1;
        f.len = 1;
        // The length of 1 and the constant 0xFFFF are the marks by which After::kSeedKept
        // recognises this program; change them here and in check_row together.
        f.insns[0] = sim::BpfInsn{0x06, 0, 0, 0xFFFF};
    }

    void seed_ace(uint32_t id)
    {
        sim::AceTable &acl = state()->acl;
        // Appends at the end of the table, so entries stand in the order they are seeded. Room for
        // one more entry is a precondition.
        vtss_ace_t &e = acl.entries[acl.count++];
        memset(&e, 0, sizeof e);
        e.id = id;
        // The type is what tells a seeded entry from a capture entry, which has VTSS_ACE_TYPE_LLC.
        e.type = VTSS_ACE_TYPE_ANY;
    }

    // Compares the installed program instruction by instruction with the STP filter. Being a void
    // helper, a failed ASSERT here leaves this function but not the test that called it.
    void expect_stp_program(int32_t max_frame_length)
    {
        const sim::Filter &f = state()->filter;
        ASSERT_EQ(f.installed, 1u);
        ASSERT_EQ(f.len, 6u);
        // Classic BPF: load the 32-bit word at offset 0 and compare it with 0x0180C200, then load
        // the 16 bits at offset 4 and compare them with 0. Jumps count from the next instruction,
        // so the mismatch at 1 goes to 2 + 3 = 5 and the one at 3 goes to 4 + 1 = 5, which returns
        // 0 and drops the frame. A frame matching both reaches 4 and is accepted up to
        // max_frame_length bytes.
        const sim::BpfInsn want[6] = {
            {0x20, 0, 0, 0},
            {0x15, 0, 3, 0x0180C200},
            {0x28, 0, 0, 4},
            {0x15, 0, 1, 0},
            {0x06, 0, 0, static_cast<uint32_t>(max_frame_length)},
            {0x06, 0, 0, 0},
        };
        for (int i = 0; i < 6; ++i) {
            // Names the instruction in the failure message, since the four comparisons below look
            // alike for all six.
            SCOPED_TRACE("instruction " + std::to_string(i));
            EXPECT_EQ(f.insns[i].code, want[i].code);
            EXPECT_EQ(f.insns[i].jt, want[i].jt);
            EXPECT_EQ(f.insns[i].jf, want[i].jf);
            EXPECT_EQ(f.insns[i].k, want[i].k);
        }
    }

    // Checks the fields that make an entry the STP capture: its type, every port, the CPU action
    // and the destination address with a full mask. Other bytes of the record are left to the
    // tests that use memcmp.
    void expect_stp_entry(const vtss_ace_t &e, uint32_t id)
    {
        EXPECT_EQ(e.id, id);
        EXPECT_EQ(e.type, VTSS_ACE_TYPE_LLC);
        for (int i = 0; i < VTSS_PORT_COUNT; ++i)
            EXPECT_EQ(e.port_list[i], 1) << "port index " << i;
        EXPECT_EQ(e.action.cpu, 1);
        // The same address the packet filter tests for, there split into 0x0180C200 and the 16-bit
        // 0.
        const uint8_t dmac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
        const uint8_t ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(memcmp(e.llc.dmac.value, dmac, 6), 0);
        EXPECT_EQ(memcmp(e.llc.dmac.mask, ones, 6), 0);
    }

    // Prepares the state, runs the tool once and compares output, status, trace, filter and ACL
    // table. Preparation has to come first and in full, because the tool is a separate run that
    // sees just what the shared state holds when it starts.
    void check_row(const Row &row)
    {
        for (uint32_t id : row.seed_aces)
            seed_ace(id);
        if (row.seed_filter)
            seed_filter();
        // add_fault takes times, err, rc, the reverse of the order in which Fault stores them.
        for (const Fault &f : row.faults)
            add_fault(f.op, f.key, f.times, f.err, f.rc);
        // Emptied right before the run, so that the exact comparison of the trace covers this run
        // alone.
        clear_trace();

        std::vector<std::string> args = {"filterctl"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunResult r = run(args);

        EXPECT_EQ(r.out, row.out);
        // The rows contain strerror and getopt wording, which differs between C libraries, so the
        // expected text goes through libc_text before it is compared.
        EXPECT_EQ(r.err, simtest::libc_text(row.err));
        EXPECT_EQ(r.status, row.status);
        // Compares the whole list: an extra call, a missing one or a swapped order fails the row
        // even when the output is right.
        EXPECT_EQ(trace(), row.trace);

        const sim::Filter &f = state()->filter;
        switch (row.filter) {
        case After::kNone:
            // Only the flag counts here; a cleared filter may still hold old instructions.
            EXPECT_EQ(f.installed, 0u);
            break;
        case After::kSeedKept:
            // The ASSERTs end check_row early, so the instruction is not compared when there is no
            // one-instruction program to look at.
            ASSERT_EQ(f.installed, 1u);
            ASSERT_EQ(f.len, 1u);
            EXPECT_EQ(f.insns[0].k, 0xFFFFu);
            break;
        case After::kStp:
            expect_stp_program(row.max_frame_length);
            break;
        }
        // Checked for each kind of outcome, as the final program alone cannot show a repeat: "stp
        // stp" leaves the same filter as "stp" but counts 2.
        EXPECT_EQ(f.installs, row.installs);

        const sim::AceTable &acl = state()->acl;
        // Must stop the check on a mismatch, because the loop below indexes the table by the row's
        // list.
        ASSERT_EQ(acl.count, row.aces.size());
        for (size_t i = 0; i < row.aces.size(); ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            if (row.aces[i].stp) {
                expect_stp_entry(acl.entries[i], row.aces[i].id);
            } else {
                EXPECT_EQ(acl.entries[i].id, row.aces[i].id);
                EXPECT_EQ(acl.entries[i].type, VTSS_ACE_TYPE_ANY);
            }
        }
    }
};

// One test body serves four tables: packet filter mode, the frame length, ACL mode and failing
// system calls. Every row gets its own test, named by simtest::row_name.
class FilterctlRows : public FilterctlTest, public ::testing::WithParamInterface<Row> {};

TEST_P(FilterctlRows, Run)
{
    check_row(GetParam());
}

// ---- packet filter mode -------------------------------------------------
// clang-format off
const Row kPacketRows[] = {
    {"no_arguments_opens_the_socket_and_asks_for_filters", {}, "No filters?\n", "", 0,
     {kSocketOk}},
    {"clear_alone_removes_the_filter_silently", {"-c"}, "", "", 0, {kSocketOk, kClrOk},
     After::kNone, 2048, 0, {}, {}, true},
    {"clear_then_install", {"-c", "stp"}, kAdded2048, "", 0, {kSocketOk, kClrOk, kSetOk},
     After::kStp, 2048, 1, {}, {}, true},
    {"long_clear_then_install", {"--clear", "stp"}, kAdded2048, "", 0,
     {kSocketOk, kClrOk, kSetOk}, After::kStp, 2048, 1, {}, {}, true},
    {"stp_installs_the_default_length", {"stp"}, kAdded2048, "", 0, {kSocketOk, kSetOk},
     After::kStp, 2048, 1},
    {"upper_case_word", {"STP"}, kAdded2048, "", 0, {kSocketOk, kSetOk}, After::kStp, 2048, 1},
    {"mixed_case_word", {"sTp"}, kAdded2048, "", 0, {kSocketOk, kSetOk}, After::kStp, 2048, 1},
    {"stp_twice_installs_twice", {"stp", "stp"}, std::string(kAdded2048) + kAdded2048, "", 0,
     {kSocketOk, kSetOk, kSetOk}, After::kStp, 2048, 2},
    {"illegal_word_before_stp_is_skipped", {"lldp", "stp"},
     std::string("Illegal filter: lldp - supported: 'stp'\n") + kAdded2048, "", 0,
     {kSocketOk, kSetOk}, After::kStp, 2048, 1},
    {"illegal_word_alone_is_no_missing_filter", {"rstp"},
     "Illegal filter: rstp - supported: 'stp'\n", "", 0, {kSocketOk}},
    {"verbose_changes_nothing", {"-V", "stp"}, kAdded2048, "", 0, {kSocketOk, kSetOk},
     After::kStp, 2048, 1},
    {"long_verbose_changes_nothing", {"--verbose"}, "No filters?\n", "", 0, {kSocketOk}},
    {"options_after_the_words_still_count", {"stp", "-l", "64"},
     "Added packet filter for STP capture, max frame length 64\n", "", 0, {kSocketOk, kSetOk},
     After::kStp, 64, 1},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(PacketFilter, FilterctlRows, ::testing::ValuesIn(kPacketRows),
                         simtest::row_name);

// ---- max frame length: read as "%u", judged as a signed 32-bit number -----
// clang-format off
const Row kMaxLenRows[] = {
    {"smallest_accepted", {"-l", "1", "stp"},
     "Added packet filter for STP capture, max frame length 1\n", "", 0, {kSocketOk, kSetOk},
     After::kStp, 1, 1},
    {"largest_accepted", {"-l", "2147483647", "stp"},
     "Added packet filter for STP capture, max frame length 2147483647\n", "", 0,
     {kSocketOk, kSetOk}, After::kStp, 2147483647, 1},
    {"trailing_junk_read_as_100", {"-l", "100x", "stp"},
     "Added packet filter for STP capture, max frame length 100\n", "", 0, {kSocketOk, kSetOk},
     After::kStp, 100, 1},
    {"long_option_with_equals", {"--maxlen=64", "stp"},
     "Added packet filter for STP capture, max frame length 64\n", "", 0, {kSocketOk, kSetOk},
     After::kStp, 64, 1},
    {"last_value_wins", {"-l", "64", "-l", "128", "stp"},
     "Added packet filter for STP capture, max frame length 128\n", "", 0, {kSocketOk, kSetOk},
     After::kStp, 128, 1},
    {"zero_refused", {"-l", "0", "stp"}, std::string(kMaxLenErr) + "0\n", "", 1, {}},
    {"negative_refused", {"-l", "-5", "stp"}, std::string(kMaxLenErr) + "-5\n", "", 1, {}},
    {"int_max_plus_one_refused", {"-l", "2147483648", "stp"},
     std::string(kMaxLenErr) + "2147483648\n", "", 1, {}},
    {"past_32_bits_saturates_and_is_refused", {"-l", "4294967296", "stp"},
     std::string(kMaxLenErr) + "4294967296\n", "", 1, {}},
    {"word_refused", {"-l", "x", "stp"}, std::string(kMaxLenErr) + "x\n", "", 1, {}},
    {"empty_refused", {"-l", "", "stp"}, std::string(kMaxLenErr) + "\n", "", 1, {}},
    {"refused_before_the_clear", {"-c", "-l", "0"}, std::string(kMaxLenErr) + "0\n", "", 1, {},
     After::kSeedKept, 2048, 0, {}, {}, true},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(MaxFrameLength, FilterctlRows, ::testing::ValuesIn(kMaxLenRows),
                         simtest::row_name);

// ---- ACL filter mode ------------------------------------------------------
const char kAceInit[] = "vtss_ace_init 2 = 0";

// clang-format off
const Row kAclRows[] = {
    {"stp_adds_the_entry", {"-a", "5", "stp"}, "Added ACE 5 for STP capture\n", "", 0,
     {kSocketOk, kAceInit, "vtss_ace_add 0 5 = 0"}, After::kNone, 2048, 0, {{5, true}}},
    {"long_option", {"--acl=5", "STP"}, "Added ACE 5 for STP capture\n", "", 0,
     {kSocketOk, kAceInit, "vtss_ace_add 0 5 = 0"}, After::kNone, 2048, 0, {{5, true}}},
    // 0 is a valid index: it goes to the library, which keeps 0 for "last"
    // and refuses it as an entry id.
    {"index_zero_goes_to_the_library", {"-a", "0", "stp"}, "Error adding ACE 0: -1\n", "", 0,
     {kSocketOk, kAceInit, "vtss_ace_add 0 0 = -1"}},
    {"clear_deletes_silently_and_leaves_the_driver", {"-c", "-a", "5"}, "", "", 0,
     {kSocketOk, "vtss_ace_del 5 = 0"}, After::kSeedKept, 2048, 0, {{9, false}}, {}, true,
     {9, 5}},
    // 0 is an ACL index like any other: "-a 0" chose ACL mode, and the
    // clear is the entry's delete, never the driver's filter.
    {"clear_with_index_zero_deletes_entry_zero", {"-c", "-a", "0"}, "Error deleting ACE 0: -1\n",
     "", 0, {kSocketOk, "vtss_ace_del 0 = -1"}, After::kSeedKept, 2048, 0, {}, {}, true},
    {"clear_then_add", {"-c", "-a", "5", "stp"}, "Added ACE 5 for STP capture\n", "", 0,
     {kSocketOk, "vtss_ace_del 5 = 0", kAceInit, "vtss_ace_add 0 5 = 0"}, After::kNone, 2048, 0,
     {{9, false}, {5, true}}, {}, false, {5, 9}},
    {"index_alone_adds_nothing", {"-a", "5"}, "No filters?\n", "", 0, {kSocketOk}},
    {"last_index_wins", {"-a", "5", "-a", "6", "stp"}, "Added ACE 6 for STP capture\n", "", 0,
     {kSocketOk, kAceInit, "vtss_ace_add 0 6 = 0"}, After::kNone, 2048, 0, {{6, true}}},
    {"index_above_int_max_printed_unsigned", {"-a", "3000000000", "stp"},
     "Added ACE 3000000000 for STP capture\n", "", 0,
     {kSocketOk, kAceInit, "vtss_ace_add 0 3000000000 = 0"}, After::kNone, 2048, 0,
     {{3000000000u, true}}},
    {"past_32_bits_reads_uint_max", {"-a", "4294967296", "stp"},
     "Added ACE 4294967295 for STP capture\n", "", 0,
     {kSocketOk, kAceInit, "vtss_ace_add 0 4294967295 = 0"}, After::kNone, 2048, 0,
     {{4294967295u, true}}},
    {"minus_one_wraps_as_strtoul", {"-a", "-1", "stp"}, "Added ACE 4294967295 for STP capture\n",
     "", 0, {kSocketOk, kAceInit, "vtss_ace_add 0 4294967295 = 0"}, After::kNone, 2048, 0,
     {{4294967295u, true}}},
    {"hex_reads_as_zero", {"-a", "0x1f", "stp"}, "Error adding ACE 0: -1\n", "", 0,
     {kSocketOk, kAceInit, "vtss_ace_add 0 0 = -1"}},
    {"delete_of_a_missing_entry_reports_the_library", {"-c", "-a", "8"},
     "Error deleting ACE 8: -1\n", "", 0, {kSocketOk, "vtss_ace_del 8 = -1"}},
    {"illegal_word_then_stp", {"-a", "5", "foo", "stp"},
     "Illegal filter: foo - supported: 'stp'\nAdded ACE 5 for STP capture\n", "", 0,
     {kSocketOk, kAceInit, "vtss_ace_add 0 5 = 0"}, After::kNone, 2048, 0, {{5, true}}},
    {"word_index_refused", {"-a", "x", "stp"}, "Invalid acl index: x\n", "", 1, {}},
    {"empty_index_refused", {"-a", "", "stp"}, "Invalid acl index: \n", "", 1, {}},
    {"add_failure_reported_and_status_zero", {"-a", "5", "stp"}, "Error adding ACE 5: -7\n", "",
     0, {kSocketOk, kAceInit, "vtss_ace_add 0 5 = -7"}, After::kNone, 2048, 0, {},
     {{sim::kOpAceAdd, 5, -7, 0, 1}}},
    {"add_failure_above_int_max_printed_unsigned", {"-a", "3000000000", "stp"},
     "Error adding ACE 3000000000: -1\n", "", 0,
     {kSocketOk, kAceInit, "vtss_ace_add 0 3000000000 = -1"}, After::kNone, 2048, 0, {},
     {{sim::kOpAceAdd, -1, -1, 0, 1}}},
    {"failed_add_does_not_stop_the_next", {"-a", "5", "stp", "stp"},
     "Error adding ACE 5: -3\nAdded ACE 5 for STP capture\n", "", 0,
     {kSocketOk, kAceInit, "vtss_ace_add 0 5 = -3", kAceInit, "vtss_ace_add 0 5 = 0"},
     After::kNone, 2048, 0, {{5, true}}, {{sim::kOpAceAdd, 5, -3, 0, 1}}},
    {"delete_failure_reported_then_add", {"-c", "-a", "7", "stp"},
     "Error deleting ACE 7: -2\nAdded ACE 7 for STP capture\n", "", 0,
     {kSocketOk, "vtss_ace_del 7 = -2", kAceInit, "vtss_ace_add 0 7 = 0"}, After::kNone, 2048, 0,
     {{7, true}}, {{sim::kOpAceDel, 7, -2, 0, 1}}},
    {"delete_failure_above_int_max_printed_unsigned", {"-c", "-a", "4000000000"},
     "Error deleting ACE 4000000000: -1\n", "", 0, {kSocketOk, "vtss_ace_del 4000000000 = -1"},
     After::kNone, 2048, 0, {}, {{sim::kOpAceDel, -1, -1, 0, 1}}},
    {"maxlen_changes_nothing_in_acl_mode", {"-a", "5", "-l", "64", "stp"},
     "Added ACE 5 for STP capture\n", "", 0, {kSocketOk, kAceInit, "vtss_ace_add 0 5 = 0"},
     After::kNone, 2048, 0, {{5, true}}},
    {"invalid_maxlen_still_refused_in_acl_mode", {"-a", "5", "-l", "0", "stp"},
     std::string(kMaxLenErr) + "0\n", "", 1, {}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(AclFilter, FilterctlRows, ::testing::ValuesIn(kAclRows),
                         simtest::row_name);

// ---- system call failures: perror on standard error ----------------------
// clang-format off
const Row kFailureRows[] = {
    {"socket_failure_ends_with_status_one", {"stp"}, "", "socket: Too many open files\n", 1,
     {"socket AF_INET SOCK_DGRAM = -1 EMFILE"}, After::kNone, 2048, 0, {},
     {{sim::kOpSocket, -1, -1, EMFILE, 1}}},
    {"socket_failure_in_acl_mode_too", {"-a", "5", "stp"}, "", "socket: Too many open files\n",
     1, {"socket AF_INET SOCK_DGRAM = -1 EMFILE"}, After::kNone, 2048, 0, {},
     {{sim::kOpSocket, -1, -1, EMFILE, 1}}},
    {"socket_failure_with_no_words", {}, "", "socket: Permission denied\n", 1,
     {"socket AF_INET SOCK_DGRAM = -1 EACCES"}, After::kNone, 2048, 0, {},
     {{sim::kOpSocket, -1, -1, EACCES, 1}}},
    {"install_failure_reported_status_zero", {"stp"}, "",
     "SIOCETHDRVSETFILT: error: Device or resource busy\n", 0,
     {kSocketOk, "eth0 SIOCETHDRVSETFILT len=6 = -1 EBUSY"}, After::kNone, 2048, 0, {},
     {{sim::kOpEthSetFilt, -1, -1, EBUSY, 1}}},
    {"install_failure_then_success", {"stp", "stp"}, kAdded2048,
     "SIOCETHDRVSETFILT: error: Device or resource busy\n", 0,
     {kSocketOk, "eth0 SIOCETHDRVSETFILT len=6 = -1 EBUSY", kSetOk}, After::kStp, 2048, 1, {},
     {{sim::kOpEthSetFilt, -1, -1, EBUSY, 1}}},
    {"clear_failure_reported_then_install", {"-c", "stp"}, kAdded2048,
     "SIOCETHDRVCLRFILT: error: Operation not permitted\n", 0,
     {kSocketOk, "eth0 SIOCETHDRVCLRFILT = -1 EPERM", kSetOk}, After::kStp, 2048, 1, {},
     {{sim::kOpEthClrFilt, -1, -1, EPERM, 1}}, true},
    {"clear_failure_alone_keeps_the_filter", {"-c"}, "",
     "SIOCETHDRVCLRFILT: error: Input/output error\n", 0,
     {kSocketOk, "eth0 SIOCETHDRVCLRFILT = -1 EIO"}, After::kSeedKept, 2048, 0, {},
     {{sim::kOpEthClrFilt, -1, -1, EIO, 1}}, true},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(SystemCalls, FilterctlRows, ::testing::ValuesIn(kFailureRows),
                         simtest::row_name);

// ---- help and bad options: nothing is touched ------------------------------
struct EndRow {
    const char *name;
    std::vector<std::string> args;
    bool usage;            // else: getopt_long's diagnostic, status 255
    std::string err_tail;  // the diagnostic after "<program>: "
};

// Runs that finish while options are being parsed, with either the help text or a getopt_long
// diagnostic. The expected text begins with the tool's path, so the rows hold just the part that
// follows it.
class FilterctlEnds : public FilterctlTest, public ::testing::WithParamInterface<EndRow> {};

TEST_P(FilterctlEnds, Run)
{
    const EndRow &row = GetParam();
    // Gives the run something to damage: against an empty driver, a stray clear would leave no
    // visible difference in the filter.
    seed_filter();
    clear_trace();
    std::vector<std::string> args = {"filterctl"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    RunResult r = run(args);
    const std::string program = simtest::tool_path("filterctl");
    if (row.usage) {
        EXPECT_EQ(r.out, usage(program));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, simtest::libc_text(program + ": " + row.err_tail));
        // Distinct from the status 1 of a refused -l or -a value, so a script can tell a malformed
        // command line from a bad number.
        EXPECT_EQ(r.status, 255);
    }
    // Not even the socket line may appear. A run that passes option parsing but has no filter
    // words does leave that line, so this also shows that the exit came earlier.
    EXPECT_EQ(trace(), std::vector<std::string>{}) << "nothing may be touched";
    // Length 1 is the seeded program; an STP install would have made it 6.
    EXPECT_EQ(state()->filter.len, 1u);
    EXPECT_EQ(state()->filter.installs, 0u);
    EXPECT_EQ(state()->acl.count, 0u);
}

// clang-format off
const EndRow kEndRows[] = {
    {"help", {"-h"}, true, ""},
    {"long_help", {"--help"}, true, ""},
    {"help_after_valid_options", {"-c", "-V", "-l", "64", "-a", "5", "-h", "stp"}, true, ""},
    {"options_after_help_not_looked_at", {"-h", "-l", "0", "-x"}, true, ""},
    {"help_among_words", {"stp", "-h"}, true, ""},
    {"unknown_short_option", {"-x", "stp"}, false, "invalid option -- 'x'\n"},
    {"unknown_long_option", {"--bogus", "stp"}, false, "unrecognized option '--bogus'\n"},
    {"acl_without_index", {"stp", "-a"}, false, "option requires an argument -- 'a'\n"},
    {"maxlen_without_length", {"-l"}, false, "option requires an argument -- 'l'\n"},
    {"long_acl_without_index", {"--acl"}, false, "option '--acl' requires an argument\n"},
    {"unknown_option_before_help", {"-x", "-h"}, false, "invalid option -- 'x'\n"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Ends, FilterctlEnds, ::testing::ValuesIn(kEndRows), simtest::row_name);

// Install, replace with another length, clear: the driver holds what the
// last request left, and a second install replaces the first.
TEST_F(FilterctlTest, InstallReplaceClear)
{
    // The simulated state outlives a run, so the three runs of this test build on one another.
    RunResult r = run({"filterctl", "stp"});
    EXPECT_EQ(r.status, 0);
    expect_stp_program(2048);

    r = run({"filterctl", "-l", "64", "stp"});
    EXPECT_EQ(r.out, "Added packet filter for STP capture, max frame length 64\n");
    // Of the six instructions only number 4 differs from the first install, returning 64 instead
    // of 2048.
    expect_stp_program(64);
    // The counter adds up over the runs, and replacing a filter counts as an install like the
    // first.
    EXPECT_EQ(state()->filter.installs, 2u);

    r = run({"filterctl", "-c"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(state()->filter.installed, 0u);
    EXPECT_EQ(state()->filter.clears, 1u);
}

// -l must leave the entry alone: byte for byte the entry of a run without it.
TEST_F(FilterctlTest, MaxLenLeavesTheEntryUnchanged)
{
    ASSERT_EQ(run({"filterctl", "-a", "5", "stp"}).status, 0);
    ASSERT_EQ(state()->acl.count, 1u);
    // A copy by value, because the next run deletes the entry from the table it is read from.
    vtss_ace_t plain = state()->acl.entries[0];
    // Empties the table so that the second add meets the same conditions as the first and its
    // entry lands in slot 0 again.
    ASSERT_EQ(run({"filterctl", "-c", "-a", "5"}).status, 0);
    ASSERT_EQ(state()->acl.count, 0u);

    ASSERT_EQ(run({"filterctl", "-l", "64", "-a", "5", "stp"}).status, 0);
    ASSERT_EQ(state()->acl.count, 1u);
    // Compares the whole record, padding included, so a field that expect_stp_entry does not look
    // at cannot change unnoticed.
    EXPECT_EQ(memcmp(&plain, &state()->acl.entries[0], sizeof plain), 0);
    // In ACL mode -l must not bring the driver's packet filter into play either.
    EXPECT_EQ(state()->filter.installed, 0u);
}

// The result of vtss_ace_init is not looked at; a record it refused to fill
// reaches the switch zeroed apart from the capture fields, never with
// stack contents.
TEST_F(FilterctlTest, AceInitFailureIsNotLookedAt)
{
    // Here the arguments are key, times, errno and result: the first vtss_ace_init for the LLC
    // type returns -1 with errno 0. The key is the ACE type, which the trace prints as 2.
    add_fault(sim::kOpAceInit, VTSS_ACE_TYPE_LLC, 1, 0, -1);
    clear_trace();
    RunResult r = run({"filterctl", "-a", "5", "stp"});
    EXPECT_EQ(r.out, "Added ACE 5 for STP capture\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The add has to follow the failed init directly. The extra parentheses keep the commas of the
    // braced list from splitting the macro's arguments.
    EXPECT_EQ(trace(), (std::vector<std::string>{kSocketOk, "vtss_ace_init 2 = -1",
                                                 "vtss_ace_add 0 5 = 0"}));
    ASSERT_EQ(state()->acl.count, 1u);
    // Built from zeroes, the expected record keeps type 0. It is not VTSS_ACE_TYPE_LLC as in
    // expect_stp_entry, because the failed init did not fill it in and the tool does not set it.
    vtss_ace_t want;
    memset(&want, 0, sizeof want);
    want.id = 5;
    // memset writes bytes, so this gives each port the value 1 as long as an element of port_list
    // is one byte wide.
    memset(want.port_list, 1, sizeof want.port_list);
    want.action.cpu = 1;
    const uint8_t dmac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
    memcpy(want.llc.dmac.value, dmac, 6);
    memset(want.llc.dmac.mask, 0xFF, 6);
    // Every byte takes part, so leftovers in a field the tool does not set, or in padding, would
    // fail here.
    EXPECT_EQ(memcmp(&state()->acl.entries[0], &want, sizeof want), 0);
}

// "stp stp" in ACL mode calls vtss_ace_add twice with one id; each call
// reports what the library answered.
TEST_F(FilterctlTest, AclStpTwiceAddsTwiceWithOneId)
{
    // The test does not fix what the library answers to the second add. It takes both results from
    // the trace and derives the expected output from them.
    RunResult r = run({"filterctl", "-a", "5", "stp", "stp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> adds = trace_matching("vtss_ace_add ");
    ASSERT_EQ(adds.size(), 2u);
    std::string want_out;
    for (const std::string &line : adds) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // It also guards the substr below, which cuts off that same prefix.
        ASSERT_EQ(line.rfind("vtss_ace_add 0 5 = ", 0), 0u) << line;
        std::string rc = line.substr(strlen("vtss_ace_add 0 5 = "));
        // A traced "0" becomes the success line, while a "-1" becomes "Error adding ACE 5: -1",
        // the code being copied as text.
        want_out +=
            rc == "0" ? "Added ACE 5 for STP capture\n" : "Error adding ACE 5: " + rc + "\n";
    }
    EXPECT_EQ(r.out, want_out);
    // At least one, not exactly one, because the number of entries depends on how the library
    // treats a repeated id.
    EXPECT_GE(state()->acl.count, 1u);
    // Confirms through the call counter that both words reached the library, independently of the
    // trace.
    EXPECT_EQ(state()->calls[sim::kOpAceAdd], 2u);
}

}  // namespace
