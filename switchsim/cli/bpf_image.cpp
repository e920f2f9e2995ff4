// Decoder of classic BPF instructions into the text of `tcpdump -d`.
#include "switchsim/cli/bpf_image.h"

#include <cstdint>
#include <cstdio>

namespace cli {

namespace {

struct Opcode {
    uint16_t code;
    const char *name;
    // The operand as printf writes it from k taken as an int ("[%d]",
    // "#0x%x"); that of ja from its absolute target instead.
    const char *operand;
};

// Every code tcpdump names; any other code is "unimp".
constexpr Opcode kOpcodes[] = {
    {0x00, "ld", "#0x%x"},     {0x20, "ld", "[%d]"},     {0x28, "ldh", "[%d]"},
    {0x30, "ldb", "[%d]"},     {0x40, "ld", "[x + %d]"}, {0x48, "ldh", "[x + %d]"},
    {0x50, "ldb", "[x + %d]"}, {0x60, "ld", "M[%d]"},    {0x80, "ld", "#pktlen"},
    {0x01, "ldx", "#0x%x"},    {0x61, "ldx", "M[%d]"},   {0xb1, "ldxb", "4*([%d]&0xf)"},
    {0x02, "st", "M[%d]"},     {0x03, "stx", "M[%d]"},   {0x04, "add", "#%d"},
    {0x0c, "add", "x"},        {0x14, "sub", "#%d"},     {0x1c, "sub", "x"},
    {0x24, "mul", "#%d"},      {0x2c, "mul", "x"},       {0x34, "div", "#%d"},
    {0x3c, "div", "x"},        {0x94, "mod", "#%d"},     {0x9c, "mod", "x"},
    {0x44, "or", "#0x%x"},     {0x4c, "or", "x"},        {0x54, "and", "#0x%x"},
    {0x5c, "and", "x"},        {0xa4, "xor", "#0x%x"},   {0xac, "xor", "x"},
    {0x64, "lsh", "#%d"},      {0x6c, "lsh", "x"},       {0x74, "rsh", "#%d"},
    {0x7c, "rsh", "x"},        {0x84, "neg", ""},        {0x05, "ja", "%d"},
    {0x15, "jeq", "#0x%x"},    {0x1d, "jeq", "x"},       {0x25, "jgt", "#0x%x"},
    {0x2d, "jgt", "x"},        {0x35, "jge", "#0x%x"},   {0x3d, "jge", "x"},
    {0x45, "jset", "#0x%x"},   {0x4d, "jset", "x"},      {0x06, "ret", "#%d"},
    {0x16, "ret", ""},         {0x07, "tax", ""},        {0x87, "txa", ""},
};

constexpr uint16_t kClassJmp = 0x05;
constexpr uint16_t kJa = 0x05;

// Linear scan comparing all 16 bits, so a code with stray high bits such as 0x0115 is not taken
// for 0x15. Returns null for an unlisted code, which the caller must handle.
const Opcode *find_opcode(uint16_t code)
{
    for (const Opcode &op : kOpcodes)
        if (op.code == code)
            return &op;
    return nullptr;
}

}  // namespace

std::string bpf_image(const sim::BpfInsn &insn, int n)
{
    const Opcode *op = find_opcode(insn.code);
    const char *name = op ? op->name : "unimp";
    // tcpdump computes the target of ja in int arithmetic.
    uint32_t k = insn.code == kJa ? static_cast<uint32_t>(n) + 1u + insn.k : insn.k;
    char operand[64];
    if (op)
        std::snprintf(operand, sizeof operand, op->operand, static_cast<int>(k));
    else
        std::snprintf(operand, sizeof operand, "0x%x", insn.code);
    char line[160];
    // Every conditional jump, unknown ones included, shows both targets.
    bool conditional = (insn.code & 0x07) == kClassJmp && (insn.code & 0xf0) != 0;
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
