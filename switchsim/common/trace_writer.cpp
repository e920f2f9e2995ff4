// The trace writer: the lines of $SWITCHSIM_DIR/trace.log, appended
// through the mapping's checked folder, each process's run line first;
// the public trace(), trace_fields() and c_escape().
#include <cstdarg>
#include <cstdio>

#include <fcntl.h>

#include "switchsim/common/state_detail.h"

namespace sim {
namespace detail {
namespace {

int g_trace_fd = -1;

RunMark g_own_mark;

RunMark &run_mark()
{
    return &switchsim_run_mark != nullptr ? switchsim_run_mark : g_own_mark;
}

bool needs_quotes(const char *word, size_t len)
{
    for (size_t k = 0; k < len; ++k) {
        const unsigned char c = static_cast<unsigned char>(word[k]);
        if (c <= ' ' || c > 0x7e || c == '\\' || c == '"')
            return true;
    }
    return len == 0;
}

// A blank and one word of the command line at out; the length written.
size_t put_word(const char *word, size_t len, char *out, size_t size)
{
    size_t at = 0;
    if (at + 1 < size)
        out[at++] = ' ';
    if (!needs_quotes(word, len)) {
        const size_t n = len < size - at - 1 ? len : size - at - 1;
        std::memcpy(out + at, word, n);
        out[at + n] = '\0';
        return at + n;
    }
    if (at + 1 < size)
        out[at++] = '"';
    at += c_escape(word, len, out + at, size - at, false);
    if (at + 1 < size)
        out[at++] = '"';
    out[at] = '\0';
    return at;
}

// This process's command line as the run line names it, from
// /proc/self/cmdline (the guest's under qemu-user): the base name of
// argv[0], then the arguments, each after a blank.  Empty when it cannot
// be read.
void command_line(char *out, size_t size)
{
    out[0] = '\0';
    char raw[4096];
    const int fd = raw_openat(AT_FDCWD, "/proc/self/cmdline", O_RDONLY);
    const long n = fd >= 0 ? syscall(SYS_read, fd, raw, sizeof raw - 1) : -1;
    if (fd >= 0)
        raw_close(fd);
    if (n <= 0)
        return;
    raw[n] = '\0';
    size_t at = 0;
    for (long k = 0; k < n && at + 1 < size;) {
        const char *word = raw + k;
        size_t len = std::strlen(word);
        k += static_cast<long>(len) + 1;
        const char *slash = word == raw ? std::strrchr(word, '/') : nullptr;
        if (slash != nullptr) {  // the program: its base name
            len -= static_cast<size_t>(slash + 1 - word);
            word = slash + 1;
        }
        at += put_word(word, len, out + at, size - at);
    }
}

// Before main: every copy in the process, whichever runs first, fills the
// one mark.
__attribute__((constructor)) void read_command_line()
{
    ErrnoKeeper keep;
    RunMark &mark = run_mark();
    if (mark.command[0] == '\0')
        command_line(mark.command, sizeof mark.command);
}

// The first line of each process: which run the lines after it are.
void run_line(State *s, int fd)
{
    RunMark &mark = run_mark();
    const long pid = syscall(SYS_getpid);
    if (pid == mark.pid || pid == mark.prev_pid)
        return;
    mark.prev_pid = mark.pid;
    mark.pid = pid;
    char line[sizeof mark.command + 128];
    const int n =
        std::snprintf(line, sizeof line, "run%s | t=%llu pid=%ld model=%u\n", mark.command,
                      static_cast<unsigned long long>(s->hdr.clock_us), pid, s->hdr.model_ports);
    if (n > 0)
        raw_write_all(fd, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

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
    size_t tail_len =
        static_cast<size_t>(m) < sizeof tail ? static_cast<size_t>(m) : sizeof tail - 1;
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
        if (g_dir_fd < 0)
            return;
        g_trace_fd = open_regular(g_dir_fd, "trace.log", O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (g_trace_fd < 0)
            return;
    }
    run_line(s, g_trace_fd);
    raw_write_all(g_trace_fd, line, len);
}

}  // namespace

void close_trace()
{
    if (g_trace_fd < 0)
        return;
    raw_close(g_trace_fd);
    g_trace_fd = -1;
    // The next line may go to another switch's trace, or to this one
    // emptied: it begins with the run line again.  (A copy that never
    // wrote, closing at its first mapping, leaves the mark alone.)
    run_mark().pid = 0;
    run_mark().prev_pid = 0;
}

}  // namespace detail

size_t c_escape(const char *bytes, size_t n, char *out, size_t size, bool bar)
{
    size_t at = 0;
    for (size_t k = 0; k < n && at + 5 <= size; ++k) {
        const unsigned char c = static_cast<unsigned char>(bytes[k]);
        const char *named = c == '\\'   ? "\\\\"
                            : c == '"'  ? "\\\""
                            : c == '\n' ? "\\n"
                            : c == '\t' ? "\\t"
                                        : nullptr;
        if (named != nullptr)
            at += static_cast<size_t>(std::snprintf(out + at, size - at, "%s", named));
        else if (c < 0x20 || c > 0x7e || (bar && c == '|'))
            at += static_cast<size_t>(std::snprintf(out + at, size - at, "\\x%02x", c));
        else
            out[at++] = static_cast<char>(c);
    }
    if (size > 0)
        out[at < size ? at : size - 1] = '\0';
    return at;
}

void trace(State *s, const char *fmt, ...)
{
    if (s->hdr.trace == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    detail::vtrace(s, "", fmt, ap);
    va_end(ap);
}

void trace_fields(State *s, const char *fields, const char *fmt, ...)
{
    if (s->hdr.trace == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    detail::vtrace(s, fields, fmt, ap);
    va_end(ap);
}

}  // namespace sim
