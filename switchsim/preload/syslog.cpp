// syslog capture: each message goes to the trace with the identity, the
// openlog options, the facility and the level; with LOG_PERROR the copy on
// standard error is written as the program's C library writes it.
// Nothing reaches /dev/log or the console.
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "switchsim/preload/preload.h"

namespace {

constexpr size_t kIdentMax = 64;
constexpr size_t kMessageMax = 1024;

// What openlog set for this process.  The identity is copied: the trace
// must not depend on the caller's buffer living on.
struct LogSettings {
    char ident[kIdentMax];
    bool has_ident;
    int option;
    int facility;
    int mask;
};
LogSettings g_log = {{0}, false, 0, LOG_USER, 0xff};

// Without openlog, glibc and musl tag a message with the program's name;
// uClibc-ng tags it "syslog" (and may not have the program's name at all).
const char *ident()
{
    if (g_log.has_ident)
        return g_log.ident;
#ifdef __UCLIBC__
    return "syslog";
#else
    return program_invocation_short_name;
#endif
}

// text with C escapes (\n, \t, \r, \\, \ooo for other control bytes), cut
// to fit out.
void escape(const char *text, char *out, size_t size)
{
    size_t o = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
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
            std::snprintf(buf, sizeof buf, "\\%03o", *p);
        else {
            buf[0] = static_cast<char>(*p);
            buf[1] = '\0';
        }
        size_t len = std::strlen(piece);
        if (o + len + 1 > size)
            break;
        std::memcpy(out + o, piece, len);
        o += len;
    }
    out[o] = '\0';
}

// uClibc-ng's syslog ends the copy with a newline of its own, after one
// the text may end in (an empty line then); glibc and musl add one only
// when the text has none.
#ifdef __UCLIBC__
constexpr bool kNewlineAlways = true;
#else
constexpr bool kNewlineAlways = false;
#endif

// The copy on standard error, as the program's C library makes it:
// "ident[pid]: text" (the pid with LOG_PID) and the newline.  One write.
void copy_to_stderr(const char *text)
{
    char line[kMessageMax + kIdentMax + 32];
    int n;
    if ((g_log.option & LOG_PID) != 0)
        n = std::snprintf(line, sizeof line, "%s[%d]: %s", ident(), static_cast<int>(getpid()),
                          text);
    else
        n = std::snprintf(line, sizeof line, "%s: %s", ident(), text);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    if (kNewlineAlways || len == 0 || line[len - 1] != '\n') {
        if (len == sizeof line - 1)
            --len;
        line[len++] = '\n';
    }
    syscall(SYS_write, 2, line, len);
}

void log_message(int priority, const char *fmt, va_list ap)
{
    preload::ErrnoKeeper keep;
    priority &= LOG_PRIMASK | LOG_FACMASK;
    int level = LOG_PRI(priority);
    if ((LOG_MASK(level) & g_log.mask) == 0)
        return;
    char text[kMessageMax];
    // errno is still the caller's here, so %m names the right error.
    std::vsnprintf(text, sizeof text, fmt, ap);
    int facility = (priority & LOG_FACMASK) != 0 ? (priority & LOG_FACMASK) : g_log.facility;
    if ((g_log.option & LOG_PERROR) != 0)
        copy_to_stderr(text);
    sim::State *s = sim::state();
    if (s == nullptr)
        return;
    char escaped[4 * kMessageMax];
    escape(text, escaped, sizeof escaped);
    sim::Locked lock(s);
    sim::trace(s, "syslog ident=%s option=%d facility=%d level=%d text=%s", ident(), g_log.option,
               facility, level, escaped);
}

}  // namespace

// As glibc: a facility with bits outside the facility mask is ignored.
PRELOAD_EXPORT void openlog(const char *id, int option, int facility)
{
    if (id != nullptr) {
        std::snprintf(g_log.ident, sizeof g_log.ident, "%s", id);
        g_log.has_ident = true;
    }
    g_log.option = option;
    if (facility != 0 && (facility & ~LOG_FACMASK) == 0)
        g_log.facility = facility;
}

// Back to the settings of a process that never called openlog.
PRELOAD_EXPORT void closelog(void)
{
    g_log.has_ident = false;
    g_log.option = 0;
    g_log.facility = LOG_USER;
}

PRELOAD_EXPORT int setlogmask(int mask)
{
    int old = g_log.mask;
    if (mask != 0)
        g_log.mask = mask;
    return old;
}

PRELOAD_EXPORT void syslog(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_message(priority, fmt, ap);
    va_end(ap);
}

PRELOAD_EXPORT void vsyslog(int priority, const char *fmt, va_list ap)
{
    log_message(priority, fmt, ap);
}

PRELOAD_EXPORT void __syslog_chk(int priority, int, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_message(priority, fmt, ap);
    va_end(ap);
}

PRELOAD_EXPORT void __vsyslog_chk(int priority, int, const char *fmt, va_list ap)
{
    log_message(priority, fmt, ap);
}
