// Reading a trace one line at a time, so that the trace commands hold the
// longest line and what they sum up, never the file: a trace of a long
// run is gigabytes.
//
// A trace line is "<call> | t=<virtual us>[ <field>...]": the call as the
// library or device saw it, then what it meant (docs/switchsim.md).
#ifndef SWITCHSIM_CLI_TRACE_READER_H
#define SWITCHSIM_CLI_TRACE_READER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// One trace line taken apart.  Every view points into the reader's
// buffer and lasts until its next line.
struct TraceLine {
    std::string_view text;                // the whole line, as written
    std::string_view call;                // before the last " | "
    std::vector<std::string_view> words;  // of the call, split at blanks
    bool timed = false;                   // had " | t=N"
    uint64_t t = 0;
    std::vector<std::string_view> fields;  // after the time
    std::string_view op;                   // the operation, see parse_trace_line()
};

// Takes text apart into *line (whose views then point into text).  The
// operation is the call's first word, except for a driver request on a
// network interface ("eth0 SIOCETHDRVSETFILT len=6 = 0"): the request.
void parse_trace_line(std::string_view text, TraceLine *line);

// A run line, the first line of each process:
// "run PROGRAM ARGS... | t=T pid=P model=N".
bool is_run_line(const TraceLine &line);

// The value of "name=value" among the fields; false when there is none.
bool trace_field(const TraceLine &line, std::string_view name, std::string_view *value);

// The position of the call's result among its words ("NAME ARGS = RC"),
// or 0 when it has none.
size_t result_at(const TraceLine &line);

// Word i of the call as a number within [min, max]; false when there is
// none or it is no such number.
bool word_number(const TraceLine &line, size_t i, int64_t min, int64_t max, int64_t *value);

// A pause's length in microseconds, as the virtual clock counts it
// (nanoseconds round up); false for a line that is no pause.
bool trace_pause_us(const TraceLine &line, uint64_t *us);

// Puts the lines of a recording (libkelvora-record.so) in the simulated
// switch's form, the fields it adds worked out from the lines before
// (trace_recording.cpp).  Handed each line in order from the first: true
// with *out the line in the switch's form for a recorded line (one with a
// pid= field); false for any other, which stays as it is.
using RecordedLines = std::function<bool(std::string_view text, std::string *out)>;
RecordedLines recorded_lines();

// What a read got, as its line's fields say it (" | link=1 speed=3 ...",
// " | members=1-4,6"); "" for a line of no read.  The call alone does not
// say it for a port's record or a VLAN's members (trace_recording.cpp).
std::string read_values(const TraceLine &line);

// The lines of one trace file, in order.  Opened by path or from a
// descriptor.  A source that cannot seek (a pipe) is read as it comes, or,
// for a reader that reads twice, copied to an unnamed temporary file
// first; a device by path is refused, as no trace lives on one.
class TraceReader {
public:
    // twice: the caller will rewind() and read it all again.
    explicit TraceReader(bool twice = false) : twice_(twice) {}
    TraceReader(const TraceReader &) = delete;
    TraceReader &operator=(const TraceReader &) = delete;
    ~TraceReader();

    // The simulated switch's own trace, never through a link; a missing
    // file is an empty trace.  False after a message (also for a folder
    // without a switch).
    bool open_switch_trace();
    // What --file names ("-": standard input), its recorded lines read as
    // the switch's own; without one (null), the switch's trace.
    bool open_given(const char *file);

    // The next line into *line; false at the end or after an error
    // (failed() tells, after a message naming the file and line).  A last
    // line without a newline counts.
    bool next(TraceLine *line);
    // Back to the first line.  False after a message.
    bool rewind();
    bool failed() const { return failed_; }
    // The exit status for what failed: 2 for a file that is no trace (a
    // device, a line too long), 1 for one that could not be read.
    int status() const { return status_ != 0 ? status_ : 1; }
    const std::string &name() const { return name_; }
    // 1-based number of the line next() gave last.
    uint64_t line_number() const { return line_no_; }

private:
    // A trace file by path.  False after a message.
    bool open_path(const std::string &path);
    // A trace on a descriptor, which the reader then owns; name is what
    // messages call it.  False after a message.
    bool open_fd(int fd, const std::string &name);
    bool fill();
    // The next line's bytes into line_, as next() says.
    bool read_line();
    void fail(int status, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

    int fd_ = -1;
    bool twice_ = false;
    std::string name_;
    std::vector<char> chunk_;  // read but not yet handed out: [at_, end_)
    size_t at_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    std::string line_;
    uint64_t line_no_ = 0;
    bool failed_ = false;
    int status_ = 0;
    RecordedLines recorded_;  // set for a --file
    std::string derived_;
};

// Sub-commands of trace that live in their own file.
int vcd_trace(int argc, char **argv);
int diff_trace(int argc, char **argv);

}  // namespace cli

#endif
