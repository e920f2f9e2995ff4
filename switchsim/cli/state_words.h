// The switch's state in switchsim's words, read through the word tables
// of switchsim/common/words.h: a value as its word or digits, a field's
// words, the PoE and LED words of a port from the latched chains, the
// role of a GPIO line, and the model's ports.
#ifndef SWITCHSIM_CLI_STATE_WORDS_H
#define SWITCHSIM_CLI_STATE_WORDS_H

#include <cstdint>
#include <string>

#include "switchsim/common/records.h"
#include "switchsim/common/sim_state.h"
#include "switchsim/common/words.h"

namespace cli {

using sim::Vocabulary;
using sim::kDuplexVocab;
using sim::kFrameTypeVocab;
using sim::kAceTypeVocab;
using sim::kGpioModeVocab;
using sim::kInterfaceVocab;
using sim::kLedVocab;
using sim::kLineRoleVocab;
using sim::kPoeVocab;
using sim::kPortTypeVocab;
using sim::kSpeedVocab;
using sim::kStpStateVocab;

using sim::find_value;
using sim::find_word;

// The word of a value, or the value's digits.
std::string word_or_number(const Vocabulary &v, int64_t value);

// The words of a field, or null for a plain number or a flag.
const Vocabulary *field_words(const sim::Field &f);
// True for a flag: 0 off, any other value on.
bool field_flag(const sim::Field &f);

// "1g" for speed code 3 and so on; the code as digits when it has no word.
std::string speed_word(int32_t code);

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

// The role of a GPIO line in a chain ("poe_clock", "led_data_out"), or ""
// for a line of no chain.  The first chain and role that name the line win.
std::string line_role(const sim::State &s, int gpio);

// The ports of the model (at most 24); the uplinks 25 and 26 follow them
// on every model.
int model_ports(const sim::State &s);
// The model's ports for messages: "1-8, 25, 26".
std::string model_port_list(const sim::State &s);
// True when the 1-based port is on the model: its own ports and the two
// uplinks.
bool port_on_model(const sim::State &s, int port);

}  // namespace cli

#endif
