// Descriptor calls: read, write, close and ioctl reach the emulated devices
// for fake descriptors and for the "eth0" requests on sockets; everything
// else goes to libc.  For read and write libc's call comes first: only its
// EBADF on a fake descriptor (an O_PATH one) leads to a look at the
// descriptor, so a real one costs nothing more.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "switchsim/preload/preload.h"

using preload::FakeFile;

using ReadFn = ssize_t (*)(int, void *, size_t);
using ReadChkFn = ssize_t (*)(int, void *, size_t, size_t);
using WriteFn = ssize_t (*)(int, const void *, size_t);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);

namespace {

// libc's own call on fd gave rc: true when it failed because fd is a fake
// descriptor (its record in *file), errno then back as the caller had it.
bool fake_after(long rc, int fd, int saved_errno, FakeFile *file)
{
    if (rc >= 0 || errno != EBADF || !preload::fake_lookup(fd, file) ||
        file->kind != preload::kFakeI2c)
        return false;
    errno = saved_errno;
    return true;
}

// The name the program gave for the file behind fd, when it is the switch's
// state file "/tmp/poestate" or a temporary beside it ("/tmp/poestate.*",
// the lock file excepted); false for every other descriptor.
bool state_file_name(int fd, char *name, size_t size)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (!preload::switch_name_of_link(link, name, size) ||
        std::strncmp(name, "/tmp/poestate", 13) != 0)
        return false;
    const char *rest = name + 13;
    return *rest == '\0' || (*rest == '.' && std::strcmp(rest + 1, "lock") != 0);
}

// The descriptors found to be no state file, so that a program writing one
// file many times pays one fstat a write and not a name lookup.  The
// file's identity guards against the number being reused behind the
// layer's back (dup2); close() forgets it, as the inode number of a file
// that is gone may come back.
struct Other {
    dev_t dev;
    ino_t ino;
    bool known;
};
Other g_other[256];

bool in_table(int fd)
{
    return fd >= 0 && fd < static_cast<int>(sizeof g_other / sizeof g_other[0]);
}

void forget(int fd)
{
    if (in_table(fd))
        g_other[fd].known = false;
}

// True when fd is the state file or a temporary beside it (its name as the
// program gave it in name).  A terminal, pipe or socket is never one.
bool state_file(int fd, char *name, size_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0)  // EOVERFLOW in a 32-bit build: the name decides alone
        return state_file_name(fd, name, size);
    if (!S_ISREG(st.st_mode))
        return false;
    if (in_table(fd) && g_other[fd].known && g_other[fd].dev == st.st_dev &&
        g_other[fd].ino == st.st_ino)
        return false;
    if (state_file_name(fd, name, size))
        return true;
    if (in_table(fd))
        g_other[fd] = {st.st_dev, st.st_ino, true};
    return false;
}

// Every write to the state file or a temporary beside it is counted.  A
// "state_write" fault rule stops the process in the middle of saving the
// state file, the moment a power cut is most harmful: half the bytes of the
// write reach the file, then the process is killed (SIGKILL) before it can
// write the rest, close or rename.  A file written in place is torn by it;
// one replaced through a temporary and rename is not.  False when the write
// goes on.
bool state_write_stops(int fd, const void *buf, size_t count, WriteFn real)
{
    static bool looking;  // writes made while looking (a report, the trace) are never it
    if (looking || real == nullptr)
        return false;
    looking = true;
    bool stop = false;
    {
        preload::ErrnoKeeper keep;
        sim::State *s = sim::state();
        char name[preload::kPathMax];
        if (s != nullptr && state_file(fd, name, sizeof name)) {
            stop = preload::device_call<int>(
                       s, sim::kOpStateWrite, -1, 0, [] { return 0; },
                       [&](const char *word, const char *err) {
                           if (err != nullptr)
                               sim::trace(s, "%s %s %zu of %zu bytes, then SIGKILL", word, name,
                                          count / 2, count);
                       }) != 0;
        }
    }
    looking = false;
    if (!stop)
        return false;
    if (count / 2 > 0)
        static_cast<void>(real(fd, buf, count / 2));
    kill(getpid(), SIGKILL);
    return true;
}

}  // namespace

PRELOAD_EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    ReadFn real = REAL(read, ReadFn);
    if (real == nullptr)
        NO_REAL(-1);
    int saved = errno;
    ssize_t n = real(fd, buf, count);
    FakeFile file;
    if (fake_after(n, fd, saved, &file))
        return preload::i2c_read(fd, &file, buf, count);
    return n;
}

// An overlong read is left to libc, which ends the program as fortify asks.
PRELOAD_EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    ReadChkFn real = REAL(__read_chk, ReadChkFn);
    if (real == nullptr)
        NO_REAL(-1);
    int saved = errno;
    ssize_t n = real(fd, buf, count, buflen);
    FakeFile file;
    if (fake_after(n, fd, saved, &file))
        return preload::i2c_read(fd, &file, buf, count);
    return n;
}

PRELOAD_EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    WriteFn real = REAL(write, WriteFn);
    if (real == nullptr)
        NO_REAL(-1);
    if (state_write_stops(fd, buf, count, real))
        return -1;
    int saved = errno;
    ssize_t n = real(fd, buf, count);
    FakeFile file;
    if (fake_after(n, fd, saved, &file))
        return preload::i2c_write(fd, &file, buf, count);
    return n;
}

// A process that never made a fake descriptor closes without looking; one
// that did traces the close of each (an exec'd program's inherited ones
// close untraced).
PRELOAD_EXPORT int close(int fd)
{
    CloseFn real = REAL(close, CloseFn);
    if (real == nullptr)
        NO_REAL(-1);
    FakeFile file;
    bool was_fake = preload::fake_made() && preload::fake_lookup(fd, &file);
    forget(fd);
    int rc = real(fd);
    if (was_fake && rc == 0)
        preload::i2c_closed();
    return rc;
}

namespace {

// True when fd is a fake descriptor (its record in *file).  Asked before an
// ioctl rather than after: qemu-user refuses a request it does not know
// (I2C_SLAVE) itself, without the kernel's EBADF.  Requests are rare, and
// the flags of a real descriptor are one cheap call.
bool fake_for_ioctl(int fd, FakeFile *file)
{
    int saved = errno;
    int flags = fcntl(fd, F_GETFL);
    errno = saved;
    return flags >= 0 && (flags & O_PATH) == O_PATH && preload::fake_lookup(fd, file) &&
           file->kind == preload::kFakeI2c;
}

// A request on the "eth0" driver or on a fake device is emulated; any
// other goes to the given libc entry point.
int dispatch_ioctl(IoctlFn real, int fd, unsigned long request, void *arg)
{
    int result;
    if (preload::eth_request(fd, request, arg, &result))
        return result;
    FakeFile file;
    if (fake_for_ioctl(fd, &file))
        return preload::i2c_ioctl(fd, &file, request, arg);
    if (real == nullptr)
        NO_REAL(-1);
    return real(fd, request, arg);
}

}  // namespace

// ioctl's one argument is handed on as a pointer, whatever the request.
#define WRAP_IOCTL(name)                                              \
    PRELOAD_EXPORT int name(int fd, unsigned long request, ...)       \
    {                                                                 \
        va_list ap;                                                   \
        va_start(ap, request);                                        \
        void *arg = va_arg(ap, void *);                               \
        va_end(ap);                                                   \
        return dispatch_ioctl(REAL(name, IoctlFn), fd, request, arg); \
    }

WRAP_IOCTL(ioctl)
// The name a program built with 64-bit time on a 32-bit target imports.
WRAP_IOCTL(__ioctl_time64)
