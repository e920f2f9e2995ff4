// exec of a program built for another architecture, under qemu-user, with
// pieces taken only from the program's build or install layout or the
// variables that name them, and only from folders no other user can change.
#ifndef SWITCHSIM_CLI_FOREIGN_H
#define SWITCHSIM_CLI_FOREIGN_H

#include <string>
#include <vector>

namespace cli {

// The preload layer's and the stand-in's file names, on every machine.
constexpr char kPreloadName[] = "libswitchsim-preload.so";
constexpr char kStandinName[] = "libvtss_switch.so";

// How a command starts.  kRefused after a message: a part is missing, or
// lies where another user could have put it.
enum class Start { kNative, kForeign, kRefused };

// For a program of another machine than this one, the words in front of it
// that start it under qemu-user with that machine's preload layer, stand-in
// and loader, the caller's LD_PRELOAD objects of its machine ahead of the
// layer, and with record, the recorder of its machine first.  words stays
// empty for a program of this machine, or no ELF program at all.
Start foreign_start(const char *command, bool record, std::vector<std::string> *words);

// The recorder for a program of this machine: from its own build or install
// layout, else beside this switchsim.  Empty after a message when there is
// none, or it lies where another user could have put it.
std::string native_recorder(const char *command);

}  // namespace cli

#endif
