// The port settings display of portctl: speed names and the text of one
// port's stored settings and current link.
#ifndef PORTCTL_DISPLAY_H
#define PORTCTL_DISPLAY_H

#include <cstdint>
#include <cstdio>

#include "switchlib/vtss_switch.h"

namespace portctl {

// The display name of a speed code; "Unknown" for a code without one.
const char *speed_name(int32_t code);

// Prints the display of a port (port number 1 to 26) to out: the record's
// lines, and the "Current" line when status is non-null (the status read
// succeeded) and reports the link up.
void print_settings(FILE *out, int32_t port_number, const port_conf_t &conf,
                    const vtss_port_status_t *status);

}  // namespace portctl

#endif
