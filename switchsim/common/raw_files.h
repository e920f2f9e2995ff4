// The bottom of the state code: file access by raw system call, and its
// messages.  This code is linked into the preload layer too, whose
// wrappers of open, write and the like must never be re-entered from
// inside it; nothing here allocates.
#ifndef SWITCHSIM_COMMON_RAW_FILES_H
#define SWITCHSIM_COMMON_RAW_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

struct stat;

namespace sim {
namespace detail {

constexpr int kPathMax = 4096;
constexpr const char kStateName[] = "switch.state";

// openat with O_CLOEXEC added; a descriptor or -1 with errno.
int raw_openat(int dfd, const char *path, int flags, int mode = 0);
void raw_close(int fd);
bool raw_fstat(int fd, struct stat *st);
// Writes all of buf; false on failure.
bool raw_write_all(int fd, const char *buf, size_t len);

// Opens name in the folder dfd without following a link, and only when it
// is a regular file.  -1 with errno (ELOOP, EINVAL) otherwise.
int open_regular(int dfd, const char *name, int flags, int mode);
// Opens name in dfd as open_regular does, only when it is still the file
// (dev, ino); -1 otherwise.
int reopen_regular(int dfd, const char *name, int flags, uint64_t dev, uint64_t ino);
// Writes content to a temporary beside name in dfd and renames it into
// place, mode 0600 or the one given (whatever the umask).  0 or an errno.
int replace_file(int dfd, const char *name, const void *content, size_t len, int mode = 0600);

// Calls fn(name) for each entry of the folder fd but "." and "..", from
// where its reading stands, until fn returns false; false then, true at
// the end.  Entries may be removed meanwhile.
template <class Fn>
bool for_each_entry(int fd, Fn fn)
{
    char buf[2048];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            return true;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: ino, off, reclen, type, name
            unsigned short reclen;
            std::memcpy(&reclen, buf + at + 16, sizeof reclen);
            const char *name = buf + at + 19;
            at += reclen;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && !fn(name))
                return false;
        }
    }
}

// Silences report() while set (a caller that only probes).
extern bool g_quiet;
// One message on standard error, given in pieces (nothing here formats
// into a buffer of its own).
void report(const char *a, const char *b = "", const char *c = "", const char *d = "",
            const char *e = "", const char *f = "", const char *g = "");
void report_missing(const char *dir);

}  // namespace detail
}  // namespace sim

#endif
