// File access by raw system call and the state code's messages, for every
// layer above (see state_detail.h for why raw).
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

#include "switchsim/common/state_detail.h"

namespace sim {
namespace detail {

int raw_openat(int dfd, const char *path, int flags, int mode)
{
    // Close-on-exec is set by the open itself; a separate fcntl afterwards would leave a moment in
    // which another thread's fork and exec could take the descriptor along.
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

bool raw_write_all(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        long n = syscall(SYS_write, fd, buf, len);
        if (n < 0) {
            // An interrupted call wrote nothing, so the same bytes are tried again. Another error
            // ends the loop with errno still set by write, perhaps after part of buf has gone out.
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take less than asked: with 10 of 30 bytes written, the next round sends the
        // remaining 20.
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool g_quiet = false;

void report(const char *a, const char *b, const char *c, const char *d, const char *e,
            const char *f, const char *g)
{
    if (g_quiet)
        return;
    const char *const parts[] = {a, b, c, d, e, f, g};
    // A piece left at its default "" has length 0, so raw_write_all makes no system call for it.
    for (const char *part : parts)
        raw_write_all(2, part, std::strlen(part));
}

void report_missing(const char *dir)
{
    report("switchsim: no simulated switch in ", dir, "; run: switchsim init\n");
}

int open_regular(int dfd, const char *name, int flags, int mode)
{
    int fd = raw_openat(dfd, name, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    // The type is checked on the open descriptor rather than by name, so the file checked is the
    // file returned.
    if (!raw_fstat(fd, &st) || !S_ISREG(st.st_mode)) {
        raw_close(fd);
        // Set after the close, which could overwrite errno.
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK only kept a planted FIFO from blocking the open.
    syscall(SYS_fcntl, fd, F_SETFL, flags & O_APPEND);
    return fd;
}

int reopen_regular(int dfd, const char *name, int flags, uint64_t dev, uint64_t ino)
{
    int fd = open_regular(dfd, name, flags, 0);
    struct stat st;
    // A failed open leaves here too, as -1 with the errno of open_regular.
    if (fd < 0 || (raw_fstat(fd, &st) && static_cast<uint64_t>(st.st_dev) == dev &&
                   static_cast<uint64_t>(st.st_ino) == ino))
        return fd;
    raw_close(fd);
    return -1;
}

bool beside(char *out, size_t size, const char *name, const char *what)
{
    // With name "switch.state", what "tmp" and process 123 this gives "switch.state.tmp.123".
    // snprintf returns the length it wanted, so a result equal to size means the text was cut.
    int n = std::snprintf(out, size, "%s.%s.%ld", name, what, static_cast<long>(getpid()));
    return n >= 0 && static_cast<size_t>(n) < size;
}

int replace_file(int dfd, const char *name, const void *content, size_t len, int mode)
{
    char tmp[kPathMax];
    if (!beside(tmp, sizeof tmp, name, "tmp"))
        return ENAMETOOLONG;
    // A leftover of this name would make O_EXCL fail the open below. Usually there is none, so the
    // result is ignored.
    syscall(SYS_unlinkat, dfd, tmp, 0);
    int fd = raw_openat(dfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    bool ok = syscall(SYS_fchmod, fd, mode) == 0 &&
              raw_write_all(fd, static_cast<const char *>(content), len);
    // Taken before the close and the unlink, which may change errno.
    int err = ok ? 0 : errno;
    raw_close(fd);
    // The rename swaps the file in one step: an opener of name gets the old content or the
    // complete new one.
    if (ok && syscall(SYS_renameat, dfd, tmp, dfd, name) != 0)
        err = errno;
    if (err != 0)
        syscall(SYS_unlinkat, dfd, tmp, 0);
    return err;
}

}  // namespace detail
}  // namespace sim
