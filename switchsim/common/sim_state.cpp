// The simulated switch's state file: finding, creating and mapping it, the
// factory defaults, the lock word, the fault rules and the trace.
//
// All file access here is by raw system call: this code is linked into the
// preload layer too, whose wrappers of open, write and the like must never
// be re-entered from inside it.  Nothing here allocates.
#include "switchsim/common/sim_state.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {
namespace {

constexpr const char *kDefaultDir = "/tmp/switchsim";
constexpr int kPathMax = 4096;

// Keeps errno as the caller left it: state(), lock() and trace() run inside
// the preload layer's wrappers, between a real call and its caller.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
private:
    int saved_;
};

// ---- raw file access ------------------------------------------------

int raw_open(const char *path, int flags, int mode = 0)
{
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, mode));
}

void raw_close(int fd)
{
    syscall(SYS_close, fd);
}

// Writes all of buf; false on failure.
bool raw_write_all(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        long n = syscall(SYS_write, fd, buf, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void raw_unlink(const char *path)
{
    syscall(SYS_unlinkat, AT_FDCWD, path, 0);
}

// Creates every missing folder of path (itself included).  0 or an errno.
int make_dirs(const char *path)
{
    char buf[kPathMax];
    size_t len = std::strlen(path);
    if (len == 0 || len >= sizeof buf)
        return ENAMETOOLONG;
    std::memcpy(buf, path, len + 1);
    for (size_t i = 1; i <= len; ++i) {
        if (buf[i] != '/' && buf[i] != '\0')
            continue;
        char saved = buf[i];
        buf[i] = '\0';
        if (syscall(SYS_mkdirat, AT_FDCWD, buf, 0755) != 0 && errno != EEXIST)
            return errno;
        buf[i] = saved;
    }
    return 0;
}

// dir + suffix into out; false when it does not fit.
bool join(char *out, size_t size, const char *dir, const char *suffix)
{
    int n = std::snprintf(out, size, "%s%s", dir, suffix);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// A name for a temporary beside path, unique per process.
bool temp_name(char *out, size_t size, const char *path)
{
    int n = std::snprintf(out, size, "%s.tmp.%ld", path, static_cast<long>(getpid()));
    return n >= 0 && static_cast<size_t>(n) < size;
}

bool g_quiet = false;

void report(const char *a, const char *b, const char *c)
{
    if (g_quiet)
        return;
    raw_write_all(2, a, std::strlen(a));
    raw_write_all(2, b, std::strlen(b));
    raw_write_all(2, c, std::strlen(c));
}

// Writes content to a temporary beside path and puts it in place: replacing
// an existing file when replace, else only when path is absent.  0 or an errno.
int write_file_atomically(const char *path, const char *content, bool replace)
{
    char tmp[kPathMax];
    if (!temp_name(tmp, sizeof tmp, path))
        return ENAMETOOLONG;
    raw_unlink(tmp);
    int fd = raw_open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return errno;
    bool ok = raw_write_all(fd, content, std::strlen(content));
    int err = ok ? 0 : errno;
    raw_close(fd);
    if (ok) {
        long rc = replace ? syscall(SYS_renameat, AT_FDCWD, tmp, AT_FDCWD, path)
                          : syscall(SYS_linkat, AT_FDCWD, tmp, AT_FDCWD, path, 0);
        if (rc != 0 && !(errno == EEXIST && !replace))
            err = errno;
    }
    raw_unlink(tmp);
    return err;
}

int write_port_count(const char *dir, uint32_t model_ports, bool replace)
{
    char folder[kPathMax];
    char path[kPathMax];
    if (!join(folder, sizeof folder, dir, "/root/tmp/config") ||
        !join(path, sizeof path, folder, "/port_count"))
        return ENAMETOOLONG;
    int err = make_dirs(folder);
    if (err != 0)
        return err;
    char text[16];
    std::snprintf(text, sizeof text, "%u\n", model_ports);
    return write_file_atomically(path, text, replace);
}

bool valid_model(uint32_t model_ports)
{
    return model_ports == 8 || model_ports == 12 || model_ports == 24;
}

// A new state file with the defaults of the model at a temporary beside
// path, mapped.  Null with errno set on failure; *tmp_out names the file.
State *create_temp_state(const char *path, uint32_t model_ports, char *tmp_out, size_t size)
{
    if (!temp_name(tmp_out, size, path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    raw_unlink(tmp_out);
    int fd = raw_open(tmp_out, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return nullptr;
    void *map = MAP_FAILED;
    if (syscall(SYS_ftruncate, fd, static_cast<long>(sizeof(State))) == 0)
        map = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int err = errno;
    raw_close(fd);
    if (map == MAP_FAILED) {
        raw_unlink(tmp_out);
        errno = err;
        return nullptr;
    }
    State *s = static_cast<State *>(map);
    set_defaults(s, model_ports);
    return s;
}

// ---- the mapping of this process ------------------------------------

State *g_state = nullptr;
// The SWITCHSIM_DIR value (getenv's pointer) the mapping was made for.
// Compared on every state() so that a copy of this code in another module of
// the same process (the stand-in library beside a test) follows a change of
// folder without being told.
const char *g_env_seen = nullptr;
char g_dir_mapped[kPathMax];
bool g_reported = false;
int g_trace_fd = -1;

uint32_t g_pid = 0;
bool g_atfork_set = false;

void forget_pid()
{
    g_pid = 0;
}

uint32_t my_pid()
{
    uint32_t pid = g_pid;
    if (pid == 0) {
        if (!g_atfork_set) {
            g_atfork_set = true;
            pthread_atfork(nullptr, nullptr, forget_pid);
        }
        pid = static_cast<uint32_t>(getpid());
        g_pid = pid;
    }
    return pid;
}

void close_trace()
{
    if (g_trace_fd >= 0)
        raw_close(g_trace_fd);
    g_trace_fd = -1;
}

void drop_mapping()
{
    if (g_state != nullptr)
        munmap(g_state, sizeof(State));
    g_state = nullptr;
    g_dir_mapped[0] = '\0';
    close_trace();
}

// Opens or creates the state file of dir and maps it; reports on standard
// error (once) and returns null when it cannot.
State *map_state(const char *dir, bool quiet)
{
    g_quiet = quiet;
    char path[kPathMax];
    if (!join(path, sizeof path, dir, "/switch.state")) {
        report("switchsim: ", dir, ": folder name too long\n");
        return nullptr;
    }
    int fd = raw_open(path, O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        int err = make_dirs(dir);
        if (err != 0) {
            report("switchsim: cannot create ", dir, ": ");
            report(std::strerror(err), "", "\n");
            return nullptr;
        }
        char tmp[kPathMax];
        State *fresh = create_temp_state(path, 24, tmp, sizeof tmp);
        if (fresh == nullptr) {
            err = errno;
            report("switchsim: cannot create ", path, ": ");
            report(std::strerror(err), "", "\n");
            return nullptr;
        }
        if (syscall(SYS_linkat, AT_FDCWD, tmp, AT_FDCWD, path, 0) == 0) {
            raw_unlink(tmp);
            write_port_count(dir, 24, false);
            return fresh;
        }
        // Another process created it first: use theirs.
        munmap(fresh, sizeof(State));
        raw_unlink(tmp);
        fd = raw_open(path, O_RDWR);
    }
    if (fd < 0) {
        int err = errno;
        report("switchsim: cannot open ", path, ": ");
        report(std::strerror(err), "", "\n");
        return nullptr;
    }
    long size = syscall(SYS_lseek, fd, 0L, SEEK_END);
    void *map = MAP_FAILED;
    if (size == static_cast<long>(sizeof(State)))
        map = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    raw_close(fd);
    State *s = static_cast<State *>(map);
    if (map == MAP_FAILED || s->hdr.magic != kMagic || s->hdr.version != kLayoutVersion ||
        s->hdr.size != sizeof(State)) {
        if (map != MAP_FAILED)
            munmap(map, sizeof(State));
        report("switchsim: ", path,
               ": not a switch state of this simulator version; run switchsim init\n");
        return nullptr;
    }
    return s;
}

}  // namespace

const char *sim_dir()
{
    const char *dir = std::getenv("SWITCHSIM_DIR");
    return (dir != nullptr && dir[0] != '\0') ? dir : kDefaultDir;
}

State *state()
{
    const char *env = std::getenv("SWITCHSIM_DIR");
    if (g_state != nullptr && env == g_env_seen)
        return g_state;
    ErrnoKeeper keep;
    const char *dir = sim_dir();
    bool same_dir = std::strcmp(dir, g_dir_mapped) == 0;
    g_env_seen = env;
    if (g_state != nullptr && same_dir)
        return g_state;
    if (!same_dir) {
        drop_mapping();
        g_reported = false;
    }
    if (std::strlen(dir) >= sizeof g_dir_mapped)
        return nullptr;
    std::strcpy(g_dir_mapped, dir);
    // A state that could not be had is retried on every call (switchsim
    // init may put it right meanwhile) but reported once.
    g_state = map_state(dir, g_reported);
    if (g_state == nullptr)
        g_reported = true;
    return g_state;
}

void unmap()
{
    ErrnoKeeper keep;
    drop_mapping();
    g_env_seen = nullptr;
    g_reported = false;
}

void set_defaults(State *s, uint32_t model_ports)
{
    if (!valid_model(model_ports))
        model_ports = 24;
    uint32_t held = __atomic_load_n(&s->hdr.lock, __ATOMIC_RELAXED);
    std::memset(s, 0, sizeof(State));
    s->hdr.magic = kMagic;
    s->hdr.version = kLayoutVersion;
    s->hdr.size = sizeof(State);
    s->hdr.model_ports = model_ports;
    s->hdr.lock = held;

    for (FaultRule &rule : s->faults) {
        rule.op = -1;
        rule.key = -1;
        rule.rc = -1;
        rule.err = EIO;
    }

    for (int i = 0; i < kPorts; ++i) {
        PortState &p = s->ports[i];
        p.conf.enable = 1;
        p.conf.autoneg = 1;
        p.conf.fdx = 1;
        p.conf.fc = 0;
        p.conf.speed = VTSS_SPEED_1G;
        p.conf.media = PORT_MEDIA_DEFAULT;
        p.conf.mtu = 1518;
        p.vendor.if_type = i < 24 ? VTSS_PORT_INTERFACE_SGMII : VTSS_PORT_INTERFACE_SFI;
        p.vendor.max_tags = VTSS_PORT_MAX_TAGS_NONE;
        p.vendor.speed = VTSS_SPEED_1G;
        p.vendor.fdx = 1;
        p.vendor.max_frame_length = 1518;
        p.vlan.port_type = VTSS_VLAN_PORT_TYPE_UNAWARE;
        p.vlan.pvid = 1;
        p.vlan.untagged_vid = 1;
        p.vlan.frame_type = VTSS_VLAN_FRAME_ALL;
        p.qos.policer_rate = VTSS_BITRATE_DISABLED;
        p.qos.shaper_rate = VTSS_BITRATE_DISABLED;
        p.stp_state = VTSS_STP_STATE_DISCARDING;
    }

    for (int i = 0; i < kPorts; ++i)
        s->vlan_members[1][i] = 1;

    for (Gpio &g : s->gpio)
        g.mode = VTSS_GPIO_IN;

    uint32_t poe_bits = model_ports == 24 ? 56 : model_ports == 12 ? 32 : 24;
    uint32_t led_bits = model_ports == 24 ? 48 : model_ports == 12 ? 24 : 16;
    Chain &poe = s->chains[kChainPoe];
    poe.clock = 26;
    poe.load = 27;
    poe.data = 25;
    poe.reset = 28;
    poe.data_out = 23;
    poe.length = poe_bits;
    Chain &led = s->chains[kChainLed];
    led.clock = 20;
    led.load = 21;
    led.data = 19;
    led.reset = 22;
    led.data_out = 24;
    led.length = led_bits;
    for (Chain &c : s->chains)
        c.flip_bit = -1;

    s->expander.address = 0x41;
    s->expander.regs[1] = 0xFF;
    s->expander.regs[3] = 0xFF;
    s->expander.writes_needed = 1;
}

namespace {

// Maps the state file at path when it is one of this layout; else null.
State *map_existing(const char *path)
{
    int fd = raw_open(path, O_RDWR);
    if (fd < 0)
        return nullptr;
    long size = syscall(SYS_lseek, fd, 0L, SEEK_END);
    void *map = MAP_FAILED;
    if (size == static_cast<long>(sizeof(State)))
        map = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    raw_close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    State *s = static_cast<State *>(map);
    if (s->hdr.magic != kMagic || s->hdr.version != kLayoutVersion || s->hdr.size != sizeof(State)) {
        munmap(map, sizeof(State));
        return nullptr;
    }
    return s;
}

}  // namespace

int init_state(uint32_t model_ports)
{
    if (!valid_model(model_ports))
        return EINVAL;
    ErrnoKeeper keep;
    const char *dir = sim_dir();
    char path[kPathMax];
    char trace_path[kPathMax];
    if (!join(path, sizeof path, dir, "/switch.state") ||
        !join(trace_path, sizeof trace_path, dir, "/trace.log"))
        return ENAMETOOLONG;
    int err = make_dirs(dir);
    if (err != 0)
        return err;
    // A state of this layout is reset in place under the lock: every call
    // sees the old state or the new one, and every process that has it
    // mapped (a test harness, a library beside it) keeps a valid mapping.
    // Anything else is replaced by a new file.
    if (State *old = map_existing(path)) {
        lock(old);
        set_defaults(old, model_ports);
        unlock(old);
        munmap(old, sizeof(State));
    } else {
        char tmp[kPathMax];
        State *fresh = create_temp_state(path, model_ports, tmp, sizeof tmp);
        if (fresh == nullptr)
            return errno;
        munmap(fresh, sizeof(State));
        if (syscall(SYS_renameat, AT_FDCWD, tmp, AT_FDCWD, path) != 0) {
            err = errno;
            raw_unlink(tmp);
            return err;
        }
        // This process's mapping, if any, is of the replaced file.
        unmap();
    }
    // The old trace is emptied in place, never removed: a program that
    // outlives the init keeps its descriptor open for appending and goes on
    // writing into the file that is shown, with no check on every line.
    close_trace();
    int trace_fd = raw_open(trace_path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0);
    if (trace_fd >= 0)
        raw_close(trace_fd);
    return write_port_count(dir, model_ports, true);
}

void lock(State *s)
{
    uint32_t me = my_pid();
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(&s->hdr.lock, &expected, me, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED))
        return;
    // Saved by hand rather than by ErrnoKeeper: this path must not need the
    // C++ runtime's unwinder in the stand-in library.
    int saved_errno = errno;
    for (uint32_t round = 1;; ++round) {
        uint32_t holder = __atomic_load_n(&s->hdr.lock, __ATOMIC_RELAXED);
        if (holder == 0) {
            expected = 0;
            if (__atomic_compare_exchange_n(&s->hdr.lock, &expected, me, false,
                                            __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
                break;
            continue;
        }
        // A holder killed mid-call never lets go: after a while, ask
        // whether it still exists and take its place when it does not.
        if (round % 256 == 0 && holder != me &&
            kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH) {
            expected = holder;
            if (__atomic_compare_exchange_n(&s->hdr.lock, &expected, me, false,
                                            __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
                break;
        }
        if (round < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            sched_yield();
        }
    }
    errno = saved_errno;
}

void unlock(State *s)
{
    __atomic_store_n(&s->hdr.lock, 0u, __ATOMIC_RELEASE);
}

bool fault_hit(State *s, int op, int32_t key, int32_t *rc, int32_t *err)
{
    if (s->hdr.faults_active == 0)
        return false;
    for (FaultRule &rule : s->faults) {
        if (rule.op != op || rule.times == 0 || (rule.key != -1 && rule.key != key))
            continue;
        if (rule.after > 0) {
            --rule.after;
            return false;
        }
        *rc = rule.rc;
        *err = rule.err;
        ++rule.fired;
        if (rule.times > 0 && --rule.times == 0) {
            uint32_t live = 0;
            for (const FaultRule &r : s->faults)
                live += (r.op >= 0 && r.times != 0) ? 1 : 0;
            s->hdr.faults_active = live;
        }
        return true;
    }
    return false;
}

namespace {

// One trace line: the call as formatted, " | t=" and the virtual time,
// then the call's own fields.  The time and the fields come after a
// separator that no call text contains before it, so "cut at the last
// ' | '" gives back the call as it was always written.
void vtrace(State *s, const char *fields, const char *fmt, va_list ap)
{
    ErrnoKeeper keep;
    char line[8192];
    char tail[4608];
    int m = std::snprintf(tail, sizeof tail, " | t=%llu%s%s",
                          static_cast<unsigned long long>(s->hdr.clock_us),
                          fields[0] != '\0' ? " " : "", fields);
    if (m < 0)
        return;
    size_t tail_len = static_cast<size_t>(m) < sizeof tail ? static_cast<size_t>(m)
                                                           : sizeof tail - 1;
    // An overlong call text is cut, never the time and fields after it.
    size_t room = sizeof line - tail_len - 1;
    int n = std::vsnprintf(line, room, fmt, ap);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    std::memcpy(line + len, tail, tail_len);
    len += tail_len;
    line[len++] = '\n';
    if (g_trace_fd < 0) {
        char path[kPathMax];
        if (!join(path, sizeof path, sim_dir(), "/trace.log"))
            return;
        g_trace_fd = raw_open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (g_trace_fd < 0)
            return;
    }
    raw_write_all(g_trace_fd, line, len);
}

}  // namespace

void trace(State *s, const char *fmt, ...)
{
    if (s->hdr.trace == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vtrace(s, "", fmt, ap);
    va_end(ap);
}

void trace_fields(State *s, const char *fields, const char *fmt, ...)
{
    if (s->hdr.trace == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vtrace(s, fields, fmt, ap);
    va_end(ap);
}

}  // namespace sim
