// The trace writer: the lines of $SWITCHSIM_DIR/trace.log, appended
// through the mapping's checked folder.  Above raw file access and the
// shared globals; the mapping and init close its file.
#ifndef SWITCHSIM_COMMON_TRACE_WRITER_H
#define SWITCHSIM_COMMON_TRACE_WRITER_H

namespace sim {
namespace detail {

// Closes this copy's trace file; the next line opens it again.
void close_trace();

}  // namespace detail
}  // namespace sim

#endif
