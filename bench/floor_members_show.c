/*
 * The floor of `vlanctl members 5`: the same library call and the same
 * line, with nothing of the command line read.
 */
#include <stdint.h>
#include <stdio.h>

#include "switchlib/vtss_switch.h"

enum { kVid = 5, kPorts = VTSS_PORT_COUNT };

int main(void)
{
    uint8_t members[kPorts];
    if (vtss_vlan_port_members_get(NULL, kVid, members) != 0) {
        printf("Error getting vlan(%d) members\n", kVid);
        return 0;
    }
    printf("Members of VLAN %d: ", kVid);
    /* Runs of consecutive ports: one or two ports as numbers, three or more
     * as first-last. */
    int printed = 0;
    for (unsigned p = 1; p <= kPorts; ++p) {
        if (!members[p - 1] || (p > 1 && members[p - 2]))
            continue;
        unsigned last = p;
        while (last < kPorts && members[last])
            ++last;
        printf("%s%u", printed ? "," : "", p);
        if (last - p >= 2)
            printf("-%u", last);
        else if (last > p)
            printf(",%u", last);
        printed = 1;
    }
    puts(printed ? "" : "None");
    return 0;
}
