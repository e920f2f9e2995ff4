// Classic BPF instructions as text, the way `tcpdump -d` and `tcpdump -dd`
// print them, for `switchsim show filter`.
#ifndef SWITCHSIM_CLI_BPF_IMAGE_H
#define SWITCHSIM_CLI_BPF_IMAGE_H

#include <string>

#include "switchsim/common/sim_state.h"

namespace cli {

// Instruction n of a program, "(000) ld       [0]"; jumps show their
// absolute targets; codes outside the classic set show as "unimp".
std::string bpf_image(const sim::BpfInsn &insn, int n);

// The instruction as a C initialiser, "{ 0x20, 0, 0, 0x00000000 },".
std::string bpf_raw(const sim::BpfInsn &insn);

}  // namespace cli

#endif
