// Members line formatter: one pass over the port numbers with the length
// of the current run, printing a run's end only when the run closes.
#include "vlanctl/members_line.h"

#include <cstdio>

namespace vlanctl {

namespace {

constexpr unsigned kLastPort = 26;

struct LineBuffer {
    char *buf;
    std::size_t size;
    std::size_t len;
};

void put_piece(LineBuffer *line, const char *separator, unsigned port)
{
    if (line->len >= line->size)
        return;
    int n = snprintf(line->buf + line->len, line->size - line->len, "%s%u", separator, port);
    if (n > 0)
        line->len += static_cast<std::size_t>(n);
}

}  // namespace

const char *format_members_line(const uint8_t members[26], char *buf, std::size_t size)
{
    if (size == 0)
        return buf;
    buf[0] = '\0';
    LineBuffer line{buf, size, 0};
    bool printed = false;
    unsigned count = 0;
    for (unsigned p = 1; p <= kLastPort; ++p) {
        bool member = members[p - 1] != 0;
        if (member && count == 0) {
            put_piece(&line, printed ? "," : "", p);
            printed = true;
            count = 1;
        } else if (member && p != kLastPort) {
            ++count;
        } else if (member) {
            // Port 26 closes its run: count is the ports before it.
            put_piece(&line, count >= 2 ? "-" : ",", p);
        } else if (count >= 2) {
            put_piece(&line, count >= 3 ? "-" : ",", p - 1);
            count = 0;
        } else {
            count = 0;
        }
    }
    if (!printed)
        snprintf(buf, size, "None");
    return buf;
}

}  // namespace vlanctl
