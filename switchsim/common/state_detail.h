// What the files of the state code (sim_state.h's definitions, one file
// per concern) give each other, in layers from the bottom: raw file
// access and its messages, this copy's globals, the folder walk, the
// trace writer, the mapping and the switch's /tmp.  Each file uses only
// the layers below its own.
#ifndef SWITCHSIM_COMMON_STATE_DETAIL_H
#define SWITCHSIM_COMMON_STATE_DETAIL_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "switchsim/common/sim_state.h"

struct stat;

namespace sim {
namespace detail {

// Raw file access (raw_files.cpp).  This code is linked into the preload
// layer too, whose wrappers of open, write and the like must never be
// re-entered from inside it; nothing here allocates.

constexpr int kPathMax = 4096;
constexpr const char kStateName[] = "switch.state";

// openat with O_CLOEXEC added; a descriptor or -1 with errno.
int raw_openat(int dfd, const char *path, int flags, int mode = 0);
void raw_close(int fd);
bool raw_fstat(int fd, struct stat *st);
// Writes all of buf; false on failure.
bool raw_write_all(int fd, const char *buf, size_t len);

// Opens name in the folder dfd without following a link, and only when it
// is a regular file.  -1 with errno (ELOOP, EINVAL) otherwise.
int open_regular(int dfd, const char *name, int flags, int mode);
// Opens name in dfd as open_regular does, only when it is still the file
// (dev, ino); -1 otherwise.
int reopen_regular(int dfd, const char *name, int flags, uint64_t dev, uint64_t ino);
// A name for something made or moved beside name, unique per process
// ("NAME.WHAT.PID"); false when it does not fit.
bool beside(char *out, size_t size, const char *name, const char *what);
// Writes content to a temporary beside name in dfd and renames it into
// place, mode 0600 or the one given (whatever the umask).  0 or an errno.
int replace_file(int dfd, const char *name, const void *content, size_t len, int mode = 0600);

// Calls fn(name) for each entry of the folder fd but "." and "..", from
// where its reading stands, until fn returns false; false then, true at
// the end.  Entries may be removed meanwhile.
template <class Fn>
bool for_each_entry(int fd, Fn fn)
{
    char buf[2048];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            return true;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: ino, off, reclen, type, name
            unsigned short reclen;
            std::memcpy(&reclen, buf + at + 16, sizeof reclen);
            const char *name = buf + at + 19;
            at += reclen;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && !fn(name))
                return false;
        }
    }
}

// Silences report() while set (a caller that only probes).
extern bool g_quiet;
// One message on standard error, given in pieces (nothing here formats
// into a buffer of its own).
void report(const char *a, const char *b = "", const char *c = "", const char *d = "",
            const char *e = "", const char *f = "", const char *g = "");
void report_missing(const char *dir);

// The globals that this copy of the state code (one per module: the
// stand-in, the preload layer, a test) shares between its files, defined
// with the mapping.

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

// The lock (state_lock.cpp): a descriptor of this process's own of the
// mapped state file, opened again through the checked folder in a fork
// child (no /proc needed).  False when the file is no longer there, or
// another one is: the child then has no slot to take, rather than its
// parent's.
bool own_description();

// The folder walk (folder_walk.cpp).

// Whether a file or folder is root's or this user's.
bool trusted_owner(const struct stat &st);
// A folder (or a link) on the way to dir, at `shown`: whoever may change it
// may swap everything below it, so it must be root's or the user's, and
// nobody else may write it unless it is sticky.  False after a message
// naming it ("DIR lies below SHOWN, which ...").  Also for the folders above
// a file that decides what runs (exec of a program of another machine).
bool above_is_safe(const char *dir, const char *shown, const struct stat &st, bool link);

// Opens dir for use as a switch's folder, one name at a time from / down,
// as a path is checked before it is trusted: every folder on the way is
// root's or the user's and writable by nobody else unless sticky (a link on
// the way is followed only when it is root's or the user's), and the
// folder itself is a folder (not a link to one) of this user that no one
// else may write.  Each folder is opened relative to the one above it, so
// nothing can be swapped between the check and the use.  Missing folders
// are made (mode 0700) when create.  -1 with errno after a message;
// ENOENT (no message) when it is missing.
int open_folder(const char *dir, bool create);

// The trace writer (trace_writer.cpp).

// Closes this copy's trace file; the next line opens it again.
void close_trace();

// What a process's run line needs, kept where every copy of this code in
// the process finds it: the preload layer exports its own
// (switchsim_run_mark), which the stand-in library's copy uses too, so
// that a process writes one run line whichever library traces first.  A
// process without the layer (switchsim itself) keeps one of its own.
struct RunMark {
    long pid;       // the process whose run line is written
    long prev_pid;  // the one before: a parent whose vfork child traced
                    // (in the parent's memory) writes none again
    // The command line as the run line writes it, read before main runs:
    // getopt may reorder argv, which /proc/self/cmdline shows.
    char command[4096];
};

// The mapping (state_mapping.cpp): the file of the checked folder mapped
// once, afresh after a change of folder or in a fork child whose file was
// replaced.

enum class MapResult { kMapped, kMissing, kForeign, kError };

// Makes the state of dir this copy's mapping.  The folder is checked; what
// stands in the way is reported (unless quiet) and in *result.  Call with
// the map lock held.
State *attach(const char *dir, bool quiet, MapResult *result);

// Makes the next state() look at the folder again, and report once more
// what stands in the way.
void recheck_folder();

// The switch's /tmp (switch_tmp.cpp).

// Makes root/tmp of the switch's folder dfd (named dir in messages) as a
// boot finds it: a new folder holding config/ (0755) and its port_count,
// put in the old one's place in one step, the old one and everything in
// it (whoever's) then removed, never through a link.  When keep, the
// folder stays as it is but for config/ and port_count, made again when
// missing; a config/ that is not the user's own or that others may write
// is moved aside, never written into.  0 or an errno, reported.
int make_switch_tmp(int dfd, const char *dir, uint32_t model_ports, bool keep);

}  // namespace detail
}  // namespace sim

extern "C" __attribute__((weak, visibility("default"))) sim::detail::RunMark switchsim_run_mark;

#endif
