// Fake descriptors: real descriptors of a memfd, recognised by the identity
// (device and inode) of the file behind them, so that dup, fork and vfork
// keep them fake whatever numbers they get.  The table of identities is
// process memory: a forked child inherits it, an exec'd program does not.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "switchsim/preload/preload.h"

namespace preload {
namespace {

constexpr uint32_t kFakeMagic = 0x46414b45;  // "FAKE"
constexpr int kMaxFakes = 64;

struct Identity {
    uint64_t dev;
    uint64_t ino;
};

Identity g_fakes[kMaxFakes];
int g_fake_count = 0;
int g_table_lock = 0;
// The process whose table this is.  A vfork child runs in its parent's
// memory and must not drop the parent's entries; a fork child takes the
// table over (atfork), and so may.
pid_t g_owner = 0;
bool g_atfork_set = false;

class TableLock {
public:
    TableLock()
    {
        while (__atomic_exchange_n(&g_table_lock, 1, __ATOMIC_ACQUIRE) != 0)
            sched_yield();
    }
    ~TableLock() { __atomic_store_n(&g_table_lock, 0, __ATOMIC_RELEASE); }
};

void take_over_table()
{
    g_owner = getpid();
}

int find(uint64_t dev, uint64_t ino)
{
    for (int i = 0; i < g_fake_count; ++i) {
        if (g_fakes[i].dev == dev && g_fakes[i].ino == ino)
            return i;
    }
    return -1;
}

// True when a descriptor of this process other than skip_fd refers to the
// file; true too when that cannot be found out, so that nothing still in
// use is forgotten.
bool still_open(uint64_t dev, uint64_t ino)
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return true;
    int own = dirfd(dir);
    bool found = false;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        int fd = std::atoi(e->d_name);
        uint64_t d, i;
        if (fd != own && fd_identity(fd, &d, &i) && d == dev && i == ino) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Drops the entries whose files no descriptor holds any more.
void prune()
{
    for (int i = 0; i < g_fake_count;) {
        if (still_open(g_fakes[i].dev, g_fakes[i].ino)) {
            ++i;
            continue;
        }
        g_fakes[i] = g_fakes[--g_fake_count];
    }
}

}  // namespace

bool fd_identity(int fd, uint64_t *dev, uint64_t *ino)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    *dev = static_cast<uint64_t>(st.st_dev);
    *ino = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool fake_any()
{
    return __atomic_load_n(&g_fake_count, __ATOMIC_RELAXED) != 0;
}

int fake_create(const FakeFile &file, int open_flags)
{
    unsigned int mfd_flags = (open_flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0;
    int fd = static_cast<int>(syscall(SYS_memfd_create, "switchsim-i2c-0", mfd_flags));
    if (fd < 0)
        return -1;
    FakeFile stored = file;
    stored.magic = kFakeMagic;
    uint64_t dev, ino;
    if (pwrite(fd, &stored, sizeof stored, 0) != static_cast<ssize_t>(sizeof stored) ||
        !fd_identity(fd, &dev, &ino)) {
        int err = errno;
        syscall(SYS_close, fd);
        errno = err;
        return -1;
    }
    TableLock lock;
    if (!g_atfork_set) {
        g_atfork_set = true;
        g_owner = getpid();
        pthread_atfork(nullptr, nullptr, take_over_table);
    }
    if (g_fake_count == kMaxFakes && g_owner == getpid())
        prune();
    if (g_fake_count == kMaxFakes) {
        syscall(SYS_close, fd);
        errno = EMFILE;
        return -1;
    }
    g_fakes[g_fake_count] = Identity{dev, ino};
    __atomic_store_n(&g_fake_count, g_fake_count + 1, __ATOMIC_RELEASE);
    return fd;
}

bool fake_lookup(int fd, FakeFile *file)
{
    int saved = errno;
    uint64_t dev, ino;
    bool known = false;
    if (fd_identity(fd, &dev, &ino)) {
        TableLock lock;
        known = find(dev, ino) >= 0;
    }
    if (known)
        known = pread(fd, file, sizeof *file, 0) == static_cast<ssize_t>(sizeof *file) &&
                file->magic == kFakeMagic;
    errno = saved;
    return known;
}

bool fake_store(int fd, const FakeFile &file)
{
    int saved = errno;
    bool ok = pwrite(fd, &file, sizeof file, 0) == static_cast<ssize_t>(sizeof file);
    errno = saved;
    return ok;
}

void fake_forget_unless_open(uint64_t dev, uint64_t ino)
{
    int saved = errno;
    TableLock lock;
    if (g_owner == getpid()) {
        int i = find(dev, ino);
        if (i >= 0 && !still_open(dev, ino)) {
            g_fakes[i] = g_fakes[g_fake_count - 1];
            __atomic_store_n(&g_fake_count, g_fake_count - 1, __ATOMIC_RELEASE);
        }
    }
    errno = saved;
}

}  // namespace preload
