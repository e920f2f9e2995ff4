// The switch's state in switchsim's words, read through the word tables
// of switchsim/common/words.h: a value as its word or digits, the PoE and
// LED words of a port from the latched chains, the role of a GPIO line,
// and the model's ports.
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
using sim::kLedVocab;
using sim::kPoeVocab;
using sim::kPortTypeVocab;
using sim::kSpeedVocab;

using sim::find_value;
using sim::find_word;

// The word of a value, or the value's digits.
std::string word_or_number(const Vocabulary &v, int64_t value);

// A port's latched PoE outputs (0-based port index): the 24 V and 48 V
// bits of its pair and, on the first ports, the high-power bit.
struct PoeBits {
    int v24;
    int v48;
    int hp;
};
PoeBits poe_bits(const sim::State &s, int port_index);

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
// True when the 1-based port is on the model (its own ports and the two
// uplinks); else false after "port 12 is not on the 8-port model (ports
// 1-8, 25, 26)" on standard error.
bool port_on_model_or_say(const sim::State &s, int port);

}  // namespace cli

#endif
