// The preload layer's own helpers: real-symbol lookup, path redirection,
// errno names and the fault check of the device operations.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "switchsim/common/state_detail.h"
#include "switchsim/preload/preload.h"

namespace preload {
namespace {

constexpr const char kPoeState[] = "/tmp/poestate";
constexpr const char kConfigDir[] = "/tmp/config/";
constexpr const char kConfigFolder[] = "/tmp/config";
constexpr const char kTmpDir[] = "/tmp";

bool starts_with(const char *s, const char *prefix, size_t len)
{
    return std::strncmp(s, prefix, len) == 0;
}

// Creates the folders above path that are missing; raw calls only, so that
// no wrapper of ours runs.  Failures show later, in the real call.
void make_parent_dirs(char *path)
{
    char *last = std::strrchr(path, '/');
    if (last == nullptr || last == path)
        return;
    for (char *p = path + 1; p <= last; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        syscall(SYS_mkdirat, AT_FDCWD, path, 0700);
        *p = '/';
    }
}

// True when a folder of path from offset `from` on (root/ and below) is a
// symbolic link: the files under the switch's folder are never reached
// through one, whoever made it.  The last name is the program's own call,
// as on the switch (kelvoractl opens its files without following a link).
bool passes_a_link(char *path, size_t from)
{
    char target[1];
    for (char *p = path + from; *p != '\0'; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        bool link = syscall(SYS_readlinkat, AT_FDCWD, path, target, sizeof target) >= 0;
        *p = '/';
        if (link)
            return true;
    }
    return false;
}

// The switch's /tmp as the kernel names the files in it (resolved, since
// the switch's folder may be relative or lie behind a link), or null while
// it does not exist.  Looked up once per process: resolving a path costs a
// call per component, which every write to a file would pay.
const char *state_folder()
{
    static char resolved[PATH_MAX];
    if (resolved[0] != '\0')
        return resolved;
    const Path tmp(kPoeState, false);
    char folder[kPathMax];
    if (tmp.error() != 0 || std::snprintf(folder, sizeof folder, "%s", tmp.get()) <= 0)
        return nullptr;
    *std::strrchr(folder, '/') = '\0';  // .../root/tmp
    if (realpath(folder, resolved) == nullptr) {
        resolved[0] = '\0';
        return nullptr;
    }
    return resolved;
}

}  // namespace

void *real_symbol(const char *name, void **slot)
{
    void *fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (fn != nullptr)
        return fn;
    int saved = errno;
    fn = dlsym(RTLD_NEXT, name);
    errno = saved;
    __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    return fn;
}

bool is_redirected(const char *path)
{
    return path != nullptr && (starts_with(path, kPoeState, sizeof kPoeState - 1) ||
                               starts_with(path, kConfigDir, sizeof kConfigDir - 1) ||
                               std::strcmp(path, kConfigFolder) == 0);
}

Path::Path(const char *path, bool make_parent, bool tmp_folder) : given_(path)
{
    if (!tmp_folder && !is_redirected(path))
        return;
    redirected_ = true;
    // Only into a folder that passed the checks (the state is mapped only
    // then): nothing is made or written in a folder that is missing or
    // refused, where another user might be able to swap it under the run.
    if (sim::state() == nullptr) {
        error_ = ENOENT;
        buf_[0] = '\0';
        return;
    }
    const char *dir = sim::sim_dir();
    int n = std::snprintf(buf_, sizeof buf_, "%s/root%s", dir, path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf_) {
        error_ = ENAMETOOLONG;
        buf_[0] = '\0';
        return;
    }
    if (passes_a_link(buf_, std::strlen(dir) + 1)) {
        error_ = ELOOP;
        return;
    }
    if (make_parent)
        make_parent_dirs(buf_);
}

bool switch_name_of_link(const char *link, char *name, size_t size)
{
    char target[kPathMax];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    const char *folder = n > 0 ? state_folder() : nullptr;
    if (folder == nullptr)
        return false;
    target[n] = '\0';
    const size_t len = std::strlen(folder);
    if (std::strncmp(target, folder, len) != 0 || (target[len] != '/' && target[len] != '\0'))
        return false;
    const int m = std::snprintf(name, size, "%s%s", kTmpDir, target + len);
    return m > 0 && static_cast<size_t>(m) < size;
}

bool switch_name(int dirfd, const char *path, char *name, size_t size)
{
    if (path == nullptr)
        return false;
    if (path[0] == '/') {
        const int m = std::snprintf(name, size, "%s", path);
        return is_redirected(path) && m > 0 && static_cast<size_t>(m) < size;
    }
    char link[32];
    if (dirfd == AT_FDCWD)
        std::snprintf(link, sizeof link, "/proc/self/cwd");
    else
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    char folder[kPathMax];
    if (!switch_name_of_link(link, folder, sizeof folder))
        return false;
    const int m = std::snprintf(name, size, "%s/%s", folder, path);
    return m > 0 && static_cast<size_t>(m) < size && is_redirected(name);
}

bool device_fault(sim::State *s, int op, int32_t key, int default_err, int *err)
{
    int32_t rc = 0;
    int32_t rule_err = 0;
    if (!sim::fault_hit(s, op, key, &rc, &rule_err))
        return false;
    *err = rule_err > 0 ? sim::errno_from_state(rule_err) : default_err;
    return true;
}

int refused(sim::State *s, int err, const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    char name[16];
    {
        sim::Locked lock(s);
        sim::trace(s, "%s = -1 %s", text, sim::errno_name(err, name, sizeof name));
    }
    errno = err;
    return -1;
}

}  // namespace preload

// Its presence tells the stand-in library that the process runs on the
// simulated switch.
PRELOAD_EXPORT const int switchsim_preload_layer = 1;

// The one run mark of the process, which the stand-in's trace writer uses
// too (state_detail.h).
extern "C" {
__attribute__((visibility("default"))) sim::detail::RunMark switchsim_run_mark;
}
