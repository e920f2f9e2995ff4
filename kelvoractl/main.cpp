// kelvoractl: sets the PoE outputs or the PoE indicator LEDs of the switch
// ports by shifting a bit string into a chain of shift registers on GPIO
// lines of the switch chip, verifying it by readback before latching it;
// or drives a single GPIO line.  Models with more than 8 ports first get
// their I2C expander initialised.  Failures are reported through syslog,
// not through the exit status, which is 0 on every path.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <linux/i2c-dev.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelvoractl/bitstring.h"
#include "kelvoractl/cmdline.h"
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

constexpr const char *kStatePath = "/tmp/poestate";
constexpr const char *kLockPath = "/tmp/poestate.lock";
constexpr const char *kPortCountPath = "/tmp/config/port_count";

// A lock file that is not ours is replaced; a few tries cover a second run
// doing the same at the same moment.
constexpr int kLockOpenTries = 3;
// The longest run, every device failing, takes about 8.8 s; a holder that
// keeps the lock longer than 10 s is stuck, or is not one of our runs.
constexpr useconds_t kLockPauseUs = 10000;
constexpr int kLockPauses = 1000;
// "%d" skips any amount of white space; this much of the file is read.
constexpr int kPortCountTextMax = 64 * 1024;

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
        if (!kelvoractl::parse_port_word(argv[k], &port, word)) {
            continue;
        }
        if (port < 1 || port > kelvoractl::kPortSlots) {
            continue;
        }
        memcpy(port_words[port - 1], word, sizeof word);
        ports[port - 1] = port_words[port - 1];
    }
}

// On the switch the programs run as root beside a world-writable /tmp: a
// file there that another user could have made or changed is not ours.
bool owned_by_us_and_private(const struct stat &st)
{
    return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// True for a regular file of ours that only we can write, and, when
// one_link, has no second name (a hard link someone else could keep).
bool is_private_file(int fd, bool one_link)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && owned_by_us_and_private(st) &&
           (!one_link || st.st_nlink == 1);
}

char port_count_text[kPortCountTextMax + 1];

// port_count keeps 12 unless a regular file that only root or we can write
// holds a number.  Never opened through a link, and never a device or a
// FIFO: opening some devices has effects of its own, and O_NONBLOCK keeps
// even the open of a FIFO from waiting.
void read_port_count()
{
    const int fd = open(kPortCountPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st;
    const bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         (st.st_uid == 0 || st.st_uid == geteuid()) &&
                         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    int got = 0;
    while (trusted && got < kPortCountTextMax) {
        const ssize_t n =
            read(fd, port_count_text + got, static_cast<size_t>(kPortCountTextMax - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<int>(n);
    }
    close(fd);
    port_count_text[got] = '\0';
    kelvoractl::scan_int_lenient(port_count_text, &port_count);
}

// Removes what is at the lock path unless it is a lock file of ours by
// now (another run may just have replaced the same stranger).  False,
// with errno, when a stranger's file stays.
bool remove_foreign_lock()
{
    struct stat st;
    if (lstat(kLockPath, &st) == 0 && S_ISREG(st.st_mode) && owned_by_us_and_private(st) &&
        st.st_nlink == 1) {
        return true;
    }
    return unlink(kLockPath) == 0 || errno == ENOENT;
}

// The lock file's descriptor, or -1 with errno.  One that is not ours is
// removed (root may, in a sticky /tmp) and our own made in its place, so
// that nobody else can hold our lock.
int open_lock_file()
{
    constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int err = 0;
    for (int t = 0; t < kLockOpenTries; ++t) {
        int fd = open(kLockPath, kFlags, 0600);
        if (fd >= 0 && is_private_file(fd, true)) {
            return fd;
        }
        err = fd >= 0 ? EEXIST : errno;
        if (fd >= 0) {
            close(fd);
        }
        if (!remove_foreign_lock()) {
            err = errno;
            continue;
        }
        fd = open(kLockPath, kFlags | O_EXCL, 0600);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            err = errno;
        }
    }
    errno = err;
    return -1;
}

// Waits for the lock with pauses, never for ever.  0, or the reason it
// was not taken (ETIMEDOUT after 10 s).
int wait_for_lock(int fd)
{
    for (int pauses = 0;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err != EWOULDBLOCK) {
            return err;
        }
        if (pauses == kLockPauses) {
            return ETIMEDOUT;
        }
        usleep(kLockPauseUs);
        ++pauses;
    }
}

// Serialises runs: an interleaved shift would latch a string nobody asked
// for.  The lock is held until the process ends.  Without it the run goes
// on as it always did, after saying so.
void take_run_lock()
{
    const int fd = open_lock_file();
    if (fd < 0) {
        const int err = errno;
        createNotification("Unable to open lock file %s: %s\n", kLockPath, strerror(err));
        return;
    }
    const int err = wait_for_lock(fd);
    if (err != 0) {
        createNotification("Unable to lock %s: %s\n", kLockPath, strerror(err));
        close(fd);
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

// The saved PoE string, nbits characters and a terminator.  What the file
// lacks counts as '0', all of it when it is not a regular file that only
// we can write (another user's file, a FIFO, a link): every port then
// counts as off and meets the link rule, which can only refuse more.
// O_NONBLOCK: a FIFO in its place must not stall the run.
void read_saved_state(char *saved, int nbits)
{
    memset(saved, '0', static_cast<size_t>(nbits));
    saved[nbits] = '\0';
    const int fd = open(kStatePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const bool ours = is_private_file(fd, false);
    int got = 0;
    while (ours && got < nbits) {
        const ssize_t n = read(fd, saved + got, static_cast<size_t>(nbits - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<int>(n);
    }
    close(fd);
}

// false with errno on failure.
bool write_all(int fd, const char *data, int len)
{
    while (len > 0) {
        const ssize_t n = write(fd, data, static_cast<size_t>(len));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        data += n;
        len -= static_cast<int>(n);
    }
    return true;
}

// Replaces the state file as a whole through a temporary, so that a crash
// leaves the previous one intact.  0, or the reason it failed (the
// temporary is then gone).
int replace_state(const char *bits, int nbits)
{
    char tmp[] = "/tmp/poestate.XXXXXX";
    const int fd = mkstemp(tmp);
    if (fd < 0) {
        return errno;
    }
    int err = write_all(fd, bits, nbits) ? 0 : errno;
    if (close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && rename(tmp, kStatePath) != 0) {
        err = errno;
    }
    if (err != 0) {
        unlink(tmp);
    }
    return err;
}

// Writes the string over a state file of ours: a string of the same length
// needs no new page, so this works on a full tmpfs.  0 or an errno.
int rewrite_state_in_place(const char *bits, int nbits)
{
    const int fd = open(kStatePath, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int err = 0;
    if (!is_private_file(fd, false)) {
        err = EEXIST;
    } else if (!write_all(fd, bits, nbits) || ftruncate(fd, nbits) != 0) {
        err = errno;
    }
    if (close(fd) != 0 && err == 0) {
        err = errno;
    }
    return err;
}

// The string is latched already; a save that is lost would make the next
// run take a powered port (which has link because it is powered) for an
// off one and switch it off.  So a failed replacement falls back to a
// rewrite in place, and a string saved neither way is reported.  A
// directory in the file's place is left alone: it may hold another user's
// files.
void save_state(const char *bits, int nbits)
{
    const int err = replace_state(bits, nbits);
    if (err == 0 || rewrite_state_in_place(bits, nbits) == 0) {
        return;
    }
    createNotification("Unable to save PoE state in %s: %s\n", kStatePath, strerror(err));
}

// A port that was off and already has link is refused: the device on it
// runs on its own supply, and PoE switched onto it could damage it.
void apply_link_rule(const char *saved, int nbits)
{
    for (int i = 0; i < port_count && i < kelvoractl::kPortSlots; ++i) {
        if (ports[i] == nullptr || !kelvoractl::poe_port_was_off(saved, nbits, port_count, i)) {
            continue;
        }
        if (portHasLink(i) != 0) {
            ports[i] = "Off";
            createNotification("Port %d has link, not enabling PoE\n", i + 1);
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
        if (verbose) {
            printf("%d read %d\n", j, v);
        }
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
        *reason = "Failed opening the bus\n";
        return -1;
    }
    int result = -1;
    unsigned char byte = static_cast<unsigned char>(reg & 0xff);
    if (ioctl(fd, I2C_SLAVE, kExpanderAddress) < 0) {
        *reason = "Failed to acquire bus access and/or talk to slave.\n";
    } else if (write(fd, &byte, 1) != 1) {
        *reason = "Failed writing command to slave\n";
    } else if (write_value) {
        byte = static_cast<unsigned char>(value & 0xff);
        if (write(fd, &byte, 1) != 1) {
            *reason = "Failed writing data to slave\n";
        } else {
            result = 0;
        }
    } else if (read(fd, &byte, 1) != 1) {
        *reason = "Failed reading data to slave\n";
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
            createNotification("I2C expander register %d reads %d after %d writes of 249\n", reg,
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

}  // namespace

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
    if (vtss_gpio_write(nullptr, 0, static_cast<vtss_gpio_no_t>(gpio), level) != 0) {
        printf("error writing gpio %d to %d", gpio, level);
    }
    usleep(static_cast<useconds_t>(microsecondDelay));
}

void gpio_mode_set(int gpio, int mode)
{
    if (vtss_gpio_mode_set(nullptr, 0, static_cast<vtss_gpio_no_t>(gpio), mode) != 0) {
        printf("error setting gpio out %d", gpio);
    }
}

// 1 when the port has link, and also when its status cannot be read, so
// that the link rule errs on the side of leaving PoE off.
int portHasLink(int port)
{
    vtss_port_status_t status{};
    if (vtss_port_status_get(nullptr, static_cast<vtss_port_no_t>(port), &status) != 0) {
        return 1;
    }
    return status.link != 0 ? 1 : 0;
}

// One attempt: 1 when the string was read back intact and latched, 0 on a
// readback mismatch (nothing latched, nothing saved).
int ctl2()
{
    const ChainMode mode = kelvoractl::chain_mode(poe, poe_led);
    const ChainPins pin = kelvoractl::chain_pins(mode);
    const int nbits = kelvoractl::bit_count(mode, port_count);
    if (verbose) {
        printf("using %d bits\n", nbits);
    }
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
        read_saved_state(saved, nbits);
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
    if (!read_back(pin, bits, nbits)) {
        return 0;
    }
    gpio_write(pin.load, 1);
    gpio_write(pin.load, 0);
    if (mode == ChainMode::kPoe) {
        save_state(bits, nbits);
    }
    return 1;
}

void ctl()
{
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (ctl2() != 0) {
            return;
        }
        usleep(kRetryPauseUs);
    }
    createNotification("Unable to set PoE after %d attempts\n", kAttempts);
}

// The register's value (0 to 255), or -1 after five failed tries.
int i2c_read(int reg)
{
    const char *reason = "";
    for (int t = 0; t < kI2cTries; ++t) {
        const int value = i2c_try(reg, 0, false, &reason);
        if (value >= 0) {
            return value;
        }
        usleep(kRetryPauseUs);
    }
    createNotification("i2c_read failed after 5 tries: %s", reason);
    return -1;
}

// 0, or -1 after five failed tries.
int i2c_write(int reg, int value)
{
    const char *reason = "";
    for (int t = 0; t < kI2cTries; ++t) {
        if (i2c_try(reg, value, true, &reason) == 0) {
            return 0;
        }
        usleep(kRetryPauseUs);
    }
    createNotification("i2c_write failed after 5 tries: %s", reason);
    return -1;
}

int main(int argc, char **argv)
{
    // A closed standard descriptor would be taken by the next file opened
    // (the lock, the state file's temporary, the library's device), and
    // output meant for it would land in that file.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            static_cast<void>(open("/dev/null", O_RDWR));
        }
    }
    PinRequest pin;
    if (!parse_options(argc, argv, &pin)) {
        return kExitDone;
    }
    store_port_words(argc, argv);
    read_port_count();
    take_run_lock();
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
