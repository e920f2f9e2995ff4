// The simulated switch's state file: finding, checking, creating and
// mapping it, the factory defaults, the lock, the fault rules and the trace.
//
// All file access here is by raw system call: this code is linked into the
// preload layer too, whose wrappers of open, write and the like must never
// be re-entered from inside it.  Nothing here allocates.
#include "switchsim/common/sim_state.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// A C library whose headers predate open-file-description locks (uClibc-ng)
// still runs on a kernel that has them: the kernel's command numbers, which
// no architecture redefines (asm-generic/fcntl.h).
#ifndef F_OFD_GETLK
#define F_OFD_GETLK 36
#define F_OFD_SETLK 37
#endif

namespace sim {
namespace {

constexpr int kPathMax = 4096;
constexpr const char kStateName[] = "switch.state";

// ---- raw file access ------------------------------------------------

int raw_openat(int dfd, const char *path, int flags, int mode = 0)
{
    return static_cast<int>(syscall(SYS_openat, dfd, path, flags | O_CLOEXEC, mode));
}

void raw_close(int fd)
{
    syscall(SYS_close, fd);
}

// libc's fstat: the preload layer leaves it alone, and the raw call's
// record differs from libc's on 32-bit targets.
bool raw_fstat(int fd, struct stat *st)
{
    return fstat(fd, st) == 0;
}

// Writes all of buf; false on failure.
bool raw_write_all(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        long n = syscall(SYS_write, fd, buf, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// A name for a temporary beside name, unique per process.
bool temp_name(char *out, size_t size, const char *name)
{
    int n = std::snprintf(out, size, "%s.tmp.%ld", name, static_cast<long>(getpid()));
    return n >= 0 && static_cast<size_t>(n) < size;
}

bool g_quiet = false;

// One message on standard error, given in pieces (nothing here formats
// into a buffer of its own).
void report(const char *a, const char *b = "", const char *c = "", const char *d = "",
            const char *e = "", const char *f = "", const char *g = "")
{
    if (g_quiet)
        return;
    const char *const parts[] = {a, b, c, d, e, f, g};
    for (const char *part : parts)
        raw_write_all(2, part, std::strlen(part));
}

void report_missing(const char *dir)
{
    report("switchsim: no simulated switch in ", dir, "; run: switchsim init\n");
}

bool valid_model(uint32_t model_ports)
{
    return model_ports == 8 || model_ports == 12 || model_ports == 24;
}

// ---- the folder -----------------------------------------------------

// Links followed on the way to a folder, as the kernel allows.
constexpr int kMaxLinks = 40;

bool trusted_owner(const struct stat &st)
{
    return st.st_uid == 0 || st.st_uid == geteuid();
}

// Whether only the owner can change what the folder holds: nobody else may
// write it, or it is sticky (as /tmp is), where an entry can be renamed or
// removed only by its own owner.
bool others_cannot_swap(const struct stat &st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// A folder (or a link) on the way to dir, at `shown`: whoever may change it
// may swap everything below it, so it must be root's or the user's, and
// nobody else may write it unless it is sticky.  False after a message
// naming it.
bool above_is_safe(const char *dir, const char *shown, const struct stat &st, bool link)
{
    char num[24];
    if (!trusted_owner(st)) {
        std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(st.st_uid));
        report("switchsim: ", dir, " lies below ", shown,
               link ? ", a link of user " : ", which belongs to user ", num,
               "; every folder above it must be root's or yours\n");
        errno = EPERM;
        return false;
    }
    if (!link && !others_cannot_swap(st)) {
        std::snprintf(num, sizeof num, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        report("switchsim: ", dir, " lies below ", shown, ", which others may write (mode ", num,
               "); every folder above it must be writable by its owner alone, or sticky\n");
        errno = EPERM;
        return false;
    }
    return true;
}

// The switch's folder itself: a folder of this user that no one else may
// write.  False after a message.
bool folder_is_own(const char *dir, const struct stat &st)
{
    char num[24];
    if (st.st_uid != geteuid()) {
        std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(st.st_uid));
        report("switchsim: ", dir, " belongs to user ", num,
               ", not to you; use a folder of your own (SWITCHSIM_DIR)\n");
        errno = EPERM;
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::snprintf(num, sizeof num, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        report("switchsim: ", dir, " is writable by others (mode ", num,
               "); make it yours alone: chmod go-w ", dir, "\n");
        errno = EPERM;
        return false;
    }
    return true;
}

// The walk from / down to a folder: the names still to go, and the path of
// the folder reached so far, for the messages.
struct Walk {
    char rest[2 * kPathMax];
    size_t at = 0;
    char shown[kPathMax];
    int links = 0;
};

// The next name of the walk into name; false at the end.
bool next_name(Walk &w, char *name, size_t size, bool *last)
{
    while (w.rest[w.at] == '/')
        ++w.at;
    if (w.rest[w.at] == '\0')
        return false;
    size_t n = 0;
    while (w.rest[w.at] != '/' && w.rest[w.at] != '\0') {
        if (n + 1 < size)
            name[n++] = w.rest[w.at];
        ++w.at;
    }
    name[n] = '\0';
    size_t k = w.at;
    while (w.rest[k] == '/')
        ++k;
    *last = w.rest[k] == '\0';
    return true;
}

void shown_enter(Walk &w, const char *name)
{
    if (std::strcmp(name, "..") == 0) {
        char *slash = std::strrchr(w.shown, '/');
        if (slash != nullptr && slash != w.shown)
            *slash = '\0';
        else
            std::strcpy(w.shown, "/");
        return;
    }
    size_t len = std::strlen(w.shown);
    std::snprintf(w.shown + len, sizeof w.shown - len, "%s%s", len > 1 ? "/" : "", name);
}

// The root folder of this process, found by climbing from the working
// folder until ".." is the folder itself.  Never "/" by name: qemu-user
// with a sysroot (-L) would hand the sysroot's folder over for it.
int open_root()
{
    int fd = raw_openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY);
    while (fd >= 0) {
        int up = raw_openat(fd, "..", O_PATH | O_DIRECTORY);
        struct stat here;
        struct stat above;
        bool top = up >= 0 && raw_fstat(fd, &here) && raw_fstat(up, &above) &&
                   here.st_dev == above.st_dev && here.st_ino == above.st_ino;
        raw_close(fd);
        if (top || up < 0)
            return up;
        fd = up;
    }
    return -1;
}

// The link `name` in the folder *fd, on the way (not the last name): when
// it is root's or the user's, its text takes its place in the walk, from /
// for an absolute one.  False after a message.
bool follow_link(const char *dir, Walk &w, int *fd, const char *name)
{
    char where[kPathMax + 258];
    std::snprintf(where, sizeof where, "%s%s%s", w.shown, std::strlen(w.shown) > 1 ? "/" : "",
                  name);
    int lfd = raw_openat(*fd, name, O_PATH | O_NOFOLLOW);
    struct stat st;
    bool stat_ok = lfd >= 0 && raw_fstat(lfd, &st);
    if (lfd >= 0)
        raw_close(lfd);
    if (!stat_ok || !above_is_safe(dir, where, st, true))
        return false;
    char target[kPathMax];
    long n = syscall(SYS_readlinkat, *fd, name, target, sizeof target - 1);
    if (n <= 0 || ++w.links > kMaxLinks) {
        report("switchsim: cannot open ", dir, ": ", std::strerror(ELOOP), "\n");
        errno = ELOOP;
        return false;
    }
    target[n] = '\0';
    char rest[sizeof w.rest];
    int len = std::snprintf(rest, sizeof rest, "%s/%s", target, w.rest + w.at);
    if (len < 0 || static_cast<size_t>(len) >= sizeof rest) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(w.rest, rest, static_cast<size_t>(len) + 1);
    w.at = 0;
    if (target[0] == '/') {
        int root = open_root();
        if (root < 0)
            return false;
        raw_close(*fd);
        *fd = root;
        std::strcpy(w.shown, "/");
    }
    return true;
}

// Why the name in *fd could not be opened as a folder: a link (followed on
// the way; refused as the folder itself), or an error to report.  True
// when the walk goes on.
bool not_a_folder(const char *dir, Walk &w, int *fd, const char *name, bool last, int err)
{
    char target[1];
    bool link = (err == ELOOP || err == ENOTDIR) &&
                syscall(SYS_readlinkat, *fd, name, target, sizeof target) >= 0;
    if (link && !last)
        return follow_link(dir, w, fd, name);
    if (link)
        report("switchsim: ", dir, " is a symbolic link; name the folder itself\n");
    else if (err == ENOTDIR)
        report("switchsim: ", dir, " is not a folder\n");
    else if (err != ENOENT)
        report("switchsim: cannot open ", dir, ": ", std::strerror(err), "\n");
    errno = link ? ELOOP : err;
    return false;
}

// Closes fd (when open) on the way out of a failed walk: -1, with the
// errno that stopped the walk.
int close_failing(int fd)
{
    const int err = errno;
    if (fd >= 0)
        raw_close(fd);
    errno = err;
    return -1;
}

// Opens dir for use as a switch's folder, one name at a time from / down,
// as a path is checked before it is trusted: every folder on the way is
// root's or the user's and writable by nobody else unless sticky (a link on
// the way is followed only when it is root's or the user's), and the
// folder itself is a folder (not a link to one) of this user that no one
// else may write.  Each folder is opened relative to the one above it, so
// nothing can be swapped between the check and the use.  Missing folders
// are made (mode 0700) when create.  -1 with errno after a message;
// ENOENT (no message) when it is missing.
int open_folder(const char *dir, bool create)
{
    if (std::strlen(dir) > kDirMax) {
        char len[24];
        std::snprintf(len, sizeof len, "%u", static_cast<unsigned>(std::strlen(dir)));
        char max[24];
        std::snprintf(max, sizeof max, "%u", kDirMax);
        report("switchsim: the folder name of the simulated switch is ", len,
               " bytes long; the simulator takes at most ", max, " bytes\n");
        errno = ENAMETOOLONG;
        return -1;
    }
    Walk w;
    std::strcpy(w.shown, "/");
    w.rest[0] = '\0';
    if (dir[0] != '/' && syscall(SYS_getcwd, w.rest, kPathMax) < 0)
        return -1;
    size_t len = std::strlen(w.rest);
    std::snprintf(w.rest + len, sizeof w.rest - len, "/%s", dir);
    int fd = open_root();
    struct stat st;
    if (fd < 0 || !raw_fstat(fd, &st) || !above_is_safe(dir, "/", st, false))
        return close_failing(fd);
    char name[256];
    bool last = false;
    bool any = false;
    while (next_name(w, name, sizeof name, &last)) {
        if (std::strcmp(name, ".") == 0 && !last)
            continue;
        // The folders above need only be searched, as by a lookup of the
        // whole name; the folder itself is read (init lists it).
        const int how = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW;
        int next = raw_openat(fd, name, how);
        if (next < 0 && errno == ENOENT && create) {
            if (syscall(SYS_mkdirat, fd, name, 0700) != 0 && errno != EEXIST) {
                int err = errno;
                report("switchsim: cannot create ", dir, ": ", std::strerror(err), "\n");
                raw_close(fd);
                errno = err;
                return -1;
            }
            next = raw_openat(fd, name, how);
        }
        if (next < 0) {
            if (not_a_folder(dir, w, &fd, name, last, errno))
                continue;
            return close_failing(fd);
        }
        raw_close(fd);
        fd = next;
        shown_enter(w, name);
        any = true;
        bool ok = raw_fstat(fd, &st) &&
                  (last ? folder_is_own(dir, st) : above_is_safe(dir, w.shown, st, false));
        if (!ok)
            return close_failing(fd);
    }
    if (!any || !last) {
        // "/" itself, or a walk that ended on a followed link's text.
        if (!raw_fstat(fd, &st) || !folder_is_own(dir, st))
            return close_failing(fd);
    }
    return fd;
}

// Opens name in the folder dfd without following a link, and only when it
// is a regular file.  -1 with errno (ELOOP, EINVAL) otherwise.
int open_regular(int dfd, const char *name, int flags, int mode)
{
    int fd = raw_openat(dfd, name, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (!raw_fstat(fd, &st) || !S_ISREG(st.st_mode)) {
        raw_close(fd);
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK only kept a planted FIFO from blocking the open.
    syscall(SYS_fcntl, fd, F_SETFL, flags & O_APPEND);
    return fd;
}

// True when the folder holds an entry other than the switch's own files.
bool holds_other_files(int dfd)
{
    char buf[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, dfd, buf, sizeof buf);
        if (n <= 0)
            return false;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: ino, off, reclen, type, name
            unsigned short reclen;
            std::memcpy(&reclen, buf + at + 16, sizeof reclen);
            const char *name = buf + at + 19;
            at += reclen;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
                std::strncmp(name, kStateName, sizeof kStateName - 1) == 0)
                continue;
            return true;
        }
    }
}

// Writes content to a temporary beside name in dfd and renames it into
// place.  0 or an errno.
int replace_file(int dfd, const char *name, const void *content, size_t len)
{
    char tmp[kPathMax];
    if (!temp_name(tmp, sizeof tmp, name))
        return ENAMETOOLONG;
    syscall(SYS_unlinkat, dfd, tmp, 0);
    int fd = raw_openat(dfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    bool ok = raw_write_all(fd, static_cast<const char *>(content), len);
    int err = ok ? 0 : errno;
    raw_close(fd);
    if (ok && syscall(SYS_renameat, dfd, tmp, dfd, name) != 0)
        err = errno;
    if (err != 0)
        syscall(SYS_unlinkat, dfd, tmp, 0);
    return err;
}

// The folder name in dfd, made when missing; a link or file in its place
// is removed first, so that nothing init writes lands elsewhere.  -1 with
// errno on failure.
int open_subfolder(int dfd, const char *name)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (syscall(SYS_mkdirat, dfd, name, 0700) != 0 && errno != EEXIST)
            return -1;
        int fd = raw_openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR))
            return fd;
        syscall(SYS_unlinkat, dfd, name, 0);
    }
    return -1;
}

// root/tmp/config/port_count, the folders above it made as needed.
int write_port_count(int dfd, uint32_t model_ports)
{
    static const char *const kFolders[] = {"root", "tmp", "config"};
    int fd = dfd;
    for (const char *name : kFolders) {
        int sub = open_subfolder(fd, name);
        int err = errno;
        if (fd != dfd)
            raw_close(fd);
        if (sub < 0)
            return err;
        fd = sub;
    }
    char text[16];
    int n = std::snprintf(text, sizeof text, "%u\n", model_ports);
    int err = replace_file(fd, "port_count", text, static_cast<size_t>(n));
    raw_close(fd);
    return err;
}

// ---- process-local locks --------------------------------------------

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
LocalLock g_call_lock;
// Serialises the changes of the mapping below (state(), unmap(), init);
// never held while the call lock is taken.
LocalLock g_map_lock;

class MapHeld {
public:
    MapHeld() { g_map_lock.lock(); }
    ~MapHeld() { g_map_lock.unlock(); }
    MapHeld(const MapHeld &) = delete;
    MapHeld &operator=(const MapHeld &) = delete;
};

// ---- the mapping of this process ------------------------------------

State *g_state = nullptr;
// The state file, kept open: its open file description holds this copy's
// lock slot.  -1 in a fork child until its first call opens its own.
int g_state_fd = -1;
// The checked folder of the mapping: the state is opened again, and the
// trace appended to, through it, never by name, so that a folder renamed
// or swapped after the check never receives them.
int g_dir_fd = -1;
// The mapped file, to know it again through g_dir_fd.
uint64_t g_state_dev = 0;
uint64_t g_state_ino = 0;
// The SWITCHSIM_DIR value (getenv's pointer) the mapping was made for.
// Compared on every state() so that a copy of this code in another module of
// the same process (the stand-in library beside a test) follows a change of
// folder without being told.
const char *g_env_seen = nullptr;
char g_dir_mapped[kPathMax];
bool g_reported = false;
int g_trace_fd = -1;
char g_default_dir[kPathMax];

void close_trace()
{
    if (g_trace_fd >= 0)
        raw_close(g_trace_fd);
    g_trace_fd = -1;
}

uint32_t g_slot = 0;  // this copy's lock slot; 0 before the first lock
// A fork child that has not yet opened the state file for itself.
bool g_forked = false;
bool g_atfork_set = false;

void drop_mapping()
{
    if (g_state != nullptr)
        munmap(g_state, sizeof(State));
    if (g_state_fd >= 0)
        raw_close(g_state_fd);
    if (g_dir_fd >= 0)
        raw_close(g_dir_fd);
    g_state = nullptr;
    g_state_fd = -1;
    g_dir_fd = -1;
    g_slot = 0;
    __atomic_store_n(&g_forked, false, __ATOMIC_RELAXED);
    g_dir_mapped[0] = '\0';
    close_trace();
}

// A fork child shares its parent's open file description of the state
// file, and the parent's slot lock with it: while the child kept it, a
// parent killed inside a call would leave its slot held and every other
// caller waiting for as long as the child lives.  So the child lets go of
// it at once, and opens the file for itself at its first call.
void after_fork_in_child()
{
    g_call_lock.reset_in_child();
    g_map_lock.reset_in_child();
    if (g_state_fd >= 0)
        raw_close(g_state_fd);
    g_state_fd = -1;
    g_slot = 0;
    if (g_state != nullptr)
        g_forked = true;
}

void set_atfork()
{
    if (g_atfork_set)
        return;
    g_atfork_set = true;
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
}

enum class MapResult { kMapped, kMissing, kForeign, kError };

// Maps switch.state of the folder dfd when it is a regular file of this
// layout; the descriptor stays open in *fd_out.
MapResult map_file(int dfd, State **out, int *fd_out)
{
    int fd = open_regular(dfd, kStateName, O_RDWR, 0);
    if (fd < 0)
        return errno == ENOENT                     ? MapResult::kMissing
               : errno == ELOOP || errno == EINVAL ? MapResult::kForeign
                                                   : MapResult::kError;
    struct stat st;
    void *map = MAP_FAILED;
    if (raw_fstat(fd, &st) && st.st_size == static_cast<off_t>(sizeof(State)))
        map = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    State *s = static_cast<State *>(map);
    if (map == MAP_FAILED || s->hdr.magic != kMagic || s->hdr.version != kLayoutVersion ||
        s->hdr.size != sizeof(State)) {
        if (map != MAP_FAILED)
            munmap(map, sizeof(State));
        raw_close(fd);
        return MapResult::kForeign;
    }
    g_state_dev = static_cast<uint64_t>(st.st_dev);
    g_state_ino = static_cast<uint64_t>(st.st_ino);
    *out = s;
    *fd_out = fd;
    return MapResult::kMapped;
}

// Makes the state of dir this copy's mapping.  The folder is checked; what
// stands in the way is reported (unless quiet) and in *result.
State *attach(const char *dir, bool quiet, MapResult *result)
{
    g_quiet = quiet;
    drop_mapping();
    *result = MapResult::kError;
    int dfd = open_folder(dir, false);
    if (dfd < 0) {
        if (errno == ENOENT) {
            *result = MapResult::kMissing;
            report_missing(dir);
        }
        return nullptr;
    }
    State *s = nullptr;
    int fd = -1;
    *result = map_file(dfd, &s, &fd);
    int err = errno;
    if (*result != MapResult::kMapped)
        raw_close(dfd);
    switch (*result) {
    case MapResult::kMapped:
        set_atfork();
        g_state = s;
        g_state_fd = fd;
        g_dir_fd = dfd;
        std::strcpy(g_dir_mapped, dir);
        return s;
    case MapResult::kMissing:
        report_missing(dir);
        break;
    case MapResult::kForeign:
        report("switchsim: ", dir, "/switch.state",
               ": not a switch state of this simulator version; run switchsim init\n");
        break;
    case MapResult::kError:
        report("switchsim: cannot open ", dir, "/switch.state: ", std::strerror(err), "\n");
        break;
    }
    return nullptr;
}

// ---- the lock slot --------------------------------------------------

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
    if (slot_fcntl(g_state_fd, F_OFD_GETLK, slot, F_WRLCK, &fl) != 0)
        return true;
    return fl.type != F_UNLCK;
}

// A descriptor of this process's own of the mapped state file, opened
// again through the checked folder in a fork child (no /proc needed).
// False when the file is no longer there, or another one is: the child
// then has no slot to take, rather than its parent's.
bool own_description()
{
    if (!__atomic_load_n(&g_forked, __ATOMIC_RELAXED))
        return g_state_fd >= 0;
    if (g_dir_fd < 0)
        return false;
    int fd = open_regular(g_dir_fd, kStateName, O_RDWR, 0);
    if (fd < 0)
        return false;
    struct stat st;
    if (!raw_fstat(fd, &st) || static_cast<uint64_t>(st.st_dev) != g_state_dev ||
        static_cast<uint64_t>(st.st_ino) != g_state_ino) {
        raw_close(fd);
        return false;
    }
    g_state_fd = fd;
    __atomic_store_n(&g_forked, false, __ATOMIC_RELAXED);
    return true;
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
        if (slot_fcntl(g_state_fd, F_OFD_SETLK, slot, F_WRLCK, &fl) == 0) {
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

void futex_wake(uint32_t *word)
{
    syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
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

const char *sim_dir()
{
    const char *dir = std::getenv("SWITCHSIM_DIR");
    if (dir != nullptr && dir[0] != '\0')
        return dir;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0')
        std::snprintf(g_default_dir, sizeof g_default_dir, "%s/switchsim", runtime);
    else
        std::snprintf(g_default_dir, sizeof g_default_dir, "/tmp/switchsim-%u",
                      static_cast<unsigned>(geteuid()));
    return g_default_dir;
}

State *state()
{
    const char *env = std::getenv("SWITCHSIM_DIR");
    if (g_state != nullptr && env == g_env_seen && !__atomic_load_n(&g_forked, __ATOMIC_RELAXED))
        return g_state;
    ErrnoKeeper keep;
    MapHeld held;
    const char *dir = sim_dir();
    bool same_dir = std::strncmp(dir, g_dir_mapped, sizeof g_dir_mapped - 1) == 0;
    g_env_seen = env;
    // A fork child whose file went away or was replaced since the fork maps
    // the folder's state afresh, as a new process would.
    if (g_state != nullptr && same_dir && own_description())
        return g_state;
    if (!same_dir)
        g_reported = false;
    // A state that could not be had is retried on every call (switchsim
    // init may put it right meanwhile) but reported once.
    MapResult result;
    State *s = attach(dir, g_reported, &result);
    if (s == nullptr)
        g_reported = true;
    std::snprintf(g_dir_mapped, sizeof g_dir_mapped, "%s", dir);
    return s;
}

void unmap()
{
    ErrnoKeeper keep;
    MapHeld held;
    drop_mapping();
    g_env_seen = nullptr;
    g_reported = false;
}

void set_defaults(State *s, uint32_t model_ports)
{
    if (!valid_model(model_ports))
        model_ports = 24;
    // Everything after the header, then the header field by field: a
    // process that maps the file meanwhile checks the magic, version and
    // size without the lock, and the lock word is the caller's.
    std::memset(reinterpret_cast<char *>(s) + sizeof(Header), 0, sizeof(State) - sizeof(Header));
    s->hdr.magic = kMagic;
    s->hdr.version = kLayoutVersion;
    s->hdr.size = sizeof(State);
    s->hdr.model_ports = model_ports;
    s->hdr.trace = 0;
    s->hdr.clock_us = 0;
    s->hdr.faults_active = 0;
    s->hdr.reserved = 0;

    for (FaultRule &rule : s->faults) {
        rule.op = -1;
        rule.key = -1;
        rule.rc = -1;
        rule.err = EIO;
    }

    for (int i = 0; i < kPorts; ++i) {
        PortState &p = s->ports[i];
        p.conf.enable = 1;
        p.conf.autoneg = 1;
        p.conf.fdx = 1;
        p.conf.fc = 0;
        p.conf.speed = VTSS_SPEED_1G;
        p.conf.media = PORT_MEDIA_DEFAULT;
        p.conf.mtu = 1518;
        p.vendor.if_type = i < 24 ? VTSS_PORT_INTERFACE_SGMII : VTSS_PORT_INTERFACE_SFI;
        p.vendor.max_tags = VTSS_PORT_MAX_TAGS_NONE;
        p.vendor.speed = VTSS_SPEED_1G;
        p.vendor.fdx = 1;
        p.vendor.max_frame_length = 1518;
        p.vlan.port_type = VTSS_VLAN_PORT_TYPE_UNAWARE;
        p.vlan.pvid = 1;
        p.vlan.untagged_vid = 1;
        p.vlan.frame_type = VTSS_VLAN_FRAME_ALL;
        p.qos.policer_rate = VTSS_BITRATE_DISABLED;
        p.qos.shaper_rate = VTSS_BITRATE_DISABLED;
        p.stp_state = VTSS_STP_STATE_DISCARDING;
    }

    for (int i = 0; i < kPorts; ++i)
        s->vlan_members[1][i] = 1;

    for (Gpio &g : s->gpio)
        g.mode = VTSS_GPIO_IN;

    uint32_t poe_bits = model_ports == 24 ? 56 : model_ports == 12 ? 32 : 24;
    uint32_t led_bits = model_ports == 24 ? 48 : model_ports == 12 ? 24 : 16;
    Chain &poe = s->chains[kChainPoe];
    poe.clock = 26;
    poe.load = 27;
    poe.data = 25;
    poe.reset = 28;
    poe.data_out = 23;
    poe.length = poe_bits;
    Chain &led = s->chains[kChainLed];
    led.clock = 20;
    led.load = 21;
    led.data = 19;
    led.reset = 22;
    led.data_out = 24;
    led.length = led_bits;
    for (Chain &c : s->chains)
        c.flip_bit = -1;

    s->expander.address = 0x41;
    s->expander.regs[1] = 0xFF;
    s->expander.regs[3] = 0xFF;
    s->expander.writes_needed = 1;
}

int init_state(uint32_t model_ports, bool force, bool *reinitialised)
{
    if (reinitialised)
        *reinitialised = false;
    if (!valid_model(model_ports))
        return EINVAL;
    ErrnoKeeper keep;
    g_quiet = false;
    const char *dir = sim_dir();
    int dfd = open_folder(dir, true);
    if (dfd < 0)
        return errno;
    // A state of this layout is reset in place under the lock: every call
    // sees the old state or the new one, and every process that has it
    // mapped keeps a valid mapping.  Anything else is replaced by a new file.
    MapResult result;
    State *s;
    {
        MapHeld held;
        s = attach(dir, true, &result);
    }
    g_quiet = false;
    int err = 0;
    if (s != nullptr) {
        lock(s);
        set_defaults(s, model_ports);
        unlock(s);
        if (reinitialised)
            *reinitialised = true;
    } else if (result == MapResult::kMissing && !force && holds_other_files(dfd)) {
        report("switchsim: ", dir,
               " holds other files but no simulated switch; to make one there: "
               "switchsim init --force\n");
        err = ENOTEMPTY;
    } else {
        // Built in this process's memory, then written in one piece.
        static State fresh;
        set_defaults(&fresh, model_ports);
        err = replace_file(dfd, kStateName, &fresh, sizeof fresh);
        if (err != 0)
            report("switchsim: cannot create ", dir, "/switch.state: ", std::strerror(err), "\n");
    }
    if (err == 0) {
        // The old trace is emptied in place, never removed: a program that
        // outlives the init keeps its descriptor open for appending and
        // goes on writing into the file that is shown, with no check on
        // every line.  Anything but a regular file there is removed.
        close_trace();
        int trace_fd = open_regular(dfd, "trace.log", O_WRONLY | O_TRUNC, 0);
        if (trace_fd >= 0)
            raw_close(trace_fd);
        else if (errno != ENOENT)
            syscall(SYS_unlinkat, dfd, "trace.log", 0);
        err = write_port_count(dfd, model_ports);
        if (err != 0)
            report("switchsim: cannot write ", dir,
                   "/root/tmp/config/port_count: ", std::strerror(err), "\n");
    }
    raw_close(dfd);
    g_reported = false;
    g_env_seen = nullptr;
    return err;
}

int open_in_dir(const char *name, int flags, int mode)
{
    int dfd = open_folder(sim_dir(), false);
    if (dfd < 0)
        return -1;
    int fd = open_regular(dfd, name, flags, mode);
    int err = errno;
    raw_close(dfd);
    errno = err;
    return fd;
}

void lock(State *s)
{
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
    uint32_t was = __atomic_exchange_n(&s->hdr.lock, 0u, __ATOMIC_RELEASE);
    if ((was & kLockWaiters) != 0) {
        int saved_errno = errno;
        futex_wake(&s->hdr.lock);
        errno = saved_errno;
    }
    g_call_lock.unlock();
}

bool fault_hit(State *s, int op, int32_t key, int32_t *rc, int32_t *err)
{
    if (s->hdr.faults_active == 0)
        return false;
    for (FaultRule &rule : s->faults) {
        if (rule.op != op || rule.times == 0 || (rule.key != -1 && rule.key != key))
            continue;
        if (rule.after > 0) {
            --rule.after;
            return false;
        }
        *rc = rule.rc;
        *err = rule.err;
        ++rule.fired;
        if (rule.times > 0 && --rule.times == 0) {
            uint32_t live = 0;
            for (const FaultRule &r : s->faults)
                live += (r.op >= 0 && r.times != 0) ? 1 : 0;
            s->hdr.faults_active = live;
        }
        return true;
    }
    return false;
}

namespace {

// One trace line: the call as formatted, " | t=" and the virtual time,
// then the call's own fields.  The time and the fields come after a
// separator that no call text contains before it, so "cut at the last
// ' | '" gives back the call as it was always written.
void vtrace(State *s, const char *fields, const char *fmt, va_list ap)
{
    ErrnoKeeper keep;
    char line[8192];
    char tail[4608];
    int m = std::snprintf(tail, sizeof tail, " | t=%llu%s%s",
                          static_cast<unsigned long long>(s->hdr.clock_us),
                          fields[0] != '\0' ? " " : "", fields);
    if (m < 0)
        return;
    size_t tail_len =
        static_cast<size_t>(m) < sizeof tail ? static_cast<size_t>(m) : sizeof tail - 1;
    // An overlong call text is cut, never the time and fields after it.
    size_t room = sizeof line - tail_len - 1;
    int n = std::vsnprintf(line, room, fmt, ap);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    std::memcpy(line + len, tail, tail_len);
    len += tail_len;
    line[len++] = '\n';
    if (g_trace_fd < 0) {
        if (g_dir_fd < 0)
            return;
        g_trace_fd = open_regular(g_dir_fd, "trace.log", O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (g_trace_fd < 0)
            return;
    }
    raw_write_all(g_trace_fd, line, len);
}

}  // namespace

void trace(State *s, const char *fmt, ...)
{
    if (s->hdr.trace == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vtrace(s, "", fmt, ap);
    va_end(ap);
}

void trace_fields(State *s, const char *fields, const char *fmt, ...)
{
    if (s->hdr.trace == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vtrace(s, fields, fmt, ap);
    va_end(ap);
}

}  // namespace sim
