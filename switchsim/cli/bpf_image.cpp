// Decoder of classic BPF instructions into the text of `tcpdump -d`.
#include "switchsim/cli/bpf_image.h"

#include <cstdint>
#include <cstdio>

namespace cli {

namespace {

// How an instruction's operand is written.
enum class Operand : uint8_t {
    kNone,    // tax, txa, neg, ret a
    kImmHex,  // #0x1f
    kImmDec,  // #31 (signed)
    kAbs,     // [k]
    kInd,     // [x + k]
    kMem,     // M[k]
    kPktLen,  // #pktlen
    // The low four bits of the packet byte at k, times four. This is how a filter gets the IPv4
    // header length: a first byte of 0x45 gives 5 * 4 = 20.
    kMsh,     // 4*([k]&0xf)
    kX,       // x
    // The only form that needs the instruction's own position as well as k.
    kJa,      // absolute target of an unconditional jump
};

// One table row, keyed by code alone. Mnemonics repeat: "ld" has five rows, and only the operand
// form tells them apart in the output.
struct Opcode {
    uint16_t code;
    const char *name;
    Operand operand;
};

// Every code tcpdump names; any other code is "unimp".
constexpr Opcode kOpcodes[] = {
    {0x00, "ld", Operand::kImmHex},   {0x20, "ld", Operand::kAbs},
    {0x28, "ldh", Operand::kAbs},     {0x30, "ldb", Operand::kAbs},
    {0x40, "ld", Operand::kInd},      {0x48, "ldh", Operand::kInd},
    {0x50, "ldb", Operand::kInd},     {0x60, "ld", Operand::kMem},
    {0x80, "ld", Operand::kPktLen},   {0x01, "ldx", Operand::kImmHex},
    {0x61, "ldx", Operand::kMem},     {0xb1, "ldxb", Operand::kMsh},
    {0x02, "st", Operand::kMem},      {0x03, "stx", Operand::kMem},
    {0x04, "add", Operand::kImmDec},  {0x0c, "add", Operand::kX},
    {0x14, "sub", Operand::kImmDec},  {0x1c, "sub", Operand::kX},
    {0x24, "mul", Operand::kImmDec},  {0x2c, "mul", Operand::kX},
    {0x34, "div", Operand::kImmDec},  {0x3c, "div", Operand::kX},
    {0x94, "mod", Operand::kImmDec},  {0x9c, "mod", Operand::kX},
    {0x44, "or", Operand::kImmHex},   {0x4c, "or", Operand::kX},
    {0x54, "and", Operand::kImmHex},  {0x5c, "and", Operand::kX},
    {0xa4, "xor", Operand::kImmHex},  {0xac, "xor", Operand::kX},
    {0x64, "lsh", Operand::kImmDec},  {0x6c, "lsh", Operand::kX},
    {0x74, "rsh", Operand::kImmDec},  {0x7c, "rsh", Operand::kX},
    {0x84, "neg", Operand::kNone},    {0x05, "ja", Operand::kJa},
    {0x15, "jeq", Operand::kImmHex},  {0x1d, "jeq", Operand::kX},
    {0x25, "jgt", Operand::kImmHex},  {0x2d, "jgt", Operand::kX},
    {0x35, "jge", Operand::kImmHex},  {0x3d, "jge", Operand::kX},
    {0x45, "jset", Operand::kImmHex}, {0x4d, "jset", Operand::kX},
    {0x06, "ret", Operand::kImmDec},  {0x16, "ret", Operand::kNone},
    {0x07, "tax", Operand::kNone},    {0x87, "txa", Operand::kNone},
};

// Value of the low three bits of a code that marks a jump; 0x15 & 0x07 is 5.
constexpr uint16_t kClassJmp = 0x05;

// Linear scan comparing all 16 bits, so a code with stray high bits such as 0x0115 is not taken
// for 0x15. Returns null for an unlisted code, which the caller must handle.
const Opcode *find_opcode(uint16_t code)
{
    for (const Opcode &op : kOpcodes)
        if (op.code == code)
            return &op;
    return nullptr;
}

// Writes the operand text to buf, which must hold at least one byte. There is no default case and
// the caller's buffer starts uninitialised, so a new Operand value needs its own case here.
void format_operand(Operand operand, const sim::BpfInsn &insn, int n, char *buf, size_t size)
{
    // Offsets and decimal immediates print signed: k = 0xfffff000 in an absolute load shows as
    // [-4096].
    int32_t sk = static_cast<int32_t>(insn.k);
    switch (operand) {
    case Operand::kNone:
        buf[0] = '\0';
        return;
    case Operand::kImmHex:
        std::snprintf(buf, size, "#0x%x", insn.k);
        return;
    case Operand::kImmDec:
        std::snprintf(buf, size, "#%d", sk);
        return;
    case Operand::kAbs:
        std::snprintf(buf, size, "[%d]", sk);
        return;
    case Operand::kInd:
        std::snprintf(buf, size, "[x + %d]", sk);
        return;
    case Operand::kMem:
        std::snprintf(buf, size, "M[%d]", sk);
        return;
    case Operand::kPktLen:
        std::snprintf(buf, size, "#pktlen");
        return;
    case Operand::kMsh:
        std::snprintf(buf, size, "4*([%d]&0xf)", sk);
        return;
    case Operand::kX:
        std::snprintf(buf, size, "x");
        return;
    // The sum is unsigned so that it wraps: n = 5 with k = 0xfffffffe gives 4, a backward target.
    case Operand::kJa:
        // tcpdump computes the target in int arithmetic.
        std::snprintf(buf, size, "%d", static_cast<int>(static_cast<uint32_t>(n) + 1u + insn.k));
        return;
    }
}

}  // namespace

std::string bpf_image(const sim::BpfInsn &insn, int n)
{
    // An unlisted code still yields a line, with "unimp" as its name and the raw code in hex as
    // its operand.
    const Opcode *op = find_opcode(insn.code);
    const char *name = op ? op->name : "unimp";
    char operand[64];
    if (op)
        format_operand(op->operand, insn, n, operand, sizeof operand);
    else
        std::snprintf(operand, sizeof operand, "0x%x", insn.code);
    char line[160];
    // Every conditional jump, unknown ones included, shows both targets.
    bool conditional = (insn.code & 0x07) == kClassJmp && (insn.code & 0xf0) != 0;
    // Branch offsets count from the next instruction: n = 3, jt = 2, jf = 5 shows targets 6 and 9.
    // Code 0x05 has no bits in 0xf0, so "ja" takes the other branch and shows its single target as
    // the operand.
    if (conditional)
        std::snprintf(line, sizeof line, "(%03d) %-8s %-16s jt %d\tjf %d", n, name, operand,
                      n + 1 + insn.jt, n + 1 + insn.jf);
    else
        std::snprintf(line, sizeof line, "(%03d) %-8s %s", n, name, operand);
    return line;
}

// Unlike bpf_image, leaves jt and jf as relative offsets and needs no table lookup, so unknown
// codes print like the rest.
std::string bpf_raw(const sim::BpfInsn &insn)
{
    char line[64];
    std::snprintf(line, sizeof line, "{ 0x%x, %d, %d, 0x%08x },", insn.code, insn.jt, insn.jf,
                  insn.k);
    return line;
}

}  // namespace cli
