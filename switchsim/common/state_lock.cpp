// The lock of the state: the shared lock word, its holder named by a lock
// slot that the kernel keeps honest; the waits on the word, and the public
// lock() and unlock().
#include <fcntl.h>

#include "switchsim/common/state_detail.h"

// A C library whose headers predate open-file-description locks (uClibc-ng)
// still runs on a kernel that has them: the kernel's command numbers, which
// no architecture redefines (asm-generic/fcntl.h).
#ifndef F_OFD_GETLK
#define F_OFD_GETLK 36
#define F_OFD_SETLK 37
#endif

namespace sim {
namespace detail {

bool own_description()
{
    if (!__atomic_load_n(&g_forked, __ATOMIC_RELAXED))
        return g_lock_fd >= 0;
    if (g_dir_fd < 0)
        return false;
    int fd = reopen_regular(g_dir_fd, kStateName, O_RDWR, g_state_dev, g_state_ino);
    if (fd < 0)
        return false;
    g_lock_fd = fd;
    __atomic_store_n(&g_forked, false, __ATOMIC_RELAXED);
    return true;
}

namespace {

// struct flock64 as the kernel takes it, whatever this build's off_t.
struct KernelFlock {
    int16_t type;
    int16_t whence;
    int32_t pad;
    int64_t start;
    int64_t len;
    int32_t pid;
    int32_t pad2;
};

long slot_fcntl(int fd, int cmd, uint32_t slot, int16_t type, KernelFlock *fl)
{
    *fl = KernelFlock{type, SEEK_SET, 0, kLockSlotOffset + slot, 1, 0, 0};
#ifdef SYS_fcntl64
    return syscall(SYS_fcntl64, fd, cmd, fl);
#else
    return syscall(SYS_fcntl, fd, cmd, fl);
#endif
}

// Whether a process (another open file description) holds the slot.  When
// the kernel cannot tell, the holder is taken to live: waiting is safe,
// taking over is not.
bool slot_alive(uint32_t slot)
{
    KernelFlock fl;
    if (slot_fcntl(g_lock_fd, F_OFD_GETLK, slot, F_WRLCK, &fl) != 0)
        return true;
    return fl.type != F_UNLCK;
}

// Takes a free slot for this copy, searching from a place that differs
// between processes.  0 when every slot is held.
uint32_t take_slot()
{
    bool own;
    {
        MapHeld held;
        own = own_description();
    }
    if (!own)
        return 0;
    uint32_t start = static_cast<uint32_t>(getpid()) * 2654435761u;
    for (uint32_t i = 0; i < kLockSlots; ++i) {
        uint32_t slot = 1 + (start + i) % kLockSlots;
        KernelFlock fl;
        if (slot_fcntl(g_lock_fd, F_OFD_SETLK, slot, F_WRLCK, &fl) == 0) {
            g_slot = slot;
            return slot;
        }
    }
    return 0;
}

// struct timespec as the futex call takes it: `long` fields on every
// Linux target, whatever this build's time_t.
struct KernelTimespec {
    long sec;
    long nsec;
};

// Sleeps while the word still reads value: until a release wakes it, or
// 10 ms, after which the caller looks at the holder again (one that died
// wakes no one).
void futex_wait(uint32_t *word, uint32_t value)
{
    KernelTimespec timeout{0, 10 * 1000 * 1000};
    syscall(SYS_futex, word, FUTEX_WAIT, value, &timeout, nullptr, 0);
}

void lock_slow(State *s, uint32_t me)
{
    uint32_t *word = &s->hdr.lock;
    for (;;) {
        if (me == 0)
            me = take_slot();
        uint32_t v = __atomic_load_n(word, __ATOMIC_RELAXED);
        uint32_t holder = v & ~kLockWaiters;
        if (me == 0) {
            // No slot to name (every one held): wait for a change or a while.
            futex_wait(word, v);
            continue;
        }
        // Taken with the waiters mark: someone may still sleep on it.
        if (v == 0 || holder == me || !slot_alive(holder)) {
            // A word naming this copy's own slot outside a call was left by
            // a process that died with the slot before this one took it.
            if (__atomic_compare_exchange_n(word, &v, me | kLockWaiters, false, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED))
                return;
            continue;
        }
        if ((v & kLockWaiters) == 0 &&
            !__atomic_compare_exchange_n(word, &v, v | kLockWaiters, false, __ATOMIC_RELAXED,
                                         __ATOMIC_RELAXED))
            continue;
        futex_wait(word, v | kLockWaiters);
    }
}

}  // namespace
}  // namespace detail

void lock(State *s)
{
    using namespace detail;
    g_call_lock.lock();
    uint32_t me = g_slot;
    uint32_t expected = 0;
    if (me != 0 && __atomic_compare_exchange_n(&s->hdr.lock, &expected, me, false, __ATOMIC_ACQUIRE,
                                               __ATOMIC_RELAXED))
        return;
    // Saved by hand rather than by ErrnoKeeper: the fast path above stays
    // free of it.
    int saved_errno = errno;
    lock_slow(s, me);
    errno = saved_errno;
}

void unlock(State *s)
{
    using namespace detail;
    uint32_t was = __atomic_exchange_n(&s->hdr.lock, 0u, __ATOMIC_RELEASE);
    if ((was & kLockWaiters) != 0) {
        int saved_errno = errno;
        syscall(SYS_futex, &s->hdr.lock, FUTEX_WAKE, 1, nullptr, nullptr, 0);
        errno = saved_errno;
    }
    g_call_lock.unlock();
}

}  // namespace sim
