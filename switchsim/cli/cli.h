// The sub-commands of switchsim.  Each takes the arguments after its own
// name and returns the exit status.
#ifndef SWITCHSIM_CLI_CLI_H
#define SWITCHSIM_CLI_CLI_H

#include <cstdio>
#include <memory>
#include <string>

#include "switchsim/common/sim_state.h"

namespace cli {

int cmd_init(int argc, char **argv);
int cmd_exec(int argc, char **argv);
int cmd_shell(int argc, char **argv);
int cmd_show(int argc, char **argv);
int cmd_set(int argc, char **argv);
int cmd_fail(int argc, char **argv);
int cmd_trace(int argc, char **argv);

// init --replay (replay.cpp): boots the switch (as init does, with
// options) so that the run recorded in file ("-": standard input) reads
// what it read there: the model its run line names (else model_ports),
// each port record, VLAN member table, expander register and fixed file
// as the run's first reads found them, and a fault rule for each call
// that failed.  What the desk cannot set up is said one line each on
// standard error, and then the switch is left as it was (status 1).
int replay_init(const char *file, uint32_t model_ports, const sim::InitOptions &options);

// Prints the usage text to the stream.
void print_usage(FILE *out);
// Prints one command's help ("init", "show", ...) to the stream.
void print_help(const char *command, FILE *out);
// One line of a usage text: two blanks and the usage, then the help from
// column 38 (on a line of its own after a long usage); a help of several
// lines is indented the same.
void print_usage_line(FILE *out, const std::string &usage, const char *help);
// The usage lines of show's and set's items, from their tables.
void print_show_lines(FILE *out);
void print_set_lines(FILE *out);
// What the help of show and set adds: the record names ("RECORD: conf
// ..."), and for set the speed words before them.
void print_record_details(FILE *out);
void print_set_details(FILE *out);
// What fail's help says of OP and NAME: how an operation is named, from
// the operation rows.
void print_fail_details(FILE *out);

// Prints "switchsim: <message>" and a line that points at the help of the
// command being run to standard error; returns the usage exit status.
int usage_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same message, for a parser whose caller returns the usage status:
// returns false.
bool refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Takes "--file FILE" (or "--file=FILE") out of argv, wherever it is, so
// that the command parses the rest as before.  False after a usage error
// (its status in *status).
bool take_file_option(int *argc, char **argv, const char *command, const char **file, int *status);

// -j, --json: show prints JSON.
bool json_output();
// Colour on the panel: standard output is a terminal and NO_COLOR is unset.
bool colour_output();

// A copy of the state taken under the lock, so that what is printed is
// one consistent moment.
std::unique_ptr<sim::State> snapshot(sim::State *s);

}  // namespace cli

#endif
