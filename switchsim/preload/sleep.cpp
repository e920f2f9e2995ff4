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

// A pause by nanosleep's rules: EFAULT without a request, EINVAL for one
// out of range; else recorded.  0 or the error number.
int pause_ns(bool given, int64_t sec, int64_t nsec)
{
    if (!given)
        return EFAULT;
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

using UsleepFn = int (*)(useconds_t);
using SleepFn = unsigned int (*)(unsigned int);
using NanosleepFn = int (*)(const struct timespec *, struct timespec *);
using Nanosleep64Fn = int (*)(const Timespec64 *, Timespec64 *);
using ClockNanosleepFn = int (*)(clockid_t, int, const struct timespec *, struct timespec *);
using ClockNanosleep64Fn = int (*)(clockid_t, int, const Timespec64 *, Timespec64 *);

}  // namespace

PRELOAD_EXPORT int usleep(useconds_t us)
{
    record(us, "usleep %u", static_cast<unsigned>(us));
    if (realtime()) {
        UsleepFn real = REAL(usleep, UsleepFn);
        if (real != nullptr)
            return real(us);
    }
    return 0;
}

PRELOAD_EXPORT unsigned int sleep(unsigned int seconds)
{
    record(static_cast<uint64_t>(seconds) * 1000000u, "sleep %u", seconds);
    if (realtime()) {
        SleepFn real = REAL(sleep, SleepFn);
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
    int err = req != nullptr ? pause_ns(true, req->tv_sec, req->tv_nsec) : pause_ns(false, 0, 0);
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
        err = pause_ns(true, sec, nsec);
    if (err != 0)
        return err;
    if (realtime() && real != nullptr)
        return real(clock, flags, req, rem);
    return 0;
}

// musl on a 32-bit target (_REDIR_TIME64): time_t is 64 bits wide and the
// headers give nanosleep and clock_nanosleep the assembler names
// __nanosleep_time64 and __clock_nanosleep_time64, which the definitions
// of the plain names then carry, so the real calls are looked up by those
// names; the plain names stay, for binaries built with a 32-bit time_t.
PRELOAD_EXPORT int nanosleep(const struct timespec *req, struct timespec *rem)
{
#ifdef _REDIR_TIME64
    return virtual_nanosleep(REAL(__nanosleep_time64, NanosleepFn), req, rem);
#else
    return virtual_nanosleep(REAL(nanosleep, NanosleepFn), req, rem);
#endif
}

PRELOAD_EXPORT int __nanosleep64(const Timespec64 *req, Timespec64 *rem)
{
    return virtual_nanosleep(REAL(__nanosleep64, Nanosleep64Fn), req, rem);
}

PRELOAD_EXPORT int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req,
                                   struct timespec *rem)
{
#ifdef _REDIR_TIME64
    return virtual_clock_nanosleep(REAL(__clock_nanosleep_time64, ClockNanosleepFn), clock, flags,
                                   req, rem);
#else
    return virtual_clock_nanosleep(REAL(clock_nanosleep, ClockNanosleepFn), clock, flags, req, rem);
#endif
}

#ifdef _REDIR_TIME64
namespace {
struct Timespec32 {
    int32_t tv_sec;
    int32_t tv_nsec;
};
using Nanosleep32Fn = int (*)(const Timespec32 *, Timespec32 *);
using ClockNanosleep32Fn = int (*)(clockid_t, int, const Timespec32 *, Timespec32 *);
}  // namespace

extern "C" int nanosleep_time32(const Timespec32 *, Timespec32 *) __asm__("nanosleep");
extern "C" int clock_nanosleep_time32(clockid_t, int, const Timespec32 *,
                                      Timespec32 *) __asm__("clock_nanosleep");

PRELOAD_EXPORT int nanosleep_time32(const Timespec32 *req, Timespec32 *rem)
{
    return virtual_nanosleep(REAL(nanosleep, Nanosleep32Fn), req, rem);
}

PRELOAD_EXPORT int clock_nanosleep_time32(clockid_t clock, int flags, const Timespec32 *req,
                                          Timespec32 *rem)
{
    return virtual_clock_nanosleep(REAL(clock_nanosleep, ClockNanosleep32Fn), clock, flags, req,
                                   rem);
}
#else
PRELOAD_EXPORT int __clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64 *req,
                                            Timespec64 *rem)
{
    return virtual_clock_nanosleep(REAL(__clock_nanosleep_time64, ClockNanosleep64Fn), clock, flags,
                                   req, rem);
}

// musl's name of nanosleep with a 64-bit time_t.
PRELOAD_EXPORT int __nanosleep_time64(const Timespec64 *req, Timespec64 *rem)
{
    return virtual_nanosleep(REAL(__nanosleep_time64, Nanosleep64Fn), req, rem);
}
#endif
