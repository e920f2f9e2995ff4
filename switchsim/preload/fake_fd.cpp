// Fake descriptors: O_PATH descriptors of a memfd that holds the device's
// per-open-file record.  libc's own read, write and ioctl fail on an O_PATH
// descriptor with EBADF, so a program that does not know the descriptor (an
// exec'd child, one without the preload layer) cannot use it as a file; the
// wrappers try the real call first and, on EBADF, ask whether the
// descriptor is a fake one.  The record is read by opening the memfd again
// through /proc/self/fd, so dup, fork, vfork and exec all share it as they
// would share the kernel's open file description.  Such a child could open
// it there for writing too; so the memfd is sealed against every write but
// through the shared mapping its maker keeps, which fork children inherit
// and nothing else has.  An exec'd program with the layer, which has no
// mapping, gives its descriptor a fresh fake with the changed record.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "switchsim/preload/preload.h"

// Seals, for C libraries whose headers predate them (Linux's numbers).
#ifndef F_ADD_SEALS
#define F_ADD_SEALS 1033
#define F_SEAL_SEAL 0x0001
#define F_SEAL_SHRINK 0x0002
#define F_SEAL_GROW 0x0004
#endif
#ifndef F_SEAL_FUTURE_WRITE
#define F_SEAL_FUTURE_WRITE 0x0010
#endif
#ifndef MFD_ALLOW_SEALING
#define MFD_ALLOW_SEALING 0x0002U
#endif

namespace preload {
namespace {

constexpr uint32_t kFakeMagic = 0x46414b45;  // "FAKE"

// Set once this process (or the parent it was forked from) made one.
bool g_made_fakes = false;

// The writable mappings of the records this process made (or its parent
// made before a fork), by the memfd's inode.  A slot whose memfd no
// descriptor of the process names any more is taken again.
struct View {
    uint64_t dev, ino;
    FakeFile *record;  // null: a free slot
};
constexpr int kViews = 16;
View g_views[kViews];
int g_view_lock = 0;

void views_lock()
{
    while (__atomic_exchange_n(&g_view_lock, 1, __ATOMIC_ACQUIRE) != 0) {
    }
}

void views_unlock()
{
    __atomic_store_n(&g_view_lock, 0, __ATOMIC_RELEASE);
}

// The mapping of the record behind fd, or null (call under the view lock).
FakeFile *view_of(const struct stat &st)
{
    for (View &v : g_views)
        if (v.record != nullptr && v.dev == st.st_dev && v.ino == st.st_ino)
            return v.record;
    return nullptr;
}

// Whether a descriptor of this process names the memfd of v.
bool named(const View &v)
{
    struct stat st;
    for (int fd = 0; fd < 4096; ++fd)
        if (fstat(fd, &st) == 0 && st.st_dev == v.dev && st.st_ino == v.ino)
            return true;
    return false;
}

// A slot for a new view: a free one, else one that no descriptor needs.
View *free_view()
{
    for (View &v : g_views)
        if (v.record == nullptr)
            return &v;
    for (View &v : g_views) {
        if (!named(v)) {
            munmap(v.record, sizeof *v.record);
            v.record = nullptr;
            return &v;
        }
    }
    return nullptr;
}

// A new descriptor of the file behind fd, opened with flags, or -1.
int reopen(int fd, int flags)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, 0));
}

// Keeps a writable mapping of the memfd mem and seals it against every
// other write (left unsealed where the kernel or qemu-user refuses the
// seals); false, nothing kept, when no mapping or slot is to be had.
bool keep_view(int mem, const FakeFile &stored)
{
    struct stat st;
    if (fstat(mem, &st) != 0)
        return false;
    void *map = mmap(nullptr, sizeof stored, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0);
    if (map == MAP_FAILED)
        return false;
    const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL;
    views_lock();
    View *v = free_view();
    const bool kept = v != nullptr;
    if (kept) {
        syscall(SYS_fcntl, mem, F_ADD_SEALS, seals);
        *v = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
              static_cast<FakeFile *>(map)};
    }
    views_unlock();
    if (!kept)
        munmap(map, sizeof stored);
    return kept;
}

}  // namespace

int fake_create(const FakeFile &file, int open_flags)
{
    int mem = static_cast<int>(
        syscall(SYS_memfd_create, "switchsim-i2c-0", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (mem < 0)
        return -1;
    FakeFile stored = file;
    stored.magic = kFakeMagic;
    int fd = -1;
    if (pwrite(mem, &stored, sizeof stored, 0) == static_cast<ssize_t>(sizeof stored)) {
        keep_view(mem, stored);
        fd = reopen(mem, O_PATH | ((open_flags & O_CLOEXEC) != 0 ? O_CLOEXEC : 0));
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
        views_lock();
        const FakeFile *view = view_of(st);
        if (view != nullptr)
            std::memcpy(file, view, sizeof *file);
        views_unlock();
        int ro = view != nullptr ? -1 : reopen(fd, O_RDONLY | O_CLOEXEC);
        if (ro >= 0) {
            known = pread(ro, file, sizeof *file, 0) == static_cast<ssize_t>(sizeof *file);
            syscall(SYS_close, ro);
        }
        known = (known || view != nullptr) && file->magic == kFakeMagic;
    }
    errno = saved;
    return known;
}

// The record through this process's mapping; without one (an exec'd
// program), fd becomes a fresh fake of its own with the record.
bool fake_store(int fd, const FakeFile &file)
{
    int saved = errno;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    views_lock();
    FakeFile *view = ok ? view_of(st) : nullptr;
    if (view != nullptr)
        std::memcpy(view, &file, sizeof file);
    views_unlock();
    if (ok && view == nullptr) {
        long fd_flags = syscall(SYS_fcntl, fd, F_GETFD);
        const int cloexec = fd_flags > 0 && (fd_flags & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0;
        int fresh = fake_create(file, cloexec);
        ok = fresh >= 0 && syscall(SYS_dup3, fresh, fd, cloexec) == fd;
        if (fresh >= 0)
            syscall(SYS_close, fresh);
    }
    errno = saved;
    return ok;
}

}  // namespace preload
