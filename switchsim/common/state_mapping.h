// The mapping of the state in this process: the file of the checked
// folder mapped once, afresh after a change of folder or in a fork child
// whose file was replaced.  Above the folder walk, the lock and the trace
// writer; init attaches through it.
#ifndef SWITCHSIM_COMMON_STATE_MAPPING_H
#define SWITCHSIM_COMMON_STATE_MAPPING_H

#include "switchsim/common/sim_state.h"

namespace sim {
namespace detail {

enum class MapResult { kMapped, kMissing, kForeign, kError };

// Makes the state of dir this copy's mapping.  The folder is checked; what
// stands in the way is reported (unless quiet) and in *result.  Call with
// the map lock held.
State *attach(const char *dir, bool quiet, MapResult *result);

// Makes the next state() look at the folder again, and report once more
// what stands in the way.
void recheck_folder();

}  // namespace detail
}  // namespace sim

#endif
