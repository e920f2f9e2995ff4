// The mapping of the state in this process and the globals it shares with
// the other files, the fork child's letting go of its parent's lock slot,
// and the public state() and unmap().
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "switchsim/common/state_detail.h"

namespace sim {
namespace detail {

LocalLock g_call_lock;
LocalLock g_map_lock;
int g_lock_fd = -1;
int g_dir_fd = -1;
uint64_t g_state_dev = 0;
uint64_t g_state_ino = 0;
uint32_t g_slot = 0;
bool g_forked = false;

namespace {

State *g_state = nullptr;
// The SWITCHSIM_DIR value (getenv's pointer) the mapping was made for.
// Compared on every state() so that a copy of this code in another module of
// the same process (the stand-in library beside a test) follows a change of
// folder without being told.
const char *g_env_seen = nullptr;
char g_dir_mapped[kPathMax];
bool g_reported = false;
bool g_atfork_set = false;

void drop_mapping()
{
    if (g_state != nullptr)
        munmap(g_state, sizeof(State));
    if (g_lock_fd >= 0)
        raw_close(g_lock_fd);
    if (g_dir_fd >= 0)
        raw_close(g_dir_fd);
    g_state = nullptr;
    g_lock_fd = -1;
    g_dir_fd = -1;
    g_slot = 0;
    __atomic_store_n(&g_forked, false, __ATOMIC_RELAXED);
    g_dir_mapped[0] = '\0';
    close_trace();
}

// A fork child shares its parent's open file description of the lock's
// descriptor, and the parent's slot lock with it: while the child kept it,
// a parent killed inside a call would leave its slot held and every other
// caller waiting for as long as the child lives.  So the child lets go of
// it at once, and opens the file for itself at its first call.  (The
// mapping it inherits holds another description, on which no lock is
// ever taken.)
void after_fork_in_child()
{
    g_call_lock.reset_in_child();
    g_map_lock.reset_in_child();
    if (g_lock_fd >= 0)
        raw_close(g_lock_fd);
    g_lock_fd = -1;
    g_slot = 0;
    if (g_state != nullptr)
        g_forked = true;
}

// Maps switch.state of the folder dfd when it is a regular file of this
// layout, and opens the lock's descriptor of it (*lock_fd) apart from the
// one it is mapped from, which is closed.
MapResult map_file(int dfd, State **out, int *lock_fd)
{
    int fd = open_regular(dfd, kStateName, O_RDWR, 0);
    if (fd < 0)
        return errno == ENOENT                     ? MapResult::kMissing
               : errno == ELOOP || errno == EINVAL ? MapResult::kForeign
                                                   : MapResult::kError;
    struct stat st;
    void *map = MAP_FAILED;
    if (raw_fstat(fd, &st) && st.st_size == static_cast<off_t>(sizeof(State)))
        map = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    State *s = static_cast<State *>(map);
    if (map == MAP_FAILED || s->hdr.magic != kMagic || s->hdr.version != kLayoutVersion ||
        s->hdr.size != sizeof(State)) {
        if (map != MAP_FAILED)
            munmap(map, sizeof(State));
        raw_close(fd);
        return MapResult::kForeign;
    }
    raw_close(fd);
    g_state_dev = static_cast<uint64_t>(st.st_dev);
    g_state_ino = static_cast<uint64_t>(st.st_ino);
    *lock_fd = reopen_regular(dfd, kStateName, O_RDWR, g_state_dev, g_state_ino);
    if (*lock_fd < 0) {
        // Replaced or removed since it was mapped: the next call tries again.
        munmap(map, sizeof(State));
        errno = EAGAIN;
        return MapResult::kError;
    }
    *out = s;
    return MapResult::kMapped;
}

}  // namespace

State *attach(const char *dir, bool quiet, MapResult *result)
{
    g_quiet = quiet;
    drop_mapping();
    *result = MapResult::kError;
    int dfd = open_folder(dir, false);
    if (dfd < 0) {
        if (errno == ENOENT) {
            *result = MapResult::kMissing;
            report_missing(dir);
        }
        return nullptr;
    }
    State *s = nullptr;
    int fd = -1;
    *result = map_file(dfd, &s, &fd);
    int err = errno;
    if (*result != MapResult::kMapped)
        raw_close(dfd);
    switch (*result) {
    case MapResult::kMapped:
        if (!g_atfork_set) {
            g_atfork_set = true;
            pthread_atfork(nullptr, nullptr, after_fork_in_child);
        }
        g_state = s;
        g_lock_fd = fd;
        g_dir_fd = dfd;
        std::strcpy(g_dir_mapped, dir);
        return s;
    case MapResult::kMissing:
        report_missing(dir);
        break;
    case MapResult::kForeign:
        report("switchsim: ", dir, "/switch.state",
               ": not a switch state of this simulator version; run switchsim init\n");
        break;
    case MapResult::kError:
        report("switchsim: cannot open ", dir, "/switch.state: ", std::strerror(err), "\n");
        break;
    }
    return nullptr;
}

void recheck_folder()
{
    g_reported = false;
    g_env_seen = nullptr;
}

}  // namespace detail

using namespace detail;

State *state()
{
    const char *env = std::getenv("SWITCHSIM_DIR");
    if (g_state != nullptr && env == g_env_seen && !__atomic_load_n(&g_forked, __ATOMIC_RELAXED))
        return g_state;
    ErrnoKeeper keep;
    MapHeld held;
    const char *dir = sim_dir();
    bool same_dir = std::strncmp(dir, g_dir_mapped, sizeof g_dir_mapped - 1) == 0;
    g_env_seen = env;
    // A fork child whose file went away or was replaced since the fork maps
    // the folder's state afresh, as a new process would.
    if (g_state != nullptr && same_dir && own_description())
        return g_state;
    if (!same_dir)
        g_reported = false;
    // A state that could not be had is retried on every call (switchsim
    // init may put it right meanwhile) but reported once.
    MapResult result;
    State *s = attach(dir, g_reported, &result);
    if (s == nullptr)
        g_reported = true;
    std::snprintf(g_dir_mapped, sizeof g_dir_mapped, "%s", dir);
    return s;
}

void unmap()
{
    ErrnoKeeper keep;
    MapHeld held;
    drop_mapping();
    recheck_folder();
}

}  // namespace sim
