// The globals that this copy of the state code (one per module: the
// stand-in, the preload layer, a test) shares between its layers: the
// process-local locks, and the descriptors and lock slot of the mapped
// state.  Below everything but raw file access, so that the folder walk,
// the lock and the mapping each reach them without reaching each other.
#ifndef SWITCHSIM_COMMON_PROCESS_GLOBALS_H
#define SWITCHSIM_COMMON_PROCESS_GLOBALS_H

#include <cerrno>
#include <cstdint>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {
namespace detail {

// A lock of this copy of the code alone, for its threads: a futex word of
// the process's own (0 free, 1 taken, 2 taken with sleepers), so that the
// stand-in keeps needing libc alone.  The shared lock word names a process
// by its slot, and threads of one process share that slot: without this
// they would take the shared word from each other as if it were their own.
class LocalLock {
public:
    void lock()
    {
        uint32_t c = 0;
        if (__atomic_compare_exchange_n(&word_, &c, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
        int saved_errno = errno;
        if (c != 2)
            c = __atomic_exchange_n(&word_, 2u, __ATOMIC_ACQUIRE);
        while (c != 0) {
            syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, 2u, nullptr, nullptr, 0);
            c = __atomic_exchange_n(&word_, 2u, __ATOMIC_ACQUIRE);
        }
        errno = saved_errno;
    }
    void unlock()
    {
        if (__atomic_exchange_n(&word_, 0u, __ATOMIC_RELEASE) == 2) {
            int saved_errno = errno;
            syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
            errno = saved_errno;
        }
    }
    // In a fork child: the one thread there is the one that forked, which
    // held neither lock, whatever the parent's other threads did.
    void reset_in_child() { word_ = 0; }

private:
    uint32_t word_ = 0;
};

// Serialises this copy's threads in the calls (before the shared word).
extern LocalLock g_call_lock;
// Serialises the changes of the mapping (state(), unmap(), init); never
// held while the call lock is taken.
extern LocalLock g_map_lock;

class MapHeld {
public:
    MapHeld() { g_map_lock.lock(); }
    ~MapHeld() { g_map_lock.unlock(); }
    MapHeld(const MapHeld &) = delete;
    MapHeld &operator=(const MapHeld &) = delete;
};

// The lock's descriptor of the state file: its open file description holds
// this copy's lock slot.  Opened apart from the descriptor the state is
// mapped from, which is closed once mapped: a mapping keeps its open file
// description alive, and any lock on it, in every fork child that inherits
// the mapping.  -1 in a fork child until its first call opens its own.
extern int g_lock_fd;
// The checked folder of the mapping: the state is opened again, and the
// trace appended to, through it, never by name, so that a folder renamed
// or swapped after the check never receives them.
extern int g_dir_fd;
// The mapped file, to know it again through g_dir_fd.
extern uint64_t g_state_dev;
extern uint64_t g_state_ino;
extern uint32_t g_slot;  // this copy's lock slot; 0 before the first lock
// A fork child that has not yet opened the state file for itself.
extern bool g_forked;

}  // namespace detail
}  // namespace sim

#endif
