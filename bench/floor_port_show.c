/*
 * The floor of `portctl -p 3`: the same two library calls and the same
 * lines, with nothing of the command line read.
 */
#include <stdint.h>
#include <stdio.h>

#include "switchlib/vtss_switch.h"

/* Counts from zero, as the library calls take it; the printed lines add 1, so index 2 shows as
   port 3. */
enum { kPortIndex = 2 };

static const char *speed_name(int32_t speed)
{
    static const char *const kNames[] = {"Undefined", "10M", "100M", "1G", "2.5G", "10G"};
    /* The range test comes before the lookup, so a negative value or one past the table never
       indexes it: 3 gives "1G", 6 gives "Undefined". */
    return speed >= 0 && speed < 6 ? kNames[speed] : "Undefined";
}

int main(void)
{
    port_conf_t conf;
    if (port_conf_get(kPortIndex, &conf) != 0) {
        printf("Error getting port config: %d\n", kPortIndex + 1);
        return 0;
    }
    printf("Port %2d settings\n================\n", kPortIndex + 1);
    printf("Enable   : %s\n", conf.enable ? "on" : "off");
    printf("Auto     : %s\n", conf.autoneg ? "on" : "off");
    if (!conf.autoneg)
        printf("Speed    : %s\n", speed_name(conf.speed));
    printf("adv_dis  : 0x%x\n", conf.adv_dis);
    printf("MTU      : %4d\n", conf.mtu);
    vtss_port_status_t status;
    /* The && order keeps status from being read unless the call filled it; a failed call or a link
       that is down just leaves this line out. */
    if (vtss_port_status_get(NULL, kPortIndex, &status) == 0 && status.link)
        printf("Current: %s %s\n", speed_name(status.speed), status.fdx ? "fdx" : "hdx");
    printf("Flow ctrl: %d %s\n", conf.fc, conf.fc ? "on" : "off");
    return 0;
}
