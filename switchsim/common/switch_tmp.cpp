// The switch's /tmp (root/tmp in its folder) as init leaves it: emptied
// and made again as an image makes it, or kept warm on request.
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

#include "switchsim/common/state_detail.h"

// The kernel's flag, the same on every architecture (linux/fs.h), for a C
// library whose headers lack it.
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace sim {
namespace detail {
namespace {

// Folders nested deeper than this in an old /tmp are left, and said so.
constexpr int kTreeDepth = 32;

// Removes name in dfd and, when it is a folder, everything in it; a link
// is removed itself, never what it names.  True when nothing is left.
bool remove_tree(int dfd, const char *name, int depth)
{
    if (syscall(SYS_unlinkat, dfd, name, 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR || depth >= kTreeDepth)
        return false;
    int fd = raw_openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool emptied = true;
    for_each_entry(fd, [&](const char *entry) {
        emptied = remove_tree(fd, entry, depth + 1) && emptied;
        return true;
    });
    raw_close(fd);
    return emptied && syscall(SYS_unlinkat, dfd, name, AT_REMOVEDIR) == 0;
}

// Whether a folder is one that nothing of another user's can be in: the
// user's own, and writable by nobody else unless sticky.
bool own_folder(int fd)
{
    struct stat st;
    return raw_fstat(fd, &st) && st.st_uid == geteuid() &&
           ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// The folder name in dfd, made (mode, whatever the umask) when missing; a
// link or file in its place is removed, and a folder that is not the
// user's own is moved aside, so that nothing init writes lands in another
// user's hands.  -1 with errno on failure.
int open_own_subfolder(int dfd, const char *name, int mode)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool made = syscall(SYS_mkdirat, dfd, name, mode) == 0;
        if (!made && errno != EEXIST)
            return -1;
        int fd = raw_openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0 && made)
            syscall(SYS_fchmod, fd, mode);
        if (fd >= 0 && own_folder(fd))
            return fd;
        if (fd < 0 && errno != ELOOP && errno != ENOTDIR)
            return -1;
        if (fd >= 0) {
            raw_close(fd);
            char aside[64];
            beside(aside, sizeof aside, name, "moved");
            if (syscall(SYS_renameat, dfd, name, dfd, aside) != 0)
                return -1;
        } else {
            syscall(SYS_unlinkat, dfd, name, 0);
        }
    }
    errno = EEXIST;
    return -1;
}

// config/port_count in the switch's /tmp folder tmp, as an image has them.
int write_config(int tmp, uint32_t model_ports)
{
    int fd = open_own_subfolder(tmp, "config", 0755);
    if (fd < 0)
        return errno;
    char text[16];
    int n = std::snprintf(text, sizeof text, "%u\n", model_ports);
    int err = replace_file(fd, "port_count", text, static_cast<size_t>(n), 0644);
    raw_close(fd);
    return err;
}

// Puts the folder fresh in root in the place of tmp in one step, so that a
// program running meanwhile finds the old /tmp or the new one, never none;
// the old one is then at fresh.  0 or an errno.
int swap_in(int root, const char *fresh)
{
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, root, fresh, root, "tmp", RENAME_EXCHANGE) == 0)
        return 0;
#else
    errno = ENOSYS;
#endif
    if (errno == EINVAL || errno == ENOSYS)
        // A file system that cannot exchange: the old one goes first.
        remove_tree(root, "tmp", 0);
    else if (errno != ENOENT)
        return errno;
    return syscall(SYS_renameat, root, fresh, root, "tmp") == 0 ? 0 : errno;
}

// The boot's /tmp: made beside the old one, swapped in, the old removed.
int boot_tmp(int root, const char *dir, uint32_t model_ports)
{
    char fresh[64];
    beside(fresh, sizeof fresh, "tmp", "boot");
    remove_tree(root, fresh, 0);
    if (syscall(SYS_mkdirat, root, fresh, 0700) != 0)
        return errno;
    int fd = raw_openat(root, fresh, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    int err = fd < 0 ? errno : write_config(fd, model_ports);
    if (fd >= 0)
        raw_close(fd);
    if (err == 0)
        err = swap_in(root, fresh);
    if (!remove_tree(root, fresh, 0) && err == 0)
        report("switchsim: not all of the switch's old /tmp could be removed; what is left is in ",
               dir, "/root/", fresh, "\n");
    return err;
}

}  // namespace

int make_switch_tmp(int dfd, const char *dir, uint32_t model_ports, bool keep)
{
    int root = open_own_subfolder(dfd, "root", 0700);
    if (root < 0) {
        int err = errno;
        report("switchsim: cannot make ", dir, "/root: ", std::strerror(err), "\n");
        return err;
    }
    int err = 0;
    if (keep) {
        int tmp = open_own_subfolder(root, "tmp", 0700);
        err = tmp < 0 ? errno : write_config(tmp, model_ports);
        if (tmp >= 0)
            raw_close(tmp);
    } else {
        err = boot_tmp(root, dir, model_ports);
    }
    raw_close(root);
    if (err != 0)
        report("switchsim: cannot make ", dir, "/root/tmp/config/port_count: ", std::strerror(err),
               "\n");
    return err;
}

}  // namespace detail
}  // namespace sim
