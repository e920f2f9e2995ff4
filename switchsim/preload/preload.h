// Shared pieces of the preload layer: lazy lookup of the real libc entry
// points, errno keeping, the redirected paths, the fake descriptors and the
// device models that the wrappers dispatch to.
#ifndef SWITCHSIM_PRELOAD_PRELOAD_H
#define SWITCHSIM_PRELOAD_PRELOAD_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <sys/types.h>

#include "switchsim/common/ops.h"
#include "switchsim/common/sim_state.h"

#define PRELOAD_EXPORT extern "C" __attribute__((visibility("default")))

namespace preload {

// The next definition of name after this library (libc's, normally), looked
// up on first use and cached in *slot; null when there is none.  A library
// constructor may call a wrapper before this library's own constructors
// ran, so nothing here depends on them.
void *real_symbol(const char *name, void **slot);

// `REAL(open, OpenFn)` gives the real open as an OpenFn.
#define REAL(name, type)                                                      \
    ([]() {                                                                   \
        static void *slot_;                                                   \
        return reinterpret_cast<type>(::preload::real_symbol(#name, &slot_)); \
    }())

// The one ErrnoKeeper of the simulator, under the layer's own name.
using sim::ErrnoKeeper;

// ---- paths ----------------------------------------------------------------

constexpr int kPathMax = 4096;

// A path as the wrappers hand it on: the caller's own, or its place under
// $SWITCHSIM_DIR/root when it is one of the switch's fixed files.
class Path {
public:
    // make_parent: the call may create the file, so its folder is made.
    // tmp_folder: the path is "/tmp" opened as a folder (see paths.cpp).
    Path(const char *path, bool make_parent, bool tmp_folder = false);
    // Non-zero when the redirected name does not fit (ENAMETOOLONG),
    // passes a folder below the switch's folder that is a link (ELOOP), or
    // the switch's folder has no state or is refused (ENOENT).
    int error() const { return error_; }
    const char *get() const { return redirected_ ? buf_ : given_; }
private:
    const char *given_;
    bool redirected_ = false;
    int error_ = 0;
    char buf_[kPathMax];
};

// True for "/tmp/poestate" and every name that starts with it, for the
// folder "/tmp/config" and every name under it.
bool is_redirected(const char *path);
// The name a program gives for what the link ("/proc/self/fd/N") points at
// when that lies in the switch's /tmp ("/tmp/poestate.lock"); false for
// anything else.
bool switch_name_of_link(const char *link, char *name, size_t size);
// The name of path, as given to a call relative to dirfd, when it is one
// the layer redirects: an absolute path as it is, a relative one in the
// switch's /tmp or under it joined to that folder's name ("port_count"
// relative to the switch's /tmp/config: "/tmp/config/port_count").
bool switch_name(int dirfd, const char *path, char *name, size_t size);

// The frame of every wrapper of a call that takes a path: fn gets the path
// as given, or its place under $SWITCHSIM_DIR/root (make_parent: the call
// may create the file, so its folder is made; tmp_folder as for Path),
// with the caller's errno.  failure with Path's error when there is one.
template <typename R, typename Fn>
R path_call(const char *path, bool make_parent, R failure, Fn fn, bool tmp_folder = false)
{
    int saved = errno;
    Path p(path, make_parent, tmp_folder);
    if (p.error() != 0) {
        errno = p.error();
        return failure;
    }
    errno = saved;
    return fn(p.get());
}

// In a wrapper's real call: there is no next definition of the name.
#define NO_REAL(failure) \
    do {                 \
        errno = ENOSYS;  \
        return failure;  \
    } while (0)

// What a wrapper returning R gives on failure: null for a pointer, else -1.
template <typename R>
R failure_of()
{
    if constexpr (std::is_pointer<R>::value)
        return nullptr;
    else
        return static_cast<R>(-1);
}

// The real call of a wrapper: name's next definition, of the wrapper's own
// type, called with the arguments given (the redirected path among them).
#define REAL_CALL(R, name, params, ...)      \
    using Fn = R(*) params;                  \
    Fn real = REAL(name, Fn);                \
    if (real == nullptr)                     \
        NO_REAL(::preload::failure_of<R>()); \
    return real(__VA_ARGS__)

// A wrapper of a call with one path: its type, its parameters and the
// arguments of the real call, in which p stands for the path.
#define WRAP_PATH(R, name, params, path, ...)                                                     \
    PRELOAD_EXPORT R name params                                                                  \
    {                                                                                             \
        return ::preload::path_call(path, false, ::preload::failure_of<R>(), [&](const char *p) { \
            REAL_CALL(R, name, params, __VA_ARGS__);                                              \
        });                                                                                       \
    }

// ---- fake descriptors -------------------------------------------------------

// Per open file description of a fake device, kept in a memfd of its own
// that the fake descriptor (O_PATH) refers to, so that dup'ed, forked and
// exec'd descriptors share it as they would the kernel's.
struct FakeFile {
    uint32_t magic;
    uint32_t kind;    // FakeKind
    int32_t accmode;  // O_RDONLY, O_WRONLY or O_RDWR as opened
    int32_t slave;    // address set by I2C_SLAVE; -1 before any
    int32_t reg;      // register pointer of the expander
    int32_t armed;    // 1 after a register write: the next write is a value
};
enum FakeKind : uint32_t { kFakeI2c = 1 };

// A new fake descriptor holding *file (close-on-exec as open_flags ask);
// -1 with errno on failure.
int fake_create(const FakeFile &file, int open_flags);
// True once this process, or the one it was forked from, made a fake
// descriptor: before that, close has nothing to look for.
bool fake_made();
// True when fd is a fake descriptor (its record in *file).  Meant for a
// descriptor on which libc's own call failed with EBADF.
bool fake_lookup(int fd, FakeFile *file);
bool fake_store(int fd, const FakeFile &file);

// ---- devices ----------------------------------------------------------------

int i2c_open(int flags);
ssize_t i2c_read(int fd, FakeFile *file, void *buf, size_t count);
ssize_t i2c_write(int fd, FakeFile *file, const void *buf, size_t count);
int i2c_ioctl(int fd, FakeFile *file, unsigned long request, void *arg);
void i2c_closed();

// The "eth0" driver's private requests; false when request is not one.
bool eth_request(int fd, unsigned long request, void *arg, int *result);

// ---- trace helpers ----------------------------------------------------------

// Whether a fault rule makes this call of op fail; then *err holds the
// rule's errno, or default_err where the rule has none.  Call under the lock.
bool device_fault(sim::State *s, int op, int32_t key, int default_err, int *err);

// ---- the call frame ---------------------------------------------------------

// A call refused before it names an operation of the device (another
// interface's driver, a transfer of two bytes): traced under the lock as
// the text of fmt followed by " = -1 ERRNO", counted under none.  Returns
// -1 with errno = err.
int refused(sim::State *s, int err, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// A device that turns no call down on its own.
struct TakesAll {
    int operator()() const { return 0; }
};

// One wrapped device or file call of op from end to end, as the stand-in
// makes each library call, so that every wrapper counts, faults, traces
// and sets errno alike: under the lock of s, the call is counted whatever
// becomes of it.  refuse() gives the errno of a call that the device turns
// down on its own (0: none); only a call it takes is put to the fault
// rules of (op, key), with default_err where a rule names no errno.
// apply() makes a call that neither stopped and returns its result, or -1
// with errno set.  end(word, err) writes the trace line: word is what the
// operation's row says its lines begin with, err the errno's name when the
// call failed, null when it did not.  A call that succeeds
// leaves the caller's errno as it was.
template <typename R, typename Apply, typename End, typename Refuse = TakesAll>
R device_call(sim::State *s, int op, int32_t key, int default_err, Apply apply, End end,
              Refuse refuse = {})
{
    ErrnoKeeper keep;
    sim::Locked lock(s);
    ++s->calls[op];
    const char *word = sim::trace_word(*sim::op_info(op));
    int err = refuse();
    if (err == 0 && !device_fault(s, op, key, default_err, &err)) {
        errno = keep.saved();
        const R rc = apply();
        if (rc >= 0) {
            end(word, nullptr);
            return rc;
        }
        err = errno;
    }
    char name[16];
    end(word, sim::errno_name(err, name, sizeof name));
    keep.fail(err);
    return static_cast<R>(-1);
}

}  // namespace preload

#endif
