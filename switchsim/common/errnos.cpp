// The one table of errno names and numbers: `switchsim fail --errno`, the
// fault list, and the device lines of the trace all read it.
#include "switchsim/common/errnos.h"

#include <cstring>

namespace sim {
namespace {

// name, this build's value, the generic Linux number.  The first row of a
// value gives its name (EOPNOTSUPP before its alias ENOTSUP).
struct ErrnoRow {
    const char *name;
    int local;
    int32_t generic;
};

constexpr ErrnoRow kErrnos[] = {
    {"EPERM", EPERM, 1},
    {"ENOENT", ENOENT, 2},
    {"ESRCH", ESRCH, 3},
    {"EINTR", EINTR, 4},
    {"EIO", EIO, 5},
    {"ENXIO", ENXIO, 6},
    {"E2BIG", E2BIG, 7},
    {"EBADF", EBADF, 9},
    {"EAGAIN", EAGAIN, 11},
    {"ENOMEM", ENOMEM, 12},
    {"EACCES", EACCES, 13},
    {"EFAULT", EFAULT, 14},
    {"EBUSY", EBUSY, 16},
    {"EEXIST", EEXIST, 17},
    {"EXDEV", EXDEV, 18},
    {"ENODEV", ENODEV, 19},
    {"ENOTDIR", ENOTDIR, 20},
    {"EISDIR", EISDIR, 21},
    {"EINVAL", EINVAL, 22},
    {"ENFILE", ENFILE, 23},
    {"EMFILE", EMFILE, 24},
    {"ENOTTY", ENOTTY, 25},
    {"ENOSPC", ENOSPC, 28},
    {"EROFS", EROFS, 30},
    {"EPIPE", EPIPE, 32},
    {"ERANGE", ERANGE, 34},
    {"EDEADLK", EDEADLK, 35},
    {"ENAMETOOLONG", ENAMETOOLONG, 36},
    {"ENOLCK", ENOLCK, 37},
    {"ENOSYS", ENOSYS, 38},
    {"ENOTEMPTY", ENOTEMPTY, 39},
    {"ELOOP", ELOOP, 40},
    {"ENOTSOCK", ENOTSOCK, 88},
    {"EPROTONOSUPPORT", EPROTONOSUPPORT, 93},
    {"EOPNOTSUPP", EOPNOTSUPP, 95},
    {"ENOTSUP", ENOTSUP, 95},
    {"EAFNOSUPPORT", EAFNOSUPPORT, 97},
    {"EADDRINUSE", EADDRINUSE, 98},
    {"EADDRNOTAVAIL", EADDRNOTAVAIL, 99},
    {"ENETDOWN", ENETDOWN, 100},
    {"ENETUNREACH", ENETUNREACH, 101},
    {"ECONNRESET", ECONNRESET, 104},
    {"ENOBUFS", ENOBUFS, 105},
    {"ETIMEDOUT", ETIMEDOUT, 110},
    {"ECONNREFUSED", ECONNREFUSED, 111},
    {"EHOSTUNREACH", EHOSTUNREACH, 113},
    {"EREMOTEIO", EREMOTEIO, 121},
    {"EDQUOT", EDQUOT, 122},
};

#if defined(__x86_64__) || defined(__aarch64__) || defined(__i386__) || defined(__arm__)
// Here the build's numbers are the generic ones: a wrong row shows at once.
constexpr bool generic_rows_match()
{
    for (const ErrnoRow &row : kErrnos)
        if (row.local != row.generic)
            return false;
    return true;
}
static_assert(generic_rows_match(), "generic errno numbers");
#endif

}  // namespace

const char *errno_name(int err)
{
    for (const ErrnoRow &row : kErrnos)
        if (row.local == err)
            return row.name;
    return nullptr;
}

int errno_by_name(const char *name)
{
    for (const ErrnoRow &row : kErrnos)
        if (std::strcmp(row.name, name) == 0)
            return row.local;
    return -1;
}

int32_t errno_to_state(int err)
{
    for (const ErrnoRow &row : kErrnos)
        if (row.local == err)
            return row.generic;
    return err;
}

int errno_from_state(int32_t stored)
{
    for (const ErrnoRow &row : kErrnos)
        if (row.generic == stored)
            return row.local;
    return stored;
}

}  // namespace sim
