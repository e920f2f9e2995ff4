// filterctl: makes spanning-tree (STP) frames reach the management
// processor, either as a classic BPF frame filter in the Ethernet driver of
// "eth0" or as an access control entry in the switch, and removes either
// again.
#include <fcntl.h>
#include <getopt.h>
#include <linux/filter.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "filterctl/command_line.h"
#include "filterctl/stp_ace.h"
#include "filterctl/stp_filter.h"
#include "switchlib/vtss_switch.h"

// The socket through which the driver requests go; opened in both modes.
int sock_fd = -1;

namespace {

using filterctl::FilterKind;

constexpr int kExitOk = 0;
constexpr int kExitBadValue = 1;
constexpr int kExitNoSocket = 1;
constexpr int kExitBadOption = 255;
constexpr int kContinue = -1;

constexpr int32_t kDefaultMaxFrameLength = 2048;

// Private requests of the "eth0" driver.
constexpr unsigned long SIOCETHDRVSETFILT = SIOCDEVPRIVATE + 1;
constexpr unsigned long SIOCETHDRVCLRFILT = SIOCDEVPRIVATE + 2;
static_assert(SIOCETHDRVSETFILT == 0x89F1 && SIOCETHDRVCLRFILT == 0x89F2, "driver request numbers");

constexpr char kInterface[] = "eth0";
static_assert(sizeof(kInterface) <= IFNAMSIZ, "interface name fits");

struct Settings {
    uint32_t clear_count = 0;  // any non-zero count asks for a clear
    uint32_t acl_count = 0;    // any non-zero count selects ACL filter mode
    uint32_t acl_index = 0;
    int32_t max_frame_length = kDefaultMaxFrameLength;
};

void print_usage(const char *name)
{
    printf(
        "Usage: %s [-hV] [-c] [-a <index>] [-l <len>] filters...\n"
        " -V/--verbose        : Verbose operation\n"
        " -h/--help           : Display this\n"
        " -c/--clear          : Clear packet filter\n"
        " -a/--acl            : Use ACL index (and ACL filter mode)\n"
        " -l/--maxlen         : Set (packet filter) max frame length\n",
        name);
}

// Reads the options into *settings.  Returns kContinue, or the exit status
// when the run ends here (usage, bad value, unknown option).
int parse_options(int argc, char **argv, Settings *settings)
{
    static const struct option kLongOptions[] = {
        {"verbose", no_argument, nullptr, 'V'},      {"help", no_argument, nullptr, 'h'},
        {"clear", no_argument, nullptr, 'c'},        {"acl", required_argument, nullptr, 'a'},
        {"maxlen", required_argument, nullptr, 'l'}, {nullptr, 0, nullptr, 0},
    };
    int opt;
    while ((opt = getopt_long(argc, argv, "Vhca:l:", kLongOptions, nullptr)) != -1) {
        uint32_t value = 0;
        switch (opt) {
        case 'V':
            break;
        case 'c':
            ++settings->clear_count;
            break;
        case 'a':
            if (!filterctl::scan_u32_lenient(optarg, &value)) {
                printf("Invalid acl index: %s\n", optarg);
                return kExitBadValue;
            }
            settings->acl_index = value;
            ++settings->acl_count;
            break;
        case 'l':
            // Read unsigned, judged signed: values past 2147483647 wrap
            // negative and are refused with the rest.
            if (!filterctl::scan_u32_lenient(optarg, &value) || static_cast<int32_t>(value) <= 0) {
                printf("Invalid max frame length: %s\n", optarg);
                return kExitBadValue;
            }
            settings->max_frame_length = static_cast<int32_t>(value);
            break;
        case 'h':
            print_usage(argv[0]);
            return kExitOk;
        case '?':
            return kExitBadOption;  // getopt_long has printed why
        default:
            return kExitBadOption;
        }
    }
    return kContinue;
}

struct ifreq eth0_request()
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    memcpy(ifr.ifr_name, kInterface, sizeof kInterface);
    return ifr;
}

// A failed request is reported and the run goes on: the exit status stays 0.
void clear_packet_filter()
{
    struct ifreq ifr = eth0_request();
    if (ioctl(sock_fd, SIOCETHDRVCLRFILT, &ifr) < 0)
        perror("SIOCETHDRVCLRFILT: error");
}

// A failed request is reported and the run goes on: the exit status stays 0.
void install_packet_filter(int32_t max_frame_length)
{
    filterctl::StpFilter insns = filterctl::stp_filter_program(max_frame_length);
    struct sock_fprog prog;
    prog.len = static_cast<unsigned short>(insns.size());
    prog.filter = insns.data();
    struct ifreq ifr = eth0_request();
    ifr.ifr_data = reinterpret_cast<char *>(&prog);
    if (ioctl(sock_fd, SIOCETHDRVSETFILT, &ifr) < 0) {
        perror("SIOCETHDRVSETFILT: error");
        return;
    }
    printf("Added packet filter for STP capture, max frame length %d\n", max_frame_length);
}

// Prints the outcome; a failure does not end the run.
void add_stp_ace(uint32_t acl_index)
{
    vtss_ace_t ace;
    // Zeroed first so that a record vtss_ace_init refused to fill never
    // carries stack contents to the switch.
    memset(&ace, 0, sizeof ace);
    (void)vtss_ace_init(nullptr, VTSS_ACE_TYPE_LLC, &ace);
    filterctl::fill_stp_ace(&ace, acl_index);
    vtss_rc rc = vtss_ace_add(nullptr, VTSS_ACE_ID_LAST, &ace);
    if (rc == 0)
        printf("Added ACE %u for STP capture\n", acl_index);
    else
        printf("Error adding ACE %u: %d\n", acl_index, rc);
}

// Prints only a failure, which does not end the run.
void delete_stp_ace(uint32_t acl_index)
{
    vtss_rc rc = vtss_ace_del(nullptr, acl_index);
    if (rc != 0)
        printf("Error deleting ACE %u: %d\n", acl_index, rc);
}

void apply_filter_word(const char *word, const Settings &settings)
{
    switch (filterctl::filter_by_word(word)) {
    case FilterKind::kStp:
        if (settings.acl_count != 0)
            add_stp_ace(settings.acl_index);
        else
            install_packet_filter(settings.max_frame_length);
        break;
    case FilterKind::kUnknown:
        printf("Illegal filter: %s - supported: 'stp'\n", word);
        break;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // A closed standard descriptor would be taken by the next file opened
    // (the library's device among them) and receive the output meant for it.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0)
            static_cast<void>(open("/dev/null", O_RDWR));
    Settings settings;
    int status = parse_options(argc, argv, &settings);
    if (status != kContinue)
        return status;

    sock_fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock_fd < 0) {
        perror("socket");
        return kExitNoSocket;
    }

    if (settings.clear_count != 0) {
        if (settings.acl_count != 0)
            delete_stp_ace(settings.acl_index);
        else
            clear_packet_filter();
    } else if (optind >= argc) {
        puts("No filters?");
    }
    // Words given with -c are installed after the clear.
    for (int i = optind; i < argc; ++i)
        apply_filter_word(argv[i], settings);

    close(sock_fd);
    return kExitOk;
}
