// kelvoractl's files in /tmp, each used only when nobody else could have
// made, changed or (the lock) opened it: the port count, the run lock and
// the saved PoE string.
#ifndef KELVORACTL_TMP_FILES_H
#define KELVORACTL_TMP_FILES_H

namespace kelvoractl {

// *port_count keeps its value unless a trusted /tmp/config/port_count
// holds a number, read as "%d" reads it.
void read_port_count(int *port_count);

// Takes the lock that serialises runs, held until the process ends; a run
// that cannot have it says so and goes on unlocked.
void take_run_lock();

// The saved PoE string into saved: nbits characters and a terminator,
// '0' for whatever a trusted state file does not give.
void read_saved_state(char *saved, int nbits);

// Saves the latched string as the state file; a string that could not be
// saved is reported.
void save_state(const char *bits, int nbits);

}  // namespace kelvoractl

#endif
