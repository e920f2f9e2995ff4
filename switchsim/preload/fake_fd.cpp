// Fake descriptors: O_PATH descriptors of a memfd that holds the device's
// per-open-file record.  libc's own read, write and ioctl fail on an O_PATH
// descriptor with EBADF, so a program that does not know the descriptor (an
// exec'd child, one without the preload layer) cannot use it as a file; it
// can still reopen the memfd through /proc/self/fd as this layer does, and
// nothing stops its writes there (docs/switchsim-preload.md says what they
// do).  The wrappers try the real call first and, on EBADF, ask whether the
// descriptor is a fake one.  The record is reached by opening the memfd
// again through /proc/self/fd, so dup, fork, vfork and exec all share it as
// they would share the kernel's open file description, and nothing about
// fake descriptors is kept in process memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "switchsim/preload/preload.h"

namespace preload {
namespace {

constexpr uint32_t kFakeMagic = 0x46414b45;  // "FAKE"

// Set once this process (or the parent it was forked from) made one.
bool g_made_fakes = false;

int raw_open(const char *path, int flags)
{
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0));
}

// A read-write descriptor of the memfd behind fd, or -1.
int reopen(int fd, int flags)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return raw_open(path, flags);
}

}  // namespace

int fake_create(const FakeFile &file, int open_flags)
{
    int mem = static_cast<int>(syscall(SYS_memfd_create, "switchsim-i2c-0", MFD_CLOEXEC));
    if (mem < 0)
        return -1;
    FakeFile stored = file;
    stored.magic = kFakeMagic;
    int fd = -1;
    if (pwrite(mem, &stored, sizeof stored, 0) == static_cast<ssize_t>(sizeof stored)) {
        int path_flags = O_PATH | ((open_flags & O_CLOEXEC) != 0 ? O_CLOEXEC : 0);
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", mem);
        fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, path_flags, 0));
    }
    int err = errno;
    syscall(SYS_close, mem);
    errno = err;
    if (fd >= 0)
        g_made_fakes = true;
    return fd;
}

bool fake_made()
{
    return g_made_fakes;
}

bool fake_lookup(int fd, FakeFile *file)
{
    int saved = errno;
    struct stat st;
    bool known = false;
    // A memfd of ours: a regular file of one record that no name links to.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 &&
        st.st_size == static_cast<off_t>(sizeof *file)) {
        int rw = reopen(fd, O_RDONLY);
        if (rw >= 0) {
            known = pread(rw, file, sizeof *file, 0) == static_cast<ssize_t>(sizeof *file) &&
                    file->magic == kFakeMagic;
            syscall(SYS_close, rw);
        }
    }
    errno = saved;
    return known;
}

bool fake_store(int fd, const FakeFile &file)
{
    int saved = errno;
    int rw = reopen(fd, O_RDWR);
    bool ok = rw >= 0 && pwrite(rw, &file, sizeof file, 0) == static_cast<ssize_t>(sizeof file);
    if (rw >= 0)
        syscall(SYS_close, rw);
    errno = saved;
    return ok;
}

}  // namespace preload
