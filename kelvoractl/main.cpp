// kelvoractl: sets the PoE outputs or the PoE indicator LEDs of the switch
// ports by shifting a bit string into a chain of shift registers on GPIO
// lines of the switch chip, verifying it by readback before latching it;
// or drives a single GPIO line.  Models with more than 8 ports first get
// their I2C expander initialised.  Failures are reported through syslog,
// not through the exit status, which is 0 on every path.
#include <fcntl.h>
#include <getopt.h>
#include <linux/i2c-dev.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kelvoractl/bitstring.h"
#include "kelvoractl/cmdline.h"
#include "kelvoractl/tmp_files.h"
#include "switchlib/vtss_switch.h"

using kelvoractl::ChainMode;
using kelvoractl::ChainPins;

extern "C" {

// Process-wide settings, under the names the device's tooling knows.
int verbose = 0;
int poe = 0;
int poe_led = 0;
int port_count = 12;
int microsecondDelay = 50;
const char *ports[kelvoractl::kPortSlots] = {};

void createNotification(const char *format, ...) __attribute__((format(printf, 1, 2)));
int gpio_read(int gpio);
void gpio_write(int gpio, int value);
void gpio_mode_set(int gpio, int mode);
int portHasLink(int port);
int ctl2();
void ctl();
int i2c_read(int reg);
int i2c_write(int reg, int value);

}  // extern "C"

namespace {

// Every path ends with 0, failures included: they are reported to syslog.
constexpr int kExitDone = 0;

constexpr int kAttempts = 10;
constexpr useconds_t kRetryPauseUs = 100000;
constexpr int kI2cTries = 5;
constexpr long kExpanderAddress = 0x41;
constexpr int kExpanderValue = 249;
// The bare start-up loop never ends with a dead expander; three writes
// are plenty for one that needs a second try.
constexpr int kExpanderMaxWrites = 3;

struct PinRequest {
    int number = -1;  // -1: no --pin
    int value = 0;
};

// Reads the options; false when the run ends here (help, a bad option).
bool parse_options(int argc, char **argv, PinRequest *pin)
{
    static const struct option kLongOptions[] = {
        {"verbose", no_argument, nullptr, 'v'},   {"help", no_argument, nullptr, 'h'},
        {"poe_led", no_argument, nullptr, 'b'},   {"poe", no_argument, nullptr, 'c'},
        {"pin", required_argument, nullptr, 'd'}, {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "vhabcd:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'v':
            ++verbose;
            break;
        case 'h':
            printf(
                "Usage: %s [-hv] [--pin <num>=<0|1>] | [--poe <port>=<off|24v|48v|48vh> ...] | "
                "[--poe_led <port>=<off|24v|48v|48vh> ...]\n --poe: set PoE on ports\n"
                " --poe_led: Set PoE leds on ports\n --pin: Set GPIO pin\n -v: Verbose\n"
                " -h: Display this\n",
                argv[0]);
            return false;
        case 'b':
            poe_led = 1;
            break;
        case 'c':
            poe = 1;
            break;
        case 'd':
            kelvoractl::parse_pin_arg(optarg, &pin->number, &pin->value);
            break;
        case 'a':  // in the option string, but has never had a handler
        case '?':  // getopt_long has printed its diagnostic
        default:
            return false;
        }
    }
    return true;
}

// Backing store of the words in ports: one slot per port, so a later word
// for the same port simply takes the slot over and nothing is allocated.
char port_words[kelvoractl::kPortSlots][kelvoractl::kWordMax + 1];

// Stores the "<port>=<word>" arguments in ports; anything else, and port
// numbers outside 1 to 26, are skipped silently.
void store_port_words(int argc, char **argv)
{
    for (int k = optind; k < argc; ++k) {
        int port = 0;
        char word[kelvoractl::kWordMax + 1];
        if (!kelvoractl::parse_port_word(argv[k], &port, word))
            continue;
        if (port < 1 || port > kelvoractl::kPortSlots)
            continue;
        memcpy(port_words[port - 1], word, sizeof word);
        ports[port - 1] = port_words[port - 1];
    }
}

// The bare pin path: no pause, no readback, results ignored.
void drive_single_pin(const PinRequest &pin)
{
    printf("Setting pin %d to %d\n", pin.number, pin.value);
    const auto gpio = static_cast<vtss_gpio_no_t>(pin.number);
    static_cast<void>(vtss_gpio_mode_set(nullptr, 0, gpio, VTSS_GPIO_OUT));
    static_cast<void>(vtss_gpio_write(nullptr, 0, gpio, static_cast<uint8_t>(pin.value & 0xff)));
}

// A port that was off and already has link is refused: the device on it
// runs on its own supply, and PoE switched onto it could damage it.
void apply_link_rule(const char *saved, int nbits)
{
    for (int i = 0; i < port_count && i < kelvoractl::kPortSlots; ++i) {
        if (ports[i] == nullptr || !kelvoractl::poe_port_was_off(saved, nbits, port_count, i))
            continue;
        if (portHasLink(i) != 0) {
            ports[i] = "Off";
            createNotification("Port %d has link, not enabling PoE", i + 1);
        }
    }
}

void shift_in(const ChainPins &pin, const char *bits, int nbits)
{
    for (int k = nbits - 1; k >= 0; --k) {
        gpio_write(pin.data, bits[k] == '1' ? 1 : 0);
        gpio_write(pin.clock, 1);
        gpio_write(pin.clock, 0);
    }
}

// Reads the chain out from its far end and feeds every bit back in, so
// that after nbits clocks it holds the string again.  False at the first
// bit that differs from what was sent.
bool read_back(const ChainPins &pin, const char *bits, int nbits)
{
    for (int j = 0; j < nbits; ++j) {
        const int v = gpio_read(pin.data_out);
        if (verbose)
            printf("%d read %d\n", j, v);
        if ((v != 0 ? '1' : '0') != bits[nbits - 1 - j]) {
            puts("data in registers doesn't match the data we sent");
            return false;
        }
        gpio_write(pin.data, v);
        gpio_write(pin.clock, 1);
        gpio_write(pin.clock, 0);
    }
    return true;
}

// One try of a register transfer: the byte read (i2c_read), 0 (i2c_write),
// or -1 with the reason of the failed step.
int i2c_try(int reg, int value, bool write_value, const char **reason)
{
    const int fd = open("/dev/i2c-0", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *reason = "Failed opening the bus";
        return -1;
    }
    int result = -1;
    unsigned char byte = static_cast<unsigned char>(reg & 0xff);
    if (ioctl(fd, I2C_SLAVE, kExpanderAddress) < 0) {
        *reason = "Failed to acquire bus access and/or talk to slave.";
    } else if (write(fd, &byte, 1) != 1) {
        *reason = "Failed writing command to slave";
    } else if (write_value) {
        byte = static_cast<unsigned char>(value & 0xff);
        if (write(fd, &byte, 1) != 1) {
            *reason = "Failed writing data to slave";
        } else {
            result = 0;
        }
    } else if (read(fd, &byte, 1) != 1) {
        *reason = "Failed reading data to slave";
    } else {
        result = byte;
    }
    close(fd);
    return result;
}

// Brings one expander register to 249, with a bounded number of writes.
void expander_register_startup(int reg)
{
    int value = i2c_read(reg);
    for (int writes = 0; value != kExpanderValue; ++writes) {
        if (writes == kExpanderMaxWrites) {
            createNotification("I2C expander register %d reads %d after %d writes of 249", reg,
                               value, writes);
            return;
        }
        i2c_write(reg, kExpanderValue);
        usleep(kRetryPauseUs);
        value = i2c_read(reg);
    }
}

// Linux lets a sleep overrun by the timer slack (50 us by default), which
// would double every 50 us GPIO pause; the smallest slack keeps each one as
// close to 50 us as the kernel allows.  A refusal only costs time.
void tighten_timer_slack()
{
    static_cast<void>(prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL));
}

// The register's value (0 to 255) read, or 0 after a write; -1 after five
// failed tries.
int i2c_transfer(int reg, int value, bool write_value)
{
    const char *reason = "";
    for (int t = 0; t < kI2cTries; ++t) {
        const int result = i2c_try(reg, value, write_value, &reason);
        if (result >= 0)
            return result;
        usleep(kRetryPauseUs);
    }
    if (write_value)
        createNotification("i2c_write failed after 5 tries: %s", reason);
    else
        createNotification("i2c_read failed after 5 tries: %s", reason);
    return -1;
}

}  // namespace

// The texts end without a newline: syslog ends every message itself, and
// uClibc-ng's copy to standard error adds one whatever the text ends with,
// which put an empty line after each message there.
void createNotification(const char *format, ...)
{
    openlog("kelvoractl", LOG_PID | LOG_CONS | LOG_NDELAY | LOG_PERROR, LOG_LOCAL1);
    va_list args;
    va_start(args, format);
    vsyslog(LOG_WARNING, format, args);
    va_end(args);
    closelog();
}

// A failed read counts as low; the readback then decides.
int gpio_read(int gpio)
{
    uint8_t value = 0;
    if (vtss_gpio_read(nullptr, 0, static_cast<vtss_gpio_no_t>(gpio), &value) != 0) {
        printf("error reading gpio %d", gpio);
        return 0;
    }
    return value;
}

// Every write is followed by the settling pause the chains need.
void gpio_write(int gpio, int value)
{
    const auto level = static_cast<uint8_t>(value & 0xff);
    if (vtss_gpio_write(nullptr, 0, static_cast<vtss_gpio_no_t>(gpio), level) != 0)
        printf("error writing gpio %d to %d", gpio, level);
    usleep(static_cast<useconds_t>(microsecondDelay));
}

void gpio_mode_set(int gpio, int mode)
{
    if (vtss_gpio_mode_set(nullptr, 0, static_cast<vtss_gpio_no_t>(gpio), mode) != 0)
        printf("error setting gpio out %d", gpio);
}

// 1 when the port has link, and also when its status cannot be read, so
// that the link rule errs on the side of leaving PoE off.
int portHasLink(int port)
{
    vtss_port_status_t status{};
    if (vtss_port_status_get(nullptr, static_cast<vtss_port_no_t>(port), &status) != 0)
        return 1;
    return status.link != 0 ? 1 : 0;
}

// One attempt: 1 when the string was read back intact and latched, 0 on a
// readback mismatch (nothing latched, nothing saved).
int ctl2()
{
    const ChainMode mode = kelvoractl::chain_mode(poe, poe_led);
    const ChainPins pin = kelvoractl::chain_pins(mode);
    const int nbits = kelvoractl::bit_count(mode, port_count);
    if (verbose)
        printf("using %d bits\n", nbits);
    gpio_mode_set(pin.clock, VTSS_GPIO_OUT);
    gpio_mode_set(pin.load, VTSS_GPIO_OUT);
    gpio_mode_set(pin.data, VTSS_GPIO_OUT);
    gpio_mode_set(pin.reset, VTSS_GPIO_OUT);
    gpio_mode_set(pin.data_out, VTSS_GPIO_IN);
    if (port_count == 8) {
        gpio_mode_set(17, VTSS_GPIO_OUT);
        gpio_mode_set(18, VTSS_GPIO_OUT);
        gpio_write(17, 0);
        gpio_write(18, 0);
    }
    if (mode == ChainMode::kPoe) {
        char saved[kelvoractl::kMaxBits + 1];
        kelvoractl::read_saved_state(saved, nbits);
        apply_link_rule(saved, nbits);
    }
    char bits[kelvoractl::kMaxBits + 1];
    kelvoractl::encode_bits(mode, port_count, ports, bits);
    if (verbose) {
        printf("setting clock %d load %d data %d reset %d data_out %d\n", pin.clock, pin.load,
               pin.data, pin.reset, pin.data_out);
        printf("using bitstring '%s'\n", bits);
    }
    gpio_write(pin.reset, 1);
    gpio_write(pin.reset, 0);
    gpio_write(pin.reset, 1);
    shift_in(pin, bits, nbits);
    if (!read_back(pin, bits, nbits))
        return 0;
    gpio_write(pin.load, 1);
    gpio_write(pin.load, 0);
    if (mode == ChainMode::kPoe)
        kelvoractl::save_state(bits, nbits);
    return 1;
}

void ctl()
{
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (ctl2() != 0)
            return;
        usleep(kRetryPauseUs);
    }
    createNotification("Unable to set PoE after %d attempts", kAttempts);
}

// The register's value (0 to 255), or -1 after five failed tries.
int i2c_read(int reg)
{
    return i2c_transfer(reg, 0, false);
}

// 0, or -1 after five failed tries.
int i2c_write(int reg, int value)
{
    return i2c_transfer(reg, value, true);
}

int main(int argc, char **argv)
{
    // A closed standard descriptor would be taken by the next file opened
    // (the lock, the state file's temporary, the library's device), and
    // output meant for it would land in that file.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0)
            static_cast<void>(open("/dev/null", O_RDWR));
    }
    PinRequest pin;
    if (!parse_options(argc, argv, &pin))
        return kExitDone;
    store_port_words(argc, argv);
    kelvoractl::read_port_count(&port_count);
    kelvoractl::take_run_lock();
    if (pin.number != -1) {
        drive_single_pin(pin);
        return kExitDone;
    }
    if (port_count >= 9) {
        expander_register_startup(3);
        expander_register_startup(1);
    }
    tighten_timer_slack();
    ctl();
    return kExitDone;
}
