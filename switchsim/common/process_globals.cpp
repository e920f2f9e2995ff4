// The definitions of the globals in process_globals.h.
#include "switchsim/common/process_globals.h"

namespace sim {
namespace detail {

LocalLock g_call_lock;
LocalLock g_map_lock;
int g_lock_fd = -1;
int g_dir_fd = -1;
uint64_t g_state_dev = 0;
uint64_t g_state_ino = 0;
uint32_t g_slot = 0;
bool g_forked = false;

}  // namespace detail
}  // namespace sim
