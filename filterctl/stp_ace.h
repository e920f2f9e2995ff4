// The access control entry that sends STP frames to the CPU.
#ifndef FILTERCTL_STP_ACE_H
#define FILTERCTL_STP_ACE_H

#include <cstdint>

#include "switchlib/vtss_switch.h"

namespace filterctl {

// Turns a record that vtss_ace_init filled for the LLC frame type into the
// STP capture entry with the given id: every port, to the CPU, destination
// MAC 01-80-C2-00-00-00 compared in all 48 bits.  Other fields stay.
void fill_stp_ace(vtss_ace_t *ace, uint32_t acl_index);

}  // namespace filterctl

#endif
