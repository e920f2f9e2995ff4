// Wrappers of the calls that take a path: the switch's fixed files go to
// $SWITCHSIM_DIR/root, "/dev/i2c-0" opens the emulated bus, everything else
// reaches libc as given.  Each entry point has its own wrapper because
// glibc's fopen, mkstemp and fortified opens never call an interposed open.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "switchsim/preload/preload.h"

// musl's headers make each *64 name a macro for the plain one (its off_t
// is always 64 bits wide) while its library still exports the *64 names:
// the wrappers define both there too.
#undef creat64
#undef fopen64
#undef freopen64
#undef mkostemp64
#undef mkstemp64
#undef open64
#undef openat64
#undef truncate64

using preload::ErrnoKeeper;
using preload::failure_of;
using preload::path_call;

namespace {

// As the C library's own open reads it: a C library without O_TMPFILE
// (uClibc-ng) takes a mode with O_CREAT alone.
bool needs_mode(int flags)
{
#ifdef O_TMPFILE
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
#else
    return (flags & O_CREAT) != 0;
#endif
}

int mode_arg(int flags, va_list ap)
{
    return needs_mode(flags) ? va_arg(ap, int) : 0;
}

// The emulated bus device.
bool is_i2c(const char *path)
{
    return path != nullptr && std::strcmp(path, "/dev/i2c-0") == 0;
}

// True for "/tmp" opened as a folder (O_DIRECTORY): a program that lists
// the switch's /tmp, or works relative to it, sees the simulated root's,
// where the fixed files are.  Any other use of "/tmp" is the host's.
bool is_tmp_folder(const char *path, int flags)
{
    return path != nullptr && (flags & O_DIRECTORY) != 0 && std::strcmp(path, "/tmp") == 0;
}

// The switch's files whose contents decide a run: an open of one for
// reading is traced with what it holds, as the recorder traces it on the
// switch.  The leaf is looked at first, so that other opens pay nothing.
bool content_leaf(const char *path)
{
    const char *slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    const char *leaf = slash != nullptr ? slash + 1 : path;
    return leaf != nullptr &&
           (std::strcmp(leaf, "poestate") == 0 || std::strcmp(leaf, "port_count") == 0);
}

bool content_file(const char *name)
{
    return std::strcmp(name, "/tmp/poestate") == 0 ||
           std::strcmp(name, "/tmp/config/port_count") == 0;
}

constexpr size_t kContentMax = 256;

// ` content="..."` of what the file behind fd holds, read with pread, so
// that the program's offset stays where it is; nothing for a file that is
// not a regular one (a read of a FIFO would take the program's bytes).
void content_field(int fd, char *field, size_t size)
{
    field[0] = '\0';
    struct stat st;
    if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
        return;
    char bytes[kContentMax + 1];
    const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
    if (n < 0)
        return;
    const size_t len = static_cast<size_t>(n) > kContentMax ? kContentMax : static_cast<size_t>(n);
    size_t at = static_cast<size_t>(std::snprintf(field, size, "content=\""));
    at += sim::c_escape(bytes, len, field + at, size - at, true);
    std::snprintf(field + at, size - at, "%s\"", len < static_cast<size_t>(n) ? "..." : "");
}

void trace_open(int dirfd, const char *path, int flags, int fd)
{
    if ((flags & O_ACCMODE) == O_WRONLY || !content_leaf(path))
        return;
    ErrnoKeeper keep;
    char name[preload::kPathMax];
    if (!preload::switch_name(dirfd, path, name, sizeof name) || !content_file(name))
        return;
    sim::State *s = sim::state();
    if (s == nullptr || !sim::tracing(s))
        return;
    char field[kContentMax * 4 + 16];
    field[0] = '\0';
    if (fd >= 0)
        content_field(fd, field, sizeof field);
    char err[16];
    sim::Locked lock(s);
    if (fd >= 0)
        sim::trace_fields(s, field, "open %s = 0", name);
    else
        sim::trace(s, "open %s = -1 %s", name, sim::errno_name(keep.saved(), err, sizeof err));
}

// The opens: the bus device opens the emulation instead.
template <typename Fn>
int open_path(int dirfd, const char *path, int flags, Fn fn)
{
    if (is_i2c(path))
        return preload::i2c_open(flags);
    const bool tmp = is_tmp_folder(path, flags);
    const int fd = path_call(path, !tmp && (flags & O_CREAT) != 0, -1, fn, tmp);
    trace_open(dirfd, path, flags, fd);
    return fd;
}

// unlink and unlinkat of one of the switch's files (a temporary, an entry
// moved aside) are traced with the name as the program gave it, relative
// to a folder of the switch's /tmp too; other files' pass untraced.
template <typename Fn>
int removal(const char *call, int dirfd, const char *path, Fn fn)
{
    return path_call(path, false, -1, [&](const char *p) {
        sim::State *s = nullptr;
        {
            ErrnoKeeper keep;
            char name[preload::kPathMax];
            if (preload::switch_name(dirfd, path, name, sizeof name))
                s = sim::state();
        }
        if (s == nullptr)
            return fn(p);
        ErrnoKeeper keep;
        sim::Locked lock(s);
        errno = keep.saved();
        const int rc = fn(p);
        char err[16];
        if (rc == 0) {
            sim::trace(s, "%s %s = 0", call, path);
            return rc;
        }
        keep.fail(errno);
        sim::trace(s, "%s %s = -1 %s", call, path, sim::errno_name(errno, err, sizeof err));
        return rc;
    });
}

// Two-path calls (link, symlink, rename): each path redirected on its own.
template <typename Fn>
int two_paths(const char *from, const char *to, Fn fn)
{
    return path_call(from, false, -1, [&](const char *a) {
        return path_call(to, true, -1, [&](const char *b) { return fn(a, b); });
    });
}

// rename and its relatives: a replacement of one of the switch's files is
// an event of the simulated switch, with a fault rule and a trace line
// (paths as the program gave them).
template <typename Fn>
int rename_paths(const char *from, const char *to, Fn fn)
{
    if (!preload::is_redirected(from) && !preload::is_redirected(to))
        return fn(from, to);
    return two_paths(from, to, [&](const char *a, const char *b) {
        sim::State *s = sim::state();
        if (s == nullptr)
            return fn(a, b);
        return preload::device_call<int>(
            s, sim::kOpRename, -1, EIO, [&] { return fn(a, b); },
            [&](const char *word, const char *err) {
                if (err != nullptr)
                    sim::trace(s, "%s %s %s = -1 %s", word, from, to, err);
                else
                    sim::trace(s, "%s %s %s = 0", word, from, to);
            });
    });
}

// A temporary file from a template under a redirected name: the real call
// fills in the redirected copy, the program's template gets the same letters.
template <typename Fn>
int temp_file(char *templ, Fn fn)
{
    if (!preload::is_redirected(templ))
        return fn(templ);
    return path_call(templ, true, -1, [&](const char *p) {
        char copy[preload::kPathMax];
        std::strcpy(copy, p);
        int fd = fn(copy);
        if (fd >= 0) {
            size_t len = std::strlen(templ);
            std::memcpy(templ, copy + std::strlen(copy) - len, len);
        }
        return fd;
    });
}

bool fopen_creates(const char *mode)
{
    return mode != nullptr &&
           (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr);
}

}  // namespace

// The caller's mode, where the flags say there is one.
#define MODE_ARG(mode, flags)       \
    va_list ap;                     \
    va_start(ap, flags);            \
    int mode = mode_arg(flags, ap); \
    va_end(ap)

#define WRAP_OPEN(name)                                                     \
    PRELOAD_EXPORT int name(const char *path, int flags, ...)               \
    {                                                                       \
        MODE_ARG(mode, flags);                                              \
        return open_path(AT_FDCWD, path, flags, [&](const char *p) {        \
            REAL_CALL(int, name, (const char *, int, ...), p, flags, mode); \
        });                                                                 \
    }

#define WRAP_OPENAT(name)                                                               \
    PRELOAD_EXPORT int name(int dirfd, const char *path, int flags, ...)                \
    {                                                                                   \
        MODE_ARG(mode, flags);                                                          \
        return open_path(dirfd, path, flags, [&](const char *p) {                       \
            REAL_CALL(int, name, (int, const char *, int, ...), dirfd, p, flags, mode); \
        });                                                                             \
    }

// The fortified opens, which take no mode.
#define WRAP_OPEN_2(name)                                            \
    PRELOAD_EXPORT int name(const char *path, int flags)             \
    {                                                                \
        return open_path(AT_FDCWD, path, flags, [&](const char *p) { \
            REAL_CALL(int, name, (const char *, int), p, flags);     \
        });                                                          \
    }

#define WRAP_OPENAT_2(name)                                                  \
    PRELOAD_EXPORT int name(int dirfd, const char *path, int flags)          \
    {                                                                        \
        return open_path(dirfd, path, flags, [&](const char *p) {            \
            REAL_CALL(int, name, (int, const char *, int), dirfd, p, flags); \
        });                                                                  \
    }

#define WRAP_CREAT(name)                                                                    \
    PRELOAD_EXPORT int name(const char *path, mode_t mode)                                  \
    {                                                                                       \
        return open_path(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, [&](const char *p) { \
            REAL_CALL(int, name, (const char *, mode_t), p, mode);                          \
        });                                                                                 \
    }

#define WRAP_FOPEN(name)                                                                       \
    PRELOAD_EXPORT FILE *name(const char *path, const char *mode)                              \
    {                                                                                          \
        return path_call(path, fopen_creates(mode), failure_of<FILE *>(), [&](const char *p) { \
            REAL_CALL(FILE *, name, (const char *, const char *), p, mode);                    \
        });                                                                                    \
    }

// A null path (a change of mode on the same file) passes as it is.
#define WRAP_FREOPEN(name)                                                                     \
    PRELOAD_EXPORT FILE *name(const char *path, const char *mode, FILE *stream)                \
    {                                                                                          \
        return path_call(path, fopen_creates(mode), failure_of<FILE *>(), [&](const char *p) { \
            REAL_CALL(FILE *, name, (const char *, const char *, FILE *), p, mode, stream);    \
        });                                                                                    \
    }

// Two paths: a and b stand for them in the real call.
#define WRAP_TWO_PATHS(frame, name, params, from, to, ...)         \
    PRELOAD_EXPORT int name params                                 \
    {                                                              \
        return frame(from, to, [&](const char *a, const char *b) { \
            REAL_CALL(int, name, params, __VA_ARGS__);             \
        });                                                        \
    }

#define WRAP_TEMP(name, params, ...)                                                          \
    PRELOAD_EXPORT int name params                                                            \
    {                                                                                         \
        return temp_file(templ, [&](char *t) { REAL_CALL(int, name, params, __VA_ARGS__); }); \
    }

WRAP_OPEN(open)
WRAP_OPEN(open64)
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)
WRAP_OPEN_2(__open_2)
WRAP_OPEN_2(__open64_2)
WRAP_OPENAT_2(__openat_2)
WRAP_OPENAT_2(__openat64_2)
WRAP_CREAT(creat)
WRAP_CREAT(creat64)
WRAP_FOPEN(fopen)
WRAP_FOPEN(fopen64)
WRAP_FREOPEN(freopen)
WRAP_FREOPEN(freopen64)

PRELOAD_EXPORT int unlink(const char *path)
{
    return removal("unlink", AT_FDCWD, path,
                   [&](const char *p) { REAL_CALL(int, unlink, (const char *), p); });
}

PRELOAD_EXPORT int unlinkat(int dirfd, const char *path, int flags)
{
    return removal("unlinkat", dirfd, path, [&](const char *p) {
        REAL_CALL(int, unlinkat, (int, const char *, int), dirfd, p, flags);
    });
}

WRAP_PATH(int, access, (const char *path, int how), path, p, how)
WRAP_PATH(int, faccessat, (int dirfd, const char *path, int how, int flags), path, dirfd, p, how,
          flags)
WRAP_PATH(ssize_t, readlink, (const char *path, char *buf, size_t size), path, p, buf, size)
WRAP_PATH(ssize_t, readlinkat, (int dirfd, const char *path, char *buf, size_t size), path, dirfd,
          p, buf, size)
WRAP_PATH(int, truncate, (const char *path, off_t length), path, p, length)
WRAP_PATH(int, truncate64, (const char *path, off64_t length), path, p, length)

WRAP_TWO_PATHS(two_paths, link, (const char *from, const char *to), from, to, a, b)
WRAP_TWO_PATHS(two_paths, linkat,
               (int fromfd, const char *from, int tofd, const char *to, int flags), from, to,
               fromfd, a, tofd, b, flags)
// The link's text is redirected too, so that a link to one of the fixed
// files resolves inside the simulated root.
WRAP_TWO_PATHS(two_paths, symlink, (const char *target, const char *linkpath), target, linkpath, a,
               b)
WRAP_TWO_PATHS(two_paths, symlinkat, (const char *target, int dirfd, const char *linkpath), target,
               linkpath, a, dirfd, b)
WRAP_TWO_PATHS(rename_paths, rename, (const char *from, const char *to), from, to, a, b)
WRAP_TWO_PATHS(rename_paths, renameat, (int fromfd, const char *from, int tofd, const char *to),
               from, to, fromfd, a, tofd, b)
WRAP_TWO_PATHS(rename_paths, renameat2,
               (int fromfd, const char *from, int tofd, const char *to, unsigned int flags), from,
               to, fromfd, a, tofd, b, flags)

WRAP_TEMP(mkstemp, (char *templ), t)
WRAP_TEMP(mkstemp64, (char *templ), t)
WRAP_TEMP(mkostemp, (char *templ, int flags), t, flags)
WRAP_TEMP(mkostemp64, (char *templ, int flags), t, flags)

namespace {

// Virtual time makes a waiting program's pauses instant, while the run
// that holds the lock needs real time to finish; so a refused try at a
// lock that is held waits for it in real time first, a little, so that
// the program's own bound on its wait still outlasts a real holder.
// With SWITCHSIM_REALTIME=1 the program's pauses are real and this is not
// needed.
constexpr int kHeldLockPolls = 10;
constexpr useconds_t kHeldLockPollUs = 100;

bool virtual_time()
{
    const char *v = std::getenv("SWITCHSIM_REALTIME");
    return v == nullptr || std::strcmp(v, "1") != 0;
}

template <typename Fn>
int try_held_lock(Fn real, int fd, int operation)
{
    auto pause = REAL(usleep, int (*)(useconds_t));
    int rc = real(fd, operation);
    for (int k = 0; rc != 0 && errno == EWOULDBLOCK && pause != nullptr && k < kHeldLockPolls;
         ++k) {
        pause(kHeldLockPollUs);
        rc = real(fd, operation);
    }
    return rc;
}

// Whether a fault rule refuses this flock call (errno then set); every
// call is counted, a refused one traced.
bool lock_refused(sim::State *s, int operation)
{
    return preload::device_call<int>(
               s, sim::kOpFlock, -1, EIO, [] { return 0; },
               [&](const char *word, const char *err) {
                   if (err != nullptr)
                       sim::trace(s, "%s %d = -1 %s", word, operation, err);
               }) != 0;
}

}  // namespace

// A lock on a descriptor is passed to libc, unless a fault rule refuses it:
// that is how a test reaches a program's "cannot lock" path.  Every call is
// counted, but only a refused one is traced, so ordinary runs show no extra
// lines.  libc's call is made after the state's lock is let go: a lock
// that waits must not stop every other process's calls.
PRELOAD_EXPORT int flock(int fd, int operation)
{
    using FlockFn = int (*)(int, int);
    FlockFn real = REAL(flock, FlockFn);
    if (real == nullptr)
        NO_REAL(-1);
    sim::State *s = sim::state();
    if (s != nullptr && lock_refused(s, operation))
        return -1;
    ErrnoKeeper keep;
    bool held_wait =
        (operation & LOCK_NB) != 0 && (operation & (LOCK_EX | LOCK_SH)) != 0 && virtual_time();
    int rc = held_wait ? try_held_lock(real, fd, operation) : real(fd, operation);
    if (rc != 0)
        keep.fail(errno);
    return rc;
}
