// The folder walk: the simulated switch's folder found and opened from /
// down, one name at a time, each folder on the way checked before it is
// trusted; and the public sim_dir() and open_in_dir() that name and open
// it.
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>

#include "switchsim/common/state_detail.h"

namespace sim {
namespace detail {
namespace {

// Whether only the owner can change what the folder holds: nobody else may
// write it, or it is sticky (as /tmp is), where an entry can be renamed or
// removed only by its own owner.
bool others_cannot_swap(const struct stat &st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Links followed on the way to a folder, as the kernel allows.
constexpr int kMaxLinks = 40;

// The switch's folder itself: a folder of this user that no one else may
// write.  False after a message.
bool folder_is_own(const char *dir, const struct stat &st)
{
    char num[24];
    if (st.st_uid != geteuid()) {
        std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(st.st_uid));
        report("switchsim: ", dir, " belongs to user ", num,
               ", not to you; use a folder of your own (SWITCHSIM_DIR)\n");
        errno = EPERM;
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::snprintf(num, sizeof num, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        report("switchsim: ", dir, " is writable by others (mode ", num,
               "); make it yours alone: chmod go-w ", dir, "\n");
        errno = EPERM;
        return false;
    }
    return true;
}

// The walk from / down to a folder: the names still to go, and the path of
// the folder reached so far, for the messages.
struct Walk {
    char rest[2 * kPathMax];
    size_t at = 0;
    char shown[kPathMax];
    int links = 0;
};

// Whether nothing but "." names is left of the walk: the name before them
// is then the folder itself, however it is spelled ("DIR/.", "DIR/").
bool only_dots_left(const Walk &w)
{
    const char *p = w.rest + w.at;
    for (;;) {
        while (*p == '/')
            ++p;
        if (*p == '\0')
            return true;
        if (p[0] != '.' || (p[1] != '/' && p[1] != '\0'))
            return false;
        ++p;
    }
}

// The next name of the walk into name; false at the end.
bool next_name(Walk &w, char *name, size_t size, bool *last)
{
    while (w.rest[w.at] == '/')
        ++w.at;
    if (w.rest[w.at] == '\0')
        return false;
    size_t n = 0;
    while (w.rest[w.at] != '/' && w.rest[w.at] != '\0') {
        if (n + 1 < size)
            name[n++] = w.rest[w.at];
        ++w.at;
    }
    name[n] = '\0';
    *last = only_dots_left(w);
    return true;
}

void shown_enter(Walk &w, const char *name)
{
    if (std::strcmp(name, "..") == 0) {
        char *slash = std::strrchr(w.shown, '/');
        if (slash != nullptr && slash != w.shown)
            *slash = '\0';
        else
            std::strcpy(w.shown, "/");
        return;
    }
    size_t len = std::strlen(w.shown);
    std::snprintf(w.shown + len, sizeof w.shown - len, "%s%s", len > 1 ? "/" : "", name);
}

// The root folder of this process, found by climbing from the working
// folder until ".." is the folder itself.  Never "/" by name: qemu-user
// with a sysroot (-L) would hand the sysroot's folder over for it.
int open_root()
{
    int fd = raw_openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY);
    while (fd >= 0) {
        int up = raw_openat(fd, "..", O_PATH | O_DIRECTORY);
        struct stat here;
        struct stat above;
        bool top = up >= 0 && raw_fstat(fd, &here) && raw_fstat(up, &above) &&
                   here.st_dev == above.st_dev && here.st_ino == above.st_ino;
        raw_close(fd);
        if (top || up < 0)
            return up;
        fd = up;
    }
    return -1;
}

// The link `name` in the folder *fd, on the way (not the last name): when
// it is root's or the user's, its text takes its place in the walk, from /
// for an absolute one.  False after a message.
bool follow_link(const char *dir, Walk &w, int *fd, const char *name)
{
    char where[kPathMax + 258];
    std::snprintf(where, sizeof where, "%s%s%s", w.shown, std::strlen(w.shown) > 1 ? "/" : "",
                  name);
    int lfd = raw_openat(*fd, name, O_PATH | O_NOFOLLOW);
    struct stat st;
    bool stat_ok = lfd >= 0 && raw_fstat(lfd, &st);
    if (lfd >= 0)
        raw_close(lfd);
    if (!stat_ok || !above_is_safe(dir, where, st, true))
        return false;
    char target[kPathMax];
    long n = syscall(SYS_readlinkat, *fd, name, target, sizeof target - 1);
    if (n <= 0 || ++w.links > kMaxLinks) {
        report("switchsim: cannot open ", dir, ": ", std::strerror(ELOOP), "\n");
        errno = ELOOP;
        return false;
    }
    target[n] = '\0';
    char rest[sizeof w.rest];
    int len = std::snprintf(rest, sizeof rest, "%s/%s", target, w.rest + w.at);
    if (len < 0 || static_cast<size_t>(len) >= sizeof rest) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(w.rest, rest, static_cast<size_t>(len) + 1);
    w.at = 0;
    if (target[0] == '/') {
        int root = open_root();
        if (root < 0)
            return false;
        raw_close(*fd);
        *fd = root;
        std::strcpy(w.shown, "/");
    }
    return true;
}

// Why the name in *fd could not be opened as a folder: a link (followed on
// the way; refused as the folder itself), or an error to report.  True
// when the walk goes on.
bool not_a_folder(const char *dir, Walk &w, int *fd, const char *name, bool last, int err)
{
    char target[1];
    bool link = (err == ELOOP || err == ENOTDIR) &&
                syscall(SYS_readlinkat, *fd, name, target, sizeof target) >= 0;
    if (link && !last)
        return follow_link(dir, w, fd, name);
    if (link)
        report("switchsim: ", dir, " is a symbolic link; name the folder itself\n");
    else if (err == ENOTDIR)
        report("switchsim: ", dir, " is not a folder\n");
    else if (err != ENOENT)
        report("switchsim: cannot open ", dir, ": ", std::strerror(err), "\n");
    errno = link ? ELOOP : err;
    return false;
}

// Closes fd (when open) on the way out of a failed walk: -1, with the
// errno that stopped the walk.
int close_failing(int fd)
{
    const int err = errno;
    if (fd >= 0)
        raw_close(fd);
    errno = err;
    return -1;
}

// A folder name longer than the simulator takes; true after a message.
bool name_too_long(const char *dir)
{
    if (std::strlen(dir) <= kDirMax)
        return false;
    char len[24];
    std::snprintf(len, sizeof len, "%u", static_cast<unsigned>(std::strlen(dir)));
    char max[24];
    std::snprintf(max, sizeof max, "%u", kDirMax);
    report("switchsim: the folder name of the simulated switch is ", len,
           " bytes long; the simulator takes at most ", max, " bytes\n");
    errno = ENAMETOOLONG;
    return true;
}

}  // namespace

bool trusted_owner(const struct stat &st)
{
    return st.st_uid == 0 || st.st_uid == geteuid();
}

bool above_is_safe(const char *dir, const char *shown, const struct stat &st, bool link)
{
    char num[24];
    if (!trusted_owner(st)) {
        std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(st.st_uid));
        report("switchsim: ", dir, " lies below ", shown,
               link ? ", a link of user " : ", which belongs to user ", num,
               "; every folder above it must be root's or yours\n");
        errno = EPERM;
        return false;
    }
    if (!link && !others_cannot_swap(st)) {
        std::snprintf(num, sizeof num, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        report("switchsim: ", dir, " lies below ", shown, ", which others may write (mode ", num,
               "); every folder above it must be writable by its owner alone, or sticky\n");
        errno = EPERM;
        return false;
    }
    return true;
}

int open_folder(const char *dir, bool create)
{
    if (name_too_long(dir))
        return -1;
    Walk w;
    std::strcpy(w.shown, "/");
    w.rest[0] = '\0';
    if (dir[0] != '/' && syscall(SYS_getcwd, w.rest, kPathMax) < 0)
        return -1;
    size_t len = std::strlen(w.rest);
    std::snprintf(w.rest + len, sizeof w.rest - len, "/%s", dir);
    int fd = open_root();
    struct stat st;
    if (fd < 0 || !raw_fstat(fd, &st) || !above_is_safe(dir, "/", st, false))
        return close_failing(fd);
    char name[256];
    bool last = false;
    bool any = false;
    while (next_name(w, name, sizeof name, &last)) {
        if (std::strcmp(name, ".") == 0 && !last)
            continue;
        // The folders above need only be searched, as by a lookup of the
        // whole name; the folder itself is read (init lists it).
        const int how = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW;
        int next = raw_openat(fd, name, how);
        if (next < 0 && errno == ENOENT && create) {
            if (syscall(SYS_mkdirat, fd, name, 0700) != 0 && errno != EEXIST) {
                int err = errno;
                report("switchsim: cannot create ", dir, ": ", std::strerror(err), "\n");
                raw_close(fd);
                errno = err;
                return -1;
            }
            next = raw_openat(fd, name, how);
        }
        if (next < 0) {
            if (not_a_folder(dir, w, &fd, name, last, errno))
                continue;
            return close_failing(fd);
        }
        raw_close(fd);
        fd = next;
        shown_enter(w, name);
        any = true;
        bool ok = raw_fstat(fd, &st) &&
                  (last ? folder_is_own(dir, st) : above_is_safe(dir, w.shown, st, false));
        if (!ok)
            return close_failing(fd);
    }
    if (!any || !last) {
        // "/" itself, or a walk that ended on a followed link's text.
        if (!raw_fstat(fd, &st) || !folder_is_own(dir, st))
            return close_failing(fd);
    }
    return fd;
}

}  // namespace detail

const char *sim_dir()
{
    static char default_dir[detail::kPathMax];
    const char *dir = std::getenv("SWITCHSIM_DIR");
    if (dir != nullptr && dir[0] != '\0')
        return dir;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0')
        std::snprintf(default_dir, sizeof default_dir, "%s/switchsim", runtime);
    else
        std::snprintf(default_dir, sizeof default_dir, "/tmp/switchsim-%u",
                      static_cast<unsigned>(geteuid()));
    return default_dir;
}

int open_in_dir(const char *name, int flags, int mode)
{
    using namespace detail;
    int dfd = open_folder(sim_dir(), false);
    if (dfd < 0)
        return -1;
    int fd = open_regular(dfd, name, flags, mode);
    int err = errno;
    raw_close(dfd);
    errno = err;
    return fd;
}

}  // namespace sim
