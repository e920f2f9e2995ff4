// Descriptor calls: read, write, close and ioctl reach the emulated devices
// for fake descriptors and for the "eth0" requests on sockets; everything
// else goes to libc.  While this process holds no fake descriptor the
// descriptor calls pass straight through, without even an fstat.
#include <signal.h>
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

bool fake(int fd, FakeFile *file)
{
    return preload::fake_any() && preload::fake_lookup(fd, file) && file->kind == preload::kFakeI2c;
}

// The emulated devices first; false when the request is for libc.
bool device_ioctl(int fd, unsigned long request, void *arg, int *result)
{
    if (preload::eth_request(fd, request, arg, result))
        return true;
    FakeFile file;
    if (!fake(fd, &file))
        return false;
    *result = preload::i2c_ioctl(fd, &file, request, arg);
    return true;
}

// The name the program gave for the file behind fd, when it is the switch's
// state file "/tmp/poestate" or a temporary beside it ("/tmp/poestate.*",
// the lock file excepted); false for every other descriptor.
bool state_file_name(int fd, char *name, size_t size)
{
    char link[32];
    char target[preload::kPathMax];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    const preload::Path state("/tmp/poestate", false);
    const char *root = state.get();
    const size_t root_len = std::strlen(root) - std::strlen("/tmp/poestate");
    const char *tail = std::strstr(target, root + root_len);
    if (state.error() != 0 || tail == nullptr || static_cast<size_t>(tail - target) < root_len ||
        std::strncmp(tail - root_len, root, root_len) != 0)
        return false;
    if (tail[13] != '\0' && (tail[13] != '.' || std::strcmp(tail + 14, "lock") == 0))
        return false;
    std::snprintf(name, size, "%s", tail);
    return true;
}

// A "state_write" fault rule stops the process in the middle of saving the
// state file, the moment a power cut is most harmful: half the bytes of the
// write reach the file, then the process is killed (SIGKILL) before it can
// write the rest, close or rename.  A file written in place is torn by it;
// one replaced through a temporary and rename is not.  False when the write
// is not one the rule takes.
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
        if (s != nullptr && s->hdr.faults_active != 0 && state_file_name(fd, name, sizeof name)) {
            sim::Locked lock(s);
            int err = 0;
            if (preload::device_fault(s, sim::kOpStateWrite, -1, 0, &err)) {
                ++s->calls[sim::kOpStateWrite];
                sim::trace(s, "state_write %s %zu of %zu bytes, then SIGKILL", name, count / 2,
                           count);
                stop = true;
            }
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
    FakeFile file;
    if (fake(fd, &file))
        return preload::i2c_read(fd, &file, buf, count);
    ReadFn real = REAL(read, ReadFn);
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, buf, count);
}

// An overlong read is left to libc, which ends the program as fortify asks.
PRELOAD_EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    FakeFile file;
    if (count <= buflen && fake(fd, &file))
        return preload::i2c_read(fd, &file, buf, count);
    ReadChkFn real = REAL(__read_chk, ReadChkFn);
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, buf, count, buflen);
}

PRELOAD_EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    FakeFile file;
    if (fake(fd, &file))
        return preload::i2c_write(fd, &file, buf, count);
    WriteFn real = REAL(write, WriteFn);
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (state_write_stops(fd, buf, count, real))
        return -1;
    return real(fd, buf, count);
}

PRELOAD_EXPORT int close(int fd)
{
    CloseFn real = REAL(close, CloseFn);
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    FakeFile file;
    uint64_t dev = 0, ino = 0;
    bool was_fake = fake(fd, &file) && preload::fd_identity(fd, &dev, &ino);
    int rc = real(fd);
    if (was_fake && rc == 0) {
        preload::i2c_closed();
        preload::fake_forget_unless_open(dev, ino);
    }
    return rc;
}

namespace {

// A request on a fake device or on the "eth0" driver is emulated; any other
// goes to the given libc entry point.
int dispatch_ioctl(IoctlFn real, int fd, unsigned long request, void *arg)
{
    int result;
    if (device_ioctl(fd, request, arg, &result))
        return result;
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, request, arg);
}

}  // namespace

PRELOAD_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return dispatch_ioctl(REAL(ioctl, IoctlFn), fd, request, arg);
}

// The name a program built with 64-bit time on a 32-bit target imports.
PRELOAD_EXPORT int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return dispatch_ioctl(REAL(__ioctl_time64, IoctlFn), fd, request, arg);
}
