// Small parsers and formatters of the switchsim command: numbers, port
// lists, bits, a table's row by name, the close match of a mistyped word.
// Pure functions; the command's files share them.
#ifndef SWITCHSIM_CLI_UTIL_H
#define SWITCHSIM_CLI_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "switchsim/common/sim_state.h"
#include "switchsim/common/words.h"

namespace cli {

// Exit statuses of the command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Strict integer: optional sign, decimal or 0x-prefixed hexadecimal digits,
// nothing else (no blanks, no trailing text).  False when the text is not
// such a number or lies outside [min, max].
bool parse_int(const char *text, int64_t min, int64_t max, int64_t *value);

// A 1-based port number 1..26 from text; false when it is not one.
bool parse_port_number(const char *text, int *port);

// The items of a comma-separated list, empty ones included ("1,,2" is
// "1", "", "2"; "" is one empty item).
std::vector<std::string> split_commas(const std::string &text);

// Port set of 1-based port numbers: "1-4,6", "all" or "none".  Fills
// flags[0..kPorts-1] with 0/1; false (flags untouched) on a malformed list
// or a port outside 1..26.
bool parse_ports(const char *text, uint8_t flags[sim::kPorts]);

// The ports whose flag is non-zero (count at most kPorts) as "1-4,6"
// (runs of two or more as a range), or "none".
std::string format_ports(const uint8_t *flags, int count);

// Characters '0'/'1' for the first count bytes (non-zero gives '1').
std::string format_bits(const uint8_t *bits, int count);

// The row of a table of named rows (commands, items) whose name is name,
// or null.
template <typename Row, size_t N>
const Row *find_named(const Row (&rows)[N], const char *name)
{
    for (const Row &row : rows)
        if (std::strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

// " (did you mean 'X'?)" for the closest candidate, or "".
std::string did_you_mean(const std::string &word, const std::vector<std::string> &candidates);
// The same for the words of a kind (for a flag every spelling set takes).
// Every name a user types goes through these two: commands, items,
// fields, words, operations, options and errno names.
std::string did_you_mean(const std::string &word, const sim::Vocabulary &v);

}  // namespace cli

#endif
