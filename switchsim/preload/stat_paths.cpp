// Wrappers of the stat family, mkdir and chmod for the redirected paths.
// The stat buffers are only handed on, so they are untyped here: this file
// deliberately does not include <sys/stat.h>, whose declarations differ
// between the host, a 32-bit build and a 64-bit-time build (which imports
// __stat64_time64 and friends instead of stat).  Nor <fcntl.h>, which
// brings <sys/stat.h> in with it on uClibc-ng.
#include <unistd.h>

#include "switchsim/preload/preload.h"

namespace {

using StatFn = int (*)(const char *, void *);
using XstatFn = int (*)(int, const char *, void *);
using StatAtFn = int (*)(int, const char *, void *, int);
using XstatAtFn = int (*)(int, int, const char *, void *, int);
using MkdirFn = int (*)(const char *, mode_t);
using MkdirAtFn = int (*)(int, const char *, mode_t);

}  // namespace

// path, buffer
#define WRAP_STAT(name)                                                 \
    PRELOAD_EXPORT int name(const char *path, void *buf)                \
    {                                                                   \
        return preload::path_call(path, false, -1, [&](const char *p) { \
            StatFn real = REAL(name, StatFn);                           \
            if (real == nullptr)                                        \
                NO_REAL(-1);                                            \
            return real(p, buf);                                        \
        });                                                             \
    }

// version, path, buffer (glibc before 2.33, still exported)
#define WRAP_XSTAT(name)                                                \
    PRELOAD_EXPORT int name(int ver, const char *path, void *buf)       \
    {                                                                   \
        return preload::path_call(path, false, -1, [&](const char *p) { \
            XstatFn real = REAL(name, XstatFn);                         \
            if (real == nullptr)                                        \
                NO_REAL(-1);                                            \
            return real(ver, p, buf);                                   \
        });                                                             \
    }

// Directory descriptor, path, buffer, flags. path_call sees only the path; dirfd and flags reach
// the real function through the lambda's captures, unchanged and next to the p that path_call
// supplies.
#define WRAP_STATAT(name)                                                      \
    PRELOAD_EXPORT int name(int dirfd, const char *path, void *buf, int flags) \
    {                                                                          \
        return preload::path_call(path, false, -1, [&](const char *p) {        \
            StatAtFn real = REAL(name, StatAtFn);                              \
            if (real == nullptr)                                               \
                NO_REAL(-1);                                                   \
            return real(dirfd, p, buf, flags);                                 \
        });                                                                    \
    }

// Version, directory descriptor, path, buffer, flags. The version comes before the descriptor, as
// in glibc; both are plain ints, so swapping them would still compile and go wrong only at run
// time.
#define WRAP_XSTATAT(name)                                                              \
    PRELOAD_EXPORT int name(int ver, int dirfd, const char *path, void *buf, int flags) \
    {                                                                                   \
        return preload::path_call(path, false, -1, [&](const char *p) {                 \
            XstatAtFn real = REAL(name, XstatAtFn);                                     \
            if (real == nullptr)                                                        \
                NO_REAL(-1);                                                            \
            return real(ver, dirfd, p, buf, flags);                                     \
        });                                                                             \
    }

// The macro argument is both the name of the exported function and the name given to REAL, so each
// wrapper ends in its own namesake. A name must go with the macro of its signature: with the
// buffers untyped and no system header included, the compiler has no declaration to check it
// against.
WRAP_STAT(stat)
WRAP_STAT(lstat)
WRAP_STAT(stat64)
WRAP_STAT(lstat64)
WRAP_STAT(__stat64_time64)
WRAP_STAT(__lstat64_time64)
WRAP_XSTAT(__xstat)
WRAP_XSTAT(__xstat64)
WRAP_XSTAT(__lxstat)
WRAP_XSTAT(__lxstat64)
WRAP_STATAT(fstatat)
WRAP_STATAT(fstatat64)
WRAP_STATAT(__fstatat64_time64)
WRAP_XSTATAT(__fxstatat)
WRAP_XSTATAT(__fxstatat64)
// musl's names of the 64-bit-time calls on a 32-bit target.
WRAP_STAT(__stat_time64)
WRAP_STAT(__lstat_time64)
WRAP_STATAT(__fstatat_time64)

PRELOAD_EXPORT int mkdir(const char *path, mode_t mode)
{
    // True here and in mkdirat, the two calls that create the name they are given; the stat family
    // and chmod work on something that already exists and pass false.
    return preload::path_call(path, true, -1, [&](const char *p) {
        MkdirFn real = REAL(mkdir, MkdirFn);
        // Tested before the call because calling through a null pointer would crash the host
        // program. The -1 is mkdir's own failure value, the same one handed to path_call above.
        if (real == nullptr)
            NO_REAL(-1);
        return real(p, mode);
    });
}

PRELOAD_EXPORT int mkdirat(int dirfd, const char *path, mode_t mode)
{
    // As in mkdir, but dirfd stays outside path_call's view and travels in the capture.
    return preload::path_call(path, true, -1, [&](const char *p) {
        MkdirAtFn real = REAL(mkdirat, MkdirAtFn);
        if (real == nullptr)
            NO_REAL(-1);
        // The real call ignores dirfd when p is absolute and resolves a relative p against it, so
        // the descriptor can be handed on in both cases.
        return real(dirfd, p, mode);
    });
}

PRELOAD_EXPORT int chmod(const char *path, mode_t mode)
{
    return preload::path_call(path, false, -1, [&](const char *p) {
        // chmod takes a path and a mode and returns an int, exactly as mkdir does, so MkdirFn
        // serves for both.
        MkdirFn real = REAL(chmod, MkdirFn);
        if (real == nullptr)
            NO_REAL(-1);
        return real(p, mode);
    });
}
