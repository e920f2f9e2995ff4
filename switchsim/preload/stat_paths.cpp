// Wrappers of the stat family, mkdir and chmod for the redirected paths.
// The stat buffers are only handed on, so they are untyped here: this file
// deliberately does not include <sys/stat.h>, whose declarations differ
// between the host, a 32-bit build and a 64-bit-time build (which imports
// __stat64_time64 and friends instead of stat).  Nor <fcntl.h>, which
// brings <sys/stat.h> in with it on uClibc-ng.
#include <unistd.h>

#include "switchsim/preload/preload.h"

// path, buffer
#define WRAP_STAT(name) WRAP_PATH(int, name, (const char *path, void *buf), path, p, buf)

// version, path, buffer (glibc before 2.33, still exported)
#define WRAP_XSTAT(name) \
    WRAP_PATH(int, name, (int ver, const char *path, void *buf), path, ver, p, buf)

#define WRAP_STATAT(name)                                                                          \
    WRAP_PATH(int, name, (int dirfd, const char *path, void *buf, int flags), path, dirfd, p, buf, \
              flags)

#define WRAP_XSTATAT(name)                                                                        \
    WRAP_PATH(int, name, (int ver, int dirfd, const char *path, void *buf, int flags), path, ver, \
              dirfd, p, buf, flags)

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
    return preload::path_call(path, true, -1, [&](const char *p) {
        REAL_CALL(int, mkdir, (const char *, mode_t), p, mode);
    });
}

PRELOAD_EXPORT int mkdirat(int dirfd, const char *path, mode_t mode)
{
    return preload::path_call(path, true, -1, [&](const char *p) {
        REAL_CALL(int, mkdirat, (int, const char *, mode_t), dirfd, p, mode);
    });
}

WRAP_PATH(int, chmod, (const char *path, mode_t mode), path, p, mode)
