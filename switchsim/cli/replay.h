// switchsim init --replay: a fresh switch set up as a recording's.
#ifndef SWITCHSIM_CLI_REPLAY_H
#define SWITCHSIM_CLI_REPLAY_H

#include <cstdint>

#include "switchsim/common/sim_state.h"

namespace cli {

// Boots the switch (as init does, with options) so that the run recorded
// in file ("-": standard input) reads what it read there: the model its
// run line names (else model_ports), each port record, VLAN member table,
// expander register and fixed file as the run's first reads found them,
// and a fault rule for each call that failed.  Returns the exit status;
// what the desk cannot set up is said one line each on standard error,
// and then the switch is left as it was (status 1).
int replay_init(const char *file, uint32_t model_ports, const sim::InitOptions &options);

}  // namespace cli

#endif
