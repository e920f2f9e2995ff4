// The words switchsim shows and takes for the switch's numbers, in the
// tools' own spelling where a tool has one (portctl's speed words,
// kelvoractl's PoE words, vlanctl's port types), and the close match that
// a usage error offers for a mistyped word.
#ifndef SWITCHSIM_CLI_WORDS_H
#define SWITCHSIM_CLI_WORDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "switchsim/common/sim_state.h"

namespace cli {

// "1g" for speed code 3 and so on; the code as digits when it has no word.
std::string speed_word(int32_t code);
// The code of a speed word in any case ("1G"), or -1.
int speed_code(const char *word);
// The speed words, comma separated, for messages.
std::string speed_words();

// A port's latched PoE outputs (0-based port index): the 24 V and 48 V
// bits of its pair and, on the first ports, the high-power bit.
struct PoeBits {
    int v24;
    int v48;
    int hp;
};
PoeBits poe_bits(const sim::State &s, int port_index);
// A port's latched LED outputs, 0 to 3: bit 2i (lit by 48v and 48vh) as 1,
// bit 2i + 1 (lit by 24v) as 2.
int led_bits(const sim::State &s, int port_index);

// A port's PoE output from the latched PoE chain, as the word that
// produces it: "off", "24v", "48v", "48vh"; "?" for a combination that no
// word produces.  port_index is 0-based.
std::string poe_word(const sim::State &s, int port_index);
// A port's PoE LED from the latched LED chain: "off", "48v" (lit by 48v
// and 48vh), "24v", or "both".
std::string led_word(const sim::State &s, int port_index);
// vlanctl's words for a VLAN port type ("unaware", "cport", "sport") and
// the frame types ("all", "tagged", "untagged"); digits for other values.
std::string port_type_word(int32_t type);
std::string frame_type_word(int32_t type);

// The ports of the model, at most sim::kPorts; the uplinks 25 and 26
// follow them on every model.
int model_ports(const sim::State &s);

// The candidate closest to word when it is close enough to be a likely
// typing error (a letter missing, added, changed or two swapped), else "".
std::string closest(const std::string &word, const std::vector<std::string> &candidates);
// " (did you mean 'X'?)" for the closest candidate, or "".
std::string did_you_mean(const std::string &word, const std::vector<std::string> &candidates);

}  // namespace cli

#endif
