// The lock of the state: the shared lock word, its holder named by a lock
// slot that the kernel keeps honest.  Above raw file access and the shared
// globals; the mapping asks it whether a fork child has a descriptor of
// its own.
#ifndef SWITCHSIM_COMMON_STATE_LOCK_H
#define SWITCHSIM_COMMON_STATE_LOCK_H

namespace sim {
namespace detail {

// A descriptor of this process's own of the mapped state file, opened
// again through the checked folder in a fork child (no /proc needed).
// False when the file is no longer there, or another one is: the child
// then has no slot to take, rather than its parent's.
bool own_description();

}  // namespace detail
}  // namespace sim

#endif
