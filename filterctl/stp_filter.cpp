// The classic BPF program that lets only STP frames through the "eth0"
// driver's frame filter.
#include "filterctl/stp_filter.h"

namespace filterctl {

namespace {

// The bridge group address of IEEE 802.1D, split as the two loads read it.
constexpr uint32_t kStpDestHigh = 0x0180C200;  // bytes 0 to 3
constexpr uint32_t kStpDestLow = 0x0000;       // bytes 4 and 5

struct sock_filter insn(uint16_t code, uint8_t jt, uint8_t jf, uint32_t k)
{
    struct sock_filter f;
    f.code = code;
    f.jt = jt;
    f.jf = jf;
    f.k = k;
    return f;
}

}  // namespace

StpFilter stp_filter_program(int32_t max_frame_length)
{
    // Jump offsets count from the next instruction; both misses land on 5.
    return StpFilter{{
        insn(BPF_LD | BPF_W | BPF_ABS, 0, 0, 0),
        insn(BPF_JMP | BPF_JEQ | BPF_K, 0, 3, kStpDestHigh),
        insn(BPF_LD | BPF_H | BPF_ABS, 0, 0, 4),
        insn(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, kStpDestLow),
        insn(BPF_RET | BPF_K, 0, 0, static_cast<uint32_t>(max_frame_length)),
        insn(BPF_RET | BPF_K, 0, 0, 0),
    }};
}

}  // namespace filterctl
