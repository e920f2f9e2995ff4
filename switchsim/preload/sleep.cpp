// Virtual time: every pause advances the simulated switch's clock, is
// traced, and returns at once, so that tests of retries and pauses run
// instantly and can assert each pause.  SWITCHSIM_REALTIME=1 keeps the real
// sleep as well (benchmarks), still traced.
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "switchsim/preload/preload.h"

namespace {

constexpr uint64_t kNsPerSec = 1000000000ull;

// The layout glibc gives struct __timespec64 on a 32-bit little-endian
// target: the entry points with 64-bit time take it.
struct Timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t padding;
};

bool realtime()
{
    const char *v = std::getenv("SWITCHSIM_REALTIME");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Writes the trace line and advances the clock by us microseconds; the
// caller's errno is kept.  The line carries the time the pause began, so
// a GPIO write and the pause after it show the same time.
template <typename... Args>
void record(uint64_t us, const char *fmt, Args... args)
{
    preload::ErrnoKeeper keep;
    sim::State *s = sim::state();
    if (s == nullptr)
        return;
    sim::Locked lock(s);
    sim::trace(s, fmt, args...);
    s->hdr.clock_us += us;
}

// A pause of sec seconds and nsec nanoseconds in nanoseconds, saturating
// rather than wrapping for absurd lengths.
uint64_t to_ns(int64_t sec, int64_t nsec)
{
    uint64_t s = static_cast<uint64_t>(sec);
    if (s > (UINT64_MAX - static_cast<uint64_t>(nsec)) / kNsPerSec)
        return UINT64_MAX;
    return s * kNsPerSec + static_cast<uint64_t>(nsec);
}

uint64_t ns_to_us(uint64_t ns)
{
    return ns / 1000 + (ns % 1000 != 0 ? 1 : 0);
}

bool valid(int64_t sec, int64_t nsec)
{
    return sec >= 0 && nsec >= 0 && nsec < static_cast<int64_t>(kNsPerSec);
}

// A pause by nanosleep's rules: EINVAL for one out of range; else
// recorded.  0 or the error number.
int pause_ns(int64_t sec, int64_t nsec)
{
    if (!valid(sec, nsec))
        return EINVAL;
    uint64_t ns = to_ns(sec, nsec);
    record(ns_to_us(ns), "nanosleep %llu", static_cast<unsigned long long>(ns));
    return 0;
}

// The length of a clock_nanosleep request; an absolute one is measured
// against the clock now (nothing when it has passed).  0 or an error number.
int request_length(clockid_t clock, int flags, int64_t sec, int64_t nsec, int64_t *out_sec,
                   int64_t *out_nsec)
{
    *out_sec = sec;
    *out_nsec = nsec;
    if ((flags & TIMER_ABSTIME) == 0)
        return 0;
    struct timespec now;
    if (clock_gettime(clock, &now) != 0)
        return EINVAL;
    int64_t ds = sec - static_cast<int64_t>(now.tv_sec);
    int64_t dn = nsec - static_cast<int64_t>(now.tv_nsec);
    if (dn < 0) {
        dn += static_cast<int64_t>(kNsPerSec);
        --ds;
    }
    if (ds < 0) {
        ds = 0;
        dn = 0;
    }
    *out_sec = ds;
    *out_nsec = dn;
    return 0;
}

}  // namespace

PRELOAD_EXPORT int usleep(useconds_t us)
{
    record(us, "usleep %u", static_cast<unsigned>(us));
    if (realtime()) {
        auto real = REAL(usleep, int (*)(useconds_t));
        if (real != nullptr)
            return real(us);
    }
    return 0;
}

PRELOAD_EXPORT unsigned int sleep(unsigned int seconds)
{
    record(static_cast<uint64_t>(seconds) * 1000000u, "sleep %u", seconds);
    if (realtime()) {
        auto real = REAL(sleep, unsigned int (*)(unsigned int));
        if (real != nullptr)
            return real(seconds);
    }
    return 0;
}

// The bodies of nanosleep and clock_nanosleep, shared by the entry points
// of both time_t widths (a 64-bit-time mipsel build imports the *64 names).
template <typename Timespec, typename Fn>
int virtual_nanosleep(Fn real, const Timespec *req, Timespec *rem)
{
    int err = req != nullptr ? pause_ns(req->tv_sec, req->tv_nsec) : EFAULT;
    if (err != 0) {
        errno = err;
        return -1;
    }
    if (realtime() && real != nullptr)
        return real(req, rem);
    return 0;
}

// clock_nanosleep returns the error number itself and leaves errno alone.
template <typename Timespec, typename Fn>
int virtual_clock_nanosleep(Fn real, clockid_t clock, int flags, const Timespec *req, Timespec *rem)
{
    if (req == nullptr)
        return EFAULT;
    if (!valid(req->tv_sec, req->tv_nsec))
        return EINVAL;
    int64_t sec, nsec;
    int err = request_length(clock, flags, req->tv_sec, req->tv_nsec, &sec, &nsec);
    if (err == 0)
        err = pause_ns(sec, nsec);
    if (err != 0)
        return err;
    if (realtime() && real != nullptr)
        return real(clock, flags, req, rem);
    return 0;
}

// An entry point of nanosleep, or of clock_nanosleep, for one layout of
// struct timespec; its real call is the C library's real_name.
#define WRAP_NANOSLEEP(name, real_name, Timespec)                \
    PRELOAD_EXPORT int name(const Timespec *req, Timespec *rem)  \
    {                                                            \
        using Fn = int (*)(const Timespec *, Timespec *);        \
        return virtual_nanosleep(REAL(real_name, Fn), req, rem); \
    }

#define WRAP_CLOCK_NANOSLEEP(name, real_name, Timespec)                                     \
    PRELOAD_EXPORT int name(clockid_t clock, int flags, const Timespec *req, Timespec *rem) \
    {                                                                                       \
        using Fn = int (*)(clockid_t, int, const Timespec *, Timespec *);                   \
        return virtual_clock_nanosleep(REAL(real_name, Fn), clock, flags, req, rem);        \
    }

WRAP_NANOSLEEP(__nanosleep64, __nanosleep64, Timespec64)

// musl on a 32-bit target (_REDIR_TIME64): time_t is 64 bits wide and the
// headers give nanosleep and clock_nanosleep the assembler names
// __nanosleep_time64 and __clock_nanosleep_time64, which the definitions
// of the plain names then carry, so the real calls are looked up by those
// names; the plain names stay, for binaries built with a 32-bit time_t.
#ifdef _REDIR_TIME64
WRAP_NANOSLEEP(nanosleep, __nanosleep_time64, struct timespec)
WRAP_CLOCK_NANOSLEEP(clock_nanosleep, __clock_nanosleep_time64, struct timespec)

namespace {
struct Timespec32 {
    int32_t tv_sec;
    int32_t tv_nsec;
};
}  // namespace

extern "C" int nanosleep_time32(const Timespec32 *, Timespec32 *) __asm__("nanosleep");
extern "C" int clock_nanosleep_time32(clockid_t, int, const Timespec32 *,
                                      Timespec32 *) __asm__("clock_nanosleep");
WRAP_NANOSLEEP(nanosleep_time32, nanosleep, Timespec32)
WRAP_CLOCK_NANOSLEEP(clock_nanosleep_time32, clock_nanosleep, Timespec32)
#else
WRAP_NANOSLEEP(nanosleep, nanosleep, struct timespec)
WRAP_CLOCK_NANOSLEEP(clock_nanosleep, clock_nanosleep, struct timespec)
WRAP_CLOCK_NANOSLEEP(__clock_nanosleep_time64, __clock_nanosleep_time64, Timespec64)
// musl's name of nanosleep with a 64-bit time_t.
WRAP_NANOSLEEP(__nanosleep_time64, __nanosleep_time64, Timespec64)
#endif
