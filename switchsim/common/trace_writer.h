// The trace writer: the lines of $SWITCHSIM_DIR/trace.log, appended
// through the mapping's checked folder.  Above raw file access and the
// shared globals; the mapping and init close its file.
#ifndef SWITCHSIM_COMMON_TRACE_WRITER_H
#define SWITCHSIM_COMMON_TRACE_WRITER_H

namespace sim {
namespace detail {

// Closes this copy's trace file; the next line opens it again.
void close_trace();

// What a process's run line needs, kept where every copy of this code in
// the process finds it: the preload layer exports its own
// (switchsim_run_mark), which the stand-in library's copy uses too, so
// that a process writes one run line whichever library traces first.  A
// process without the layer (switchsim itself) keeps one of its own.
struct RunMark {
    long pid;       // the process whose run line is written
    long prev_pid;  // the one before: a parent whose vfork child traced
                    // (in the parent's memory) writes none again
    // The command line as the run line writes it, read before main runs:
    // getopt may reorder argv, which /proc/self/cmdline shows.
    char command[4096];
};

}  // namespace detail
}  // namespace sim

extern "C" __attribute__((weak, visibility("default"))) sim::detail::RunMark switchsim_run_mark;

namespace sim {
namespace detail {

}  // namespace detail
}  // namespace sim

#endif
