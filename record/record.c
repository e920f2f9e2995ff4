/*
 * libkelvora-record.so: preloaded in front of a tool on the switch, it
 * writes every switch-library call the tool makes, its /dev/i2c-0
 * transfers, the "eth0" filter requests, its pauses, its syslog messages,
 * the replacements and removals of its state files and what its reads of
 * the fixed ones found, as lines of switchsim's trace format, appended to
 * the file that KELVORA_RECORD names.
 *
 * It changes nothing the tool does: every call goes on to the next
 * definition (dlsym(RTLD_NEXT)) with the same arguments, in the same
 * order, and the tool gets the same result and the same errno.  The
 * recording itself goes through system calls of its own, so that it never
 * passes through any of these wrappers or another preloaded layer.
 *
 * A process's first line is its run line, "run <program> <arg>... | t=0
 * pid=<pid> model=<ports|none> start=<s.us>".  Every other line is
 * "<call> | t=<us> pid=<pid>[ rec=<hex>][ ...]": the call as the simulated
 * switch's trace writes it, the time since the run line (a pause counts
 * at least the time it asked for), the process, the bytes of the record
 * the call passed or got back, in memory order, so that what a call
 * changed can be worked out from the recording alone, and the call's own
 * fields (what a read of a fixed file found).
 *
 * Plain C with the C library only: the switch image has no C++ runtime.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "switchlib/vtss_switch.h"

#define EXPORT __attribute__((visibility("default")))

/* The requests the tools make; the kernel headers are not needed for
 * three numbers. */
#define REQ_I2C_SLAVE 0x0703ul
#define REQ_SETFILT 0x89F1ul /* SIOCDEVPRIVATE + 1 */
#define REQ_CLRFILT 0x89F2ul /* SIOCDEVPRIVATE + 2 */

static const char kI2cDevice[] = "/dev/i2c-0";

/* ---- the next definitions ------------------------------------------ */

static void *next_symbol(void **slot, const char *name)
{
    if (*slot == NULL)
        *slot = dlsym(RTLD_NEXT, name);
    return *slot;
}

/* NEXT(name, type): the definition of name (a macro naming it is
 * expanded first) after this library. */
#define NAME_TEXT(name) #name
#define NEXT(name, type)                             \
    __extension__({                                  \
        static void *slot_;                          \
        (type) next_symbol(&slot_, NAME_TEXT(name)); \
    })

#define NO_LIBRARY(result) \
    do {                   \
        errno = ENOSYS;    \
        return (result);   \
    } while (0)

/* Declares real, the next definition of symbol, of the type of wrapper,
 * the function being defined: a wrapper whose type drifted from the
 * header's declaration (switchlib/vtss_switch.h, the C library's where it
 * has one) conflicts with it, and the pointer it calls through cannot
 * drift at all.  Without a next definition the wrapper fails with ENOSYS,
 * returning failed. */
#define REAL_OF(symbol, wrapper, failed)                            \
    __typeof__(&wrapper) real = NEXT(symbol, __typeof__(&wrapper)); \
    if (real == NULL)                                               \
    NO_LIBRARY(failed)
#define REAL(name, failed) REAL_OF(name, name, failed)

/* ---- the recording -------------------------------------------------- */

enum { kUnopened = -2, kOff = -1 };
static int g_fd = kUnopened;
/* The recording's name as it was opened, for a later message: the tool may
 * change or unset the variable meanwhile.  Messages show 300 bytes of it. */
static char g_path[301];

/* What belongs to one process: a fork child is a run of its own, with its
 * own run line and its own clock. */
static long g_pid = -1;
static char g_pid_text[32]; /* " pid=<pid>" */
static size_t g_pid_len;
static uint64_t g_base_us;      /* monotonic time of t=0 */
static uint64_t g_pause_us;     /* pause time the clock did not show */
static struct timespec g_start; /* wall-clock time of t=0 */
static int g_based;             /* g_base_us and g_start are set */
static int g_started;           /* the run line is written */

/* Turns the recording off, saying why on standard error: once per
 * process at most, as nothing is recorded after it.  errno is not kept
 * here (the callers keep it). */
static void give_up(const char *path, int err)
{
    char msg[512];
    snprintf(msg, sizeof msg, "libkelvora-record.so: cannot record to %.300s: %s\n", path,
             strerror(err));
    const char *text = msg;
    for (size_t len = strlen(msg); len > 0;) {
        long n = syscall(SYS_write, 2, text, len);
        if (n <= 0)
            break;
        text += n;
        len -= (size_t)n;
    }
    if (g_fd >= 0)
        syscall(SYS_close, g_fd);
    g_fd = kOff;
}

/* Opens the recording on first use: appending, never through a link, and
 * only a regular file of our own with one name that nobody else can write
 * (as root in a world-writable /tmp, a name planted by another user must
 * not make us append to a file of theirs, nor to one of ours that they
 * gave a second name).  The descriptor stays clear of 0 to 2, which a tool
 * may have closed and mean to find closed. */
static int recording(void)
{
    if (g_fd != kUnopened)
        return g_fd >= 0;
    const char *path = getenv("KELVORA_RECORD");
    if (path == NULL || path[0] == '\0') {
        g_fd = kOff;
        return 0;
    }
    snprintf(g_path, sizeof g_path, "%s", path);
    long fd = syscall(SYS_openat, AT_FDCWD, path,
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        give_up(path, errno);
        return 0;
    }
    g_fd = (int)fd;
    if (fd < 3) {
        long moved = syscall(SYS_fcntl, (int)fd, F_DUPFD_CLOEXEC, 3);
        int err = errno;
        syscall(SYS_close, (int)fd);
        g_fd = moved >= 0 ? (int)moved : kOff;
        if (moved < 0) {
            give_up(path, err);
            return 0;
        }
    }
    struct stat st;
    if (fstat(g_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_nlink != 1) {
        give_up(path, EPERM);
        return 0;
    }
    return 1;
}

/* One whole line in one write, so that lines of processes appending to the
 * same file never mix, and a kill loses no line of a call already returned
 * to the tool. */
static void put_line(const char *line, size_t len)
{
    /* Given up on already, as the run line before this one may have. */
    if (g_fd < 0)
        return;
    while (len > 0) {
        long n = syscall(SYS_write, g_fd, line, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            give_up(g_path, n < 0 ? errno : ENOSPC);
            return;
        }
        line += n;
        len -= (size_t)n;
    }
}

#define LINE_MAX_BYTES 8192

/* A line being made.  Its text holds at most LINE_MAX_BYTES; what a
 * format writes of its own (a piece of it, a number) needs no bound of
 * its own beyond starting below that, and the slack after it holds the
 * rest and the newline. */
struct Line {
    char text[LINE_MAX_BYTES + 256];
    size_t len;
};

static int line_full(const struct Line *l)
{
    return l->len >= LINE_MAX_BYTES;
}

static void put_bytes(struct Line *l, const char *s, size_t n)
{
    if (line_full(l))
        return;
    if (n > LINE_MAX_BYTES - l->len)
        n = LINE_MAX_BYTES - l->len;
    memcpy(l->text + l->len, s, n);
    l->len += n;
}

static void put_text(struct Line *l, const char *s)
{
    put_bytes(l, s, strlen(s));
}

/* A literal: a copy of known length, which the compiler makes inline. */
#define PUT_LITERAL(l, literal)                                        \
    do {                                                               \
        if (!line_full(l)) {                                           \
            memcpy((l)->text + (l)->len, literal, sizeof literal - 1); \
            (l)->len += sizeof literal - 1;                            \
        }                                                              \
    } while (0)

static const char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* v in decimal, from the last digit back, two digits a step, into a
 * buffer whose first ten bytes are then copied whole (a copy of known
 * length, made inline) ahead of the digits' count. */
static void put_decimal_digits(struct Line *l, unsigned long long v)
{
    if (line_full(l))
        return;
    if (v > UINT_MAX) {
        /* A 32-bit target divides a long long in a library call: only a
         * number that needs it pays for that. */
        char digits[20];
        char *p = digits + sizeof digits;
        for (; v != 0; v /= 10)
            *--p = (char)('0' + v % 10);
        put_bytes(l, p, (size_t)(digits + sizeof digits - p));
        return;
    }
    char digits[20];
    char *end = digits + 10;
    char *p = end;
    unsigned w = (unsigned)v;
    for (; w >= 100; w /= 100) {
        p -= 2;
        memcpy(p, kPairs + 2 * (w % 100), 2);
    }
    if (w >= 10) {
        p -= 2;
        memcpy(p, kPairs + 2 * w, 2);
    } else {
        *--p = (char)('0' + w);
    }
    memcpy(l->text + l->len, p, 10);
    l->len += (size_t)(end - p);
}

/* v in decimal; a number of one or two digits, the commonest, without a
 * call. */
__attribute__((always_inline)) static inline void put_decimal(struct Line *l, unsigned long long v)
{
    if (v >= 100 || line_full(l)) {
        put_decimal_digits(l, v);
    } else if (v >= 10) {
        l->text[l->len] = kPairs[2 * v];
        l->text[l->len + 1] = kPairs[2 * v + 1];
        l->len += 2;
    } else {
        l->text[l->len++] = (char)('0' + v);
    }
}

/* v in hexadecimal, at least width digits (at most 16). */
static void put_hex(struct Line *l, unsigned long v, int width)
{
    char digits[16];
    int n = 0;
    for (; v != 0 || n < width || n == 0; v >>= 4)
        digits[n++] = "0123456789abcdef"[v & 15];
    if (line_full(l))
        return;
    while (n > 0)
        l->text[l->len++] = digits[--n];
}

__attribute__((always_inline)) static inline void put_signed(struct Line *l, long long v)
{
    if (v < 0)
        PUT_LITERAL(l, "-");
    put_decimal(l, v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v);
}

/* The conversions the recorder's own formats use (%s, %d, %u, %x with l
 * or ll, a 0 and a width for %x), without the C library's printf: that
 * costs several times the rest of a recorded call.  A piece of a format
 * between conversions is short, and is copied as it is read. */
static void put_format(struct Line *l, const char *fmt, va_list ap)
{
    for (const char *p = fmt; !line_full(l); ++p) {
        char *out = l->text + l->len;
        char c;
        for (; (c = *p) != '%' && c != '\0'; ++p)
            *out++ = c;
        l->len = (size_t)(out - l->text);
        if (c == '\0')
            return;
        int width = 0, longs = 0;
        for (++p; *p >= '0' && *p <= '9'; ++p)
            width = width * 10 + (*p - '0');
        for (; *p == 'l'; ++p)
            ++longs;
        if (*p == 's')
            put_text(l, va_arg(ap, const char *));
        else if (*p == 'd' && longs == 0)
            put_signed(l, va_arg(ap, int));
        else if (*p == 'd')
            put_signed(l, longs == 1 ? va_arg(ap, long) : va_arg(ap, long long));
        else if (*p == 'x')
            put_hex(l, longs == 0 ? va_arg(ap, unsigned) : va_arg(ap, unsigned long), width);
        else if (longs == 0)
            put_decimal(l, va_arg(ap, unsigned));
        else
            put_decimal(l, longs == 1 ? va_arg(ap, unsigned long) : va_arg(ap, unsigned long long));
    }
}

/* Cuts the line to its bound, ends it and writes it. */
static void end_line(struct Line *l)
{
    if (l->len > LINE_MAX_BYTES)
        l->len = LINE_MAX_BYTES;
    l->text[l->len++] = '\n';
    put_line(l->text, l->len);
}

/* bytes with C escapes (\\ \" \n \t, \xHH for any other byte outside
 * printable ASCII, and for '|' too where bar is set, so that no " | "
 * can be read into a field). */
static void put_escaped(struct Line *l, const char *bytes, size_t n, int bar)
{
    for (size_t k = 0; k < n && !line_full(l); ++k) {
        unsigned char c = (unsigned char)bytes[k];
        char esc[4] = {'\\', (char)c, 0, 0};
        if (c == '\n' || c == '\t') {
            esc[1] = c == '\n' ? 'n' : 't';
            put_bytes(l, esc, 2);
        } else if (c == '\\' || c == '"') {
            put_bytes(l, esc, 2);
        } else if (c < 0x20 || c > 0x7e || (bar && c == '|')) {
            esc[1] = 'x';
            esc[2] = "0123456789abcdef"[c >> 4];
            esc[3] = "0123456789abcdef"[c & 15];
            put_bytes(l, esc, 4);
        } else {
            l->text[l->len++] = (char)c;
        }
    }
}

/* Reads the whole of an open file, at most size - 1 bytes, with the
 * recorder's own system calls; the length read. */
static size_t read_all(int fd, char *buf, size_t size)
{
    size_t got = 0;
    while (got < size - 1) {
        long n = syscall(SYS_read, fd, buf + got, size - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    buf[got] = '\0';
    return got;
}

/* A word of the run line: in double quotes with C escapes when it is
 * empty or holds a blank, a backslash, a quote or a byte outside
 * printable ASCII, else as it is. */
static void put_word(struct Line *l, const char *w, size_t n)
{
    int plain = n > 0;
    for (size_t i = 0; i < n && plain; ++i)
        plain = w[i] > ' ' && w[i] < 0x7f && w[i] != '\\' && w[i] != '"';
    if (plain) {
        put_bytes(l, w, n);
        return;
    }
    PUT_LITERAL(l, "\"");
    put_escaped(l, w, n, 0);
    PUT_LITERAL(l, "\"");
}

/* The command line as the process began, read before main: a program may
 * write into its arguments (a parser that cuts them in place), and
 * /proc/self/cmdline shows them as they are at the time (under qemu-user
 * too, which gives the guest's). */
static char g_cmdline[4096];
static size_t g_cmdline_len;

__attribute__((constructor)) static void keep_command_line(void)
{
    int err = errno;
    const char *path = getenv("KELVORA_RECORD");
    long fd = path != NULL && path[0] != '\0'
                  ? syscall(SYS_openat, AT_FDCWD, "/proc/self/cmdline", O_RDONLY | O_CLOEXEC)
                  : -1;
    if (fd >= 0) {
        g_cmdline_len = read_all((int)fd, g_cmdline, sizeof g_cmdline);
        syscall(SYS_close, (int)fd);
    }
    errno = err;
}

/* "run <program> <arg>...": the base name of argv[0], then the arguments. */
static void put_command(struct Line *l)
{
    PUT_LITERAL(l, "run");
    for (size_t at = 0; at < g_cmdline_len;) {
        const char *w = g_cmdline + at;
        size_t n = strlen(w);
        at += n + 1;
        if (w == g_cmdline) {
            const char *slash = strrchr(w, '/');
            n -= slash != NULL ? (size_t)(slash + 1 - w) : 0;
            w = slash != NULL ? slash + 1 : w;
        }
        PUT_LITERAL(l, " ");
        put_word(l, w, n);
    }
}

/* The number at the start of text as kelvoractl takes it (blanks, a sign,
 * digits, the rest ignored; held to an int), or 0 when there is none. */
static int scan_number(const char *text, long *value)
{
    /* scanf's white space in the C locale: ' ' and '\t' to '\r'. */
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    int negative = *text == '-';
    if (*text == '+' || *text == '-')
        ++text;
    if (*text < '0' || *text > '9')
        return 0;
    const long long limit = negative ? -(long long)INT_MIN : INT_MAX;
    long long magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (magnitude < limit) {
            magnitude = magnitude * 10 + (*text - '0');
            if (magnitude > limit)
                magnitude = limit;
        }
    }
    *value = (long)(negative ? -magnitude : magnitude);
    return 1;
}

/* A file or folder kelvoractl trusts for the model: of the given type,
 * root's or ours, writable by nobody else. */
static int model_trusted(int fd, mode_t type)
{
    struct stat st;
    return fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type &&
           (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/* The switch's model, as kelvoractl would read it from
 * /tmp/config/port_count: 1 with *ports, or 0.  The folder is opened
 * through the next definition of open, so that on the simulated switch
 * its layer shows the simulated /tmp/config (a folder is no call of the
 * trace); the rest goes through the recorder's own calls. */
static int read_model(long *ports)
{
    __typeof__(&open) next_open = NEXT(open, __typeof__(&open));
    __typeof__(&close) next_close = NEXT(close, __typeof__(&close));
    if (next_open == NULL || next_close == NULL)
        return 0;
    /* As large as kelvoractl reads. */
    static char text[64 * 1024 + 1];
    int dir = next_open("/tmp/config", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return 0;
    long fd = model_trusted(dir, S_IFDIR) ? syscall(SYS_openat, dir, "port_count",
                                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                                          : -1;
    next_close(dir);
    if (fd < 0)
        return 0;
    int got = model_trusted((int)fd, S_IFREG) && read_all((int)fd, text, sizeof text) > 0 &&
              scan_number(text, ports);
    syscall(SYS_close, (int)fd);
    return got;
}

/* The process's run line: "run <program> <arg>... | t=0 pid=<pid>
 * model=<ports|none> start=<s.us>", the wall-clock time of its t=0. */
static void put_run_line(void)
{
    struct Line l;
    l.len = 0;
    long ports;
    put_command(&l);
    PUT_LITERAL(&l, " | t=0");
    put_bytes(&l, g_pid_text, g_pid_len);
    if (read_model(&ports)) {
        PUT_LITERAL(&l, " model=");
        put_signed(&l, ports);
    } else {
        PUT_LITERAL(&l, " model=none");
    }
    PUT_LITERAL(&l, " start=");
    put_signed(&l, (long long)g_start.tv_sec);
    PUT_LITERAL(&l, ".");
    unsigned long long us = (unsigned long long)g_start.tv_nsec / 1000u;
    for (unsigned long long d = 100000; d > 1 && us < d; d /= 10)
        PUT_LITERAL(&l, "0");
    put_decimal(&l, us);
    end_line(&l);
}

/* Makes the recorder's state this process's: after a fork, the child
 * starts its own clock and writes its own run line. */
static void own_process(void)
{
    long pid = (long)getpid();
    if (pid == g_pid)
        return;
    g_pid = pid;
    g_based = 0;
    g_started = 0;
    g_pause_us = 0;
    struct Line l;
    l.len = 0;
    put_text(&l, " pid=");
    put_signed(&l, pid);
    memcpy(g_pid_text, l.text, l.len);
    g_pid_len = l.len;
}

/* The recorder's clock: microseconds since t=0, the process's first
 * reading of it (at its run line, or at the start of a first pause). */
static uint64_t clock_us(void)
{
    struct timespec ts;
    uint64_t m = 0;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0)
        m = (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
    if (!g_based) {
        g_base_us = m;
        g_based = 1;
        if (clock_gettime(CLOCK_REALTIME, &g_start) != 0)
            g_start.tv_sec = g_start.tv_nsec = 0;
    }
    return m - g_base_us + g_pause_us;
}

/* The clock of this process: a fork child starts its own. */
static uint64_t now_us(void)
{
    own_process();
    return clock_us();
}

/* Ends the line that holds the call and writes it, after the process's
 * run line when it is its first: the time t (from now_us()), the process,
 * the record's bytes, then the call's own fields (or null). */
static void finish(struct Line *l, uint64_t t, const void *rec, size_t rec_len, const char *fields)
{
    if (!g_started) {
        g_started = 1;
        put_run_line();
    }
    PUT_LITERAL(l, " | t=");
    put_decimal(l, t);
    if (!line_full(l)) {
        /* The whole buffer, a copy of known length. */
        memcpy(l->text + l->len, g_pid_text, sizeof g_pid_text);
        l->len += g_pid_len;
    }
    if (rec != NULL) {
        static const char kHex[] = "0123456789abcdef";
        const unsigned char *p = rec;
        PUT_LITERAL(l, " rec=");
        for (size_t i = 0; i < rec_len && !line_full(l); ++i) {
            l->text[l->len++] = kHex[p[i] >> 4];
            l->text[l->len++] = kHex[p[i] & 0xf];
        }
    }
    if (fields != NULL)
        put_text(l, fields);
    end_line(l);
}

/* Records one call, with its own fields (or null) after the recorder's;
 * errno is the caller's again afterwards. */
static void vnote(const char *fields, const char *fmt, va_list ap)
{
    int saved = errno;
    if (recording()) {
        uint64_t t = now_us();
        struct Line l;
        l.len = 0;
        put_format(&l, fmt, ap);
        finish(&l, t, NULL, 0, fields);
    }
    errno = saved;
}

static void note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void note(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vnote(NULL, fmt, ap);
    va_end(ap);
}

static void note_fields(const char *fields, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
static void note_fields(const char *fields, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vnote(fields, fmt, ap);
    va_end(ap);
}

/* A library call's line, the commonest of a run, made without a format:
 * "<name> <arg>... = <rc>", and " -> <shown>" when shown is not negative;
 * rc again.  The name comes in an array of kNameMax bytes, copied whole (a
 * copy of known length, made inline). */
enum { kNameMax = 32 };
static vtss_rc note_call(const void *rec, size_t rec_len, const char name[kNameMax],
                         size_t name_len, const long long *args, size_t nargs, vtss_rc rc,
                         long long shown)
{
    int saved = errno;
    if (recording()) {
        uint64_t t = now_us();
        struct Line l;
        memcpy(l.text, name, kNameMax);
        l.len = name_len;
        for (size_t i = 0; i < nargs; ++i) {
            PUT_LITERAL(&l, " ");
            put_signed(&l, args[i]);
        }
        PUT_LITERAL(&l, " = ");
        put_signed(&l, rc);
        if (shown >= 0) {
            PUT_LITERAL(&l, " -> ");
            put_decimal(&l, (unsigned long long)shown);
        }
        finish(&l, t, rec, rec_len, NULL);
    }
    errno = saved;
    return rc;
}

/* NOTE_CALL(rec, rec_len, "name", rc, shown, arg...); a longer name than
 * kNameMax - 1 does not compile. */
#define NOTE_CALL(rec, rec_len, name, rc, shown, ...)                          \
    note_call((rec), (rec_len), (const char[kNameMax]){name}, sizeof name - 1, \
              (const long long[]){__VA_ARGS__},                                \
              sizeof((const long long[]){__VA_ARGS__}) / sizeof(long long), (rc), (shown))

/* ---- errno and word names ------------------------------------------- */

struct Word {
    int value;
    const char *name;
};

/* The one list of errno names, the simulated switch's too, so that a
 * recording names every error as a simulated run does. */
static const struct Word kErrnos[] = {
#define ERRNO(name, generic) {name, #name},
#include "switchsim/common/errno_names.def"
#undef ERRNO
};

static const struct Word kDomains[] = {
    {AF_UNIX, "AF_UNIX"},     {AF_INET, "AF_INET"},       {AF_INET6, "AF_INET6"},
    {AF_PACKET, "AF_PACKET"}, {AF_NETLINK, "AF_NETLINK"},
};

static const struct Word kTypes[] = {
    {SOCK_STREAM, "SOCK_STREAM"},
    {SOCK_DGRAM, "SOCK_DGRAM"},
    {SOCK_RAW, "SOCK_RAW"},
    {SOCK_SEQPACKET, "SOCK_SEQPACKET"},
};

/* The word of value in table, or value as a decimal number in buf. */
static const char *word(const struct Word *table, size_t n, int value, char *buf, size_t size)
{
    for (size_t i = 0; i < n; ++i)
        if (table[i].value == value)
            return table[i].name;
    snprintf(buf, size, "%d", value);
    return buf;
}

/* The same, of a table array and into an array buf. */
#define WORD(table, value, buf) word(table, sizeof table / sizeof table[0], value, buf, sizeof buf)
#define ERRNO_NAME(err, buf) WORD(kErrnos, err, buf)

/* ---- the switch library --------------------------------------------- */

/* A library call with a record: rec is recorded when it is not null and,
 * for a record the call fills in, when the call succeeded. */
#define GOT(ptr, rc) ((rc) == 0 ? (const void *)(ptr) : NULL)

EXPORT vtss_rc vtss_port_status_get(vtss_inst_t inst, vtss_port_no_t port_no,
                                    vtss_port_status_t *status)
{
    REAL(vtss_port_status_get, -1);
    vtss_rc rc = real(inst, port_no, status);
    return NOTE_CALL(GOT(status, rc), sizeof *status, "vtss_port_status_get", rc, -1, port_no);
}

EXPORT vtss_rc vtss_port_conf_get(vtss_inst_t inst, vtss_port_no_t port_no, vtss_port_conf_t *conf)
{
    REAL(vtss_port_conf_get, -1);
    vtss_rc rc = real(inst, port_no, conf);
    return NOTE_CALL(GOT(conf, rc), sizeof *conf, "vtss_port_conf_get", rc, -1, port_no);
}

EXPORT vtss_rc vtss_port_conf_set(vtss_inst_t inst, vtss_port_no_t port_no,
                                  const vtss_port_conf_t *conf)
{
    REAL(vtss_port_conf_set, -1);
    vtss_rc rc = real(inst, port_no, conf);
    return NOTE_CALL(conf, sizeof *conf, "vtss_port_conf_set", rc, -1, port_no);
}

EXPORT vtss_rc port_conf_get(int32_t port_no, port_conf_t *conf)
{
    REAL(port_conf_get, -1);
    vtss_rc rc = real(port_no, conf);
    return NOTE_CALL(GOT(conf, rc), sizeof *conf, "port_conf_get", rc, -1, port_no);
}

EXPORT vtss_rc port_conf_set(int32_t port_no, const port_conf_t *conf)
{
    REAL(port_conf_set, -1);
    vtss_rc rc = real(port_no, conf);
    return NOTE_CALL(conf, sizeof *conf, "port_conf_set", rc, -1, port_no);
}

EXPORT vtss_rc vtss_qos_port_conf_get(vtss_inst_t inst, vtss_port_no_t port_no,
                                      vtss_qos_port_conf_t *conf)
{
    REAL(vtss_qos_port_conf_get, -1);
    vtss_rc rc = real(inst, port_no, conf);
    return NOTE_CALL(GOT(conf, rc), sizeof *conf, "vtss_qos_port_conf_get", rc, -1, port_no);
}

EXPORT vtss_rc vtss_qos_port_conf_set(vtss_inst_t inst, vtss_port_no_t port_no,
                                      const vtss_qos_port_conf_t *conf)
{
    REAL(vtss_qos_port_conf_set, -1);
    vtss_rc rc = real(inst, port_no, conf);
    return NOTE_CALL(conf, sizeof *conf, "vtss_qos_port_conf_set", rc, -1, port_no);
}

EXPORT vtss_rc vtss_phy_conf_set(vtss_inst_t inst, vtss_port_no_t port_no,
                                 const vtss_phy_conf_t *conf)
{
    REAL(vtss_phy_conf_set, -1);
    vtss_rc rc = real(inst, port_no, conf);
    return NOTE_CALL(conf, sizeof *conf, "vtss_phy_conf_set", rc, -1, port_no);
}

EXPORT vtss_rc vtss_phy_reset(vtss_inst_t inst, vtss_port_no_t port_no,
                              const vtss_phy_reset_conf_t *conf)
{
    REAL(vtss_phy_reset, -1);
    vtss_rc rc = real(inst, port_no, conf);
    return NOTE_CALL(conf, sizeof *conf, "vtss_phy_reset", rc, -1, port_no);
}

EXPORT vtss_rc vtss_stp_port_state_set(vtss_inst_t inst, vtss_port_no_t port_no, int32_t state)
{
    REAL(vtss_stp_port_state_set, -1);
    vtss_rc rc = real(inst, port_no, state);
    return NOTE_CALL(NULL, 0, "vtss_stp_port_state_set", rc, -1, port_no, state);
}

EXPORT vtss_rc vtss_vlan_port_members_get(vtss_inst_t inst, vtss_vid_t vid,
                                          uint8_t member[VTSS_PORT_COUNT])
{
    REAL(vtss_vlan_port_members_get, -1);
    vtss_rc rc = real(inst, vid, member);
    return NOTE_CALL(GOT(member, rc), VTSS_PORT_COUNT, "vtss_vlan_port_members_get", rc, -1,
                     (unsigned)vid);
}

EXPORT vtss_rc vtss_vlan_port_members_set(vtss_inst_t inst, vtss_vid_t vid,
                                          const uint8_t member[VTSS_PORT_COUNT])
{
    REAL(vtss_vlan_port_members_set, -1);
    vtss_rc rc = real(inst, vid, member);
    return NOTE_CALL(member, VTSS_PORT_COUNT, "vtss_vlan_port_members_set", rc, -1, (unsigned)vid);
}

EXPORT vtss_rc vtss_vlan_port_conf_get(vtss_inst_t inst, vtss_port_no_t port_no,
                                       vtss_vlan_port_conf_t *conf)
{
    REAL(vtss_vlan_port_conf_get, -1);
    vtss_rc rc = real(inst, port_no, conf);
    return NOTE_CALL(GOT(conf, rc), sizeof *conf, "vtss_vlan_port_conf_get", rc, -1, port_no);
}

EXPORT vtss_rc vtss_vlan_port_conf_set(vtss_inst_t inst, vtss_port_no_t port_no,
                                       const vtss_vlan_port_conf_t *conf)
{
    REAL(vtss_vlan_port_conf_set, -1);
    vtss_rc rc = real(inst, port_no, conf);
    return NOTE_CALL(conf, sizeof *conf, "vtss_vlan_port_conf_set", rc, -1, port_no);
}

EXPORT vtss_rc vtss_isolated_vlan_set(vtss_inst_t inst, vtss_vid_t vid, uint8_t isolated)
{
    REAL(vtss_isolated_vlan_set, -1);
    vtss_rc rc = real(inst, vid, isolated);
    return NOTE_CALL(NULL, 0, "vtss_isolated_vlan_set", rc, -1, (unsigned)vid, (unsigned)isolated);
}

EXPORT vtss_rc vtss_gpio_mode_set(vtss_inst_t inst, vtss_chip_no_t chip_no, vtss_gpio_no_t gpio_no,
                                  int32_t mode)
{
    REAL(vtss_gpio_mode_set, -1);
    vtss_rc rc = real(inst, chip_no, gpio_no, mode);
    return NOTE_CALL(NULL, 0, "vtss_gpio_mode_set", rc, -1, chip_no, gpio_no, mode);
}

EXPORT vtss_rc vtss_gpio_read(vtss_inst_t inst, vtss_chip_no_t chip_no, vtss_gpio_no_t gpio_no,
                              uint8_t *value)
{
    REAL(vtss_gpio_read, -1);
    vtss_rc rc = real(inst, chip_no, gpio_no, value);
    long long shown = rc == 0 && value != NULL ? *value : -1;
    return NOTE_CALL(NULL, 0, "vtss_gpio_read", rc, shown, chip_no, gpio_no);
}

EXPORT vtss_rc vtss_gpio_write(vtss_inst_t inst, vtss_chip_no_t chip_no, vtss_gpio_no_t gpio_no,
                               uint8_t value)
{
    REAL(vtss_gpio_write, -1);
    vtss_rc rc = real(inst, chip_no, gpio_no, value);
    return NOTE_CALL(NULL, 0, "vtss_gpio_write", rc, -1, chip_no, gpio_no, (unsigned)value);
}

EXPORT vtss_rc vtss_ace_init(vtss_inst_t inst, int32_t type, vtss_ace_t *ace)
{
    REAL(vtss_ace_init, -1);
    vtss_rc rc = real(inst, type, ace);
    return NOTE_CALL(GOT(ace, rc), sizeof *ace, "vtss_ace_init", rc, -1, type);
}

EXPORT vtss_rc vtss_ace_add(vtss_inst_t inst, vtss_ace_id_t ace_id_before, const vtss_ace_t *ace)
{
    REAL(vtss_ace_add, -1);
    /* The entry's id as handed in: the call may not change the caller's
     * record, but nothing here relies on that. */
    vtss_ace_id_t id = ace != NULL ? ace->id : 0;
    vtss_rc rc = real(inst, ace_id_before, ace);
    return NOTE_CALL(ace, sizeof *ace, "vtss_ace_add", rc, -1, ace_id_before, id);
}

EXPORT vtss_rc vtss_ace_del(vtss_inst_t inst, vtss_ace_id_t ace_id)
{
    REAL(vtss_ace_del, -1);
    vtss_rc rc = real(inst, ace_id);
    return NOTE_CALL(NULL, 0, "vtss_ace_del", rc, -1, ace_id);
}

/* ---- the switch's files -------------------------------------------- */

/* The tools' own files: the PoE state and its temporaries and lock, and
 * the model's settings and their folder. */
static int is_state_file(const char *path)
{
    return path != NULL &&
           (strncmp(path, "/tmp/poestate", 13) == 0 || strncmp(path, "/tmp/config/", 12) == 0 ||
            strcmp(path, "/tmp/config") == 0);
}

/* The folders of the switch's files that the tool opened, so that a name
 * relative to one of them is known for the file it names.  A descriptor
 * is taken for its folder only while it still is that folder: fdopendir
 * and closedir close it where no wrapper sees. */
static struct {
    int fd;
    dev_t dev;
    ino_t ino;
    const char *name;
} g_folders[4] = {{-1, 0, 0, NULL}, {-1, 0, 0, NULL}, {-1, 0, 0, NULL}, {-1, 0, 0, NULL}};

static void folder_opened(const char *path, int fd)
{
    static const char *const kFolders[] = {"/tmp", "/tmp/config"};
    struct stat st;
    for (size_t k = 0; k < sizeof kFolders / sizeof kFolders[0]; ++k) {
        if (strcmp(path, kFolders[k]) != 0 || fstat(fd, &st) != 0)
            continue;
        size_t i = 0;
        while (i + 1 < sizeof g_folders / sizeof g_folders[0] && g_folders[i].fd >= 0 &&
               g_folders[i].fd != fd)
            ++i;
        g_folders[i].fd = fd;
        g_folders[i].dev = st.st_dev;
        g_folders[i].ino = st.st_ino;
        g_folders[i].name = kFolders[k];
    }
}

/* The name of the switch's file that path names relative to dirfd, in
 * out: 1, or 0 for any other file. */
static int switch_name(int dirfd, const char *path, char *out, size_t size)
{
    if (path == NULL)
        return 0;
    size_t len = strlen(path);
    if (path[0] == '/') {
        if (!is_state_file(path) || len >= size)
            return 0;
        memcpy(out, path, len + 1);
        return 1;
    }
    struct stat st;
    for (size_t i = 0; i < sizeof g_folders / sizeof g_folders[0]; ++i) {
        if (dirfd < 0 || g_folders[i].fd != dirfd)
            continue;
        if (fstat(dirfd, &st) != 0 || st.st_dev != g_folders[i].dev ||
            st.st_ino != g_folders[i].ino)
            return 0;
        size_t at = strlen(g_folders[i].name);
        if (at + 1 + len >= size)
            return 0;
        memcpy(out, g_folders[i].name, at);
        out[at] = '/';
        memcpy(out + at + 1, path, len + 1);
        return is_state_file(out);
    }
    return 0;
}

#define CONTENT_MAX 256

/* ` content="..."`: the first bytes of the regular file behind fd, read
 * through a descriptor of the recorder's own (so that the tool's offset
 * stays where it is), "..." after them when there is more; nothing for any
 * other kind of file. */
static void put_content(struct Line *l, int fd)
{
    char bytes[CONTENT_MAX + 2];
    char link[32];
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    long own = syscall(SYS_openat, AT_FDCWD, link, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0)
        return;
    size_t n = read_all((int)own, bytes, sizeof bytes);
    syscall(SYS_close, (int)own);
    PUT_LITERAL(l, " content=\"");
    put_escaped(l, bytes, n < CONTENT_MAX ? n : CONTENT_MAX, 1);
    if (n > CONTENT_MAX)
        PUT_LITERAL(l, "...");
    PUT_LITERAL(l, "\"");
}

/* What an open of one of the switch's files returned: a folder is kept
 * for the names relative to it, and an open for reading of the state file
 * or the port count is recorded with what the file holds. */
static void switch_file_opened(int dirfd, const char *path, int flags, int fd)
{
    int err = errno;
    char name[256];
    if (fd >= 0 && dirfd == AT_FDCWD && path != NULL)
        folder_opened(path, fd);
    if ((flags & O_ACCMODE) == O_WRONLY || !switch_name(dirfd, path, name, sizeof name) ||
        (strcmp(name, "/tmp/poestate") != 0 && strcmp(name, "/tmp/config/port_count") != 0) ||
        !recording()) {
        errno = err;
        return;
    }
    char buf[16];
    if (fd >= 0) {
        struct Line field;
        field.len = 0;
        put_content(&field, fd);
        field.text[field.len] = '\0';
        note_fields(field.text, "open %s = 0", name);
    } else {
        note("open %s = -1 %s", name, ERRNO_NAME(err, buf));
    }
    errno = err;
}

/* ---- /dev/i2c-0 ----------------------------------------------------- */

/* The descriptors this process opened on the bus: few, and a tool opens
 * one at a time. */
#define BUS_FDS 8
static int g_bus[BUS_FDS] = {-1, -1, -1, -1, -1, -1, -1, -1};

static int is_bus(int fd)
{
    for (int i = 0; i < BUS_FDS; ++i)
        if (fd >= 0 && g_bus[i] == fd)
            return 1;
    return 0;
}

static void bus_opened(int fd)
{
    for (int i = 0; i < BUS_FDS; ++i) {
        if (g_bus[i] < 0 || g_bus[i] == fd) {
            g_bus[i] = fd;
            return;
        }
    }
}

static void bus_closed(int fd)
{
    for (int i = 0; i < BUS_FDS; ++i)
        if (g_bus[i] == fd)
            g_bus[i] = -1;
}

/* What an open returned, recorded as the call was: the bus, or one of the
 * switch's files.  The bus's name is absolute, so the folder an openat
 * names does not matter, as on the simulated switch. */
static int opened(int dirfd, const char *path, int flags, int fd)
{
    if (path == NULL || strcmp(path, kI2cDevice) != 0) {
        switch_file_opened(dirfd, path, flags, fd);
        return fd;
    }
    if (fd >= 0) {
        bus_opened(fd);
        note("i2c_open = 0");
    } else {
        char buf[16];
        note("i2c_open = -1 %s", ERRNO_NAME(errno, buf));
    }
    return fd;
}

/* The mode argument, there only when the flags make a file. */
#define OPEN_MODE(flags)                                                  \
    __extension__({                                                       \
        int mode_ = 0;                                                    \
        if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) { \
            va_list ap_;                                                  \
            va_start(ap_, flags);                                         \
            mode_ = va_arg(ap_, int);                                     \
            va_end(ap_);                                                  \
        }                                                                 \
        mode_;                                                            \
    })

#ifndef O_TMPFILE
#define O_TMPFILE 0
#endif

EXPORT int open(const char *path, int flags, ...)
{
    int mode = OPEN_MODE(flags);
    REAL(open, -1);
    return opened(AT_FDCWD, path, flags, real(path, flags, mode));
}

/* musl has no open64 of its own, only a macro naming open. */
#ifndef open64
EXPORT int open64(const char *path, int flags, ...)
{
    int mode = OPEN_MODE(flags);
    REAL(open64, -1);
    return opened(AT_FDCWD, path, flags, real(path, flags, mode));
}

EXPORT int __open_2(const char *path, int flags)
{
    REAL(__open_2, -1);
    return opened(AT_FDCWD, path, flags, real(path, flags));
}

EXPORT int __open64_2(const char *path, int flags)
{
    REAL(__open64_2, -1);
    return opened(AT_FDCWD, path, flags, real(path, flags));
}
#endif

EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    int mode = OPEN_MODE(flags);
    REAL(openat, -1);
    return opened(dirfd, path, flags, real(dirfd, path, flags, mode));
}

/* musl has no openat64 of its own, only a macro naming openat. */
#ifndef openat64
EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    int mode = OPEN_MODE(flags);
    REAL(openat64, -1);
    return opened(dirfd, path, flags, real(dirfd, path, flags, mode));
}

EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
    REAL(__openat_2, -1);
    return opened(dirfd, path, flags, real(dirfd, path, flags));
}

EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
    REAL(__openat64_2, -1);
    return opened(dirfd, path, flags, real(dirfd, path, flags));
}
#endif

EXPORT int close(int fd)
{
    REAL(close, -1);
    int bus = is_bus(fd);
    int rc = real(fd);
    if (bus) {
        bus_closed(fd);
        if (rc == 0) {
            note("i2c_close");
        } else {
            char buf[16];
            note("i2c_close = -1 %s", ERRNO_NAME(errno, buf));
        }
    }
    return rc;
}

/* A one-byte transfer shows its byte (a write's even when it failed);
 * anything else its length. */
static void note_transfer(const char *op, size_t count, long n, const unsigned char *byte,
                          int is_read)
{
    char buf[16];
    if (n < 0 && count == 1 && is_read)
        note("%s = -1 %s", op, ERRNO_NAME(errno, buf));
    else if (n < 0 && count == 1)
        note("%s 0x%02x = -1 %s", op, (unsigned)*byte, ERRNO_NAME(errno, buf));
    else if (n < 0)
        note("%s len=%lu = -1 %s", op, (unsigned long)count, ERRNO_NAME(errno, buf));
    else if (count != 1 || n != 1)
        note("%s len=%lu = %ld", op, (unsigned long)count, n);
    else if (is_read)
        note("%s = 1 -> 0x%02x", op, (unsigned)*byte);
    else
        note("%s 0x%02x = 1", op, (unsigned)*byte);
}

EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    REAL(read, -1);
    ssize_t n = real(fd, buf, count);
    if (is_bus(fd))
        note_transfer("i2c_read", count, (long)n, buf, 1);
    return n;
}

EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t size)
{
    REAL(__read_chk, -1);
    ssize_t n = real(fd, buf, count, size);
    if (is_bus(fd))
        note_transfer("i2c_read", count, (long)n, buf, 1);
    return n;
}

EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    REAL(write, -1);
    /* The byte as handed in, in case the call fails. */
    unsigned char byte = count == 1 && buf != NULL ? *(const unsigned char *)buf : 0;
    ssize_t n = real(fd, buf, count);
    if (is_bus(fd))
        note_transfer("i2c_write", count, (long)n, &byte, 0);
    return n;
}

/* ---- requests: the bus and the "eth0" driver ------------------------ */

/* The interface name of a driver request, printable and terminated. */
static void ifname_text(const void *arg, char out[17])
{
    const char *name = arg;
    size_t i = 0;
    for (; i < 16 && name[i] != '\0'; ++i) {
        unsigned char c = (unsigned char)name[i];
        out[i] = c > ' ' && c < 0x7f ? (char)c : '?';
    }
    out[i] = '\0';
}

/* The length of the program an install request carries: its ifreq holds,
 * after the 16-byte name, the address of a sock_fprog whose first member
 * is the instruction count. */
static int filter_length(const void *arg, unsigned *len)
{
    const struct {
        char name[16];
        const struct {
            unsigned short len;
        } * prog;
    } *ifr = arg;
    if (ifr->prog == NULL)
        return 0;
    *len = ifr->prog->len;
    return 1;
}

static void note_request(int fd, unsigned long request, const void *arg, int rc)
{
    char buf[16];
    char result[32];
    if (rc == 0)
        snprintf(result, sizeof result, "= 0");
    else
        snprintf(result, sizeof result, "= %d %s", rc, ERRNO_NAME(errno, buf));
    if (is_bus(fd)) {
        if (request == REQ_I2C_SLAVE)
            note("i2c_slave 0x%02lx %s", (unsigned long)(uintptr_t)arg, result);
        else
            note("i2c_ioctl 0x%lx %s", request, result);
        return;
    }
    if ((request != REQ_SETFILT && request != REQ_CLRFILT) || arg == NULL)
        return;
    char name[17];
    ifname_text(arg, name);
    const char *what = request == REQ_SETFILT ? "SIOCETHDRVSETFILT" : "SIOCETHDRVCLRFILT";
    unsigned len = 0;
    /* Only eth0 has the driver that reads a length. */
    if (request == REQ_SETFILT && strcmp(name, "eth0") == 0 && filter_length(arg, &len))
        note("%s %s len=%u %s", name, what, len, result);
    else
        note("%s %s %s", name, what, result);
}

/* One definition serves the C libraries' prototypes, int or unsigned long
 * request alike: the tools pass one pointer or number after it. */
EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    REAL(ioctl, -1);
    int rc = real(fd, request, arg);
    note_request(fd, request, arg, rc);
    return rc;
}

#if __SIZEOF_LONG__ == 4
/* glibc's name of ioctl for a program built with a 64-bit time_t on a
 * 32-bit target. */
EXPORT int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    REAL(__ioctl_time64, -1);
    int rc = real(fd, request, arg);
    note_request(fd, request, arg, rc);
    return rc;
}
#endif

EXPORT int socket(int domain, int type, int protocol)
{
    REAL(socket, -1);
    int fd = real(domain, type, protocol);
    char dom_buf[16], type_buf[16], err_buf[16];
    const char *dom = WORD(kDomains, domain, dom_buf);
    const char *base = WORD(kTypes, type & ~(SOCK_CLOEXEC | SOCK_NONBLOCK), type_buf);
    const char *cloexec = (type & SOCK_CLOEXEC) != 0 ? "|SOCK_CLOEXEC" : "";
    const char *nonblock = (type & SOCK_NONBLOCK) != 0 ? "|SOCK_NONBLOCK" : "";
    if (fd >= 0)
        note("socket %s %s%s%s = 0", dom, base, cloexec, nonblock);
    else
        note("socket %s %s%s%s = -1 %s", dom, base, cloexec, nonblock, ERRNO_NAME(errno, err_buf));
    return fd;
}

/* ---- pauses --------------------------------------------------------- */

/* A pause is recorded, "<name> <asked>", at the time it began; one that
 * took less time than the asked_us it asked for (a simulated switch's
 * virtual pause) still moves the clock by what it asked, so that the
 * recorded times read as on the switch.  errno is the caller's again
 * afterwards. */
static void note_pause(uint64_t began, const char *name, size_t name_len, unsigned long long asked,
                       uint64_t asked_us)
{
    int saved = errno;
    if (recording()) {
        struct Line l;
        l.len = 0;
        put_bytes(&l, name, name_len);
        PUT_LITERAL(&l, " ");
        put_decimal(&l, asked);
        finish(&l, began, NULL, 0, NULL);
    }
    uint64_t took = clock_us() - began;
    if (took < asked_us)
        g_pause_us += asked_us - took;
    errno = saved;
}

#define NOTE_PAUSE(began, name, asked, asked_us) \
    note_pause((began), name, sizeof name - 1, (asked), (asked_us))

EXPORT int usleep(useconds_t us)
{
    REAL(usleep, -1);
    uint64_t began = now_us();
    int rc = real(us);
    NOTE_PAUSE(began, "usleep", us, us);
    return rc;
}

EXPORT unsigned int sleep(unsigned int seconds)
{
    REAL(sleep, 0);
    uint64_t began = now_us();
    unsigned int left = real(seconds);
    NOTE_PAUSE(began, "sleep", seconds, (uint64_t)(seconds - left) * 1000000u);
    return left;
}

/* musl on a 32-bit target gives nanosleep, with its 64-bit time_t, the
 * name below: the definition here carries that name too, and so must the
 * one it goes on to. */
#ifdef _REDIR_TIME64
#define NANOSLEEP_NEXT __nanosleep_time64
#else
#define NANOSLEEP_NEXT nanosleep
#endif

EXPORT int nanosleep(const struct timespec *req, struct timespec *rem)
{
    REAL_OF(NANOSLEEP_NEXT, nanosleep, -1);
    uint64_t began = now_us();
    int rc = real(req, rem);
    /* A refused request paused nothing. */
    if (req != NULL && req->tv_sec >= 0 && req->tv_nsec >= 0 && req->tv_nsec < 1000000000L) {
        unsigned long long ns =
            (unsigned long long)req->tv_sec * 1000000000ull + (unsigned long long)req->tv_nsec;
        NOTE_PAUSE(began, "nanosleep", ns, ns / 1000 + (ns % 1000 != 0 ? 1 : 0));
    }
    return rc;
}

/* ---- syslog --------------------------------------------------------- */

#define IDENT_MAX 64
#define MESSAGE_MAX 1024

/* What openlog set, as the C library keeps it: the identity is copied,
 * the trace must not depend on the caller's buffer living on. */
static struct {
    char ident[IDENT_MAX];
    int has_ident;
    int option;
    int facility;
    int mask;
} g_log = {{0}, 0, 0, LOG_USER, 0xff};

/* Without openlog, glibc and musl tag a message with the program's name;
 * uClibc-ng tags it "syslog" (and may not have the program's name). */
static const char *log_ident(void)
{
    if (g_log.has_ident)
        return g_log.ident;
#ifdef __UCLIBC__
    return "syslog";
#else
    return program_invocation_short_name;
#endif
}

/* text with C escapes (\n, \t, \r, \\, \ooo for other control bytes),
 * cut to fit out. */
static void escape(const char *text, char *out, size_t size)
{
    size_t o = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; ++p) {
        char buf[5];
        const char *piece = buf;
        if (*p == '\n')
            piece = "\\n";
        else if (*p == '\t')
            piece = "\\t";
        else if (*p == '\r')
            piece = "\\r";
        else if (*p == '\\')
            piece = "\\\\";
        else if (*p < 0x20 || *p == 0x7f)
            snprintf(buf, sizeof buf, "\\%03o", *p);
        else {
            buf[0] = (char)*p;
            buf[1] = '\0';
        }
        size_t len = strlen(piece);
        if (o + len + 1 > size)
            break;
        memcpy(out + o, piece, len);
        o += len;
    }
    out[o] = '\0';
}

/* Records a message before it goes on: errno is still the caller's, so %m
 * names the right error. */
static void note_message(int priority, const char *fmt, va_list ap)
{
    int saved = errno;
    priority &= LOG_PRIMASK | LOG_FACMASK;
    int level = LOG_PRI(priority);
    if ((LOG_MASK(level) & g_log.mask) == 0 || !recording()) {
        errno = saved;
        return;
    }
    char text[MESSAGE_MAX];
    va_list copy;
    va_copy(copy, ap);
    vsnprintf(text, sizeof text, fmt, copy);
    va_end(copy);
    char escaped[4 * MESSAGE_MAX];
    escape(text, escaped, sizeof escaped);
    int facility = (priority & LOG_FACMASK) != 0 ? (priority & LOG_FACMASK) : g_log.facility;
    note("syslog ident=%s option=%d facility=%d level=%d text=%s", log_ident(), g_log.option,
         facility, level, escaped);
    errno = saved;
}

EXPORT void openlog(const char *id, int option, int facility)
{
    __typeof__(&openlog) real = NEXT(openlog, __typeof__(&openlog));
    if (id != NULL) {
        snprintf(g_log.ident, sizeof g_log.ident, "%s", id);
        g_log.has_ident = 1;
    }
    g_log.option = option;
    if (facility != 0 && (facility & ~LOG_FACMASK) == 0)
        g_log.facility = facility;
    if (real != NULL)
        real(id, option, facility);
}

EXPORT void closelog(void)
{
    __typeof__(&closelog) real = NEXT(closelog, __typeof__(&closelog));
    g_log.has_ident = 0;
    g_log.option = 0;
    g_log.facility = LOG_USER;
    if (real != NULL)
        real();
}

EXPORT int setlogmask(int mask)
{
    __typeof__(&setlogmask) real = NEXT(setlogmask, __typeof__(&setlogmask));
    if (mask != 0)
        g_log.mask = mask;
    return real != NULL ? real(mask) : 0;
}

/* syslog and __syslog_chk go on as their va_list forms, which do the same. */
EXPORT void vsyslog(int priority, const char *fmt, va_list ap)
{
    __typeof__(&vsyslog) real = NEXT(vsyslog, __typeof__(&vsyslog));
    note_message(priority, fmt, ap);
    if (real != NULL)
        real(priority, fmt, ap);
}

EXPORT void syslog(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsyslog(priority, fmt, ap);
    va_end(ap);
}

EXPORT void __vsyslog_chk(int priority, int flag, const char *fmt, va_list ap)
{
    __typeof__(&__vsyslog_chk) real = NEXT(__vsyslog_chk, __typeof__(&__vsyslog_chk));
    if (real == NULL) {
        vsyslog(priority, fmt, ap);
        return;
    }
    note_message(priority, fmt, ap);
    real(priority, flag, fmt, ap);
}

EXPORT void __syslog_chk(int priority, int flag, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    __vsyslog_chk(priority, flag, fmt, ap);
    va_end(ap);
}

/* ---- the state files ------------------------------------------------ */

EXPORT int rename(const char *from, const char *to)
{
    REAL(rename, -1);
    int rc = real(from, to);
    if (is_state_file(from) || is_state_file(to)) {
        char buf[16];
        if (rc == 0)
            note("rename %s %s = 0", from, to);
        else
            note("rename %s %s = -1 %s", from, to, ERRNO_NAME(errno, buf));
    }
    return rc;
}

/* A removal of one of the switch's files, with its name as the tool gave
 * it: kelvoractl's own temporaries, and a sweep of those a killed run
 * left. */
static void note_removal(const char *call, int rc, const char *path)
{
    char buf[16];
    if (rc == 0)
        note("%s %s = 0", call, path);
    else
        note("%s %s = -1 %s", call, path, ERRNO_NAME(errno, buf));
}

EXPORT int unlink(const char *path)
{
    REAL(unlink, -1);
    int rc = real(path);
    if (is_state_file(path))
        note_removal("unlink", rc, path);
    return rc;
}

EXPORT int unlinkat(int dirfd, const char *path, int flags)
{
    REAL(unlinkat, -1);
    int err = errno;
    char name[256];
    /* Looked at before the call: after it, the name is gone. */
    int ours = switch_name(dirfd, path, name, sizeof name);
    errno = err;
    int rc = real(dirfd, path, flags);
    if (ours)
        note_removal("unlinkat", rc, path);
    return rc;
}

/* Only a refused lock is an event: a run that gets its lock at once shows
 * nothing, as on the simulated switch. */
EXPORT int flock(int fd, int operation)
{
    REAL(flock, -1);
    int rc = real(fd, operation);
    if (rc != 0) {
        char buf[16];
        note("flock %d = -1 %s", operation, ERRNO_NAME(errno, buf));
    }
    return rc;
}
