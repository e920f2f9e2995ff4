// The trace writer (see trace_writer.h) and the public trace() and
// trace_fields().
#include "switchsim/common/trace_writer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

#include "switchsim/common/process_globals.h"
#include "switchsim/common/raw_files.h"
#include "switchsim/common/sim_state.h"

namespace sim {
namespace detail {
namespace {

int g_trace_fd = -1;

}  // namespace

void close_trace()
{
    if (g_trace_fd >= 0)
        raw_close(g_trace_fd);
    g_trace_fd = -1;
}

}  // namespace detail

namespace {

using namespace detail;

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
