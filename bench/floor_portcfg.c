/*
 * The library floor of `vlanctl portcfg` with the 26 records
 * "<i>,1,0,10,1,20" (i = 0 to 25) on a switch with factory settings: the
 * same calls in the same order, with the record's values written in
 * instead of parsed and compared.  Every record changes its port (C-port,
 * PVID 10, one tag), so each makes a full membership sweep.
 */
#include <stdint.h>
#include <stdio.h>

#include "switchlib/vtss_switch.h"

enum { kPorts = VTSS_PORT_COUNT, kSweepLastVid = 4094, kPvid = 10, kListVid = 20 };

static void set_member(vtss_vid_t vid, uint32_t port, uint8_t member)
{
    uint8_t members[kPorts];
    if (vtss_vlan_port_members_get(NULL, vid, members) != 0) {
        printf("Error getting vlan(%d) members\n", vid);
        return;
    }
    members[port] = member;
    if (vtss_vlan_port_members_set(NULL, vid, members) != 0)
        printf("Error setting vlan(%d) members\n", vid);
}

int main(void)
{
    for (uint32_t port = 0; port < kPorts; ++port) {
        vtss_vlan_port_conf_t vlan;
        vtss_port_conf_t vendor;
        if (vtss_vlan_port_conf_get(NULL, port, &vlan) != 0 ||
            vtss_port_conf_get(NULL, port, &vendor) != 0)
            continue;
        vlan.untagged_vid = kPvid;
        vlan.pvid = kPvid;
        vlan.frame_type = VTSS_VLAN_FRAME_ALL;
        vlan.ingress_filter = 1;
        vlan.port_type = VTSS_VLAN_PORT_TYPE_C;
        (void)vtss_vlan_port_conf_set(NULL, port, &vlan);
        for (int vid = 1; vid <= kSweepLastVid; ++vid)
            set_member((vtss_vid_t)vid, port, vid == kPvid);
        set_member(kListVid, port, 1);
        vendor.max_tags = VTSS_PORT_MAX_TAGS_ONE;
        (void)vtss_port_conf_set(NULL, port, &vendor);
    }
    /* The final pass: enable is 1 already on every port, so nothing is written. */
    for (int32_t index = 0; index < kPorts; ++index) {
        port_conf_t conf;
        (void)port_conf_get(index, &conf);
    }
    return 0;
}
