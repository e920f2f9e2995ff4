// portctl: shows or changes the settings of one switch port (enable,
// auto-negotiation, speed, duplex, flow control, MTU, advertisement mask,
// rate limits), with the PHY and interface steps that some ports need.
#include <fcntl.h>
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "portctl/change.h"
#include "portctl/display.h"
#include "portctl/numbers.h"
#include "switchlib/vtss_switch.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadPort = 1;
constexpr int kContinue = -1;

constexpr int32_t kFirstPort = 1;
constexpr int32_t kLastPort = 26;
constexpr vtss_port_no_t kFirstPhyPortIndex = 20;
constexpr vtss_port_no_t kLastPhyPortIndex = 23;
constexpr vtss_port_no_t kFirstSfiPortIndex = 24;
constexpr vtss_port_no_t kLastSfiPortIndex = 25;

struct Options {
    int32_t port_index = 0;
    int32_t mtu = 0;  // 0: keep the stored MTU
};

void print_usage(const char *name)
{
    printf(
        "Usage: %s [-hva] [-p port] [-m mtu] [ena|dis|auto|hdx|fdx|10m|100m|1g|2.5g|5g|10g|fc] "
        "[adv_dis <hex-mask>] [txbw <limit>] [rxbw <limit>] [rxpps <limit>] [txpps <limit>]\n"
        " -v: Verbose\n"
        " -p: Port number\n"
        " -m: MTU size (bytes)\n"
        " -h: Display this\n",
        name);
}

// Reads the options into *opt; returns kContinue, or the exit status when
// an option ends the run (help, -t, an unrecognised option, a bad port).
int parse_options(int argc, char **argv, Options *opt)
{
    static const struct option kLongOptions[] = {
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"port", required_argument, nullptr, 'p'},
        {"mtu", required_argument, nullptr, 'm'},
        {nullptr, 0, nullptr, 0},
    };
    const char *name = argc > 0 ? argv[0] : "portctl";
    int c;
    while ((c = getopt_long(argc, argv, "vhp:m:t:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'v':
            break;
        case 'h':
            print_usage(name);
            return kExitOk;
        case 'p': {
            int32_t number = 0;
            if (!portctl::lenient_scan_decimal(optarg, &number) || number < kFirstPort ||
                number > kLastPort) {
                printf("Invalid port number: %s\n", optarg);
                return kExitBadPort;
            }
            opt->port_index = number - 1;
            break;
        }
        case 'm':
            opt->mtu = portctl::lenient_atoi(optarg);
            break;
        case '?':
            // getopt_long has reported it; the run ends quietly.
            return kExitOk;
        default:
            // -t and any other letter without a handler end the run too.
            return kExitOk;
        }
    }
    return kContinue;
}

void show_settings(int32_t port_index, const port_conf_t &conf)
{
    vtss_port_status_t status;
    memset(&status, 0, sizeof status);
    const bool have_status =
        vtss_port_status_get(nullptr, static_cast<vtss_port_no_t>(port_index), &status) == 0;
    portctl::print_settings(stdout, port_index + 1, conf, have_status ? &status : nullptr);
}

// The message for a value keyword given as the last argument.
void print_missing_value(portctl::Keyword keyword)
{
    switch (keyword) {
    case portctl::Keyword::kAdvDis:
        puts("adv_dis: must be followed by a (hex) value (PORT_ADV_DIS_* mask)");
        break;
    case portctl::Keyword::kTxbw:
        puts("txbw: must be followed by a value");
        break;
    case portctl::Keyword::kRxbw:
        puts("rxbw: must be followed by a value");
        break;
    default:
        break;
    }
}

// The message for a keyword value that does not convert.
void print_invalid_value(portctl::Keyword keyword)
{
    switch (keyword) {
    case portctl::Keyword::kAdvDis:
        puts("adv_dis: Invalid value argument (PORT_ADV_DIS_* mask)");
        break;
    case portctl::Keyword::kTxbw:
        puts("txbw: Invalid value argument");
        break;
    case portctl::Keyword::kRxbw:
        puts("rxbw: Invalid value argument");
        break;
    default:
        break;
    }
}

// Runs the keywords in order on the record and QoS copies, printing each
// complaint as it is found and making the extra QoS write of "rxbw" in its
// place.  Returns whether the run turned the port on.
bool run_keywords(int32_t port_index, char *const *args, int count, port_conf_t *conf,
                  vtss_qos_port_conf_t *qos)
{
    bool enabled_now = false;
    for (int i = 0; i < count; ++i) {
        const portctl::KeywordEntry *entry = portctl::find_keyword(args[i]);
        if (entry == nullptr) {
            printf("Illegal keyword: %s\n", args[i]);
            continue;
        }
        int32_t value = 0;
        if (entry->takes_value) {
            // The next argument is the value, whether it converts or not;
            // a keyword left without one ends the keywords.
            if (i + 1 == count) {
                print_missing_value(entry->keyword);
                break;
            }
            if (!portctl::read_value(entry->keyword, args[++i], &value)) {
                print_invalid_value(entry->keyword);
                continue;
            }
        }
        if (entry->keyword == portctl::Keyword::kRxbw) {
            // The policer is written once with an interim rate and both
            // flags clear before the final rate is set up.
            portctl::set_interim_policer(qos);
            if (vtss_qos_port_conf_set(nullptr, static_cast<vtss_port_no_t>(port_index), qos) != 0)
                printf("Error setting port %d qos config\n", static_cast<int>(port_index + 1));
        }
        if (portctl::apply_keyword(*entry, value, conf, qos))
            enabled_now = true;
    }
    return enabled_now;
}

// The extra hardware steps after the record is stored: the PHY of port
// indexes 20 to 23, and the interface type of 24 and 25, which storing the
// record may have rewritten.  Their results are not checked.
void apply_port_hardware(vtss_port_no_t port, const port_conf_t &conf, int32_t if_type_before)
{
    if (port >= kFirstPhyPortIndex && port <= kLastPhyPortIndex) {
        vtss_phy_conf_t phy;
        vtss_phy_reset_conf_t reset;
        memset(&phy, 0, sizeof phy);
        memset(&reset, 0, sizeof reset);
        if (portctl::plan_phy(conf.media, &phy, &reset))
            vtss_phy_conf_set(nullptr, port, &phy);
        vtss_phy_reset(nullptr, port, &reset);
    } else if (port >= kFirstSfiPortIndex && port <= kLastSfiPortIndex &&
               if_type_before == VTSS_PORT_INTERFACE_SFI) {
        vtss_port_conf_t vendor;
        memset(&vendor, 0, sizeof vendor);
        // A record that could not be read is never written back: it would
        // wipe the port's other vendor settings.  The restore is then lost,
        // as a failed write would lose it.
        if (vtss_port_conf_get(nullptr, port, &vendor) != 0)
            return;
        vendor.if_type = VTSS_PORT_INTERFACE_SFI;
        vtss_port_conf_set(nullptr, port, &vendor);
    }
}

void change_port(int32_t port_index, int32_t mtu_option, char *const *args, int count,
                 port_conf_t *conf)
{
    const vtss_port_no_t port = static_cast<vtss_port_no_t>(port_index);
    const int port_number = static_cast<int>(port_index + 1);

    vtss_qos_port_conf_t qos;
    memset(&qos, 0, sizeof qos);
    if (vtss_qos_port_conf_get(nullptr, port, &qos) != 0) {
        // Nothing has reached the port yet, so stopping leaves it as it was.
        printf("Error getting port %d qos config\n", port_number);
        return;
    }
    portctl::prepare_change(conf, &qos, mtu_option);
    const bool enabled_now = run_keywords(port_index, args, count, conf, &qos);

    // Storing the record may rewrite the interface type; keep the old one.
    vtss_port_conf_t vendor;
    memset(&vendor, 0, sizeof vendor);
    vtss_port_conf_get(nullptr, port, &vendor);
    const int32_t if_type_before = vendor.if_type;

    if (port_conf_set(port_index, conf) != 0)
        printf("Error setting port %d config\n", port_number);
    apply_port_hardware(port, *conf, if_type_before);
    if (vtss_qos_port_conf_set(nullptr, port, &qos) != 0)
        printf("Error setting port %d qos config\n", port_number);
    if (enabled_now && vtss_stp_port_state_set(nullptr, port, VTSS_STP_STATE_FORWARDING) != 0)
        printf("Error setting port %d stp state\n", port_number);
}

}  // namespace

int main(int argc, char **argv)
{
    // A closed standard descriptor would be taken by the next file opened
    // (the library's device among them) and receive the output meant for it.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0)
            static_cast<void>(open("/dev/null", O_RDWR));
    Options opt;
    const int status = parse_options(argc, argv, &opt);
    if (status != kContinue)
        return status;

    port_conf_t conf;
    memset(&conf, 0, sizeof conf);
    if (port_conf_get(opt.port_index, &conf) != 0) {
        // Failures of the library end the run with status 0, as everywhere.
        printf("Error getting port config: %d\n", static_cast<int>(opt.port_index + 1));
        return kExitOk;
    }
    if (optind >= argc)
        show_settings(opt.port_index, conf);
    else
        change_port(opt.port_index, opt.mtu, argv + optind, argc - optind, &conf);
    return kExitOk;
}
