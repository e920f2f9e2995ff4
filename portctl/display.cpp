// The port settings display: eight lines, two of them only in some states.
#include "portctl/display.h"

namespace portctl {
namespace {

// Indexed by speed code.  The keywords store 5 for "5g" and 6 for "10g",
// so the names follow that numbering up to 10G.
constexpr const char *kSpeedNames[] = {"Undefined", "10M", "100M", "1G", "2.5G", "5G", "10G"};
constexpr int32_t kSpeedNameCount = sizeof(kSpeedNames) / sizeof(kSpeedNames[0]);

const char *on_off(unsigned value)
{
    return value != 0 ? "on" : "off";
}

}  // namespace

const char *speed_name(int32_t code)
{
    if (code < 0 || code >= kSpeedNameCount)
        return "Unknown";
    return kSpeedNames[code];
}

void print_settings(FILE *out, int32_t port_number, const port_conf_t &conf,
                    const vtss_port_status_t *status)
{
    fprintf(out, "Port %2d settings\n================\n", static_cast<int>(port_number));
    fprintf(out, "Enable   : %s\n", on_off(conf.enable));
    fprintf(out, "Auto     : %s\n", on_off(conf.autoneg));
    // A forced speed means nothing while auto-negotiation chooses one.
    if (conf.autoneg == 0)
        fprintf(out, "Speed    : %s\n", speed_name(conf.speed));
    fprintf(out, "adv_dis  : 0x%x\n", static_cast<unsigned>(conf.adv_dis));
    fprintf(out, "MTU      : %4d\n", static_cast<int>(conf.mtu));
    if (status != nullptr && status->link != 0)
        fprintf(out, "Current: %s %s\n", speed_name(status->speed),
                status->fdx != 0 ? "fdx" : "hdx");
    fprintf(out, "Flow ctrl: %d %s\n", static_cast<int>(conf.fc), on_off(conf.fc));
}

}  // namespace portctl
