// Wrappers of the calls that take a path: the switch's fixed files go to
// $SWITCHSIM_DIR/root, "/dev/i2c-0" opens the emulated bus, everything else
// reaches libc as given.  Each entry point has its own wrapper because
// glibc's fopen, mkstemp and fortified opens never call an interposed open.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "switchsim/preload/preload.h"

using preload::ErrnoKeeper;
using preload::Path;

namespace {

bool needs_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

bool is_i2c(const char *path)
{
    return path != nullptr && std::strcmp(path, preload::kI2cDevice) == 0;
}

// Hands the path on, redirected where it must be; open_fn(path) is the real
// call.  The bus device opens the emulation instead.
template <typename Fn>
int open_path(const char *path, int flags, Fn open_fn)
{
    if (is_i2c(path))
        return preload::i2c_open(flags);
    int saved = errno;
    Path p(path, (flags & O_CREAT) != 0);
    if (p.error() != 0) {
        errno = p.error();
        return -1;
    }
    errno = saved;
    return open_fn(p.get());
}

// The same for calls that return something other than a descriptor and
// never open the bus device.
template <typename R, typename Fn>
R path_call(const char *path, bool make_parent, R failure, Fn fn)
{
    int saved = errno;
    Path p(path, make_parent);
    if (p.error() != 0) {
        errno = p.error();
        return failure;
    }
    errno = saved;
    return fn(p.get());
}

// Two-path calls (link, symlink): each path redirected on its own.
template <typename Fn>
int two_paths(const char *from, const char *to, Fn fn)
{
    int saved = errno;
    Path a(from, false);
    Path b(to, true);
    int err = a.error() != 0 ? a.error() : b.error();
    if (err != 0) {
        errno = err;
        return -1;
    }
    errno = saved;
    return fn(a.get(), b.get());
}

// rename and its relatives: a replacement of one of the switch's files is
// an event of the simulated switch, with a fault rule and a trace line
// (paths as the program gave them).
template <typename Fn>
int rename_paths(const char *from, const char *to, Fn fn)
{
    if (!preload::is_redirected(from) && !preload::is_redirected(to))
        return fn(from, to);
    ErrnoKeeper keep;
    Path a(from, false);
    Path b(to, true);
    int err = a.error() != 0 ? a.error() : b.error();
    if (err != 0) {
        keep.fail(err);
        return -1;
    }
    sim::State *s = sim::state();
    if (s == nullptr) {
        errno = keep.saved();
        int rc = fn(a.get(), b.get());
        if (rc != 0)
            keep.fail(errno);
        return rc;
    }
    sim::Locked lock(s);
    ++s->calls[sim::kOpRename];
    char name[16];
    if (preload::device_fault(s, sim::kOpRename, -1, EIO, &err)) {
        sim::trace(s, "rename %s %s = -1 %s", from, to, preload::errno_name(err, name, sizeof name));
        keep.fail(err);
        return -1;
    }
    errno = keep.saved();
    int rc = fn(a.get(), b.get());
    if (rc == 0) {
        sim::trace(s, "rename %s %s = 0", from, to);
        return 0;
    }
    err = errno;
    sim::trace(s, "rename %s %s = -1 %s", from, to, preload::errno_name(err, name, sizeof name));
    keep.fail(err);
    return rc;
}

// A temporary file from a template under a redirected name: the real call
// fills in the redirected copy, the program's template gets the same letters.
template <typename Fn>
int temp_file(char *templ, Fn fn)
{
    if (!preload::is_redirected(templ))
        return fn(templ);
    int saved = errno;
    Path p(templ, true);
    if (p.error() != 0) {
        errno = p.error();
        return -1;
    }
    char copy[preload::kPathMax];
    std::strcpy(copy, p.get());
    errno = saved;
    int fd = fn(copy);
    if (fd >= 0) {
        size_t len = std::strlen(templ);
        std::memcpy(templ, copy + std::strlen(copy) - len, len);
    }
    return fd;
}

bool fopen_creates(const char *mode)
{
    return mode != nullptr && (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr);
}

int mode_arg(int flags, va_list ap)
{
    return needs_mode(flags) ? va_arg(ap, int) : 0;
}

}  // namespace

using OpenFn = int (*)(const char *, int, ...);
using OpenAtFn = int (*)(int, const char *, int, ...);
using Open2Fn = int (*)(const char *, int);
using OpenAt2Fn = int (*)(int, const char *, int);
using CreatFn = int (*)(const char *, mode_t);
using FopenFn = FILE *(*)(const char *, const char *);
using FreopenFn = FILE *(*)(const char *, const char *, FILE *);
using PathFn = int (*)(const char *);
using PathIntFn = int (*)(const char *, int);
using AtPathFn = int (*)(int, const char *, int);
using AtPathIntIntFn = int (*)(int, const char *, int, int);
using TwoPathFn = int (*)(const char *, const char *);
using RenameAtFn = int (*)(int, const char *, int, const char *);
using RenameAt2Fn = int (*)(int, const char *, int, const char *, unsigned int);
using LinkAtFn = int (*)(int, const char *, int, const char *, int);
using SymlinkAtFn = int (*)(const char *, int, const char *);
using TempFn = int (*)(char *);
using TempFlagsFn = int (*)(char *, int);
using ReadlinkFn = ssize_t (*)(const char *, char *, size_t);
using ReadlinkAtFn = ssize_t (*)(int, const char *, char *, size_t);
using TruncateFn = int (*)(const char *, off_t);
using Truncate64Fn = int (*)(const char *, off64_t);

#define NO_REAL(failure) \
    do {                 \
        errno = ENOSYS;  \
        return failure;  \
    } while (0)

PRELOAD_EXPORT int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int mode = mode_arg(flags, ap);
    va_end(ap);
    return open_path(path, flags, [&](const char *p) {
        OpenFn real = REAL(open, OpenFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(p, flags, mode);
    });
}

PRELOAD_EXPORT int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int mode = mode_arg(flags, ap);
    va_end(ap);
    return open_path(path, flags, [&](const char *p) {
        OpenFn real = REAL(open64, OpenFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(p, flags, mode);
    });
}

PRELOAD_EXPORT int __open_2(const char *path, int flags)
{
    return open_path(path, flags, [&](const char *p) {
        Open2Fn real = REAL(__open_2, Open2Fn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(p, flags);
    });
}

PRELOAD_EXPORT int __open64_2(const char *path, int flags)
{
    return open_path(path, flags, [&](const char *p) {
        Open2Fn real = REAL(__open64_2, Open2Fn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(p, flags);
    });
}

PRELOAD_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int mode = mode_arg(flags, ap);
    va_end(ap);
    return open_path(path, flags, [&](const char *p) {
        OpenAtFn real = REAL(openat, OpenAtFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(dirfd, p, flags, mode);
    });
}

PRELOAD_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int mode = mode_arg(flags, ap);
    va_end(ap);
    return open_path(path, flags, [&](const char *p) {
        OpenAtFn real = REAL(openat64, OpenAtFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(dirfd, p, flags, mode);
    });
}

PRELOAD_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
    return open_path(path, flags, [&](const char *p) {
        OpenAt2Fn real = REAL(__openat_2, OpenAt2Fn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(dirfd, p, flags);
    });
}

PRELOAD_EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
    return open_path(path, flags, [&](const char *p) {
        OpenAt2Fn real = REAL(__openat64_2, OpenAt2Fn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(dirfd, p, flags);
    });
}

PRELOAD_EXPORT int creat(const char *path, mode_t mode)
{
    return open_path(path, O_CREAT | O_WRONLY | O_TRUNC, [&](const char *p) {
        CreatFn real = REAL(creat, CreatFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(p, mode);
    });
}

PRELOAD_EXPORT int creat64(const char *path, mode_t mode)
{
    return open_path(path, O_CREAT | O_WRONLY | O_TRUNC, [&](const char *p) {
        CreatFn real = REAL(creat64, CreatFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(p, mode);
    });
}

PRELOAD_EXPORT FILE *fopen(const char *path, const char *mode)
{
    return path_call(path, fopen_creates(mode), static_cast<FILE *>(nullptr), [&](const char *p) {
        FopenFn real = REAL(fopen, FopenFn);
        if (real == nullptr)
            NO_REAL(static_cast<FILE *>(nullptr));
        return real(p, mode);
    });
}

PRELOAD_EXPORT FILE *fopen64(const char *path, const char *mode)
{
    return path_call(path, fopen_creates(mode), static_cast<FILE *>(nullptr), [&](const char *p) {
        FopenFn real = REAL(fopen64, FopenFn);
        if (real == nullptr)
            NO_REAL(static_cast<FILE *>(nullptr));
        return real(p, mode);
    });
}

// A null path (a change of mode on the same file) passes as it is.
PRELOAD_EXPORT FILE *freopen(const char *path, const char *mode, FILE *stream)
{
    return path_call(path, fopen_creates(mode), static_cast<FILE *>(nullptr), [&](const char *p) {
        FreopenFn real = REAL(freopen, FreopenFn);
        if (real == nullptr)
            NO_REAL(static_cast<FILE *>(nullptr));
        return real(p, mode, stream);
    });
}

PRELOAD_EXPORT FILE *freopen64(const char *path, const char *mode, FILE *stream)
{
    return path_call(path, fopen_creates(mode), static_cast<FILE *>(nullptr), [&](const char *p) {
        FreopenFn real = REAL(freopen64, FreopenFn);
        if (real == nullptr)
            NO_REAL(static_cast<FILE *>(nullptr));
        return real(p, mode, stream);
    });
}

PRELOAD_EXPORT int unlink(const char *path)
{
    return path_call(path, false, -1, [&](const char *p) {
        PathFn real = REAL(unlink, PathFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(p);
    });
}

PRELOAD_EXPORT int unlinkat(int dirfd, const char *path, int flags)
{
    return path_call(path, false, -1, [&](const char *p) {
        AtPathFn real = REAL(unlinkat, AtPathFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(dirfd, p, flags);
    });
}

PRELOAD_EXPORT int access(const char *path, int how)
{
    return path_call(path, false, -1, [&](const char *p) {
        PathIntFn real = REAL(access, PathIntFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(p, how);
    });
}

PRELOAD_EXPORT int faccessat(int dirfd, const char *path, int how, int flags)
{
    return path_call(path, false, -1, [&](const char *p) {
        AtPathIntIntFn real = REAL(faccessat, AtPathIntIntFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(dirfd, p, how, flags);
    });
}

PRELOAD_EXPORT ssize_t readlink(const char *path, char *buf, size_t size)
{
    return path_call(path, false, static_cast<ssize_t>(-1), [&](const char *p) {
        ReadlinkFn real = REAL(readlink, ReadlinkFn);
        if (real == nullptr)
            NO_REAL(static_cast<ssize_t>(-1));
        return real(p, buf, size);
    });
}

PRELOAD_EXPORT ssize_t readlinkat(int dirfd, const char *path, char *buf, size_t size)
{
    return path_call(path, false, static_cast<ssize_t>(-1), [&](const char *p) {
        ReadlinkAtFn real = REAL(readlinkat, ReadlinkAtFn);
        if (real == nullptr)
            NO_REAL(static_cast<ssize_t>(-1));
        return real(dirfd, p, buf, size);
    });
}

PRELOAD_EXPORT int truncate(const char *path, off_t length)
{
    return path_call(path, false, -1, [&](const char *p) {
        TruncateFn real = REAL(truncate, TruncateFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(p, length);
    });
}

PRELOAD_EXPORT int truncate64(const char *path, off64_t length)
{
    return path_call(path, false, -1, [&](const char *p) {
        Truncate64Fn real = REAL(truncate64, Truncate64Fn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(p, length);
    });
}

PRELOAD_EXPORT int link(const char *from, const char *to)
{
    return two_paths(from, to, [&](const char *a, const char *b) {
        TwoPathFn real = REAL(link, TwoPathFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(a, b);
    });
}

PRELOAD_EXPORT int linkat(int fromfd, const char *from, int tofd, const char *to, int flags)
{
    return two_paths(from, to, [&](const char *a, const char *b) {
        LinkAtFn real = REAL(linkat, LinkAtFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(fromfd, a, tofd, b, flags);
    });
}

// The link's text is redirected too, so that a link to one of the fixed
// files resolves inside the simulated root.
PRELOAD_EXPORT int symlink(const char *target, const char *linkpath)
{
    return two_paths(target, linkpath, [&](const char *a, const char *b) {
        TwoPathFn real = REAL(symlink, TwoPathFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(a, b);
    });
}

PRELOAD_EXPORT int symlinkat(const char *target, int dirfd, const char *linkpath)
{
    return two_paths(target, linkpath, [&](const char *a, const char *b) {
        SymlinkAtFn real = REAL(symlinkat, SymlinkAtFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(a, dirfd, b);
    });
}

PRELOAD_EXPORT int rename(const char *from, const char *to)
{
    return rename_paths(from, to, [&](const char *a, const char *b) {
        TwoPathFn real = REAL(rename, TwoPathFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(a, b);
    });
}

PRELOAD_EXPORT int renameat(int fromfd, const char *from, int tofd, const char *to)
{
    return rename_paths(from, to, [&](const char *a, const char *b) {
        RenameAtFn real = REAL(renameat, RenameAtFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(fromfd, a, tofd, b);
    });
}

PRELOAD_EXPORT int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned int flags)
{
    return rename_paths(from, to, [&](const char *a, const char *b) {
        RenameAt2Fn real = REAL(renameat2, RenameAt2Fn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(fromfd, a, tofd, b, flags);
    });
}

PRELOAD_EXPORT int mkstemp(char *templ)
{
    return temp_file(templ, [&](char *t) {
        TempFn real = REAL(mkstemp, TempFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(t);
    });
}

PRELOAD_EXPORT int mkstemp64(char *templ)
{
    return temp_file(templ, [&](char *t) {
        TempFn real = REAL(mkstemp64, TempFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(t);
    });
}

PRELOAD_EXPORT int mkostemp(char *templ, int flags)
{
    return temp_file(templ, [&](char *t) {
        TempFlagsFn real = REAL(mkostemp, TempFlagsFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(t, flags);
    });
}

PRELOAD_EXPORT int mkostemp64(char *templ, int flags)
{
    return temp_file(templ, [&](char *t) {
        TempFlagsFn real = REAL(mkostemp64, TempFlagsFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(t, flags);
    });
}

// A lock on a descriptor is passed to libc, unless a fault rule refuses it:
// that is how a test reaches a program's "cannot lock" path.  Counted and
// traced only when a rule is armed, so ordinary runs show no extra lines.
PRELOAD_EXPORT int flock(int fd, int operation)
{
    using FlockFn = int (*)(int, int);
    FlockFn real = REAL(flock, FlockFn);
    ErrnoKeeper keep;
    sim::State *s = sim::state();
    if (s != nullptr && s->hdr.faults_active != 0) {
        sim::Locked lock(s);
        int err = 0;
        if (preload::device_fault(s, sim::kOpFlock, -1, EIO, &err)) {
            ++s->calls[sim::kOpFlock];
            char name[16];
            sim::trace(s, "flock %d = -1 %s", operation, preload::errno_name(err, name, sizeof name));
            keep.fail(err);
            return -1;
        }
    }
    errno = keep.saved();
    int rc = real(fd, operation);
    if (rc != 0)
        keep.fail(errno);
    return rc;
}
