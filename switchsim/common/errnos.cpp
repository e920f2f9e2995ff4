// The errno names and numbers of errno_names.def: `switchsim fail --errno`,
// the fault list, and the device lines of the trace all read them.
#include "switchsim/common/errnos.h"

#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// name, this build's value, the generic Linux number.
struct ErrnoRow {
    const char *name;
    int local;
    int32_t generic;
};

constexpr ErrnoRow kErrnos[] = {
#define ERRNO(name, generic) {#name, name, generic},
#include "switchsim/common/errno_names.def"
#undef ERRNO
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

const char *errno_name(int err, char *buf, size_t size)
{
    for (const ErrnoRow &row : kErrnos)
        if (row.local == err)
            return row.name;
    std::snprintf(buf, size, "%d", err);
    return buf;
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
