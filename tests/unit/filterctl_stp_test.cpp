// The STP frame filter program and the STP capture entry, as built.
#include <gtest/gtest.h>

#include <cstring>

#include "filterctl/stp_ace.h"
#include "filterctl/stp_filter.h"

namespace {

// Checks the two parts that single out STP frames: the six-instruction program from
// stp_filter_program and the entry fields that fill_stp_ace writes. The program is compared
// instruction by instruction, and the frame length is the one part that varies between rows. The
// entry is filled with a known byte first, so the test can tell the fields the call sets from
// those it must leave as they were.
struct Insn {
    uint16_t code;
    uint8_t jt, jf;
    uint32_t k;
};

// Jump offsets count from the instruction after the jump: jf 3 in instruction 1 gives 1 + 1 + 3 =
// 5, and jf 1 in instruction 3 gives 3 + 1 + 1 = 5. Both misses thus end at "ret 0", and an
// inserted instruction means recounting them.
void expect_program(const filterctl::StpFilter &prog, uint32_t accept_len)
{
    // The six instructions as the driver must receive them.
    const Insn want[6] = {
        {0x20, 0, 0, 0},           // ld [0]
        {0x15, 0, 3, 0x0180C200},  // jeq 0x0180c200, else -> 5
        {0x28, 0, 0, 4},           // ldh [4]
        {0x15, 0, 1, 0},           // jeq 0, else -> 5
        {0x06, 0, 0, accept_len},  // ret max frame length
        {0x06, 0, 0, 0},           // ret 0
    };
    // Must stop here on a wrong size, because the loop indexes prog up to 5.
    ASSERT_EQ(prog.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("instruction " + std::to_string(i));
        EXPECT_EQ(prog[i].code, want[i].code);
        EXPECT_EQ(prog[i].jt, want[i].jt);
        EXPECT_EQ(prog[i].jf, want[i].jf);
        EXPECT_EQ(prog[i].k, want[i].k);
    }
}

TEST(StpFilterProgram, MaxFrameLengthGoesIntoInstructionFour)
{
    const struct {
        const char *name;
        int32_t max_frame_length;
    } rows[] = {
        {"default", 2048},
        {"smallest", 1},
        {"short_cut", 64},
        {"largest", 2147483647},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        expect_program(filterctl::stp_filter_program(row.max_frame_length),
                       static_cast<uint32_t>(row.max_frame_length));
    }
}

TEST(FillStpAce, SetsTheCaptureFieldsAndKeepsTheRest)
{
    vtss_ace_t ace;
    // 0xA5 differs from the values the call is expected to store, so a field still holding it was
    // not written.
    memset(&ace, 0xA5, sizeof ace);  // stands in for what vtss_ace_init left
    // The type is set by the caller before the call and must come back unchanged.
    ace.type = VTSS_ACE_TYPE_LLC;
    filterctl::fill_stp_ace(&ace, 4000000000u);

    EXPECT_EQ(ace.id, 4000000000u);
    EXPECT_EQ(ace.type, VTSS_ACE_TYPE_LLC);
    for (int i = 0; i < VTSS_PORT_COUNT; ++i)
        EXPECT_EQ(ace.port_list[i], 1) << "port index " << i;
    EXPECT_EQ(ace.action.cpu, 1);
    const uint8_t dmac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
    const uint8_t ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(ace.llc.dmac.value, dmac, 6), 0);
    EXPECT_EQ(memcmp(ace.llc.dmac.mask, ones, 6), 0);

    // Untouched: everything vtss_ace_init chose.
    EXPECT_EQ(ace.action.cpu_once, 0xA5);
    EXPECT_EQ(ace.action.learn, 0xA5);
    EXPECT_EQ(ace.action.forward, 0xA5);
    EXPECT_EQ(ace.action.police, 0xA5);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ace.llc.smac.value[i], 0xA5);
        EXPECT_EQ(ace.llc.smac.mask[i], 0xA5);
    }
    EXPECT_EQ(ace.llc.dsap_value, 0xA5);
    EXPECT_EQ(ace.llc.dsap_mask, 0xA5);
    EXPECT_EQ(ace.llc.ssap_value, 0xA5);
    EXPECT_EQ(ace.llc.ssap_mask, 0xA5);
    EXPECT_EQ(ace.reserved[0], 0xA5);
    EXPECT_EQ(ace.reserved[1], 0xA5);
}

TEST(FillStpAce, IndexZeroIsKept)
{
    vtss_ace_t ace;
    memset(&ace, 0, sizeof ace);
    // Starts at 77 so that a call taking index 0 for "no index given" would leave 77 behind and
    // fail.
    ace.id = 77;
    filterctl::fill_stp_ace(&ace, 0);
    EXPECT_EQ(ace.id, 0u);
}

}  // namespace
