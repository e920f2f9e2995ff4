// A probe for the preload layer's tests: runs the steps given as arguments,
// in order, and prints one line per step, "<step> = <result>" with the
// errno name on failure.  The steps call libc by the names the programs
// import, so that the layer's wrappers are what answers.
//
// Steps (fields separated by ':'):
//   write:PATH:TEXT    open O_WRONLY|O_CREAT|O_TRUNC, write, close
//   read:PATH          open O_RDONLY, read, close; prints the text
//   readat:DIR:NAME    the same with openat relative to DIR (O_DIRECTORY)
//   fwrite:PATH:TEXT   fopen "w", fputs, fclose
//   fread:PATH         fopen "r", fgets, fclose; prints the text
//   mkstemp:TEMPLATE   mkstemp; prints the name; the descriptor is kept
//   puttext:TEXT       write TEXT to the kept descriptor and close it
//   rename:FROM:TO     rename ("@" stands for the last mkstemp name)
//   unlink:PATH  access:PATH  stat:PATH (prints the size)
//   unlinkat:DIR:NAME  unlinkat relative to DIR (O_DIRECTORY)
//   errno:N            sets errno to N;  errno?  prints errno
//   open:PATH[:ro|wo|cloexec]  open O_RDWR (O_RDONLY, O_WRONLY, O_RDWR|O_CLOEXEC);
//                      the descriptor becomes the current one
//   slave:ADDR         ioctl I2C_SLAVE on the current descriptor
//   w:BYTE  w2:B1:B2   one- or two-byte write;  r  one-byte read;  r2 two bytes
//   dup                the current descriptor becomes a dup of it (the old stays open)
//   close  closeold    close the current one, or the one dup replaced
//   fork:STEP          a child runs STEP on the inherited descriptor and exits
//   vfork-close        a vfork child closes the current descriptor and exits
//   bare:CMD           a child runs /bin/sh -c CMD without the preload layer,
//                      the current descriptor's number in $FD
//   exec:STEP,STEP...  a child execs this probe, with the layer, to run the
//                      steps on the inherited current descriptor
//   usefd:N            descriptor N becomes the current one
//   ioctl:REQ          another ioctl request on the current descriptor
//   usleep:US  sleep:S  nanosleep:SEC:NSEC  clock_nanosleep:SEC:NSEC
//   nanosleep:null     nanosleep without a request
//   abs_nanosleep:SEC[:NSEC]  clock_nanosleep TIMER_ABSTIME, SEC seconds (and
//                      NSEC nanoseconds) from now
//   elapsed?:US        prints whether US microseconds of real time passed
//                      since the probe started
//   openlog:IDENT:OPTION:FACILITY  syslog:PRIO:TEXT  vsyslog:PRIO:TEXT
//   syslog_chk:PRIO:TEXT  closelog  setlogmask:MASK
//   socket             socket(AF_INET, SOCK_DGRAM, 0); becomes current
//   socket:packet      socket(AF_PACKET, SOCK_RAW|SOCK_CLOEXEC, 0) instead
//   setfilt:IFNAME:LEN SIOCETHDRVSETFILT with LEN instructions (null
//                      filter for LEN 0 as "setfilt:eth0:null")
//   clrfilt:IFNAME     SIOCETHDRVCLRFILT
//   ifindex:IFNAME     SIOCGIFINDEX, a request the kernel answers
//   flock:PATH:OP      open O_RDWR|O_CREAT, flock with OP (2: LOCK_EX), close
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/i2c-dev.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// glibc's fortified syslog; other C libraries have the plain entry only.
#if defined(__GLIBC__) && !defined(__UCLIBC__)
#define PROBE_SYSLOG_CHK 1
extern "C" void __syslog_chk(int, int, const char *, ...);
#endif

namespace {

int g_fd = -1;
int g_old_fd = -1;
char g_temp_name[4096];
struct timespec g_start;
const char *g_self;  // this probe's path, as started

// Splits "a:b:c" in place into at most n fields; returns the count.
int fields(char *step, char **out, int n)
{
    int count = 0;
    char *p = step;
    while (count < n) {
        out[count++] = p;
        char *colon = std::strchr(p, ':');
        if (colon == nullptr)
            break;
        *colon = '\0';
        p = colon + 1;
    }
    return count;
}

// The errno names, as the layer's trace spells them: strerrorname_np is
// glibc's alone, and the probe runs on every C library the layer is built
// for.
struct ErrnoName {
    int value;
    const char *name;
};
constexpr ErrnoName kErrnoNames[] = {
#define ERRNO(name, generic) {name, #name},
#include "switchsim/common/errno_names.def"
#undef ERRNO
};

const char *errno_name(int err)
{
    for (const ErrnoName &e : kErrnoNames) {
        if (e.value == err)
            return e.name;
    }
    static char unknown[24];
    std::snprintf(unknown, sizeof unknown, "errno %d", err);
    return unknown;
}

void result(const char *step, long rc, int err)
{
    if (rc < 0)
        std::printf("%s = %ld %s\n", step, rc, errno_name(err));
    else
        std::printf("%s = %ld\n", step, rc);
}

// The call is made before errno is read: a function's arguments are
// evaluated in no fixed order.
#define RESULT(name, expr)       \
    do {                         \
        long rc_ = (expr);       \
        int err_ = errno;        \
        result(name, rc_, err_); \
    } while (0)

long number(const char *text)
{
    return std::strtol(text, nullptr, 0);
}

void do_write(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        RESULT("write", -1);
        return;
    }
    ssize_t n = write(fd, text, std::strlen(text));
    int err = errno;
    close(fd);
    result("write", n, err);
}

void do_flock(const char *path, const char *op)
{
    int fd = open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        RESULT("open", -1);
        return;
    }
    RESULT("flock", flock(fd, static_cast<int>(number(op))));
    close(fd);
}

// Reads what fd holds, closes it and prints it as the step's result.
void print_read(const char *step, int fd)
{
    if (fd < 0) {
        RESULT(step, -1);
        return;
    }
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    int err = errno;
    close(fd);
    if (n < 0) {
        result(step, n, err);
        return;
    }
    buf[n] = '\0';
    std::printf("%s = %ld %s\n", step, static_cast<long>(n), buf);
}

void do_read(const char *path)
{
    print_read("read", open(path, O_RDONLY));
}

// A call relative to a folder opened as kelvoractl opens the switch's
// /tmp and /tmp/config.
void do_readat(const char *folder, const char *name)
{
    const int dir = open(folder, O_RDONLY | O_DIRECTORY);
    print_read("readat", dir < 0 ? -1 : openat(dir, name, O_RDONLY));
    if (dir >= 0)
        close(dir);
}

void do_unlinkat(const char *folder, const char *name)
{
    const int dir = open(folder, O_RDONLY | O_DIRECTORY);
    RESULT("unlinkat", dir < 0 ? -1 : unlinkat(dir, name, 0));
    if (dir >= 0)
        close(dir);
}

void do_fwrite(const char *path, const char *text)
{
    FILE *f = fopen(path, "w");
    if (f == nullptr) {
        RESULT("fwrite", -1);
        return;
    }
    std::fputs(text, f);
    RESULT("fwrite", std::fclose(f));
}

void do_fread(const char *path)
{
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        RESULT("fread", -1);
        return;
    }
    char buf[256] = "";
    if (std::fgets(buf, sizeof buf, f) == nullptr)
        buf[0] = '\0';
    std::fclose(f);
    std::printf("fread = 0 %s\n", buf);
}

void do_setfilt(const char *ifname, const char *len_text)
{
    static struct sock_filter insns[4096];
    for (unsigned i = 0; i < sizeof insns / sizeof insns[0]; ++i)
        insns[i] = {static_cast<uint16_t>(0x06), 0, 0, 100 + i};
    struct sock_fprog prog;
    bool null_filter = std::strcmp(len_text, "null") == 0;
    prog.len = null_filter ? 6 : static_cast<unsigned short>(number(len_text));
    prog.filter = null_filter ? nullptr : insns;
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    ifr.ifr_data = reinterpret_cast<char *>(&prog);
    int rc = ioctl(g_fd, 0x89F1, &ifr);
    RESULT("setfilt", rc);
}

void do_clrfilt(const char *ifname)
{
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    int rc = ioctl(g_fd, 0x89F2, &ifr);
    RESULT("clrfilt", rc);
}

void call_vsyslog(int prio, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsyslog(prio, fmt, ap);
    va_end(ap);
}

bool run_step(char *step);

void do_fork(char *child_step)
{
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        run_step(child_step);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::printf("fork = %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

void do_vfork_close()
{
    pid_t pid = vfork();
    if (pid == 0) {
        close(g_fd);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::printf("vfork-close = %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

void do_bare(const char *command)
{
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        char fd[16];
        std::snprintf(fd, sizeof fd, "%d", g_fd);
        setenv("FD", fd, 1);
        unsetenv("LD_PRELOAD");
        execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::printf("bare = %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// The steps: the fields of an exec: step joined again, split at ','.
void do_exec(char *const *field, int count)
{
    char joined[512] = "";
    for (int i = 1; i < count; ++i) {
        size_t len = std::strlen(joined);
        std::snprintf(joined + len, sizeof joined - len, "%s%s", i > 1 ? ":" : "", field[i]);
    }
    char usefd[32];
    std::snprintf(usefd, sizeof usefd, "usefd:%d", g_fd);
    char *argv[32] = {const_cast<char *>(g_self), usefd};
    int n = 2;
    for (char *word = std::strtok(joined, ","); word != nullptr && n < 31;
         word = std::strtok(nullptr, ","))
        argv[n++] = word;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        execv(g_self, argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::printf("exec = %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

long elapsed_us()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - g_start.tv_sec) * 1000000L + (now.tv_nsec - g_start.tv_nsec) / 1000;
}

// A step's fields: its name, then up to three arguments ("" when absent).
struct Args {
    char *field[4];
    int count;
    const char *operator[](int i) const { return i < count ? field[i] : ""; }
};

void do_mkstemp(const Args &a)
{
    std::snprintf(g_temp_name, sizeof g_temp_name, "%s", a[1]);
    g_fd = mkstemp(g_temp_name);
    if (g_fd < 0)
        RESULT("mkstemp", -1);
    else
        std::printf("mkstemp = 0 %s\n", g_temp_name);
}

void do_puttext(const Args &a)
{
    ssize_t w = write(g_fd, a[1], std::strlen(a[1]));
    int err = errno;
    close(g_fd);
    result("puttext", w, err);
}

void do_read_bytes(const Args &a)
{
    unsigned char b[2] = {0, 0};
    size_t want = a[0][1] == '2' ? 2 : 1;
    ssize_t got = read(g_fd, b, want);
    if (got == 1)
        std::printf("r = 1 0x%02x\n", b[0]);
    else
        RESULT("r", got);
}

// The child's step is the rest of the argument, its fields joined again.
void do_fork_step(const Args &a)
{
    for (int i = 2; i < a.count; ++i)
        a.field[i][-1] = ':';
    do_fork(a.field[1]);
}

void do_ifindex(const Args &a)
{
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, a[1], IFNAMSIZ - 1);
    RESULT("ifindex", ioctl(g_fd, SIOCGIFINDEX, &ifr));
}

struct timespec timespec_of(const Args &a)
{
    return {static_cast<time_t>(number(a[1])), number(a[2])};
}

struct Step {
    const char *name;
    void (*run)(const Args &a);
};

// The steps, as the comment at the top lists them.
// clang-format off
const Step kSteps[] = {
    {"write", [](const Args &a) { do_write(a[1], a[2]); }},
    {"read", [](const Args &a) { do_read(a[1]); }},
    {"readat", [](const Args &a) { do_readat(a[1], a[2]); }},
    {"fwrite", [](const Args &a) { do_fwrite(a[1], a[2]); }},
    {"fread", [](const Args &a) { do_fread(a[1]); }},
    {"mkstemp", do_mkstemp},
    {"puttext", do_puttext},
    {"rename",
     [](const Args &a) {
         RESULT("rename", rename(std::strcmp(a[1], "@") == 0 ? g_temp_name : a[1], a[2]));
     }},
    {"unlink", [](const Args &a) { RESULT("unlink", unlink(a[1])); }},
    {"unlinkat", [](const Args &a) { do_unlinkat(a[1], a[2]); }},
    {"access", [](const Args &a) { RESULT("access", access(a[1], F_OK)); }},
    {"stat",
     [](const Args &a) {
         struct stat st;
         int rc = stat(a[1], &st);
         RESULT("stat", rc == 0 ? static_cast<long>(st.st_size) : -1);
     }},
    {"errno", [](const Args &a) { errno = static_cast<int>(number(a[1])); }},
    {"errno?", [](const Args &) { std::printf("errno = %d\n", errno); }},
    {"open",
     [](const Args &a) {
         const int mode = std::strcmp(a[2], "ro") == 0        ? O_RDONLY
                          : std::strcmp(a[2], "wo") == 0      ? O_WRONLY
                          : std::strcmp(a[2], "cloexec") == 0 ? O_RDWR | O_CLOEXEC
                                                              : O_RDWR;
         g_fd = open(a[1], mode);
         RESULT("open", g_fd < 0 ? -1 : 0);
     }},
    {"slave", [](const Args &a) { RESULT("slave", ioctl(g_fd, I2C_SLAVE, number(a[1]))); }},
    {"ioctl",
     [](const Args &a) {
         RESULT("ioctl", ioctl(g_fd, static_cast<unsigned long>(number(a[1])), 0));
     }},
    {"w",
     [](const Args &a) {
         unsigned char b = static_cast<unsigned char>(number(a[1]));
         RESULT("w", write(g_fd, &b, 1));
     }},
    {"w2",
     [](const Args &a) {
         unsigned char b[2] = {static_cast<unsigned char>(number(a[1])),
                               static_cast<unsigned char>(number(a[2]))};
         RESULT("w2", write(g_fd, b, 2));
     }},
    {"r", do_read_bytes},
    {"r2", do_read_bytes},
    {"dup",
     [](const Args &) {
         g_old_fd = g_fd;
         g_fd = dup(g_fd);
         RESULT("dup", g_fd < 0 ? -1 : 0);
     }},
    {"close", [](const Args &) { RESULT("close", close(g_fd)); }},
    {"closeold", [](const Args &) { RESULT("closeold", close(g_old_fd)); }},
    {"fork", do_fork_step},
    {"vfork-close", [](const Args &) { do_vfork_close(); }},
    {"bare", [](const Args &a) { do_bare(a[1]); }},
    {"exec", [](const Args &a) { do_exec(a.field, a.count); }},
    {"usefd", [](const Args &a) { g_fd = static_cast<int>(number(a[1])); }},
    {"usleep",
     [](const Args &a) { RESULT("usleep", usleep(static_cast<useconds_t>(number(a[1])))); }},
    {"sleep", [](const Args &a) { RESULT("sleep", sleep(static_cast<unsigned>(number(a[1])))); }},
    {"nanosleep",
     [](const Args &a) {
         struct timespec ts = timespec_of(a);
         RESULT("nanosleep", nanosleep(std::strcmp(a[1], "null") == 0 ? nullptr : &ts, nullptr));
     }},
    {"clock_nanosleep",
     [](const Args &a) {
         struct timespec ts = timespec_of(a);
         int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
         result("clock_nanosleep", rc == 0 ? 0 : -1, rc);
     }},
    {"abs_nanosleep",
     [](const Args &a) {
         struct timespec ts;
         clock_gettime(CLOCK_MONOTONIC, &ts);
         ts.tv_sec += static_cast<time_t>(number(a[1]));
         ts.tv_nsec += number(a[2]);
         if (ts.tv_nsec >= 1000000000L) {
             ts.tv_nsec -= 1000000000L;
             ++ts.tv_sec;
         }
         int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
         result("abs_nanosleep", rc == 0 ? 0 : -1, rc);
     }},
    {"elapsed?",
     [](const Args &a) {
         std::printf("elapsed %s\n", elapsed_us() >= number(a[1]) ? "yes" : "no");
     }},
    {"openlog",
     [](const Args &a) {
         static char ident[64];
         std::snprintf(ident, sizeof ident, "%s", a[1]);
         openlog(ident, static_cast<int>(number(a[2])), static_cast<int>(number(a[3])));
     }},
    {"syslog", [](const Args &a) { syslog(static_cast<int>(number(a[1])), "%s", a[2]); }},
    {"vsyslog", [](const Args &a) { call_vsyslog(static_cast<int>(number(a[1])), "%s", a[2]); }},
    {"syslog_chk",
     [](const Args &a) {
#ifdef PROBE_SYSLOG_CHK
         __syslog_chk(static_cast<int>(number(a[1])), 1, "%s", a[2]);
#else
         syslog(static_cast<int>(number(a[1])), "%s", a[2]);
#endif
     }},
    {"closelog", [](const Args &) { closelog(); }},
    {"setlogmask", [](const Args &a) { setlogmask(static_cast<int>(number(a[1]))); }},
    {"socket",
     [](const Args &a) {
         g_fd = std::strcmp(a[1], "packet") == 0 ? socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0)
                                                 : socket(AF_INET, SOCK_DGRAM, 0);
         RESULT("socket", g_fd < 0 ? -1 : 0);
     }},
    {"setfilt", [](const Args &a) { do_setfilt(a[1], a[2]); }},
    {"clrfilt", [](const Args &a) { do_clrfilt(a[1]); }},
    {"ifindex", do_ifindex},
    {"flock", [](const Args &a) { do_flock(a[1], a[2]); }},
};
// clang-format on

// Runs one step; false for a step that is not in the table.
bool run_step(char *step)
{
    Args a = {};
    a.count = fields(step, a.field, 4);
    for (const Step &s : kSteps) {
        if (std::strcmp(s.name, a.field[0]) == 0) {
            s.run(a);
            return true;
        }
    }
    std::printf("unknown step %s\n", a.field[0]);
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    clock_gettime(CLOCK_MONOTONIC, &g_start);
    g_self = argv[0];
    for (int i = 1; i < argc; ++i) {
        if (!run_step(argv[i]))
            return 2;
    }
    return 0;
}
