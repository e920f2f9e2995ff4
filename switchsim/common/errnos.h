// errno values as the simulated switch names and stores them, and the
// keeping of the caller's errno around the simulator's own work.
#ifndef SWITCHSIM_COMMON_ERRNOS_H
#define SWITCHSIM_COMMON_ERRNOS_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace sim {

// The symbolic name of an errno value of this build ("EIO"), or its
// decimal number written into buf when it has none here.
const char *errno_name(int err, char *buf, size_t size);
// The errno value of this build for a name ("EIO"), or -1.
int errno_by_name(const char *name);

// Fault rules keep an errno in the Linux generic numbering (that of x86 and
// arm), so that a host switchsim and a mipsel program, whose numbers differ
// from 35 on, mean the same error.  These convert this build's own errno
// to the stored number and back; numbers without a known name pass as they
// are.
int32_t errno_to_state(int err);
int errno_from_state(int32_t stored);

// Restores errno at the end of a scope unless told to keep a new value:
// the state code and the preload layer's wrappers run between a real call
// and its caller, which must find errno as that call left it.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = keep_new_ ? new_ : saved_; }
    // Makes the scope end with errno = err.
    void fail(int err)
    {
        keep_new_ = true;
        new_ = err;
    }
    int saved() const { return saved_; }
    ErrnoKeeper(const ErrnoKeeper &) = delete;
    ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;

private:
    int saved_;
    bool keep_new_ = false;
    int new_ = 0;
};

}  // namespace sim

#endif
