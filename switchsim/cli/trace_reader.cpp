// The trace reader: one line in memory at a time (trace_reader.h).
#include "switchsim/cli/trace_reader.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "switchsim/cli/cli.h"

namespace cli {

namespace {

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
    if (file_)
        std::fclose(file_);
    // getline allocated the buffer, so it goes back with free, which accepts the null of a reader
    // that read nothing.
    std::free(buf_);
}

bool TraceReader::open_switch_trace()
{
    // A folder without a switch says so, as for every command.
    if (!open_state())
        return false;
    name_ = std::string(sim::sim_dir()) + "/trace.log";
    // Never through a link: the file is the switch's own.
    int fd = sim::open_in_dir("trace.log", O_RDONLY);
    if (fd < 0 && errno == ENOENT) {
        // No trace yet reads as an empty one.
        fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        int err = errno;
        std::fprintf(stderr, "switchsim: cannot read %s: %s\n", name_.c_str(), std::strerror(err));
        return false;
    }
    return open_fd(fd, name_);
}

bool TraceReader::open_path(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        std::fprintf(stderr, "switchsim: cannot read %s: %s\n", path.c_str(), std::strerror(err));
        return false;
    }
    return open_fd(fd, path);
}

bool TraceReader::open_given(const char *file)
{
    if (file == nullptr)
        return open_switch_trace();
    // Set before the file is opened, because next() passes lines through it when it is there. The
    // switch's own trace returned above without it.
    recorded_.reset(new RecordedLines);
    if (std::strcmp(file, "-") != 0)
        return open_path(file);
    // A duplicate, as the reader closes its descriptor when destroyed and standard input must
    // outlive it.
    int fd = dup(STDIN_FILENO);
    if (fd < 0) {
        int err = errno;
        std::fprintf(stderr, "switchsim: cannot read standard input: %s\n", std::strerror(err));
        return false;
    }
    return open_fd(fd, "standard input");
}

// Takes over fd: it is closed here on every failure, and otherwise by the destructor or once its
// content is copied.
bool TraceReader::open_fd(int fd, const std::string &name)
{
    name_ = name;
    // ESPIPE marks a pipe or the like, which cannot seek and so could not serve rewind().
    if (lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE) {
        // Copied once, so that a second pass reads what the first one did.
        FILE *copy = std::tmpfile();
        if (!copy) {
            int err = errno;
            close(fd);
            std::fprintf(stderr, "switchsim: cannot copy %s to a temporary file: %s\n",
                         name.c_str(), std::strerror(err));
            return false;
        }
        char chunk[65536];
        for (;;) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                int err = errno;
                close(fd);
                std::fclose(copy);
                std::fprintf(stderr, "switchsim: cannot read %s: %s\n", name.c_str(),
                             std::strerror(err));
                return false;
            }
            if (n == 0)
                break;
            if (std::fwrite(chunk, 1, static_cast<size_t>(n), copy) != static_cast<size_t>(n)) {
                int err = errno;
                close(fd);
                std::fclose(copy);
                std::fprintf(stderr, "switchsim: cannot copy %s to a temporary file: %s\n",
                             name.c_str(), std::strerror(err));
                return false;
            }
        }
        close(fd);
        file_ = copy;
        // Moves from the end of the copy to its start; a stream just written to also needs this
        // repositioning before it may be read.
        return rewind();
    }
    file_ = fdopen(fd, "r");
    if (!file_) {
        int err = errno;
        close(fd);
        std::fprintf(stderr, "switchsim: cannot read %s: %s\n", name.c_str(), std::strerror(err));
        return false;
    }
    return true;
}

// False at the end and on an error alike; failed_ tells them apart. The views in *line last only
// until the following call, which reuses buf_ and derived_.
bool TraceReader::next(TraceLine *line)
{
    if (!file_ || failed_)
        return false;
    // Cleared so that an old errno is not reported as this read's; if getline sets none, EIO
    // stands in.
    errno = 0;
    ssize_t n = getline(&buf_, &cap_, file_);
    if (n < 0) {
        if (std::ferror(file_)) {
            int err = errno != 0 ? errno : EIO;
            failed_ = true;
            std::fprintf(stderr, "switchsim: cannot read %s: %s\n", name_.c_str(),
                         std::strerror(err));
        }
        return false;
    }
    size_t len = static_cast<size_t>(n);
    // The last line may lack its newline, and then nothing is cut.
    if (len > 0 && buf_[len - 1] == '\n')
        --len;
    std::string_view text(buf_, len);
    // The derived text is kept in a member because the views in *line point into it after the
    // return.
    if (recorded_ && recorded_->derive(text, &derived_))
        text = derived_;
    parse_trace_line(text, line);
    return true;
}

// Starts a second pass from the first line. It does not clear failed_, so a reader that has failed
// stays at its end.
bool TraceReader::rewind()
{
    if (!file_)
        return false;
    if (std::fseek(file_, 0, SEEK_SET) != 0) {
        int err = errno;
        failed_ = true;
        std::fprintf(stderr, "switchsim: cannot read %s: %s\n", name_.c_str(), std::strerror(err));
        return false;
    }
    std::clearerr(file_);
    if (recorded_)
        recorded_->reset();
    return true;
}

}  // namespace cli
