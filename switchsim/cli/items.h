// The views of the simulated switch that more than one command shows:
// show's items, exec --diff and fail --list build on them.
#ifndef SWITCHSIM_CLI_ITEMS_H
#define SWITCHSIM_CLI_ITEMS_H

#include <string>
#include <vector>

#include "switchsim/cli/fields.h"
#include "switchsim/cli/state_words.h"
#include "switchsim/cli/view.h"
#include "switchsim/common/sim_state.h"

namespace cli {

// A number with a word (a field of that kind): the word, JSON null when
// the number has none (the text shows its digits), and in JSON the number
// beside it as NAME_code.
void add_word(Node *obj, const std::string &name, const Vocabulary &v, int64_t value);
// A flag: JSON true for any value but 0; the text shows its word (yes,
// no; a link up, down), a value that has none its digits.
void add_flag(Node *obj, const std::string &name, int64_t value,
              const Vocabulary &v = sim::kFlagVocab);
// A set of 1-based port numbers from count flags: a JSON array of the
// numbers, as text "1-4,6" or "none".
void add_port_set(Node *obj, const std::string &name, const uint8_t *flags, int count);
// The fields of an access control entry after its id.
void add_ace_fields(const vtss_ace_t &e, Node *row);
// The fault rules as the rows "faults" (fault N op=... fired=F).
void add_fault_rows(const sim::State &s, Node *out);
// One row per port of the model and the two uplinks: port, enabled,
// link, speed, duplex, mtu, pvid, type, frames, poe, led.
void add_port_rows(const sim::State &s, Node *out);
// The front panel picture; colour adds terminal colours.
std::string panel_text(const sim::State &s, bool colour);

// What changed from one state to another, one "what: old -> new" a line.
std::vector<std::string> state_diff(const sim::State &before, const sim::State &after);

}  // namespace cli

#endif
