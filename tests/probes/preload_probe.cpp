// A probe for the preload layer's tests: runs the steps given as arguments,
// in order, and prints one line per step, "<step> = <result>" with the
// errno name on failure.  The steps call libc by the names the programs
// import, so that the layer's wrappers are what answers.
//
// Steps (fields separated by ':'):
//   write:PATH:TEXT    open O_WRONLY|O_CREAT|O_TRUNC, write, close
//   read:PATH          open O_RDONLY, read, close; prints the text
//   fwrite:PATH:TEXT   fopen "w", fputs, fclose
//   fread:PATH         fopen "r", fgets, fclose; prints the text
//   mkstemp:TEMPLATE   mkstemp; prints the name; the descriptor is kept
//   puttext:TEXT       write TEXT to the kept descriptor and close it
//   rename:FROM:TO     rename ("@" stands for the last mkstemp name)
//   unlink:PATH  access:PATH  stat:PATH (prints the size)
//   errno:N            sets errno to N;  errno?  prints errno
//   open:PATH          open O_RDWR; the descriptor becomes the current one
//   slave:ADDR         ioctl I2C_SLAVE on the current descriptor
//   w:BYTE  w2:B1:B2   one- or two-byte write;  r  one-byte read;  r2 two bytes
//   dup                the current descriptor becomes a dup of it (the old stays open)
//   close  closeold    close the current one, or the one dup replaced
//   fork:STEP          a child runs STEP on the inherited descriptor and exits
//   vfork-close        a vfork child closes the current descriptor and exits
//   ioctl:REQ          another ioctl request on the current descriptor
//   usleep:US  sleep:S  nanosleep:SEC:NSEC  clock_nanosleep:SEC:NSEC
//   abs_nanosleep:SEC  clock_nanosleep TIMER_ABSTIME, SEC seconds from now
//   elapsed?:US        prints whether US microseconds of real time passed
//                      since the probe started
//   openlog:IDENT:OPTION:FACILITY  syslog:PRIO:TEXT  vsyslog:PRIO:TEXT
//   syslog_chk:PRIO:TEXT  closelog
//   socket             socket(AF_INET, SOCK_DGRAM, 0); becomes current
//   setfilt:IFNAME:LEN SIOCETHDRVSETFILT with LEN instructions (null
//                      filter for LEN 0 as "setfilt:eth0:null")
//   clrfilt:IFNAME     SIOCETHDRVCLRFILT
//   ifindex:IFNAME     SIOCGIFINDEX, a request the kernel answers
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/i2c-dev.h>
#include <net/if.h>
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

extern "C" void __syslog_chk(int, int, const char *, ...);

namespace {

int g_fd = -1;
int g_old_fd = -1;
char g_temp_name[4096];
struct timespec g_start;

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

void result(const char *step, long rc, int err)
{
    if (rc < 0)
        std::printf("%s = %ld %s\n", step, rc, strerrorname_np(err));
    else
        std::printf("%s = %ld\n", step, rc);
}

// The call is made before errno is read: a function's arguments are
// evaluated in no fixed order.
#define RESULT(name, expr)            \
    do {                              \
        long rc_ = (expr);            \
        int err_ = errno;             \
        result(name, rc_, err_);      \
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

void do_read(const char *path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        RESULT("read", -1);
        return;
    }
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    int err = errno;
    close(fd);
    if (n < 0) {
        result("read", n, err);
        return;
    }
    buf[n] = '\0';
    std::printf("read = %ld %s\n", static_cast<long>(n), buf);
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

long elapsed_us()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - g_start.tv_sec) * 1000000L + (now.tv_nsec - g_start.tv_nsec) / 1000;
}

bool run_step(char *step)
{
    char *f[4] = {};
    int n = fields(step, f, 4);
    const char *op = f[0];
    auto arg = [&](int i) { return i < n ? f[i] : ""; };
    if (std::strcmp(op, "write") == 0) {
        do_write(arg(1), arg(2));
    } else if (std::strcmp(op, "read") == 0) {
        do_read(arg(1));
    } else if (std::strcmp(op, "fwrite") == 0) {
        do_fwrite(arg(1), arg(2));
    } else if (std::strcmp(op, "fread") == 0) {
        do_fread(arg(1));
    } else if (std::strcmp(op, "mkstemp") == 0) {
        std::snprintf(g_temp_name, sizeof g_temp_name, "%s", arg(1));
        g_fd = mkstemp(g_temp_name);
        if (g_fd < 0)
            RESULT("mkstemp", -1);
        else
            std::printf("mkstemp = 0 %s\n", g_temp_name);
    } else if (std::strcmp(op, "puttext") == 0) {
        ssize_t w = write(g_fd, arg(1), std::strlen(arg(1)));
        int err = errno;
        close(g_fd);
        result("puttext", w, err);
    } else if (std::strcmp(op, "rename") == 0) {
        const char *from = std::strcmp(arg(1), "@") == 0 ? g_temp_name : arg(1);
        RESULT("rename", rename(from, arg(2)));
    } else if (std::strcmp(op, "unlink") == 0) {
        RESULT("unlink", unlink(arg(1)));
    } else if (std::strcmp(op, "access") == 0) {
        RESULT("access", access(arg(1), F_OK));
    } else if (std::strcmp(op, "stat") == 0) {
        struct stat st;
        int rc = stat(arg(1), &st);
        RESULT("stat", rc == 0 ? static_cast<long>(st.st_size) : -1);
    } else if (std::strcmp(op, "errno") == 0) {
        errno = static_cast<int>(number(arg(1)));
    } else if (std::strcmp(op, "errno?") == 0) {
        std::printf("errno = %d\n", errno);
    } else if (std::strcmp(op, "open") == 0) {
        g_fd = open(arg(1), O_RDWR);
        RESULT("open", g_fd < 0 ? -1 : 0);
    } else if (std::strcmp(op, "slave") == 0) {
        RESULT("slave", ioctl(g_fd, I2C_SLAVE, number(arg(1))));
    } else if (std::strcmp(op, "ioctl") == 0) {
        RESULT("ioctl", ioctl(g_fd, static_cast<unsigned long>(number(arg(1))), 0));
    } else if (std::strcmp(op, "w") == 0) {
        unsigned char b = static_cast<unsigned char>(number(arg(1)));
        RESULT("w", write(g_fd, &b, 1));
    } else if (std::strcmp(op, "w2") == 0) {
        unsigned char b[2] = {static_cast<unsigned char>(number(arg(1))),
                              static_cast<unsigned char>(number(arg(2)))};
        RESULT("w2", write(g_fd, b, 2));
    } else if (std::strcmp(op, "r") == 0 || std::strcmp(op, "r2") == 0) {
        unsigned char b[2] = {0, 0};
        size_t want = op[1] == '2' ? 2 : 1;
        ssize_t got = read(g_fd, b, want);
        if (got == 1)
            std::printf("r = 1 0x%02x\n", b[0]);
        else
            RESULT("r", got);
    } else if (std::strcmp(op, "dup") == 0) {
        g_old_fd = g_fd;
        g_fd = dup(g_fd);
        RESULT("dup", g_fd < 0 ? -1 : 0);
    } else if (std::strcmp(op, "close") == 0) {
        RESULT("close", close(g_fd));
    } else if (std::strcmp(op, "closeold") == 0) {
        RESULT("closeold", close(g_old_fd));
    } else if (std::strcmp(op, "fork") == 0) {
        // The child's step is the rest of the argument, fields joined again.
        for (int i = 2; i < n; ++i)
            f[i][-1] = ':';
        do_fork(f[1]);
    } else if (std::strcmp(op, "vfork-close") == 0) {
        do_vfork_close();
    } else if (std::strcmp(op, "usleep") == 0) {
        RESULT("usleep", usleep(static_cast<useconds_t>(number(arg(1)))));
    } else if (std::strcmp(op, "sleep") == 0) {
        RESULT("sleep", sleep(static_cast<unsigned>(number(arg(1)))));
    } else if (std::strcmp(op, "nanosleep") == 0) {
        struct timespec ts = {static_cast<time_t>(number(arg(1))), number(arg(2))};
        RESULT("nanosleep", nanosleep(&ts, nullptr));
    } else if (std::strcmp(op, "clock_nanosleep") == 0) {
        struct timespec ts = {static_cast<time_t>(number(arg(1))), number(arg(2))};
        int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
        result("clock_nanosleep", rc == 0 ? 0 : -1, rc);
    } else if (std::strcmp(op, "abs_nanosleep") == 0) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_sec += static_cast<time_t>(number(arg(1)));
        int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        result("abs_nanosleep", rc == 0 ? 0 : -1, rc);
    } else if (std::strcmp(op, "elapsed?") == 0) {
        std::printf("elapsed %s\n", elapsed_us() >= number(arg(1)) ? "yes" : "no");
    } else if (std::strcmp(op, "openlog") == 0) {
        static char ident[64];
        std::snprintf(ident, sizeof ident, "%s", arg(1));
        openlog(ident, static_cast<int>(number(arg(2))), static_cast<int>(number(arg(3))));
    } else if (std::strcmp(op, "syslog") == 0) {
        syslog(static_cast<int>(number(arg(1))), "%s", arg(2));
    } else if (std::strcmp(op, "vsyslog") == 0) {
        call_vsyslog(static_cast<int>(number(arg(1))), "%s", arg(2));
    } else if (std::strcmp(op, "syslog_chk") == 0) {
        __syslog_chk(static_cast<int>(number(arg(1))), 1, "%s", arg(2));
    } else if (std::strcmp(op, "closelog") == 0) {
        closelog();
    } else if (std::strcmp(op, "socket") == 0) {
        g_fd = socket(AF_INET, SOCK_DGRAM, 0);
        RESULT("socket", g_fd < 0 ? -1 : 0);
    } else if (std::strcmp(op, "setfilt") == 0) {
        do_setfilt(arg(1), arg(2));
    } else if (std::strcmp(op, "clrfilt") == 0) {
        do_clrfilt(arg(1));
    } else if (std::strcmp(op, "ifindex") == 0) {
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof ifr);
        std::strncpy(ifr.ifr_name, arg(1), IFNAMSIZ - 1);
        RESULT("ifindex", ioctl(g_fd, SIOCGIFINDEX, &ifr));
    } else {
        std::printf("unknown step %s\n", op);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    clock_gettime(CLOCK_MONOTONIC, &g_start);
    for (int i = 1; i < argc; ++i) {
        if (!run_step(argv[i]))
            return 2;
    }
    return 0;
}
