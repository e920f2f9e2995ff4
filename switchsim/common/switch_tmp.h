// The switch's /tmp (root/tmp in its folder) as init leaves it: emptied
// and made again as an image makes it, or kept warm on request.  Above raw
// file access; init calls it.
#ifndef SWITCHSIM_COMMON_SWITCH_TMP_H
#define SWITCHSIM_COMMON_SWITCH_TMP_H

#include <cstdint>

namespace sim {
namespace detail {

// Makes root/tmp of the switch's folder dfd (named dir in messages) as a
// boot finds it: a new folder holding config/ (0755) and its port_count,
// put in the old one's place in one step, the old one and everything in
// it (whoever's) then removed, never through a link.  When keep, the
// folder stays as it is but for config/ and port_count, made again when
// missing; a config/ that is not the user's own or that others may write
// is moved aside, never written into.  0 or an errno, reported.
int make_switch_tmp(int dfd, const char *dir, uint32_t model_ports, bool keep);

}  // namespace detail
}  // namespace sim

#endif
