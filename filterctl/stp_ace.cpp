// The access control entry that sends STP frames to the CPU.
#include "filterctl/stp_ace.h"

namespace filterctl {

namespace {

constexpr uint8_t kStpDest[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

}  // namespace

void fill_stp_ace(vtss_ace_t *ace, uint32_t acl_index)
{
    ace->id = acl_index;
    for (uint8_t &flag : ace->port_list)
        flag = 1;
    ace->action.cpu = 1;
    for (int i = 0; i < 6; ++i) {
        ace->llc.dmac.value[i] = kStpDest[i];
        ace->llc.dmac.mask[i] = 0xFF;
    }
}

}  // namespace filterctl
