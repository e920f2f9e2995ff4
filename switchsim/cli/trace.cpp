// switchsim trace: switches the trace of the simulated switch on and off,
// prints and empties it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

std::string trace_path() { return std::string(sim::sim_dir()) + "/trace.log"; }

// Copies the trace file to standard output; a missing file is an empty trace.
int show_trace() {
    FILE *f = std::fopen(trace_path().c_str(), "r");
    if (!f) {
        int err = errno;
        if (err == ENOENT)
            return kExitOk;
        std::fprintf(stderr, "switchsim: cannot read %s: %s\n", trace_path().c_str(),
                     std::strerror(err));
        return kExitFailure;
    }
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        std::fwrite(buf, 1, n, stdout);
    std::fclose(f);
    return kExitOk;
}

// Empties the trace file in place: processes that keep it open for
// appending go on writing to the same file.
int clear_trace(sim::State *s) {
    sim::Locked lock(s);
    if (truncate(trace_path().c_str(), 0) != 0) {
        int err = errno;
        if (err != ENOENT) {
            std::fprintf(stderr, "switchsim: cannot clear %s: %s\n", trace_path().c_str(),
                         std::strerror(err));
            return kExitFailure;
        }
    }
    return kExitOk;
}

}  // namespace

int cmd_trace(int argc, char **argv) {
    if (argc != 2)
        return usage_error("trace: expected one of on, off, show, clear");
    std::string word = argv[1];
    if (word == "show")
        return show_trace();
    if (word != "on" && word != "off" && word != "clear")
        return usage_error("trace: expected one of on, off, show, clear, not '%s'", argv[1]);
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    if (word == "clear")
        return clear_trace(s);
    sim::Locked lock(s);
    s->hdr.trace = word == "on" ? 1 : 0;
    return kExitOk;
}

}  // namespace cli
