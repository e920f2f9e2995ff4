// The trace reader: one line in memory at a time (trace_reader.h).
#include "switchsim/cli/trace_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "switchsim/cli/util.h"
#include "switchsim/cli/view.h"

namespace cli {

namespace {

// The longest trace line a reader holds, newline not counted: a longer
// one is no trace line (a binary file, a device), and reading stops there
// with an error rather than holding it or ending in silence.
constexpr size_t kMaxTraceLine = 1u << 20;

// Decimal digits only, within uint64_t; false for anything else.
bool parse_decimal(std::string_view s, uint64_t *value)
{
    // UINT64_MAX has 20 digits, so a longer string is refused even if it is only padded with
    // zeros.
    if (s.empty() || s.size() > 20)
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap unnoticed. After 1844674407370955161
        // a digit 5 still fits and gives UINT64_MAX, while a 6 is refused.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

// Views into s, with no empty words: a run of blanks separates like a single one, since a word is
// kept only when j has moved past i.
void split_blanks(std::string_view s, std::vector<std::string_view> *out)
{
    out->clear();
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string_view::npos)
            j = s.size();
        if (j > i)
            out->push_back(s.substr(i, j - i));
        i = j + 1;
    }
}

}  // namespace

// Cuts the line at its last " | " into call and fields. Everything stored in *l is a view into
// text, so the caller must keep that buffer unchanged as long as it uses *l.
void parse_trace_line(std::string_view text, TraceLine *l)
{
    l->text = text;
    l->timed = false;
    l->t = 0;
    // Searched from the end, so a " | " inside the call's own arguments stays part of the call.
    size_t bar = text.rfind(" | ");
    l->call = bar == std::string_view::npos ? text : text.substr(0, bar);
    split_blanks(l->call, &l->words);
    l->op = {};
    // A second word that begins with SIOC names the operation better than the first: "ioctl
    // SIOCGIFFLAGS eth0" has the op SIOCGIFFLAGS.
    if (!l->words.empty())
        l->op =
            l->words.size() > 1 && l->words[1].substr(0, 4) == "SIOC" ? l->words[1] : l->words[0];
    if (bar == std::string_view::npos) {
        l->fields.clear();
        return;
    }
    split_blanks(text.substr(bar + 3), &l->fields);
    if (!l->fields.empty() && l->fields[0].substr(0, 2) == "t=") {
        // INT64_MAX bounds the time, as the clock's own field is signed
        // where a script reads it.
        uint64_t t = 0;
        if (parse_decimal(l->fields[0].substr(2), &t) && t <= INT64_MAX) {
            l->timed = true;
            l->t = t;
        }
        // Dropped even when the number did not parse; such a line stays untimed, with t at 0.
        l->fields.erase(l->fields.begin());
    }
}

bool is_run_line(const TraceLine &l)
{
    std::string_view pid;
    return l.op == "run" && trace_field(l, "pid", &pid);
}

bool trace_field(const TraceLine &l, std::string_view name, std::string_view *value)
{
    for (std::string_view f : l.fields) {
        // The size test keeps f[name.size()] in range, and the '=' keeps a name from matching a
        // longer one: "re" does not find "ret=0". The first match wins.
        if (f.size() > name.size() && f.substr(0, name.size()) == name && f[name.size()] == '=') {
            *value = f.substr(name.size() + 1);
            return true;
        }
    }
    return false;
}

size_t result_at(const TraceLine &l)
{
    for (size_t i = 1; i + 1 < l.words.size(); ++i)
        if (l.words[i] == "=")
            return i + 1;
    return 0;
}

bool word_number(const TraceLine &l, size_t i, int64_t min, int64_t max, int64_t *v)
{
    return i < l.words.size() && parse_int(std::string(l.words[i]).c_str(), min, max, v);
}

// The pause in microseconds, for a call of exactly two words, the operation and a decimal count;
// *us is untouched when the result is false. Nanoseconds round up, so 1500 gives 2 and a short
// sleep never becomes none.
bool trace_pause_us(const TraceLine &l, uint64_t *us)
{
    uint64_t v = 0;
    if (l.words.size() != 2 || !parse_decimal(l.words[1], &v) || v > INT64_MAX)
        return false;
    // A sleep of more seconds than the clock can count is no pause it made.
    if (l.op == "usleep")
        *us = v;
    else if (l.op == "sleep" && v <= INT64_MAX / 1000000)
        *us = v * 1000000u;
    else if (l.op == "nanosleep")
        *us = v / 1000 + (v % 1000 != 0 ? 1 : 0);
    else
        return false;
    return true;
}

TraceReader::~TraceReader()
{
    if (fd_ >= 0)
        close(fd_);
}

void TraceReader::fail(int status, const char *fmt, ...)
{
    failed_ = true;
    status_ = status;
    // The file's name came from outside: its bytes are shown escaped.
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "switchsim: %s\n", terminal_text(text).c_str());
}

bool TraceReader::open_switch_trace()
{
    // A folder without a switch says so, as for every command.
    if (!sim::state())
        return false;
    name_ = std::string(sim::sim_dir()) + "/trace.log";
    // Never through a link: the file is the switch's own.
    int fd = sim::open_in_dir("trace.log", O_RDONLY);
    if (fd < 0 && errno == ENOENT)
        fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        fail(kExitFailure, "cannot read %s: %s", name_.c_str(), std::strerror(err));
        return false;
    }
    return open_fd(fd, name_);
}

bool TraceReader::open_path(const std::string &path)
{
    // O_NONBLOCK: a FIFO without a writer must not hang the open; reads
    // are made blocking again below.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        int err = errno;
        if (fd >= 0)
            close(fd);
        fail(kExitFailure, "cannot read %s: %s", path.c_str(), std::strerror(err));
        return false;
    }
    // A device never ends (/dev/zero, /dev/urandom) or is no trace.
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        close(fd);
        fail(kExitUsage, "%s is a device, not a trace file", path.c_str());
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return open_fd(fd, path);
}

bool TraceReader::open_given(const char *file)
{
    if (file == nullptr)
        return open_switch_trace();
    recorded_ = recorded_lines();
    if (std::strcmp(file, "-") != 0)
        return open_path(file);
    int fd = dup(STDIN_FILENO);
    if (fd < 0) {
        int err = errno;
        fail(kExitFailure, "cannot read standard input: %s", std::strerror(err));
        return false;
    }
    return open_fd(fd, "standard input");
}

bool TraceReader::open_fd(int fd, const std::string &name)
{
    name_ = name;
    fd_ = fd;
    chunk_.resize(65536);
    if (twice_ && lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE) {
        // Copied once, so that a second pass reads what the first one did;
        // a line longer than a trace line stops the copy there, as reading
        // it would.
        FILE *copy = std::tmpfile();
        bool written = copy != nullptr;
        while (written && read_line())
            written = std::fwrite(line_.data(), 1, line_.size(), copy) == line_.size() &&
                      std::fputc('\n', copy) != EOF;
        const int out = written && !failed_ && std::fflush(copy) == 0 ? dup(fileno(copy)) : -1;
        if (out < 0 && !failed_)
            fail(kExitFailure, "cannot copy %s to a temporary file: %s", name.c_str(),
                 std::strerror(errno));
        if (copy)
            std::fclose(copy);
        close(fd);
        fd_ = out;
    }
    return !twice_ || rewind();
}

// More bytes into the chunk; false at the end or after an error.
bool TraceReader::fill()
{
    if (eof_)
        return false;
    for (;;) {
        ssize_t n = read(fd_, chunk_.data(), chunk_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail(kExitFailure, "cannot read %s: %s", name_.c_str(), std::strerror(errno));
            return false;
        }
        at_ = 0;
        end_ = static_cast<size_t>(n);
        eof_ = n == 0;
        return n > 0;
    }
}

bool TraceReader::read_line()
{
    if (fd_ < 0 || failed_)
        return false;
    line_.clear();
    bool any = false;
    for (;;) {
        if (at_ == end_ && !fill()) {
            if (failed_ || !any)
                return false;
            break;
        }
        any = true;
        const char *from = chunk_.data() + at_;
        const void *nl = std::memchr(from, '\n', end_ - at_);
        size_t take = nl ? static_cast<size_t>(static_cast<const char *>(nl) - from) : end_ - at_;
        if (line_.size() + take > kMaxTraceLine) {
            fail(kExitUsage, "%s:%" PRIu64 ": a line longer than %zu bytes; no trace has one",
                 name_.c_str(), line_no_ + 1, kMaxTraceLine);
            return false;
        }
        line_.append(from, take);
        at_ += take + (nl ? 1 : 0);
        if (nl)
            break;
    }
    ++line_no_;
    return true;
}

bool TraceReader::next(TraceLine *line)
{
    if (!read_line())
        return false;
    std::string_view text(line_);
    if (recorded_ && recorded_(text, &derived_))
        text = derived_;
    parse_trace_line(text, line);
    return true;
}

bool TraceReader::rewind()
{
    if (fd_ < 0)
        return false;
    if (lseek(fd_, 0, SEEK_SET) < 0) {
        fail(kExitFailure, "cannot read %s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    at_ = end_ = 0;
    eof_ = false;
    line_no_ = 0;
    if (recorded_)
        recorded_ = recorded_lines();
    return true;
}

}  // namespace cli
